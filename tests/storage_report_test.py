#!/usr/bin/env python3
"""Checks instruments/storage_report.py: how it reads the calls in machine code, on functions
assembled and linked here; given a program built with frame sizes, that it fails as a check on a
wrong count and stops with one line on anything it cannot read; and, on a small program whose
heap calls are known by line, the notes it prints for them and for a run.

    storage_report_test.py PROGRAM NOTES_FIXTURE [PROGRAM_OBJECTS FIXTURE_OBJECTS]

The two folders, given by a build without link-time optimisation, hold the objects of each
program, beside which GCC writes their frame sizes.
"""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "instruments"))
import storage_report  # noqa: E402  (found through the path above)
from calls import virtual_calls, walk  # noqa: E402
from findings import heap_notes  # noqa: E402
from reading import code_flow, elf_code, names, run_frames, zydis  # noqa: E402
from reading.frame_sizes import AMBIGUOUS, Frames, frames_of_objects  # noqa: E402
from reading.errors import ReportError  # noqa: E402

SCRIPT = Path(storage_report.__file__)
FIXTURE_SOURCES = Path(__file__).resolve().parent / "storage_notes_fixture"
PROGRAM = None
# {program: the folder where a build without link-time optimisation left its frame sizes}
FRAME_SIZES_UNDER = {}
NOTES_FIXTURE = None


def function(name, *lines):
    """An assembled function named `name`, as a symbol the report can find."""
    body = "\n".join(f"  {line}" for line in lines)
    return f".globl {name}\n.type {name},@function\n{name}:\n{body}\n.size {name}, .-{name}\n"


# What every case may call: functions by name, a PLT entry that jumps through a slot, a slot of
# the global offset table, a pointer in a variable and a table.
LIBRARY = "\n".join(
    [
        function("_ZdlPv", "ret"),  # operator delete(void*)
        function("free", "ret"),
        function("_Z1fl.cold", "ret"),  # f(long) [clone .cold]
        "stub: jmp *slot(%rip)",  # no symbol of a function's: what a PLT entry is
        '.section .got.plt,"aw"',
        "slot: .quad 0",
        '.section .got,"aw"',
        "got: .quad 0",
        ".data",
        "variable: .quad 0",
        "table: .quad 0, 0",
        ".text",
    ]
)


def assembled(directory, source, link=()):
    """The code linked as a program (with the linker's options `link`) and read as the report
    reads one, with the two slots named as a dynamic link would fill them."""
    directory = Path(directory)
    (directory / "code.s").write_text(source + "\n" + LIBRARY + "\n", "utf-8")
    for command in (
        ["as", "--64", "-o", "code.o", "code.s"],
        ["ld", *link, "-o", "code", "--entry=0", "code.o"],
    ):
        subprocess.run(command, cwd=directory, check=True, capture_output=True)
    binary = elf_code.Binary(str(directory / "code"))
    symbols = binary.elf.get_section_by_name(".symtab")
    address = {symbol.name: symbol["st_value"] for symbol in symbols.iter_symbols()}
    binary.slots = {address["slot"]: "malloc", address["got"]: "operator new(unsigned long)"}
    return binary


def calls(*lines):
    with tempfile.TemporaryDirectory() as directory:
        binary = assembled(directory, function("_Z1fl", *lines, "ret"))
        found = []
        for _, call in elf_code.calls_of(binary.by_name["f(long)"]):
            name = call.name if call.kind != "direct" else binary.function_at(call.target).name
            found.append((call.kind, name))
        return found


def sites(*functions, routine="R()"):
    with tempfile.TemporaryDirectory() as directory:
        program = assembled(directory, "\n".join(functions))
        walked = walk.Walk(program, []).sites(program.by_name[routine])
        return [(site.kind, site.path) for site in walked]


class CallsTest(unittest.TestCase):
    """How a call is read from what the registers hold along every way into it."""

    # Loads a vtable's slot as GCC's guessed calls do, then calls through it on one branch only.
    GUESSED = ["mov (%rdi), %rax", "mov 0x10(%rax), %rax", "test %esi, %esi", "jne 1f"]

    def test_a_call_through_a_slot_is_read_from_every_way_into_it(self):
        # (case, code, the calls found)
        cases = [
            (
                "reached by a jump alone, past code that jumps away",
                [*self.GUESSED, "mov $1, %eax", "jmp 2f", "1: call *%rax", "2: nop"],
                [("virtual", None)],
            ),
            (
                "reached by a jump alone, past filler",
                [*self.GUESSED, "ret", "nop", "nop", "1: call *%rax"],
                [("virtual", None)],
            ),
            (
                "reached too by a way where the register holds something else",
                [*self.GUESSED, "mov $1, %eax", "1: call *%rax"],
                [("unknown", None)],
            ),
            (
                # A load from a table of 4-byte values, as a switch's jump makes: a call through
                # a register after it is no jump within the function.
                "through a register after a 4-byte table's load",
                ["lea table(%rip), %rdx", "mov (%rdx,%rsi,4), %ebx", "call *%rax"],
                [("unknown", None)],
            ),
            (
                # A callback kept in what a call returned (a C library's handle, as JACK's
                # jack_port_get_buffer jumps): no object's vtable pointer was loaded.
                "through a field of what a direct call returned",
                ["call free", "mov 0x18(%rax), %rax", "jmp *%rax"],
                [("direct", "free"), ("unknown", None)],
            ),
            (
                # AVX-512's broadcast form of vxorps, which capstone 4 cannot decode and Zydis
                # can: the code beyond it is read on.
                "past an instruction only Zydis decodes",
                ["vxorps (%rdi){1to4}, %xmm1, %xmm0", "call free"],
                [("direct", "free")] if zydis.available() else [("undecoded", None)],
            ),
            (
                # A byte no decoder reads as an instruction in 64-bit code (push %es): what lies
                # beyond is one route, unread, at the first byte not read.
                "past bytes neither decoder reads",
                [".byte 0x06", "call free"],
                [("undecoded", None)],
            ),
        ]
        for case, lines, expected in cases:
            with self.subTest(case):
                self.assertEqual(calls(*lines), expected)


