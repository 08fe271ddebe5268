#!/usr/bin/env python3
"""Checks the gate as its users meet it (storage_report.py --no-heap), on a host program over a
shared library built here with each compiler: vouches that hold for one call and go stale with
the line they name, routines named as they are written, and what the gate warns of.

    gate_test.py
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

# The tests folder, whose fixtures these programs are built from.
TESTS = Path(__file__).resolve().parents[1]
SOURCES = TESTS / "gate"
GATE = TESTS.parent / "instruments" / "storage_report.py"
COMPILERS = [compiler for compiler in ("g++", "clang++") if shutil.which(compiler)]


def run(command, cwd=None):
    return subprocess.run(
        [str(part) for part in command], capture_output=True, text=True, cwd=cwd, check=False
    )


def line_of(source, marker):
    """The line of `source`, a file's text, that holds `marker`."""
    return next(n for n, text in enumerate(source.splitlines(), 1) if marker in text)


class Host:
    """The host and its library, built with one compiler into a folder of their own, and the
    gate run on them from there."""

    def __init__(self, compiler, directory, *flags, host=None):
        self.directory = Path(directory)
        self.compiler = compiler
        for source in SOURCES.iterdir():
            shutil.copy(source, self.directory)
        if host is not None:
            (self.directory / "host.cpp").write_text(host, "utf-8")
        common = ["-std=c++20", "-g", *flags]
        for command in (
            [compiler, *common, "-fPIC", "-shared", "plan_library.cpp", "-o", "libplan.so"],
            [compiler, *common, "host.cpp", "-L.", "-lplan", "-Wl,-rpath,$ORIGIN", "-o", "host"],
        ):
            built = run(command, cwd=self.directory)
            assert built.returncode == 0, built.stderr
        self.program = self.directory / "host"

    def gate(self, *arguments, root="."):
        return run(
            [sys.executable, GATE, "--no-heap", "--source-root", root, *arguments, "--"]
            + [self.program],
            cwd=self.directory,
        )

    def lambda_name(self):
        """The lambda's function as `nm -C` prints it, without its parameters: the name a
        reader copies."""
        listing = run(["nm", "-C", self.program]).stdout
        found = re.search(r" t (main::\S*(?:lambda|\$_)\S*?)\(int\)$", listing, re.MULTILINE)
        assert found, listing
        return found.group(1)


def each_compiler(test):
    """Runs `test(self, host)` once for each compiler, on the host built optimised."""

    def per_compiler(self):
        for compiler in COMPILERS:
            with self.subTest(compiler), tempfile.TemporaryDirectory() as directory:
                test(self, Host(compiler, directory, "-O2"))

    return per_compiler


