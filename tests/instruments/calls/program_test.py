#!/usr/bin/env python3
"""Checks calls/program.py: that one reading of a program reads each of its binaries once, and its
classes once, however many parts of a gate's run ask (a vouch by a class's function among them);
and that no module of the instruments keeps what it read anywhere but in the objects that own it.
"""

import ast
import collections
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import INSTRUMENTS  # noqa: E402  (found through the path above)
import storage_report  # noqa: E402
from calls import virtual_calls  # noqa: E402
from calls.program import Program  # noqa: E402
from reading import elf_code  # noqa: E402

# A library whose class allocates as it is fed, and a program that feeds it and a class of its
# own through the interface they share.
LIBRARY = """\
#include <vector>
struct Sink {
  virtual ~Sink();
  virtual void put(int value) = 0;
};
Sink::~Sink() = default;
struct Keeper : Sink {
  std::vector<int> kept;
  void put(int value) override { kept.push_back(value); }
};
Sink* makeSink() { return new Keeper; }
void feed(Sink& sink, int value) { sink.put(value); }
"""
PROGRAM = """\
struct Sink {
  virtual ~Sink();
  virtual void put(int value) = 0;
};
Sink* makeSink();
void feed(Sink& sink, int value);
struct Quiet : Sink {
  int last = 0;
  void put(int value) override { last = value; }
};
[[gnu::noinline]] void pour(Sink& sink) {
  sink.put(1);
  feed(sink, 2);
}
int main() {
  Quiet quiet;
  pour(quiet);
  Sink* sink = makeSink();
  pour(*sink);
  delete sink;
}
"""


def gate(*arguments):
    """The gate's exit status and output, run in this process."""
    output = io.StringIO()
    with unittest.mock.patch.object(sys, "argv", ["storage_report", *arguments]):
        with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
            try:
                status = storage_report.main()
            except SystemExit as stop:
                status = stop.code
    return status, output.getvalue()


class OneReadingTest(unittest.TestCase):
    def test_each_binary_and_the_class_tree_are_read_once_for_a_gate_with_a_vouch(self):
        with tempfile.TemporaryDirectory() as directory:
            (Path(directory) / "sink.cpp").write_text(LIBRARY, "utf-8")
            (Path(directory) / "main.cpp").write_text(PROGRAM, "utf-8")
            for command in (
                ["g++", "-O2", "-g", "-fPIC", "-shared", "sink.cpp", "-o", "libsink.so"],
                [
                    "g++",
                    "-O2",
                    "-g",
                    "main.cpp",
                    "-L.",
                    "-lsink",
                    "-Wl,-rpath,$ORIGIN",
                    "-o",
                    "program",
                ],
            ):
                subprocess.run(command, cwd=directory, check=True)
            program = Path(directory) / "program"
            read = collections.Counter()
            classes = []
            binary_init = elf_code.Binary.__init__
            calls_init = virtual_calls.VirtualCalls.__init__

            def reading_binary(binary, path, *rest, **named):
                read[os.path.realpath(path)] += 1
                binary_init(binary, path, *rest, **named)

            def reading_classes(calls, *rest, **named):
                classes.append(calls)
                calls_init(calls, *rest, **named)

            with (
                unittest.mock.patch.object(elf_code.Binary, "__init__", reading_binary),
                unittest.mock.patch.object(virtual_calls.VirtualCalls, "__init__", reading_classes),
            ):
                status, output = gate(
                    "--no-heap", "--trust", "Sink::put", "--notes", "pour", "--", str(program)
                )
        self.assertIn(status, (0, 1), output)
        self.assertIn("vouched: --trust Sink::put", output)
        self.assertIn(os.path.realpath(program), read)
        self.assertTrue(any("libsink.so" in path for path in read), read)
        self.assertTrue(any("libstdc++" in path for path in read), read)
        self.assertEqual({path: 1 for path in read}, dict(read), "binaries read more than once")
        self.assertEqual(len(classes), 1, "the class tree read more than once")


# Three libraries that each define pick(), one of them allocating, and a program that calls it.
PICKS = {
    "first": "int pick() { return 1; }\n",
    "second": "int pick() { return 2; }\n",
    "allocating": "#include <vector>\n"
    "std::vector<int> kept;\n"
    "int pick() { kept.push_back(3); return 3; }\n",
}
CALLER = """\
int pick();
[[gnu::noinline]] int choose() { return pick() + 1; }
int main() { return choose(); }
"""