class WalkTest(unittest.TestCase):
    def test_a_call_is_on_the_way_to_throwing_only_when_every_way_from_it_throws(self):
        # GCC moves both a throw's preparation and a call marked unlikely ([[gnu::cold]]) to a
        # cold part; a landing pad's cleanup ends in _Unwind_Resume, wherever it lies.
        throw = function("__cxa_throw", "ud2")
        resume = function("_Unwind_Resume", "ud2")
        # (case, R's code, its cold part's, the site found)
        cases = [
            ("a cold part that throws", [], ["call stub", "call __cxa_throw"], "throwing"),
            ("a cold part that goes back", [], ["call stub", "jmp 1b"], "allocates"),
            (
                "a cold part that throws on one way only",
                [],
                ["call stub", "test %eax, %eax", "jne 1b", "call __cxa_throw"],
                "allocates",
            ),
            ("a cold part that loops for ever", [], ["call stub", "2: jmp 2b"], "allocates"),
            ("a cold part that returns", [], ["call stub", "ret"], "allocates"),
            (
                "a landing pad in the routine's own code",
                ["ret", "call stub", "call _Unwind_Resume"],
                ["ret"],
                "throwing",
            ),
        ]
        for case, own, cold, kind in cases:
            with self.subTest(case):
                found = sites(
                    function("_Z1Rv", "jne _Z1Rv.cold", "1: nop", *own, "ret"),
                    function("_Z1Rv.cold", *cold),
                    throw,
                    resume,
                )
                (path,) = [path for found_kind, path in found if path[-1] == "malloc"]
                self.assertEqual([kind for kind, each in found if each is path], [kind])

    def test_an_indirect_functions_choice_no_table_describes_is_unread(self):
        # The resolver picks a named function or code that no symbol names and no unwind table
        # describes: what that code does cannot be read, so the call is unread, not left out.
        resolver = [
            ".Lunnamed:",
            "  call malloc",
            "  ret",
            ".type pick, @gnu_indirect_function",
            ".globl pick",
            "pick:",
            "  lea quiet(%rip), %rax",
            "  test %edi, %edi",
            "  je 1f",
            "  lea .Lunnamed(%rip), %rax",
            "1: ret",
            ".size pick, .-pick",
        ]
        found = sites(
            function("_Z1Rv", "call pick", "ret"),
            "\n".join(resolver),
            function("quiet", "ret"),
            function("malloc", "ret"),
        )
        self.assertEqual(
            [(kind, path[-1]) for kind, path in found],
            [("unread", "pick (code it picks as the program loads, unread)")],
        )

    def test_code_with_several_names_is_known_by_each(self):
        # A static program's malloc is __libc_malloc too: whichever name the address is read by,
        # the call allocates, and is not walked into the allocator's insides.
        for first, second in (("__libc_malloc", "malloc"), ("malloc", "__libc_malloc")):
            with self.subTest(first=first):
                aliases = (
                    f".globl {first}\n.type {first},@function\n.globl {second}\n"
                    f".type {second},@function\n{first}:\n{second}:\n  call _Z1Xv\n  ret\n"
                    f".size {first}, .-{first}\n.size {second}, .-{second}\n"
                )
                found = sites(
                    function("_Z1Rv", "call __libc_malloc", "ret"),
                    aliases,
                    function("_Z1Xv", "call *variable(%rip)", "ret"),
                )
                self.assertEqual([kind for kind, _ in found], ["allocates"])

    def test_a_call_by_name_reaches_the_function_its_symbol_names(self):
        # A class's base and deleting destructors share one demangled name, A::~A(), and only
        # the deleting one frees: a call through the PLT goes where its symbol says, among the
        # functions a binary exports (here, the program's, as --export-dynamic exports them).
        destructors = [
            function("_ZN1AD0Ev", "call _ZdlPv", "ret"),
            function("_ZN1AD2Ev", "ret"),
        ]
        for symbol, frees in (("_ZN1AD2Ev", False), ("_ZN1AD0Ev", True)):
            with self.subTest(symbol=symbol), tempfile.TemporaryDirectory() as directory:
                program = assembled(
                    directory,
                    "\n".join([function("_Z1Rv", "call stub", "ret"), *destructors]),
                    link=["-pie", "--export-dynamic"],
                )
                # The slot the fixture's PLT entry, stub, jumps through.
                slot = next(address for address, name in program.slots.items() if name == "malloc")
                program.slots[slot] = "A::~A()"
                program.slot_symbols[slot] = symbol
                found = walk.Walk(program, []).sites(program.by_name["R()"])
                self.assertEqual([site.kind for site in found], ["frees"] if frees else [])

    def test_a_stripped_librarys_own_functions_are_followed_by_what_describes_them(self):
        # The library exports api, whose helper it keeps to itself. Stripped, the helper is
        # named by the debug information the system holds for it by its build ID (as libc6-dbg
        # installs it); without that, it is followed by its extent in the unwind tables; with
        # neither, it is code the walk cannot follow. The library's exports stay as they were.
        source = (
            "#include <stdlib.h>\n"
            "__attribute__((noinline)) static void* helper(int n) { return malloc(n); }\n"
            "void* api(int n) { return helper(n * 2); }\n"
        )
        no_unwind_tables = ["-fno-asynchronous-unwind-tables", "-fno-unwind-tables"]
        unnamed = r"^code at 0x[0-9a-f]+ in library.so, which has no name$"
        # (case, compiler flags, whether its debug information is installed, api's site's kind,
        # and its path)
        cases = [
            ("named by its detached debug information", [], True, "allocates", ["api", "helper"]),
            ("followed by its unwind tables", [], False, "allocates", ["api", unnamed]),
            ("neither", no_unwind_tables, False, "unread", ["api", unnamed]),
        ]
        for case, flags, installed, kind, path in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                directory = Path(directory)
                (directory / "library.c").write_text(source, "utf-8")
                library = directory / "library.so"
                for command in (
                    ["cc", "-O2", "-shared", "-fPIC", "-Wl,--build-id", *flags, "library.c"],
                    ["objcopy", "--only-keep-debug", "a.out", "library.debug"],
                    ["strip", "a.out", "-o", library],
                ):
                    subprocess.run(command, cwd=directory, check=True, capture_output=True)
                identity = elf_code.build_id(elf_code.open_elf(str(library)))
                folder = directory / "debug" / identity[:2]
                folder.mkdir(parents=True)
                if installed:
                    (directory / "library.debug").rename(folder / f"{identity[2:]}.debug")
                with unittest.mock.patch.object(elf_code, "DEBUG_FILES", str(directory / "debug")):
                    binary = elf_code.Binary(str(library))
                    self.assertEqual(list(binary.by_name), ["api"])
                    (site,) = walk.Walk(binary, []).sites(binary.by_name["api"])
                self.assertEqual(site.kind, kind, site.path)
                expected = path + ["malloc"] if kind == "allocates" else path
                self.assertEqual(len(site.path), len(expected), site.path)
                for step, pattern in zip(site.path, expected):
                    self.assertRegex(step, pattern)

    def test_a_jump_into_unnamed_code_past_its_start_is_followed_to_its_end(self):
        # GCC's hot part of a function jumps into its cold part at a landing pad, past where the
        # unwind tables say the part starts: the code is read on from there.
        region = [".cfi_startproc", "nop", "nop", ".Linside:", "call stub", "ret", ".cfi_endproc"]
        found = sites(function("_Z1Rv", "jmp .Linside"), *region)
        self.assertEqual(found, [("allocates", ["R", unittest.mock.ANY, "malloc"])], found)
        self.assertRegex(found[0][1][1], r"^code at 0x[0-9a-f]+ in code, which has no name$")

    def test_a_call_of_an_indirect_function_through_its_unnamed_entry_follows_its_choices(self):
        # The library calls its own indirect function through an entry of its procedure linkage
        # table that no symbol names, whose slot the resolver's choice fills as it loads (as the
        # C library calls its string functions). Where a symbol says the resolver is an indirect
        # function's, what it can pick is followed, to malloc; stripped, it cannot be told.
        source = (
            "#include <stdlib.h>\n"
            "__attribute__((noinline)) static void* allocating(int n) { return malloc(n); }\n"
            "static void* (*pick(void))(int) { return allocating; }\n"
            '__attribute__((visibility("hidden"))) void* picked(int n)'
            ' __attribute__((ifunc("pick")));\n'
            "void* api(int n) { return picked(n * 2); }\n"
        )
        # (case, whether the library is stripped, api's site's kind, the last steps of its path)
        cases = [
            ("a symbol names the resolver", False, "allocates", ["api", "allocating", "malloc"]),
            ("stripped", True, "unread", ["api", "picks, unread$"]),
        ]
        for case, stripped, kind, last in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                directory = Path(directory)
                (directory / "library.c").write_text(source, "utf-8")
                commands = [["cc", "-O2", "-shared", "-fPIC", "library.c", "-o", "library.so"]]
                commands += [["strip", "library.so"]] if stripped else []
                for command in commands:
                    subprocess.run(command, cwd=directory, check=True, capture_output=True)
                with unittest.mock.patch.object(elf_code, "DEBUG_FILES", str(directory)):
                    binary = elf_code.Binary(str(directory / "library.so"))
                    (site,) = walk.Walk(binary, []).sites(binary.by_name["api"])
                self.assertEqual(site.kind, kind, site.path)
                for step, pattern in zip(site.path[-len(last) :], last):
                    self.assertRegex(step, pattern)

    def test_a_function_reached_on_the_way_to_throwing_first_keeps_its_ordinary_sites(self):
        # R's cold part reaches D in one step, its ordinary path in two: D's allocation is an
        # ordinary one all the same.
        found = sites(
            function("_Z1Rv", "jne _Z1Rv.cold", "call _Z1Cv", "ret"),
            function("_Z1Rv.cold", "call _Z1Dv", "call __cxa_throw"),
            function("_Z1Cv", "call _Z1Dv", "ret"),
            function("_Z1Dv", "call stub", "ret"),
            function("__cxa_throw", "ud2"),
        )
        self.assertIn(("allocates", ["R", "C", "D", "malloc"]), found)
        self.assertNotIn("throwing", [kind for kind, path in found if path[-1] == "malloc"])

    def test_each_route_to_a_site_names_the_functions_on_it(self):
        # R reaches D's call of malloc directly and through C: one site, two routes, and what
        # a note says lies between a line and the site must be read on the route it is on.
        with tempfile.TemporaryDirectory() as directory:
            program = assembled(
                directory,
                "\n".join(
                    [
                        function("_Z1Rv", "call _Z1Dv", "call _Z1Cv", "ret"),
                        function("_Z1Cv", "call _Z1Dv", "ret"),
                        function("_Z1Dv", "call stub", "ret"),
                    ]
                ),
            )
            (site,) = walk.Walk(program, []).sites(program.by_name["R()"])
        self.assertEqual(
            [route.names for route in site.routes],
            [["R", "D", "malloc"], ["R", "C", "D", "malloc"]],
        )
        for route in site.routes:
            self.assertEqual(len(route.names), len(route.calls) + 1)


