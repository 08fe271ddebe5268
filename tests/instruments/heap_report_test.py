#!/usr/bin/env python3
"""Checks instruments/heap_report.py on small DHAT files made here: what it charges to each
routine, how it matches a routine's name to a frame, and that as a check it fails on a wrong
count, on a block still live at exit, and on nothing to check; and, given a program, that it
refuses a routine the program does not have.

    heap_report_test.py [PROGRAM]
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "instruments" / "heap_report.py"
PROGRAM = None
FRAMES = [
    "[root]",
    "0x10A824: demo::sliceEscape() (sequences.cpp:10)",
    "0x10A900: main (main.cpp:20)",
    "0x10AA00: operator new(unsigned long) (vg_replace_malloc.c:1)",
    "0x10A7F0: demo::growSequence(long) (sequences.cpp:20)",
]


def point(blocks, live_at_exit=0):
    """An allocation point under sliceEscape, called from main: `blocks` blocks of 8 bytes."""
    return {
        "tb": 8 * blocks,
        "tbk": blocks,
        "mb": 8,
        "rb": 0,
        "wb": 8 * blocks,
        "eb": live_at_exit,
        "fs": [3, 1, 2],
    }


def report(points, *arguments, routines=("sliceEscape",), frames=FRAMES):
    with tempfile.TemporaryDirectory() as directory:
        dhat = Path(directory) / "dhat.json"
        dhat.write_text(json.dumps({"mode": "heap", "pps": points, "ftbl": frames}), "utf-8")
        return subprocess.run(
            [sys.executable, str(SCRIPT), *routines, "--dhat", str(dhat), *arguments],
            capture_output=True,
            text=True,
            check=False,
        )


def row(result, name):
    return next(line for line in result.stdout.splitlines() if line.startswith(name)).split()


class HeapReportTest(unittest.TestCase):
    # (case, allocation points, arguments, exit status, what standard error must say)
    CASES = [
        ("counts as expected", [point(8)], ["--check", "--expect=sliceEscape=8"], 0, ""),
        ("printed, not checked", [point(8, live_at_exit=8)], [], 0, ""),
        (
            "a wrong count",
            [point(7)],
            ["--check", "--expect=sliceEscape=8"],
            1,
            "sliceEscape made 7 allocations, 8 expected",
        ),
        (
            "one allocation, said so",
            [point(1)],
            ["--check", "--expect=sliceEscape=8"],
            1,
            "sliceEscape made 1 allocation, 8 expected",
        ),
        (
            "a block live at exit",
            [point(8, live_at_exit=8)],
            ["--check", "--expect=sliceEscape=8"],
            1,
            "8 bytes still allocated at exit",
        ),
        (
            "blocks live at exit from two points",
            [point(4, live_at_exit=8), point(4, live_at_exit=16)],
            ["--check", "--expect=sliceEscape=8"],
            1,
            "24 bytes still allocated at exit",
        ),
        ("nothing to check against", [point(8)], ["--check"], 2, "needs at least one --expect"),
        ("not DHAT output", "not a list", [], 2, "no allocation points"),
    ]

    def test_each_case_exits_as_it_should(self):
        for case, points, arguments, status, message in self.CASES:
            with self.subTest(case):
                result = report(points, *arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_each_column_sums_its_own_field_over_the_points(self):
        points = [dict(point(2), rb=3, wb=5, mb=16), dict(point(1), rb=7, wb=11, mb=8)]
        self.assertEqual(row(report(points), "sliceEscape")[1:], ["3", "24", "10", "16"])

    def test_blocks_are_charged_to_the_outermost_routine_named(self):
        # Through growSequence, which sliceEscape calls; and one in main itself.
        deeper = dict(point(3), fs=[3, 4, 1, 2])
        in_main = dict(point(2), fs=[3, 2])
        result = report([point(8), deeper, in_main], routines=("sliceEscape", "growSequence"))
        self.assertEqual(row(result, "sliceEscape")[1:3], ["11", "88"])
        self.assertEqual(row(result, "growSequence")[1:3], ["0", "0"])
        self.assertEqual(row(result, "(elsewhere in main)")[3:5], ["2", "16"])

    def test_a_routine_the_dhat_file_lacks_is_one_line_and_status_2(self):
        result = report([point(8)], routines=("sliceEscape", "noSuchRoutine"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("has no routine named noSuchRoutine", result.stderr)

        if PROGRAM is None:
            self.skipTest("no program given to run")
        result = subprocess.run(
            [sys.executable, str(SCRIPT), "sliceEscape", "noSuchRoutine", "--", PROGRAM],
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(
            result.stderr.splitlines(),
            [f"heap-report: {PROGRAM} has no routine named noSuchRoutine"],
        )


class RoutineNameTest(unittest.TestCase):
    """How a routine's name is matched to DHAT's frames: whole names, inlined frames too."""

    FRAMES = [
        "[root]",
        "0x1000: operator new(unsigned long) (vg_replace_malloc.c:1)",
        "0x1010: main (main.cpp:9)",
        # Inlined into its caller: no parameters, a space before the place.
        "0x1020: makeName (main.cpp:3)",
        "0x1030: shop::makeLabels[abi:cxx11](int) (shop.cpp:7)",
        "0x1040: shop::fill(std::vector<int, std::allocator<int> >&) (shop.cpp:12)",
        "0x1050: void std::fill<int*, int>(int*, int*, int const&) (stl_algobase.h:998)",
        "0x1060: std::vector<int>::_M_realloc_insert(int const&) (vector.tcc:1)",
        "0x1070: big::shop::fill(int) (big.cpp:4)",
    ]

    @staticmethod
    def under(*frames, blocks=1):
        """`blocks` blocks made by operator new under the frames given, outermost last, in main."""
        return dict(point(blocks), fs=[1, *frames, 2])

    def charged(self, routines, points):
        result = report(points, routines=routines, frames=self.FRAMES)
        self.assertEqual(result.returncode, 0, result.stderr)
        printed = {}
        for line in result.stdout.splitlines()[1:]:
            name = next(
                name
                for name in [*routines, "(elsewhere in main)", "(outside main)"]
                if line.startswith(name)
            )
            printed[name] = int(line[len(name) :].split()[0])
        return {name: printed.get(name, 0) for name in [*routines, "(elsewhere in main)"]}

    def test_an_inlined_routine_counts_its_own_blocks(self):
        self.assertEqual(
            self.charged(("makeName",), [self.under(3, blocks=2)]),
            {"makeName": 2, "(elsewhere in main)": 0},
        )

    def test_a_qualified_name_matches_that_function_exactly(self):
        # big::shop::fill is another function, though its name ends in shop::fill.
        points = [self.under(4, blocks=2), self.under(7, 5, blocks=3), self.under(8, blocks=4)]
        self.assertEqual(
            self.charged(("shop::makeLabels", "shop::fill"), points),
            {"shop::makeLabels": 2, "shop::fill": 3, "(elsewhere in main)": 4},
        )

    def test_a_bare_name_that_is_not_the_standard_librarys_is_not_charged_its_frames(self):
        # std::fill's frame, reached without shop::fill, is not shop::fill's.
        points = [self.under(7, 5, blocks=3), self.under(7, 6)]
        self.assertEqual(
            self.charged(("shop::fill",), points), {"shop::fill": 3, "(elsewhere in main)": 1}
        )

    def test_a_bare_name_of_two_functions_is_refused(self):
        result = report([self.under(7, 5)], routines=("fill",), frames=self.FRAMES)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(
            result.stderr.splitlines(),
            [
                f"heap-report: fill is ambiguous in {result.args[-1]} "
                "(big::shop::fill, shop::fill, std::fill): qualify it"
            ],
        )

    def test_a_scope_that_does_not_match_is_not_the_routine(self):
        result = report([self.under(4)], routines=("other::makeLabels",), frames=self.FRAMES)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("has no routine named other::makeLabels", result.stderr)


class UnderValgrindTest(unittest.TestCase):
    """What stops a run under valgrind, said in one line: a valgrind on PATH that logs what the
    real one logs in each case."""

    CASES = [
        (
            "a program that crashes",
            "==1== Process terminating with default action of signal 11 (SIGSEGV)\n",
            139,
            "/bin/true crashed under valgrind (signal 11, SIGSEGV)",
        ),
        (
            "clang 14's DWARF 5",
            "### unhandled dwarf2 abbrev form code 0x25\n"
            "--1-- WARNING: Serious error when reading debug info\n",
            0,
            "(DWARF 5, as clang 14 writes it, is newer than valgrind 3.19 reads): build with "
            "-gdwarf-4",
        ),
        (
            "clang 14's DWARF 5, which valgrind gives up on",
            "==1== Valgrind: debuginfo reader: ensure_valid failed:\n"
            "==1== Valgrind: Possibly corrupted debuginfo file.\n",
            1,
            "build with -gdwarf-4",
        ),
        ("a program that fails", "", 3, "/bin/true exited with status 3 under valgrind"),
    ]

    # /bin/true, as nm would list it before strip.
    NM = "echo '0000000000001000 T main'\n"

    def test_each_failure_of_the_run_is_named(self):
        for case, log, status, error in self.CASES:
            with self.subTest(case):
                valgrind = (
                    "for argument; do case $argument in --log-file=*) log=${argument#*=};; "
                    f"esac; done\nprintf '%s' '{log}' > \"$log\"\nexit {status}\n"
                )
                result = report_with({"nm": self.NM, "valgrind": valgrind}, "main", "/bin/true")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(error, result.stderr)

    def test_a_stripped_program_is_named_as_such(self):
        result = report_with({"nm": 'echo "nm: $3: no symbols" >&2\n'}, "main", "/bin/true")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("/bin/true has no symbols (a stripped program)", result.stderr)


def report_with(tools, routine, program):
    """The report on `program`, with stand-ins for the tools it runs ({name: shell script})
    first on the PATH."""
    with tempfile.TemporaryDirectory() as directory:
        for name, script in tools.items():
            path = Path(directory) / name
            path.write_text("#!/bin/sh\n" + script)
            path.chmod(0o755)
        return subprocess.run(
            [sys.executable, str(SCRIPT), routine, "--", program],
            capture_output=True,
            text=True,
            check=False,
            env={**os.environ, "PATH": f"{directory}:{os.environ['PATH']}"},
        )


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PROGRAM = sys.argv.pop(1)
    unittest.main()
