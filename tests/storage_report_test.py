#!/usr/bin/env python3
"""Checks instruments/storage_report.py: how it reads the calls in a disassembly, on lines of
objdump's made here; and, given a program built with frame sizes, that it fails as a check on a
wrong count and stops with one line on anything it cannot read.

    storage_report_test.py PROGRAM
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "instruments"))
import storage_report  # noqa: E402  (found through the path above)

SCRIPT = Path(storage_report.__file__)
PROGRAM = None
GOT = (0x404000, 0x405000)


class FakeBinary:
    """A program of one function, 0x401100 to 0x401200, with the given code."""

    def __init__(self, lines):
        self.lines = [(0x401100 + 4 * index, text) for index, text in enumerate(lines)]

    def instructions_between(self, start, end):
        return [(address, text) for address, text in self.lines if start <= address < end]

    def in_got(self, address):
        return GOT[0] <= address < GOT[1]


def calls(*lines):
    function = storage_report.Function(FakeBinary(lines), "demo::f(long)", 0x401100, 0x401200)
    return [(call.kind, call.name) for _, call in storage_report.calls_of(function)]


class FakeProgram:
    """A program of the functions given, each with its code: {name: (start, lines)}."""

    path = label = "fake"

    def __init__(self, functions):
        self.code = {}
        self.by_name = {}
        for name, (start, lines) in functions.items():
            self.by_name[name] = storage_report.Function(self, name, start, start + 0x100)
            self.code[start] = [(start + 4 * index, text) for index, text in enumerate(lines)]

    def instructions_between(self, start, _end):
        return self.code[start]

    def function_at(self, address):
        return next((f for f in self.by_name.values() if address in f), None)

    def in_got(self, _address):
        return False


def sites(functions, routine="R"):
    program = FakeProgram(functions)
    walk = storage_report.Walk(program, [])
    return [(site.kind, site.path) for site in walk.sites(program.by_name[routine])]


class WalkTest(unittest.TestCase):
    def test_what_only_the_cold_part_reaches_counts_as_throwing(self):
        found = sites(
            {
                "R": (0x1000, ["jne    2000 <R [clone .cold]>", "ret"]),
                "R [clone .cold]": (0x2000, ["call   401030 <malloc@plt>"]),
            }
        )
        self.assertEqual(found, [("throwing", ["R", "R (cold)", "malloc"])])

    def test_a_function_reached_from_the_cold_part_first_keeps_its_ordinary_sites(self):
        # R's cold part reaches D in one step, its ordinary path in two: D's allocation is an
        # ordinary one all the same.
        found = sites(
            {
                "R": (0x1000, ["jne    2000 <R [clone .cold]>", "call   3000 <C>"]),
                "R [clone .cold]": (0x2000, ["call   4000 <D>"]),
                "C": (0x3000, ["call   4000 <D>"]),
                "D": (0x4000, ["call   401030 <malloc@plt>"]),
            }
        )
        self.assertEqual(found, [("allocates", ["R", "C", "D", "malloc"])])


class CallsOfTest(unittest.TestCase):
    # (case, code, the calls it must find)
    CASES = [
        ("a call through the PLT", ["call   401030 <malloc@plt>"], [("direct", "malloc@plt")]),
        ("a jump within the function", ["jmp    401110 <demo::f(long)+0x10>"], []),
        (
            "a tail call",
            ["jmp    402000 <operator delete(void*)>"],
            [("direct", "operator delete(void*)")],
        ),
        ("a conditional tail call", ["jne    402000 <free>"], [("direct", "free")]),
        (
            "into the cold part",
            ["jmp    401800 <demo::f(long) [clone .cold]>"],
            [("direct", "demo::f(long) [clone .cold]")],
        ),
        ("a call through a register", ["call   *%rax"], [("unknown", None)]),
        ("a call through a field", ["call   *0x8(%rbx)"], [("unknown", None)]),
        (
            "a GOT slot",
            ["call   *0x3ed2(%rip)        # 404fd8 <operator new(unsigned long)@GLIBCXX_3.4>"],
            [("named", "operator new(unsigned long)")],
        ),
        (
            "a pointer in a variable",
            ["call   *0x3f0a(%rip)        # 4060a0 <demo::personPool+0x10>"],
            [("unknown", None)],
        ),
        (
            "a jump table",
            [
                "lea    0xd35(%rip),%rdx        # 402004 <_IO_stdin_used+0x4>",
                "movslq (%rdx,%rax,4),%rax",
                "add    %rdx,%rax",
                "notrack jmp *%rax",
            ],
            [],
        ),
        ("a jump table at a fixed address", ["jmp    *0x402040(,%rax,8)"], []),
        (
            "a virtual call in tail position, after an indexed load",
            ["mov    (%rbx,%rax,8),%rdi", "mov    (%rdi),%rax", "jmp    *0x10(%rax)"],
            [("unknown", None)],
        ),
        ("an indirect tail call", ["mov    0x8(%rdi),%rax", "jmp    *%rax"], [("unknown", None)]),
    ]

    def test_each_kind_of_call_is_read_as_it_should(self):
        for case, code, expected in self.CASES:
            with self.subTest(case):
                self.assertEqual(calls(*code), expected)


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
    ]

    def test_names_lose_what_a_path_does_not_need(self):
        for symbol, expected in self.CASES:
            with self.subTest(symbol):
                self.assertEqual(storage_report.short_name(symbol), expected)


class KindOfTest(unittest.TestCase):
    CASES = [
        ("operator new(unsigned long)", "allocates"),
        ("operator new[](unsigned long, std::align_val_t)", "allocates"),
        ("calloc", "allocates"),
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
                self.assertEqual(storage_report.kind_of(name), expected)


def report(*arguments):
    return subprocess.run(
        [sys.executable, str(SCRIPT), *arguments], capture_output=True, text=True, check=False
    )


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
            cases = [
                (
                    "another processor's code",
                    ["releasePerson", "--", str(foreign)],
                    "code for machine 183, and only x86-64 code can be read",
                ),
                (
                    "no such program",
                    ["releasePerson", "--", f"{directory}/missing"],
                    "missing: no such program",
                ),
                ("no frame sizes", ["releasePerson", "--", "/bin/true"], "no frame sizes"),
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

    def test_frame_sizes_that_cannot_name_the_routine_stop_the_report(self):
        if storage_report.elf_section(PROGRAM, ".stack_sizes") is not None:
            self.skipTest("this program carries its frame sizes inside it, for every function")
        # (case, the program's .su file, the error). GCC's .su files name a function without its
        # scope or parameters: two overloads of releasePerson would be two lines, and a guess
        # between them could under-report.
        cases = [
            (
                "the routine left out",
                "main.cpp:1:5:main\t16\tstatic\n",
                "releasePerson: optimize_demo's frame sizes do not list it",
            ),
            (
                "two sizes for the routine's name",
                "person_pool.cpp:20:6:releasePerson\t16\tstatic\n"
                "other.cpp:9:6:releasePerson\t96\tstatic\n",
                "releasePerson: the frame-size files give functions of that name different sizes",
            ),
        ]
        for case, usage, error in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                program = Path(directory) / "optimize_demo"
                shutil.copy(PROGRAM, program)
                Path(f"{program}.ltrans0.ltrans.su").write_text(usage)
                self.run_case(["releasePerson", "--", str(program)], 2, error)


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.path.isfile(sys.argv[1]):
        sys.exit("usage: storage_report_test.py PROGRAM")
    PROGRAM = sys.argv.pop(1)
    unittest.main()