class FrameAddressesTest(unittest.TestCase):
    """Which registers hold an address in the frame, as offsets from the canonical frame
    address: what names an object a call is made on, so a register kept past what it held
    would name the wrong one."""

    # The frame: rbx pushed, 16 bytes below it; so the stack pointer is 32 below the CFA.
    PROLOGUE = ["push %rbx", ".cfi_def_cfa_offset 16", "sub $16,%rsp", ".cfi_def_cfa_offset 32"]
    RSP, RBX, RDI = 7, 3, 5

    def held_at_here(self, *lines):
        source = function("_Z1fl", ".cfi_startproc", *self.PROLOGUE, *lines, "ret", ".cfi_endproc")
        with tempfile.TemporaryDirectory() as directory:
            binary = assembled(directory, source.replace("here:", ".globl here\nhere:"))
            symbols = binary.elf.get_section_by_name(".symtab")
            here = next(each["st_value"] for each in symbols.iter_symbols() if each.name == "here")
            rules = binary.frame_rules
            held = code_flow.frame_addresses(binary.by_name["f(long)"], rules.cfa_at)
            return held.get(here, {})

    def test_a_register_keeps_a_frame_address_only_while_every_path_says_so(self):
        cases = [
            (
                "kept across a call in a register the call leaves alone; not in one it may change",
                ["lea 8(%rsp),%rbx", "lea 8(%rsp),%rdi", "call free", "here: call free"],
                {self.RSP: -32, self.RBX: -24},
            ),
            (
                "the first argument, loaded from the one that holds it",
                ["lea 8(%rsp),%rbx", "mov %rbx,%rdi", "here: call free"],
                {self.RSP: -32, self.RBX: -24, self.RDI: -24},
            ),
            (
                "two paths that disagree",
                [
                    "lea 8(%rsp),%rbx",
                    "test %rdi,%rdi",
                    "je 1f",
                    "lea 16(%rsp),%rbx",
                    "1:",
                    "here: call free",
                ],
                {self.RSP: -32},
            ),  # fmt: skip
            (
                "written over",
                ["lea 8(%rsp),%rbx", "mov (%rdi),%ebx", "here: call free"],
                {self.RSP: -32},
            ),
            (
                "a function with a jump through a register, which may land anywhere",
                ["lea 8(%rsp),%rbx", "here: call free", "jmp *%rax"],
                {},
            ),
        ]
        for case, lines, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.held_at_here(*lines), expected)


class CopiedObjectTest(unittest.TestCase):
    def test_a_programs_copy_of_a_librarys_vtable_is_read_in_the_library(self):
        # Code that makes a std::bad_alloc has the program hold a copy of its vtable and type
        # information (copy relocations): zeros in the file, filled from libstdc++'s as it loads.
        source = (
            "#include <new>\n"
            "int main(int argc, char**) {\n"
            "  try { if (argc > 5) throw std::bad_alloc(); } catch (...) { return 1; }\n"
            "  return 0;\n"
            "}\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            program = str(built(directory, {"copy.cpp": (source, ())}, "g++", "-O2"))
            binary = elf_code.Binary(program)
            table = binary.elf.get_section_by_name(".symtab")
            copied = [
                symbol.name
                for symbol in elf_code.symbols_of(binary.elf, table)
                if symbol.name.startswith("_ZTVSt9bad_alloc") and symbol.defined
            ]
            libraries = [elf_code.Binary(path) for path in elf_code.shared_libraries(program)]
            hierarchy = virtual_calls.Hierarchy([binary, *libraries])
        self.assertTrue(copied, "the program holds no copy: the case shows nothing")
        self.assertEqual([], [name for _, name, _, _ in hierarchy.untold])
        self.assertEqual(("St9exception",), hierarchy.bases["St9bad_alloc"])


class DebugFormatsTest(unittest.TestCase):
    """A verdict on programs whose debug information pyelftools 0.29 cannot read as written."""

    SOURCES = Path(__file__).resolve().parent / "witness"

    def verdict(self, compiler, *flags):
        with tempfile.TemporaryDirectory() as directory:
            units = {
                name: ((self.SOURCES / name).read_text("utf-8"), ())
                for name in ("taken.cpp", "shapes.cpp")
            }
            (Path(directory) / "shapes.h").write_text((self.SOURCES / "shapes.h").read_text())
            program = built(directory, units, compiler, "-O2", *flags)
            return report("--no-heap", "measure", "--", program)

    def test_each_is_read_or_said_to_be_left_unread(self):
        # (compiler, flags, whether the debug information is read: measure's one virtual call
        # is then resolved to two overriders that do not allocate, and passes)
        cases = [
            ("g++", ["-g", "-gsplit-dwarf"], False),
            ("g++", ["-g", "-gdwarf-4", "-gsplit-dwarf"], False),
            ("clang++", ["-g", "-gsplit-dwarf"], False),
            ("clang++-22", ["-g", "-gz=zstd"], True),
        ]
        for compiler, flags, read in cases:
            if not shutil.which(compiler):
                continue
            with self.subTest(compiler=compiler, flags=flags):
                result = self.verdict(compiler, *flags)
                self.assertEqual(result.returncode, 0 if read else 1, result.stderr)
                warned = [line for line in result.stderr.splitlines() if "-gsplit-dwarf" in line]
                self.assertEqual(len(warned), 0 if read else 1, result.stderr)
                if not read:
                    self.assertIn("measure makes a call through a pointer", result.stdout)


class OneFileTest(unittest.TestCase):
    """The line an error stands at in a program of one file, whose line table lists that file
    first, and once only with DWARF 4 or with clang 22, which a reading that skips the first
    entry would lose (every error then falls on the routine's first line)."""

    SOURCE = """\
#include <cstdio>
#include <vector>

[[gnu::noinline]] int fill(int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(i);  // the allocation
  return static_cast<int>(values.size());
}

int main(int argc, char**) { std::printf("%d\\n", fill(argc + 3)); }
"""

    def test_the_error_stands_at_the_allocating_line(self):
        for compiler, flags in (("g++", ["-gdwarf-4"]), ("g++", []), ("clang++-22", [])):
            if not shutil.which(compiler):
                continue
            with self.subTest(compiler=compiler, flags=flags), tempfile.TemporaryDirectory() as d:
                program = built(d, {"one.cpp": (self.SOURCE, ())}, compiler, "-O2", "-g", *flags)
                result = report("--no-heap", "--source-root", d, "fill", "--", program)
                self.assertIn("one.cpp:6: error: fill can reach operator new", result.stdout)


class ScopeNamesTest(unittest.TestCase):
    SOURCE = """\
namespace cfg {
struct cfg {
  virtual ~cfg() = default;
  virtual int get(int key) const = 0;
};
struct fixed final : cfg {
  int get(int key) const override { return key + 1; }
};
}  // namespace cfg

[[gnu::noinline]] int lookup(const cfg::cfg& settings, int key) { return settings.get(key); }

int main(int argc, char**) {
  cfg::fixed settings;
  const cfg::cfg* volatile used = &settings;
  return lookup(*used, argc);
}
"""

    def test_a_class_named_as_its_namespace_is_read_in_seconds(self):
        # Without type information the classes are read by their scopes: a scope that shares
        # its name with the one it is in is another scope all the same.
        with tempfile.TemporaryDirectory() as directory:
            units = {"cfg.cpp": (self.SOURCE, ())}
            program = built(directory, units, "g++", "-O2", "-g", "-fno-rtti")
            result = report("--no-heap", "lookup", "--", program, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("lookup: never reaches the heap", result.stdout)


class LineTest(unittest.TestCase):
    def test_a_note_names_only_what_reaches_the_heap_as_calling_it(self):
        # One line calls substr, which reaches the heap only on the way to throwing, and
        # push_back, which allocates: only push_back "can call operator new".
        line = heap_notes.Line()
        line.add("R", "throwing", "__cxa_allocate_exception", "substr", [])
        line.add("R", "allocates", "operator new", "push_back", [])
        self.assertEqual(line.text(), "push_back can call operator new, in R")

        throwing_only = heap_notes.Line()
        throwing_only.add("R", "throwing", "__cxa_throw", "substr", [])
        self.assertEqual(
            throwing_only.text(), "substr can call __cxa_throw only when throwing, in R"
        )

        # A route to operator new that runs only on the way to a throw (a message built for an
        # exception) is a throwing one, whatever other routes to the same call do.
        throwing_route = heap_notes.Line()
        throwing_route.add("R", "throwing", "operator new", "at", [])
        self.assertEqual(throwing_route.text(), "at can call operator new only when throwing, in R")

    def test_a_value_one_route_names_is_the_lines_and_an_overrider_is_not_allocating_elsewhere(
        self,
    ):
        # Inlined into two routines, one copy's debug information lost track of the value.
        named = heap_notes.Line()
        named.add("R", "allocates", "operator new", "reserve on text", [])
        named.add("S", "allocates", "operator new", "reserve", [])
        self.assertEqual(named.text(), "reserve on text can call operator new, in R and S")

        # A call through a vtable names the overrider it reached, which allocates itself.
        virtual = heap_notes.Line()
        virtual.add("R", "allocates", "operator new", "write of FileLogger", ["FileLogger::write"])
        self.assertEqual(virtual.text(), "write of FileLogger can call operator new, in R")
        self.assertEqual(
            heap_notes.overrider(["log::FileLogger::write [liblog.so]"]), "write of FileLogger"
        )


class FrameFilesTest(unittest.TestCase):
    """GCC's .su files: one per unit of a link-time-optimised link, functions named bare; or one
    beside each object without it, functions named with their signatures."""

    def frames(self, files):
        with tempfile.TemporaryDirectory() as directory:
            for name, text in files.items():
                path = Path(directory) / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, "utf-8")
            return frames_of_objects(directory).by_name

    def test_each_object_names_its_functions_once(self):
        # (case, {file: its lines}, the sizes found)
        cases = [
            (
                "a signature, and code the compiler made",
                {
                    "a.dir/pool.cpp.su": "/src/pool.cpp:16:6:void demo::releasePerson("
                    "std::unique_ptr<Person>)\t32\tstatic\n<built-in>:_sub_I_65535_0\t8\tstatic\n"
                },
                {"releasePerson": 32, "_sub_I_65535_0": 8},
            ),
            (
                "one function in two objects, the same size",
                {
                    "a.dir/x.cpp.su": "/src/x.h:3:5:int demo::twice(int)\t16\tstatic\n",
                    "b.dir/y.cpp.su": "/src/x.h:3:5:int demo::twice(int)\t16\tstatic\n",
                },
                {"twice": 16},
            ),
            (
                "two functions of one name in two objects",
                {
                    "a.dir/x.cpp.su": "/src/x.cpp:3:5:void fill(long)\t16\tstatic\n",
                    "b.dir/y.cpp.su": "/src/y.cpp:9:5:void shop::fill(int)\t96\tstatic\n",
                },
                {"fill": AMBIGUOUS},
            ),
        ]
        for case, files, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.frames(files), expected)