class BindingTest(unittest.TestCase):
    """A call by name binds as the loader binds it: to the first library in the order it maps
    them, whether the program names a library by its path or by its name, and with a library
    preloaded only where --preload says so."""

    def build(self, directory, needed):
        for name, source in PICKS.items():
            (Path(directory) / f"{name}.cpp").write_text(source, "utf-8")
            subprocess.run(
                ["g++", "-O2", "-fPIC", "-shared", f"{name}.cpp", "-o", f"lib{name}.so"],
                cwd=directory,
                check=True,
            )
        (Path(directory) / "main.cpp").write_text(CALLER, "utf-8")
        # Every library kept needed, so that the order they are searched in decides.
        command = ["g++", "-O2", "main.cpp", "-Wl,--no-as-needed", *needed, "-L."]
        command += ["-Wl,-rpath,$ORIGIN", "-o", "program"]
        subprocess.run(command, cwd=directory, check=True)
        return str(Path(directory) / "program")

    def test_a_library_named_by_its_path_keeps_its_place_in_the_loaders_order(self):
        with tempfile.TemporaryDirectory() as directory:
            allocating = str(Path(directory) / "liballocating.so")
            program = self.build(directory, [allocating, "-lsecond"])
            status, output = gate("--no-heap", "choose", "--", program)
        self.assertEqual(status, 1, output)
        self.assertIn("operator new", output)

    def test_a_preloaded_library_is_read_only_where_it_is_asked_for(self):
        with tempfile.TemporaryDirectory() as directory:
            program = self.build(directory, ["-lfirst"])
            allocating = str(Path(directory) / "liballocating.so")
            with unittest.mock.patch.dict(os.environ, {"LD_PRELOAD": allocating}):
                unasked, output = gate("--no-heap", "choose", "--", program)
                self.assertEqual(unasked, 0, output)
            asked, output = gate("--no-heap", "--preload", allocating, "choose", "--", program)
            self.assertEqual(asked, 1, output)
            self.assertIn("operator new", output)


class SignalHandlersTest(unittest.TestCase):
    def test_a_handler_is_installed_only_where_the_code_may_install_one(self):
        # (case, main's body, the build's own flags, the handlers read: (signal, function), or
        # None where one may be installed that cannot be named)
        handler = [(10, "handler(int)")]
        cases = [
            ("SIGPIPE ignored", "signal(SIGPIPE, SIG_IGN);", [], []),
            ("a disposition set back", "signal(SIGINT, SIG_DFL);", [], []),
            ("nothing installed", "", [], []),
            ("a handler", "signal(SIGUSR1, handler);", [], handler),
            ("a handler, not position-independent", "signal(SIGUSR1, handler);",
             ["-fno-pie", "-no-pie"], handler),
            ("a handler chosen at run time", "signal(SIGUSR1, argc > 1 ? handler : SIG_IGN);",
             [], None),
            ("sigaction", "struct sigaction a{}; sigaction(SIGPIPE, &a, 0);", [], None),
            ("signal's address kept", "auto* volatile keep = &signal; keep(SIGUSR1, handler);", [],
             None),
            ("signal's address kept, not position-independent",
             "auto* volatile keep = &signal; keep(SIGUSR1, handler);", ["-fno-pie", "-no-pie"],
             None),
            ("the system call itself", 'asm volatile("syscall" :: "a"(13) : "rcx", "r11");', [],
             None),
            ("the system call through syscall()", "syscall(SYS_rt_sigaction, SIGUSR1, 0, 0, 8);",
             [], None),
            ("another system call through syscall()", "syscall(SYS_getpid);", [], []),
        ]  # fmt: skip
        for case, body, flags, handlers in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                source = (
                    "#include <csignal>\n#include <sys/syscall.h>\n#include <unistd.h>\n"
                    '[[gnu::noinline]] void handler(int) { asm volatile(""); }\n'
                    f"int main(int argc, char**) {{ {body} return 0; }}\n"
                )
                (Path(directory) / "main.cpp").write_text(source, "utf-8")
                command = ["g++", "-O2", *flags, "main.cpp", "-o", "program"]
                subprocess.run(command, cwd=directory, check=True)
                program = Program.load(str(Path(directory) / "program"))
                read = program.signal_handlers
                named = (
                    None if read is None else [(each.signal, each.function.name) for each in read]
                )
                self.assertEqual(named, handlers)
                self.assertEqual(program.installs_signal_handlers, handlers != [])