class VouchTest(unittest.TestCase):
    @each_compiler
    def test_a_vouch_by_caller_and_callee_leaves_every_other_caller_checked(self, host):
        source = (SOURCES / "host.cpp").read_text("utf-8")
        vouched = f"host.cpp:{line_of(source, 'the vouched call')}"
        routines = ("runOutOfPlace", "runInPlace")
        holds, fails = "never reaches the heap", "1 line reaches the heap, by 1 route"
        # (case, vouch, exit status, what is said of runOutOfPlace, and of runInPlace)
        cases = [
            ("no vouch", [], 1, fails, fails),
            ("one caller's call", ["--trust", "runOutOfPlace->execute"], 1, holds, fails),
            ("the same call, by its line", ["--trust", f"{vouched}->execute"], 1, holds, fails),
            # A callee vouched for by its name alone is the reader's word for every caller.
            ("every caller's", ["--trust", "execute"], 0, holds, holds),
        ]
        for case, vouch, status, out_of_place, in_place in cases:
            with self.subTest(case):
                result = host.gate(*vouch, *routines)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(f"storage_report: runOutOfPlace: {out_of_place}\n", result.stdout)
                self.assertIn(f"storage_report: runInPlace: {in_place}\n", result.stdout)
                if vouch:
                    self.assertIn(f"vouched: --trust {vouch[1]}: leaves out", result.stdout)

    @each_compiler
    def test_a_vouch_for_a_line_holds_only_while_the_line_calls_its_callee(self, host):
        source = (SOURCES / "host.cpp").read_text("utf-8")
        vouched = line_of(source, "the vouched call")
        # Lines added above the vouched call move it down, and the allocation above it, in the
        # routine before, onto the vouched line.
        moved = source.replace(
            "// Made out of place",
            "int* spare = nullptr;\n[[gnu::noinline]] void refill() {\n"
            "  spare = new int(2);\n}\n// Made out of place",
        )
        allocating = line_of(moved, "spare = new")
        padding = "//\n" * (vouched - allocating)
        moved = padding + moved
        self.assertEqual(line_of(moved, "spare = new"), vouched)
        with tempfile.TemporaryDirectory() as directory:
            edited = Host(host.compiler, directory, "-O2", host=moved)
            result = edited.gate(
                "--trust", f"host.cpp:{vouched}->execute", "runOutOfPlace", "refill"
            )
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(
            result.stderr,
            f"storage_report: --trust host.cpp:{vouched}->execute: the call at that line is to "
            "operator new now, not to execute; a vouch must leave out a route the gate reads\n",
        )

    @each_compiler
    def test_a_vouch_that_leaves_nothing_out_stops_the_gate(self, host):
        for vouch in ("executes", "runInPlace->weigh", "host.cpp:999->execute", "main->execute"):
            with self.subTest(vouch):
                result = host.gate("--trust", vouch, "runOutOfPlace")
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(
                    result.stderr,
                    f"storage_report: --trust {vouch}: no route of the routines checked passes "
                    "it; a vouch must leave out a route the gate reads\n",
                )

    @each_compiler
    def test_the_routes_a_vouch_leaves_out_are_suppressed_results_in_sarif(self, host):
        result = host.gate("--sarif", "gate.sarif", "--trust", "runOutOfPlace->execute")
        self.assertEqual(result.returncode, 2, "names no routine")
        result = host.gate(
            "--sarif", "gate.sarif", "--trust", "runOutOfPlace->execute", "runOutOfPlace"
        )
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        log = json.loads((host.directory / "gate.sarif").read_text("utf-8"))
        results = [each for each in log["runs"][0]["results"] if each["ruleId"] == "no-heap"]
        self.assertEqual(len(results), 1, results)
        self.assertEqual(
            results[0]["suppressions"],
            [{"kind": "external", "justification": "--trust runOutOfPlace->execute"}],
        )
        self.assertIn("runOutOfPlace can reach operator new[]", results[0]["message"]["text"])