class CMakeObjectsTest(unittest.TestCase):
    def test_the_objects_cmake_writes_are_read_without_being_named(self):
        # An out-of-tree build without link-time optimisation: each .su beside its object, in
        # CMakeFiles/ of the program's directory, where CMake puts them.
        source = (
            "[[gnu::noinline]] int twice(int x) { return 2 * x; }\n"
            "int main() { return twice(3); }\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            objects = Path(directory) / "CMakeFiles" / "program.dir"
            objects.mkdir(parents=True)
            (objects / "main.cpp").write_text(source, "utf-8")
            for command in (
                ["g++", "-O2", "-g", "-fstack-usage", "-c", "main.cpp", "-o", "main.cpp.o"],
                ["g++", "main.cpp.o", "-o", str(Path(directory) / "program")],
            ):
                subprocess.run(command, cwd=objects, check=True)
            binary = elf_code.Binary(str(Path(directory) / "program"))
            size, why = Frames(binary, [], []).of(binary.by_name["twice(int)"])
        self.assertIsNone(why)
        self.assertIsNotNone(size)


class LoadBaseTest(unittest.TestCase):
    def test_a_frame_inlined_into_another_function_does_not_place_the_program(self):
        # Valgrind lists a function inlined at an address before the function that holds it:
        # here main, inlined (as a reader's function might be) into sliceEscape. Only the last
        # frame of an address says which function's code is there.
        binary = elf_code.Binary(PROGRAM)
        holder = walk.routine_in(binary, "sliceEscape")
        main = walk.routine_in(binary, "main")
        base = 0x108000
        frames = [
            "[root]",
            f"0x{base + holder.start + 1:X}: main (main.cpp:3)",
            f"0x{base + holder.start + 1:X}: {holder.name} (sequences.cpp:10)",
            f"0x{base + main.start + 2:X}: main (main.cpp:3)",
        ]
        self.assertEqual(run_frames.load_base(binary, frames), base)
        with self.assertRaisesRegex(ReportError, "no frame of the run names"):
            run_frames.load_base(binary, ["[root]", "0x4000: ??? (in /lib/x.so)"])


class RoutineTest(unittest.TestCase):
    def test_gccs_clones_belong_to_their_routine(self):
        # (case, the functions' symbols, what "account" names: a symbol, or None for an error)
        cases = [
            ("kept whole beside its part", ["_Z7accountv", "_Z7accountv.part.0"], "_Z7accountv"),
            ("only its clone kept", ["_Z7accountv.constprop.0"], "_Z7accountv.constprop.0"),
            ("two clones, neither whole", ["_Z7accountv.isra.0", "_Z7accountv.constprop.0"], None),
        ]
        for case, symbols, expected in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                program = assembled(directory, "\n".join(function(s, "ret") for s in symbols))
                if expected is None:
                    with self.assertRaisesRegex(ReportError, "more than one function"):
                        walk.routine_in(program, "account")
                    continue
                table = program.elf.get_section_by_name(".symtab")
                address = {symbol.name: symbol["st_value"] for symbol in table.iter_symbols()}
                self.assertEqual(walk.routine_in(program, "account").start, address[expected])


class ShortNameTest(unittest.TestCase):
    CASES = [
        ("operator new(unsigned long)@plt", "operator new"),
        ("demo::processPersonNew[abi:cxx11](demo::Person)", "demo::processPersonNew"),
        (
            "void demo::(anonymous namespace)::fill<std::vector<long, std::allocator<long> > >"
            "(std::vector<long, std::allocator<long> >&, long)",
            "demo::{anonymous}::fill",
        ),
        ("demo::growSequence(long) [clone .cold]", "demo::growSequence (cold)"),
        # Brackets inside parameters and template arguments, as real libraries have them.
        (
            "nlohmann::basic_json<std::map>::at<char const (&) [6], 0>(char const (&) [6]) const",
            "nlohmann::basic_json::at",
        ),
        (
            "std::string& std::string::operator=<std::basic_string_view<char> >"
            "(std::basic_string_view<char> const&)",
            "std::string::operator=",
        ),
        ("bool std::operator< <int>(int const&, int const&)", "std::operator<"),
        ("std::ostream& std::operator<<(std::ostream&, char const*)", "std::operator<<"),
    ]

    def test_names_lose_what_a_path_does_not_need(self):
        for symbol, expected in self.CASES:
            with self.subTest(symbol):
                self.assertEqual(names.short_name(symbol), expected)


class KindOfTest(unittest.TestCase):
    CASES = [
        ("operator new(unsigned long)", "allocates"),
        ("operator new[](unsigned long, std::align_val_t)", "allocates"),
        ("calloc", "allocates"),
        # The rest of the malloc family: not followed into libc, where only luck finds the heap.
        *[
            (name, "allocates")
            for name in ("reallocarray", "posix_memalign", "memalign", "valloc", "pvalloc")
        ],
        ("operator delete(void*, unsigned long)", "frees"),
        ("free", "frees"),
        ("std::__throw_length_error(char const*)", "throwing"),
        ("std::__1::__throw_length_error[abi:v15006](char const*)", "throwing"),
        ("__cxa_allocate_exception", "throwing"),
        ("__cxa_begin_catch", "throwing"),
        ("abort", "throwing"),
        ("mallocate", None),
        ("abortion", None),
        ("demo::operator newline()", None),
        ("std::__cxx11::basic_string<char>::_M_create(unsigned long&, unsigned long)", None),
    ]

    def test_a_path_ends_only_at_the_heap_or_a_throw(self):
        for name, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(walk.kind_of(name), expected)


def frame_sizes(program):
    """The option that tells the report where a build without link-time optimisation left the
    frame sizes of `program` (PROGRAM or NOTES_FIXTURE); none where they are inside the program
    or beside it."""
    directory = FRAME_SIZES_UNDER.get(program)
    return ["--stack-usage-under", directory] if directory else []


def report(*arguments, timeout=None):
    """The report's run on `arguments`, told where the frame sizes of the programs they name are;
    stopped after `timeout` seconds, where given."""
    options = [
        option
        for program in (PROGRAM, NOTES_FIXTURE)
        if program in arguments
        for option in frame_sizes(program)
    ]
    return subprocess.run(
        [sys.executable, str(SCRIPT), *options, *map(str, arguments)],
        capture_output=True,
        text=True,
        check=False,
        timeout=timeout,
    )


def built(directory, units, compiler, *flags):
    """The program built in directory from units, {file name: (its source, its own flags)},
    each compiled with `flags` too."""
    directory = Path(directory)
    for unit, (source, own) in units.items():
        (directory / unit).write_text(source, "utf-8")
        command = [compiler, "-std=c++20", *flags, *own, "-c", unit]
        subprocess.run(command, cwd=directory, check=True)
    objects = [str(Path(unit).with_suffix(".o")) for unit in units]
    subprocess.run([compiler, *objects, "-o", "program"], cwd=directory, check=True)
    return directory / "program"


def measurer(directory, text):
    """A program that prints `text` as its counts."""
    path = Path(directory) / "measure"
    path.write_text(f"#!/bin/sh\nprintf '{text}'\n", "utf-8")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


class StorageReportTest(unittest.TestCase):
    def run_case(self, arguments, status, error):
        result = report(*arguments)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(error, result.stderr)
        if status == 2:
            self.assertEqual(result.stdout, "", "no table when the report stops")
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_a_check_passes_only_when_the_code_agrees(self):
        with tempfile.TemporaryDirectory() as directory:
            cases = [
                ("as the code is", ["--check", "--expect-sites=releasePerson=0"], 0, ""),
                (
                    "a wrong count of sites",
                    ["--check", "--compiler=a compiler", "--expect-sites=releasePerson=1"],
                    1,
                    "releasePerson: 0 allocation site(s) with a compiler, expected 1",
                ),
                (
                    "a run that allocates more than the code can",
                    ["--check", "--measured-by", measurer(directory, "releasePerson 1\\n")],
                    1,
                    "releasePerson: a run makes 1 allocation(s), but its code has no allocation",
                ),
            ]
            for case, arguments, status, error in cases:
                with self.subTest(case):
                    self.run_case([*arguments, "releasePerson", "--", PROGRAM], status, error)

    def test_what_cannot_be_read_stops_the_report(self):
        with tempfile.TemporaryDirectory() as directory:
            bad_usage = Path(directory) / "bad.su"
            bad_usage.write_text("not stack usage\n", "utf-8")
            # The program as if built for 64-bit ARM (e_machine 183).
            foreign = Path(directory) / "arm64_program"
            code = bytearray(Path(PROGRAM).read_bytes())
            code[0x12:0x14] = (183).to_bytes(2, "little")
            foreign.write_bytes(code)
            stripped = Path(directory) / "stripped_program"
            subprocess.run(["strip", "-o", str(stripped), PROGRAM], check=True)
            # The fixture with every seventh byte of its debug information's units scrambled.
            garbled = Path(directory) / "garbled_program"
            units = Path(directory) / "debug_info"
            subprocess.run(
                ["objcopy", f"--dump-section=.debug_info={units}", NOTES_FIXTURE], check=True
            )
            scrambled = bytearray(units.read_bytes())
            for index in range(40, len(scrambled), 7):
                scrambled[index] ^= 0x5A
            units.write_bytes(scrambled)
            subprocess.run(
                ["objcopy", f"--update-section=.debug_info={units}", NOTES_FIXTURE, str(garbled)],
                check=True,
            )
            cases = [
                (
                    "debug information that cannot be read",
                    ["--notes", "fill", "--", str(garbled)],
                    "code or debug information cannot be read",
                ),
                (
                    "a stripped program",
                    ["releasePerson", "--", str(stripped)],
                    "stripped_program is stripped: only the symbols it exports are left",
                ),
                (
                    "another processor's code",
                    ["releasePerson", "--", str(foreign)],
                    "code for EM_AARCH64, and only x86-64 code can be read",
                ),
                (
                    "no such program",
                    ["releasePerson", "--", f"{directory}/missing"],
                    "missing: no such program",
                ),
                (
                    "a program without the routine",
                    ["releasePerson", "--", NOTES_FIXTURE],
                    "releasePerson: no function of that name in storage_notes_fixture",
                ),
                (
                    "no such routine",
                    ["noSuchRoutine", "--", PROGRAM],
                    "noSuchRoutine: no function of that name",
                ),
                (
                    "a measurer that fails",
                    ["--measured-by", "false", "releasePerson", "--", PROGRAM],
                    "false exited with status 1",
                ),
                (
                    "a measurer that prints something else",
                    [
                        "--measured-by",
                        measurer(directory, "releasePerson none\\n"),
                        "releasePerson",
                        "--",
                        PROGRAM,
                    ],
                    "not a line of counts",
                ),
                (
                    "a stack usage file that is not one",
                    ["--stack-usage", str(bad_usage), "releasePerson", "--", PROGRAM],
                    "not a line of stack usage",
                ),
            ]
            for case, arguments, error in cases:
                with self.subTest(case):
                    self.run_case(arguments, 2, error)

    def test_frame_sizes_are_read_by_where_the_function_is_defined(self):
        if elf_code.Binary(PROGRAM).elf.get_section_by_name(".stack_sizes") is not None:
            self.skipTest("this program carries its frame sizes inside it, for every function")
        binary = elf_code.Binary(PROGRAM)
        lines = walk.debug_information(binary)
        if lines is None:
            self.skipTest("the program has no debug information to say where a function is defined")
        release = walk.routine_in(binary, "releasePerson")
        file, line = lines.first_line(release.start)
        defined = f"{file}:{line}:6:releasePerson"
        # (case, the program's .su file, the frame shown, the reason given for none). A .su file
        # names a function without its scope or parameters; where it is defined tells namesakes
        # apart, and a name no place settles is never guessed at.
        cases = [
            ("the routine left out", "main.cpp:1:5:main\t16\tstatic\n", "?", "recorded none"),
            (
                "a namesake defined elsewhere",
                f"other.cpp:9:6:releasePerson\t96\tstatic\n{defined}\t16\tstatic\n",
                "16",
                None,
            ),
            (
                "Clang's lines: no column, the name mangled",
                "other.cpp:9:_ZN4shop13releasePersonEv\t96\tstatic\n"
                f"{file}:{line}:_ZN4demo13releasePersonEv\t24\tstatic\n",
                "24",
                None,
            ),
            (
                "two sizes for the name, neither where the routine is defined",
                "person_pool.cpp:20:6:releasePerson\t16\tstatic\n"
                "other.cpp:9:6:releasePerson\t96\tstatic\n",
                "?",
                "give functions named releasePerson different sizes",
            ),
        ]
        for case, usage, frame, reason in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                program = Path(directory) / "optimize_demo"
                shutil.copy(PROGRAM, program)
                Path(f"{program}.ltrans0.ltrans.su").write_text(usage)
                result = report("releasePerson", "--", str(program))
                self.assertEqual(result.returncode, 0, result.stderr)
                row = result.stdout.splitlines()[1].split()
                self.assertEqual(row[:3], ["releasePerson", "optimize_demo", frame])
                if reason:
                    self.assertIn("releasePerson's frame (?): ", result.stdout)
                    self.assertIn(reason, result.stdout)


def line_of(path, marker):
    """The number of the line of the fixture's source that holds `marker`."""
    lines = (FIXTURE_SOURCES / path).read_text("utf-8").splitlines()
    return next(number for number, line in enumerate(lines, 1) if marker in line)


class NotesTest(unittest.TestCase):
    """The notes on the fixture: fill reaches push_back through grow, inlined from grow.h; maybe
    can reach push_back but the run does not; plain has no heap call; dropped frees in an implicit
    destructor; renamed assigns a member in a member function inlined into it; measure grows
    each of two members of a record."""

    @staticmethod
    def notes_of(*routines):
        """The report's notes on the fixture's routines, with a run of the fixture."""
        return report(
            "--notes",
            "--source-root",
            str(FIXTURE_SOURCES),
            "--run",
            NOTES_FIXTURE,
            *routines,
            "--",
            NOTES_FIXTURE,
        )

    @classmethod
    def setUpClass(cls):
        cls.result = cls.notes_of("fill", "maybe", "plain", "dropped", "renamed", "measure")
        notes = [line for line in cls.result.stdout.splitlines() if ": note: " in line]
        cls.notes = {}
        for note in notes:
            place, _, text = note.partition(": note: ")
            cls.notes.setdefault(place, []).append(text)

    def test_each_line_is_named_with_what_it_can_do_and_what_the_run_did(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        grown = f"grow.h:{line_of('grow.h', 'the allocation')}"
        reached_maybe = f"main.cpp:{line_of('main.cpp', 'never reached')}"
        # (case, place, a pattern one of its notes must match)
        cases = [
            (
                "a call inlined from a header into a routine in another file, on the value its "
                "reference parameter names",
                grown,
                r"^push_back on values can call operator new.*, in fill$",
            ),
            ("what the run allocated there", grown, r"^in the run: fill 1 block, 4 bytes$"),
            ("a site the run does not reach", reached_maybe, r"^in the run: maybe not reached$"),
            (
                "a destructor the compiler wrote, at its class's line, named as such",
                f"main.cpp:{line_of('main.cpp', 'struct Samples')}",
                r"^the implicit ~Samples can call operator delete, in dropped$",
            ),
            (
                "a member assigned in a member function inlined: named as a member, never `this`",
                f"main.cpp:{line_of('main.cpp', 'the member')}",
                r"^operator= on name ",
            ),
            (
                "a reference parameter's first member, at the object's own address",
                f"main.cpp:{line_of('main.cpp', 'the first member')}",
                r"^push_back on meter\.samples can call operator new.*, in measure$",
            ),
            (
                "its second member, past the first",
                f"main.cpp:{line_of('main.cpp', 'the second member')}",
                r"^push_back on meter\.overflow can call operator new.*, in measure$",
            ),
            (
                "a routine with no heap call, at its first line",
                f"main.cpp:{line_of('main.cpp', 'no heap call')}",
                r"^plain: no heap call left in the optimised code$",
            ),
        ]
        for case, place, pattern in cases:
            with self.subTest(case):
                texts = self.notes.get(place, [])
                self.assertTrue(
                    any(re.search(pattern, text) for text in texts), (place, self.notes)
                )

    @unittest.skipUnless(shutil.which("g++"), "g++ writes what a call's site passes")
    def test_an_out_of_line_member_call_is_named_by_the_object_it_is_made_on(self):
        # std::locale's members are libstdc++'s, called out of line; g++ keeps the local's
        # address in a register the call leaves alone (lea 8(%rsp),%rbx), and its call's site
        # says the object is what that register holds, where the debug information places the
        # local by the frame's base; the parameter's member is passed in the first argument's
        # register itself. A temporary is named by nothing.
        source = (
            "#include <locale>\n"
            "struct Settings { int count; std::locale chosen; };\n"
            "[[gnu::noinline]] bool local(const char* name) {\n"
            "  std::locale chosen(name);\n"
            "  return chosen == std::locale::classic(); }\n"
            "[[gnu::noinline]] void member(Settings& settings, const char* name) {\n"
            "  settings.chosen = std::locale(name); }\n"
            "int main() { Settings settings{};\n"
            '  member(settings, "C");\n'
            '  return local("C") ? 0 : 1; }\n'
        )
        with tempfile.TemporaryDirectory() as directory:
            program = built(directory, {"calls.cpp": (source, [])}, "g++", "-O2", "-g")
            result = report(
                "--notes", "--source-root", directory, "local", "member", "--", str(program)
            )
        self.assertEqual(result.returncode, 0, result.stderr)
        for case, line, pattern in [
            ("a local, constructed", 4, r"locale on chosen can call"),
            ("a local, compared and destroyed", 5, r"operator== on chosen and ~locale on chosen"),
            ("a parameter's member", 7, r"operator= on settings\.chosen"),
            ("a temporary", 7, r"^locale, "),
        ]:
            with self.subTest(case):
                notes = [
                    said.partition(": note: ")[2]
                    for said in result.stdout.splitlines()
                    if said.startswith(f"calls.cpp:{line}: note: ")
                ]
                self.assertTrue(any(re.search(pattern, note) for note in notes), result.stdout)

    def test_naming_a_caller_too_takes_nothing_from_a_routine(self):
        # main calls fill: each is charged what the run allocated under it.
        result = self.notes_of("fill", "main")
        self.assertEqual(result.returncode, 0, result.stderr)
        grown = f"grow.h:{line_of('grow.h', 'the allocation')}"
        self.assertIn(
            f"{grown}: note: in the run: fill 1 block, 4 bytes; main 1 block, 4 bytes",
            result.stdout,
        )

    def test_a_program_without_debug_information_stops_the_notes(self):
        with tempfile.TemporaryDirectory() as directory:
            stripped = Path(directory) / "stripped"
            subprocess.run(["objcopy", "--strip-debug", NOTES_FIXTURE, str(stripped)], check=True)
            for usage in Path(NOTES_FIXTURE).parent.glob("*.su"):
                shutil.copy(
                    usage,
                    Path(directory) / usage.name.replace(Path(NOTES_FIXTURE).name, "stripped"),
                )
            result = report("--notes", *frame_sizes(NOTES_FIXTURE), "plain", "--", str(stripped))
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertEqual(result.stdout, "", "nothing half-written")
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            self.assertIn("no debug information; the notes need a build with -g", result.stderr)


class GateTest(unittest.TestCase):
    """--no-heap on the fixture: plain never reaches the heap; fill does, through the line of
    grow.h; checked only on the way to throwing; through by a call through a pointer; and the
    calls through vtables, each by what its object's type allows."""

    def gate(self, *options):
        return report(
            "--no-heap", "--source-root", str(FIXTURE_SOURCES), *options, "--", NOTES_FIXTURE
        )

    def test_each_routine_holds_or_fails_as_its_code_allows(self):
        grow = f"grow.h:{line_of('grow.h', 'the allocation')}"
        pointer_call = f"main.cpp:{line_of('main.cpp', 'the call through a pointer')}"
        # (case, routine and options, exit status, what the output says)
        cases = [
            ("no heap call", ["plain"], 0, "storage_report: plain: never reaches the heap"),
            ("an allocation", ["fill"], 1, f"{grow}: error: fill can reach operator new: fill →"),
            (
                "only on the way to throwing",
                ["checked"],
                1,
                f"main.cpp:{line_of('main.cpp', 'throws, allocating')}: error: checked can "
                "reach",
            ),
            (
                "the routes counted, those only on the way to throwing apart",
                ["checked"],
                1,
                "storage_report: checked: 1 line reaches the heap, by 1 route; 1 of the lines "
                "only on the way to throwing\n",
            ),
            ("throwing allowed", ["--allow-throwing", "checked"], 0, ": warning: checked can"),
            (
                "a call through a pointer",
                ["through"],
                1,
                f"{pointer_call}: error: through makes a call through a pointer, which may "
                "reach the heap: through →",
            ),
            (
                "a call site vouched for, by the callee its route prints",
                ["--trust", f"{pointer_call}->(a call through a pointer)", "through"],
                0,
                f"storage_report: vouched: --trust {pointer_call}->(a call through a pointer): "
                "leaves out 1 route\nstorage_report: through: never reaches the heap",
            ),
            (
                "every call through a pointer vouched for at once",
                ["--trust", "(a call through a pointer)", "through"],
                2,
                "--trust (a call through a pointer): a call through a pointer is vouched for at "
                "its caller or its line",
            ),
            (
                "a call through a pointer vouched for at its caller",
                ["--trust", "through->(a call through a pointer)", "through"],
                0,
                "through: never reaches the heap",
            ),
            (
                "a call site vouched for without its callee",
                ["--trust", pointer_call, "through"],
                2,
                f"--trust {pointer_call}: a line is vouched for with the callee its call must be "
                f"to, {pointer_call}->CALLEE",
            ),
            (
                "a line whose file name only ends the same vouches for nothing",
                ["--trust", f"{pointer_call[1:]}->(a call through a pointer)", "through"],
                2,
                f"--trust {pointer_call[1:]}->(a call through a pointer): no route of the "
                "routines checked passes it",
            ),
            (
                "a line vouched for by the callee it calls",
                ["--trust", f"{grow}->std::vector::push_back", "--allow-throwing", "fill"],
                0,
                f"storage_report: vouched: --trust {grow}->std::vector::push_back: leaves out "
                "1 route\nstorage_report: fill: never reaches the heap",
            ),
            (
                "a line that calls another callee now",
                ["--trust", f"{grow}->std::vector::reserve", "fill"],
                2,
                f"--trust {grow}->std::vector::reserve: the call at that line is to "
                "std::vector::push_back now, not to std::vector::reserve",
            ),
            (
                "the routine checked never vouched for",
                ["--trust", "through", "through"],
                2,
                "--trust through: no route of the routines checked passes it",
            ),
            (
                "part of a name vouches for nothing",
                ["--trust", "ill", "fill"],
                2,
                "--trust ill: no route of the routines checked passes it",
            ),
            (
                "a bare name several functions have",
                ["--trust", "step", "stepNoisy"],
                2,
                "--trust step: more than one function is named step (fixture::Doubler::step(int); ",
            ),
            (
                "a virtual function vouched for, with its overriders",
                ["--trust", "fixture::Noisy::step", "stepNoisy"],
                0,
                "stepNoisy: never reaches the heap",
            ),
            (
                "a name qualified short of its scope vouches for nothing",
                ["--trust", "Recorder::step", "stepNoisy"],
                2,
                "--trust Recorder::step: no route of the routines checked passes it",
            ),
            (
                "another class's function of that name vouches for nothing",
                ["--trust", "fixture::Quiet::step", "stepNoisy"],
                2,
                "--trust fixture::Quiet::step: no route of the routines checked passes it",
            ),
            # Quiet and Noisy share step's slot; only Noisy's overrider allocates.
            (
                "a virtual call whose overriders never allocate",
                ["stepQuiet"],
                0,
                "storage_report: stepQuiet: never reaches the heap",
            ),
            (
                "a virtual call with an allocating overrider",
                ["stepNoisy"],
                1,
                (
                    f"virtual_calls.cpp:{line_of('virtual_calls.cpp', 'allocation')}: error: "
                    "stepNoisy can reach operator new",
                    "fixture::stepNoisy → fixture::Recorder::step → operator new\n",
                ),
            ),
            (
                "a virtual call on a returned object whose overriders never allocate",
                ["stepChosenQuiet"],
                0,
                "storage_report: stepChosenQuiet: never reaches the heap",
            ),
            (
                "a virtual call on a returned object with an allocating overrider",
                ["stepChosenNoisy"],
                1,
                (
                    "error: stepChosenNoisy can reach operator new",
                    "fixture::stepChosenNoisy → fixture::Recorder::step → operator new\n",
                ),
            ),
            ("a final class", ["stepSealed"], 0, "stepSealed: never reaches the heap"),
            ("a call the compiler resolved", ["stepKnown"], 0, "stepKnown: never reaches the heap"),
        ]
        # A case says one text, or several (the error's start, and its route, wherever the
        # error's length puts it).
        for case, arguments, status, said in cases:
            with self.subTest(case):
                result = self.gate(*arguments)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for text in said if isinstance(said, tuple) else (said,):
                    self.assertIn(text, result.stdout if status != 2 else result.stderr)

    def test_an_object_spilled_to_the_stack_is_typed_where_it_is_reloaded(self):
        # Unoptimised, both compilers keep each parameter on the stack and reload it for each
        # call (mov -0x18(%rbp),%rax; mov (%rax),%rax; call through its slot): its type is
        # the variable's whose value the debug information places there, by the frame's base;
        # and a member's, where the object's pointer is a field of the one reloaded.
        source = (
            "#include <vector>\n"
            "struct Voice { virtual int next() = 0; protected: ~Voice() = default; };\n"
            "struct Quiet final : Voice { int next() override { return 1; } };\n"
            "struct Noisy final : Voice { std::vector<int> kept;\n"
            "  int next() override { kept.push_back(1); return 2; } };\n"
            "[[gnu::noinline]] int twice(Voice& voice) { return voice.next() + voice.next(); }\n"
            "struct Mixer { int gain; Voice* voice; };\n"
            "[[gnu::noinline]] int mix(Mixer& mixer) { return mixer.voice->next() * mixer.gain; }\n"
            "int main(int argc, char**) { Quiet quiet; Noisy noisy;\n"
            "  Voice& voice = argc > 5 ? static_cast<Voice&>(noisy) : quiet;\n"
            "  Mixer mixer{2, &voice};\n"
            "  return twice(voice) + mix(mixer); }\n"
        )
        compilers = [name for name in ("g++", "clang++") if shutil.which(name)]
        for compiler in compilers:
            with self.subTest(compiler), tempfile.TemporaryDirectory() as directory:
                program = built(directory, {"voices.cpp": (source, [])}, compiler, "-O0", "-g")
                result = report(
                    "--no-heap", "--allow-throwing", "--source-root", directory, "twice", "mix",
                    "--", str(program),
                )  # fmt: skip
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                # The one implementation that allocates, and no call left unknown.
                for routine in ("twice", "mix"):
                    self.assertRegex(result.stdout, f"error: {routine} can reach operator new")
                    self.assertRegex(result.stdout, f"\n    {routine}\n      → Noisy::next\n")
                self.assertNotIn("makes a call through a pointer", result.stdout)

    def test_a_vtable_without_type_information_is_told_by_its_symbol_and_debug_information(self):
        # Built with -fno-rtti, a vtable holds nothing that names its class; its symbol does,
        # and the debug information gives the class's bases, so that Quiet's calls stay apart
        # from Noisy's, whose slot they share.
        untold = Path(NOTES_FIXTURE).with_name("untold_fixture")
        allocation = line_of("untold.cpp", "the untold overrider's allocation")
        cases = [
            ("on Quiet, whose overriders compute", "stepUntold", 0, "never reaches the heap"),
            (
                "on Noisy, one of whose overriders allocates",
                "stepUntoldNoisy",
                1,
                (
                    f"untold.cpp:{allocation}: error: stepUntoldNoisy can reach operator new",
                    "fixture::stepUntoldNoisy → fixture::{anonymous}::Keeper::step → "
                    "operator new\n",
                ),
            ),
        ]
        for case, routine, status, said in cases:
            with self.subTest(case):
                result = report(
                    "--no-heap", "--source-root", str(FIXTURE_SOURCES), routine, "--", str(untold)
                )
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for text in said if isinstance(said, tuple) else (said,):
                    self.assertIn(text, result.stdout)

    @unittest.skipUnless(shutil.which("g++"), "the case is built with g++")
    def test_a_class_neither_type_nor_debug_information_tells_may_be_any_class(self):
        # A unit built with -fno-rtti and without -g: nothing says what its class derives from,
        # so each entry of its vtable is a candidate of every call, its allocating one too.
        interface = (
            "struct Meter { virtual int read() = 0; protected: ~Meter() = default; };\n"
            "Meter& hiddenMeter();\n"
        )
        units = {
            "main.cpp": (
                interface + "struct Fixed final : Meter { int read() override { return 7; } };\n"
                "[[gnu::noinline]] int readOnce(Meter& meter) { return meter.read(); }\n"
                "int main(int argc, char**) { Fixed fixed;\n"
                "  return readOnce(argc > 5 ? hiddenMeter() : fixed) - 7; }\n",
                ["-g"],
            ),
            "hidden.cpp": (
                "#include <vector>\n" + interface + "namespace { struct Hoarder final : Meter {\n"
                "  std::vector<int> kept;\n"
                "  int read() override { kept.push_back(1); return 1; } }; }\n"
                "Meter& hiddenMeter() { static Hoarder hoarder; return hoarder; }\n",
                ["-g0"],
            ),
        }
        with tempfile.TemporaryDirectory() as directory:
            program = built(directory, units, "g++", "-O2", "-fno-rtti")
            result = report("--no-heap", "--source-root", directory, "readOnce", "--", str(program))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"error: readOnce can reach operator new;")
        self.assertRegex(result.stdout, r"\n    readOnce → .*Hoarder::read → .*operator new\n")

    def test_each_line_is_one_error_naming_how_many_routes_leave_it(self):
        line = f"main.cpp:{line_of('main.cpp', 'the routes')}: error: "
        result = self.gate("range")
        self.assertEqual(result.returncode, 1, result.stderr)
        errors = [said for said in result.stdout.splitlines() if said.startswith(line)]
        self.assertEqual(len(errors), 1, result.stdout)
        # Each heap function once, with how many other routes lead there, and then its shortest
        # route on a line of its own, as long as the heap functions are many.
        self.assertEqual(errors[0].count("can reach operator new"), 1, errors[0])
        error = result.stdout[result.stdout.index(errors[0]) :].split("\nstorage_report:")[0]
        self.assertRegex(error, r"operator delete \(and \d+ other routes?\)")
        # So many that each is on a line of its own, its shortest route under it.
        reaches = [said for said in error.splitlines()[1:] if said.startswith("    can reach")]
        shown = [said for said in error.splitlines()[1:] if said.startswith("        range")]
        self.assertEqual(len(reaches), int(re.search(r"and (\d+) more", errors[0])[1]) + 1)
        self.assertEqual(len(shown), len(reaches), error)
        routes = re.search(
            r"range: \d+ lines? reach(?:es)? the heap, by (\d+) route", result.stdout
        )
        self.assertIsNotNone(routes, result.stdout)
        # Every route stays behind an option: an error each, all of them at that one line.
        every = self.gate("--every-route", "range")
        self.assertEqual(every.returncode, 1, every.stderr)
        errors = [said for said in every.stdout.splitlines() if said.startswith(line)]
        self.assertGreater(len(errors), 1)
        self.assertEqual(len({said.split(": error: ")[1] for said in errors}), len(errors))
        # The routes of every line, counted in the last line, are the errors printed for them.
        self.assertEqual(every.stdout.count(": error: "), int(routes.group(1)), every.stdout)

    def sarif(self, *arguments):
        """The SARIF log of the gate on `arguments`, and its exit status."""
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "findings.sarif"
            result = self.gate("--sarif", str(path), *arguments)
            return json.loads(path.read_text("utf-8")), result.returncode

    def test_a_finding_has_the_level_the_gate_gives_it(self):
        # (options, exit status, the throwing-only finding's level): an error wherever it fails
        # the gate, a warning only where --allow-throwing lets it pass.
        for options, status, level in [([], 1, "error"), (["--allow-throwing"], 0, "warning")]:
            with self.subTest(options=options):
                log, returncode = self.sarif(*options, "checked")
                self.assertEqual(returncode, status)
                levels = {
                    result["level"]
                    for result in log["runs"][0]["results"]
                    if result["ruleId"] == "no-heap"
                }
                self.assertEqual(levels, {level})

    def test_the_findings_read_back_as_sarif(self):
        log, returncode = self.sarif("fill")
        self.assertEqual(returncode, 1)
        self.assertEqual(log["version"], "2.1.0")
        run = log["runs"][0]
        self.assertEqual(
            [rule["id"] for rule in run["tool"]["driver"]["rules"]], ["heap-call", "no-heap"]
        )
        errors = [result for result in run["results"] if result["level"] == "error"]
        allocating = next(
            result for result in errors if result["message"]["text"].startswith("fill can reach")
        )
        region = allocating["locations"][0]["physicalLocation"]
        self.assertEqual(region["artifactLocation"], {"uri": "grow.h", "uriBaseId": "SRCROOT"})
        root = run["originalUriBaseIds"]["SRCROOT"]["uri"]
        self.assertEqual(root, FIXTURE_SOURCES.as_uri() + "/")
        self.assertTrue(all(result.get("locations") for result in run["results"]))
        self.assertEqual(region["region"]["startLine"], line_of("grow.h", "the allocation"))
        steps = allocating["codeFlows"][0]["threadFlows"][0]["locations"]
        self.assertEqual(steps[0]["location"]["message"]["text"], "fill")
        self.assertEqual(steps[-1]["location"]["message"]["text"], "operator new")

    def test_a_line_is_one_result_with_every_route_as_a_code_flow(self):
        log, returncode = self.sarif("range")
        self.assertEqual(returncode, 1)
        routes = line_of("main.cpp", "the routes")
        results = [
            result
            for result in log["runs"][0]["results"]
            if result["ruleId"] == "no-heap"
            and result["locations"][0]["physicalLocation"]["region"]["startLine"] == routes
        ]
        self.assertEqual(len(results), 1)
        every = self.gate("--every-route", "range")
        printed = every.stdout.count(f"main.cpp:{routes}: error: ")
        self.assertEqual(len(results[0]["codeFlows"]), printed)
        self.assertGreater(printed, 1)


if __name__ == "__main__":
    if len(sys.argv) < 3 or not all(os.path.isfile(path) for path in sys.argv[1:3]):
        sys.exit(
            "usage: storage_report_test.py PROGRAM NOTES_FIXTURE [PROGRAM_OBJECTS FIXTURE_OBJECTS]"
        )
    PROGRAM, NOTES_FIXTURE = sys.argv.pop(1), sys.argv.pop(1)
    if len(sys.argv) > 2 and not sys.argv[1].startswith("-"):
        FRAME_SIZES_UNDER = {PROGRAM: sys.argv.pop(1), NOTES_FIXTURE: sys.argv.pop(1)}
    unittest.main()