class FactsTest(unittest.TestCase):
    def test_a_library_of_another_version_than_the_facts_were_read_from_is_warned_of(self):
        # (the newest version the library defines, whether the reading warns of it)
        cases = [("GLIBC_2.36", False), ("GLIBC_2.99", True), ("GLIBC_2.2.5", True)]
        for version, warned in cases:
            with self.subTest(version), tempfile.TemporaryDirectory() as directory:
                where = Path(directory)
                (where / "pick.c").write_text("int pick(void) { return 1; }\n", "utf-8")
                (where / "pick.map").write_text(f"{version} {{ global: pick; local: *; }};\n")
                subprocess.run(
                    ["cc", "-shared", "-fPIC", "pick.c", "-Wl,--version-script=pick.map",
                     "-o", "libc.so.6"],
                    cwd=directory,
                    check=True,
                )  # fmt: skip
                library = elf_code.Binary(str(where / "libc.so.6"))
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    Program(library, [library])
                said = [str(warning.message) for warning in caught]
                self.assertEqual(bool(said), warned, said)
                if warned:
                    self.assertIn(f"libc.so.6 defines {version}", said[0])


# What a module-level cache starts as.
CONTAINERS = {
    "dict",
    "list",
    "set",
    "collections.defaultdict",
    "collections.OrderedDict",
    "weakref.WeakKeyDictionary",
    "weakref.WeakValueDictionary",
}


def module_caches(source):
    """Where a module keeps state of its own: a function or method whose answers functools keeps
    in one table for every caller, a module-level call that wraps one so, a module-level
    container that starts empty, and a function that rebinds a module's name."""
    found = []
    tree = ast.parse(source)
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            for decorator in node.decorator_list:
                target = decorator.func if isinstance(decorator, ast.Call) else decorator
                if ast.unparse(target) in {"functools.cache", "functools.lru_cache", "cache"}:
                    found.append(f"{node.lineno}: {node.name} is kept by functools")
        if isinstance(node, ast.Global):
            found.append(f"{node.lineno}: global {', '.join(node.names)}")
    for node in tree.body:
        if not isinstance(node, (ast.Assign, ast.AnnAssign)) or node.value is None:
            continue
        value = node.value
        wrapped = isinstance(value, ast.Call) and "cache" in ast.unparse(value.func)
        empty = (
            isinstance(value, (ast.Dict, ast.List, ast.Set)) and not ast.unparse(value)[1:-1]
        ) or (isinstance(value, ast.Call) and ast.unparse(value.func) in CONTAINERS)
        if wrapped or empty:
            name = ast.unparse(node).split("=")[0].strip()
            found.append(f"{node.lineno}: {name} is the module's own state")
    return found


class NoModuleCacheTest(unittest.TestCase):
    def test_no_module_keeps_what_it_read(self):
        for path in sorted(INSTRUMENTS.rglob("*.py")):
            with self.subTest(module=str(path.relative_to(INSTRUMENTS))):
                self.assertEqual(module_caches(path.read_text("utf-8")), [])

    def test_each_kind_of_module_cache_is_found(self):
        cases = [
            ("@functools.cache\ndef f(x):\n    return x\n", "f is kept by functools"),
            ("@functools.lru_cache(maxsize=None)\ndef f(x):\n    return x\n", "f is kept"),
            ("class C:\n    @functools.cache\n    def m(self):\n        return 1\n", "m is kept"),
            ("library = functools.cache(Binary)\n", "library is the module's own state"),
            ("_SEEN = {}\n", "_SEEN is the module's own state"),
            ("_SEEN = collections.defaultdict(list)\n", "_SEEN is the module's own state"),
            ("_TABLES = weakref.WeakKeyDictionary()\n", "_TABLES is the module's own state"),
            ("def f():\n    global _SEEN\n", "global _SEEN"),
        ]
        for source, said in cases:
            with self.subTest(source=source):
                self.assertIn(said, " ".join(module_caches(source)))
        self.assertEqual(module_caches("TABLE = {'a': 1}\nNAMES = ('a',)\n"), [])


if __name__ == "__main__":
    unittest.main()