class NamingTest(unittest.TestCase):
    @each_compiler
    def test_a_routine_is_named_as_it_is_written(self, host):
        # (case, the routine's name, exit status, what the gate says)
        cases = [
            (
                "an overloaded name",
                "scale",
                2,
                "scale: more than one function has that name; name one as it is spelt here, "
                "with its parameters: scale(double); scale(int)",
            ),
            ("one overload", "scale(int)", 0, "scale(int): never reaches the heap"),
            ("the other", "scale( double )", 1, "scale( double ): 1 line reaches the heap"),
            ("a mangled name", "_Z5scaled", 1, "_Z5scaled: 1 line reaches the heap"),
            ("a lambda", host.lambda_name(), 0, "never reaches the heap"),
            ("a shared library's routine", "weigh", 0, "weigh: never reaches the heap"),
            (
                "a shared library's allocating routine",
                "execute",
                1,
                "plan_library.cpp:6: error: execute can reach operator new[]: execute → "
                "operator new[]",
            ),
            ("part of a name", "cale", 2, "cale: no function of that name in host"),
        ]
        for case, routine, status, said in cases:
            with self.subTest(case):
                result = host.gate(routine)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(said, result.stdout if status != 2 else result.stderr)

    def test_a_routine_inlined_everywhere_is_checked_in_each_function_holding_it(self):
        source = (
            "#include <vector>\n"
            "static std::vector<int>* kept;\n"
            "static int grow(int value) { kept->push_back(value); return value; }  // grows\n"
            "[[gnu::noinline]] int first(int value) { return grow(value) + 1; }\n"
            "[[gnu::noinline]] int second(int value) { return grow(value) * 2; }\n"
            "int main(int argc, char**) { kept = new std::vector<int>;\n"
            "  return first(argc) + second(argc); }\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            (Path(directory) / "inlined.cpp").write_text(source, "utf-8")
            built = run(["g++", "-O2", "-g", "inlined.cpp", "-o", "inlined"], cwd=directory)
            self.assertEqual(built.returncode, 0, built.stderr)
            result = run(
                [sys.executable, GATE, "--no-heap", "--allow-throwing", "grow", "--", "inlined"],
                cwd=directory,
            )
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        grows = f"inlined.cpp:{line_of(source, '// grows')}: error: "
        for holder in ("first", "second"):
            self.assertIn(
                f"{grows}grow (inlined into {holder}) can reach operator new; can reach operator "
                f"delete\n    {holder} → ",
                result.stdout,
            )
        self.assertNotIn("on the way to throwing", result.stdout, "throwing is allowed")
        self.assertIn(
            "warning: grow: no code of its own in inlined: the compiler inlined every call of "
            "it, into first and second, each checked whole in its place",
            result.stderr,
        )


INCLUDE = TESTS.parent / "instruments" / "include"


class MarksTest(unittest.TestCase):
    """The marks of optimize_demo/no_heap.h, read back from programs built with and without
    PIE, their unused sections collected by the linker."""

    def built(self, compiler, directory, *flags):
        for source in SOURCES.iterdir():
            shutil.copy(source, directory)
        common = [compiler, "-std=c++20", "-O2", "-g", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]
        library = [*common, "-fPIC", "-shared", "plan_library.cpp", "-o", "libplan.so"]
        program = [*common, f"-I{INCLUDE}", "-ffunction-sections", "-fdata-sections", *flags]
        program += ["marked.cpp", "-L.", "-lplan", "-Wl,-rpath,$ORIGIN,--gc-sections"]
        for command in (library, [*program, "-o", "marked"]):
            built = run(command, cwd=directory)
            self.assertEqual(built.returncode, 0, built.stderr)
        return run(
            [sys.executable, GATE, "--no-heap", "--marked", "--source-root", ".", "--", "marked"],
            cwd=directory,
        )

    def test_each_marked_routine_is_checked_with_the_vouches_its_marks_make(self):
        source = (SOURCES / "marked.cpp").read_text("utf-8")
        checked = [
            "audio::Mixer::mix(): never reaches the heap",
            "audio::render(Plan&, float*): never reaches the heap",
            "audio::scale(double): never reaches the heap",
        ]
        vouched = [
            f"the mark at marked.cpp:{line_of(source, 'VOUCH(audio::render')}, "
            "audio::render->execute(Plan&, float*): leaves out 1 route",
            f"the mark at marked.cpp:{line_of(source, 'VOUCH(audio::Mixer')}, "
            "audio::Mixer::mix->audio::Voice::next: leaves out",
        ]
        # lld leaves a position-independent program's pointers zero until the dynamic linker
        # adds the base: read from their relocations alone.
        builds = [(compiler, [pie]) for compiler in COMPILERS for pie in ("-fPIE", "-no-pie")]
        if "clang++" in COMPILERS and shutil.which("ld.lld"):
            builds.append(("clang++", ["-fPIE", "-fuse-ld=lld"]))
        for compiler, flags in builds:
            with self.subTest(compiler=compiler, flags=flags):
                with tempfile.TemporaryDirectory() as directory:
                    result = self.built(compiler, directory, *flags)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    for said in checked:
                        self.assertIn(f"storage_report: {said}\n", result.stdout)
                    for said in vouched:
                        self.assertIn(f"storage_report: vouched: {said}", result.stdout)

    def test_without_the_vouches_the_calls_they_named_fail(self):
        source = (SOURCES / "marked.cpp").read_text("utf-8")
        with tempfile.TemporaryDirectory() as directory:
            result = self.built(COMPILERS[0], directory, "-DUNVOUCHED")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(
            f"marked.cpp:{line_of(source, 'the vouched call')}: error: audio::render(Plan&, "
            "float*) can reach operator new[]",
            result.stdout,
        )
        self.assertIn("storage_report: audio::Mixer::mix(): 1 line reaches the heap", result.stdout)
        self.assertNotIn("vouched:", result.stdout)

    def test_a_mark_of_a_name_that_is_gone_does_not_compile(self):
        source = "#include <optimize_demo/no_heap.h>\nint kept(int);\n"
        for mark in ("OPTIMIZE_DEMO_NO_HEAP(renamed);", "OPTIMIZE_DEMO_NO_HEAP_VOUCH(kept, gone);"):
            for compiler in COMPILERS:
                with self.subTest(compiler=compiler, mark=mark):
                    compiled = subprocess.run(
                        [compiler, "-std=c++20", f"-I{INCLUDE}", "-x", "c++", "-c", "-"]
                        + ["-o", "/dev/null"],
                        input=source + mark + "\n",
                        capture_output=True,
                        text=True,
                        check=False,
                    )
                    self.assertNotEqual(compiled.returncode, 0)
                    self.assertRegex(
                        compiled.stderr,
                        r"undeclared identifier '(renamed|gone)'|.(renamed|gone). was not declared",
                    )
        compiled = subprocess.run(
            [COMPILERS[0], "-std=c++20", f"-I{INCLUDE}", "-x", "c++", "-c", "-", "-o", "/dev/null"],
            input=source + "OPTIMIZE_DEMO_NO_HEAP(kept);\n",
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertEqual(compiled.returncode, 0, compiled.stderr)

    @unittest.skipUnless(shutil.which("x86_64-w64-mingw32-g++"), "needs MinGW-w64")
    def test_marks_compile_where_the_program_is_not_elf(self):
        compiled = subprocess.run(
            ["x86_64-w64-mingw32-g++", "-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]
            + [f"-I{INCLUDE}", "-x", "c++", "-c", "-", "-o", "/dev/null"],
            input="#include <optimize_demo/no_heap.h>\nint kept(int);\nint other(int);\n"
            "OPTIMIZE_DEMO_NO_HEAP(kept);\nOPTIMIZE_DEMO_NO_HEAP_VOUCH(kept, other);\n",
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertEqual(compiled.returncode, 0, compiled.stderr)

    @each_compiler
    def test_a_program_without_marks_stops_the_gate(self, host):
        result = run(
            [sys.executable, GATE, "--no-heap", "--marked", "--", host.program], cwd=host.directory
        )
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertEqual(
            result.stderr,
            "storage_report: --marked: no routine of host is marked to be checked; mark one "
            "with OPTIMIZE_DEMO_NO_HEAP (optimize_demo/no_heap.h), in code linked into the "
            "program\n",
        )


class ManualTest(unittest.TestCase):
    def test_every_option_of_the_help_is_on_the_manuals_page(self):
        shown = run([sys.executable, GATE, "--help"]).stdout
        options = set(re.findall(r"^  (?:-h, )?(--[a-z-]+)", shown, re.MULTILINE))
        self.assertGreater(len(options), 15, shown)
        page = (TESTS.parent / "docs" / "gate.md").read_text("utf-8")
        listed = set(re.findall(r"^\| `(?:-h`, `)?(--[a-z-]+)[ `]", page, re.MULTILINE))
        self.assertEqual(options - listed, set(), "options of --help the manual does not list")
        self.assertEqual(listed - options, set(), "options the manual lists that --help has not")


class MessagesTest(unittest.TestCase):
    @each_compiler
    def test_errors_come_in_the_order_of_their_lines(self, host):
        result = host.gate("scale(double)", "runInPlace", "runOutOfPlace")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = [
            int(found) for found in re.findall(r"^host\.cpp:(\d+): error:", result.stdout, re.M)
        ]
        self.assertEqual(len(lines), 3, result.stdout)
        self.assertEqual(lines, sorted(lines))

    def test_what_hides_the_lines_is_said(self):
        compiler = COMPILERS[0]
        with tempfile.TemporaryDirectory() as directory:
            unoptimised = Host(compiler, directory, "-O0")
            # Placement new only returns the place it is given: an unoptimised build calls it.
            result = unoptimised.gate("place", "runInPlace")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("storage_report: place: never reaches the heap", result.stdout)
            self.assertIn(
                "warning: place and runInPlace were built without optimisation", result.stderr
            )
        with tempfile.TemporaryDirectory() as directory:
            host = Host(compiler, directory, "-O2")
            elsewhere = host.gate("runInPlace", root="/usr")
            self.assertEqual(elsewhere.returncode, 1)
            self.assertIn(
                "warning: runInPlace: no line of it lies under the source root /usr: its errors "
                "stand at its first line",
                elsewhere.stderr,
            )
            self.assertNotIn("without optimisation", elsewhere.stderr)
            run(["objcopy", "--strip-debug", host.program])
            stripped = host.gate("runInPlace")
            self.assertEqual(stripped.returncode, 1)
            self.assertIn("warning: host has no debug information", stripped.stderr)
            self.assertIn("runInPlace: 1 call site reaches the heap", stripped.stdout)


if __name__ == "__main__":
    unittest.main()
