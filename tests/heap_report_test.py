#!/usr/bin/env python3
"""Checks tests/heap_report.py on small DHAT files made here: what it charges to each routine, and
that as a check it fails on a wrong count, on a block still live at exit, and on nothing to check."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent / "heap_report.py"
FRAMES = [
    "[root]",
    "0x10A824: demo::sliceEscape() (sequences.cpp:10)",
    "0x10A900: main (main.cpp:20)",
    "0x10AA00: operator new(unsigned long) (vg_replace_malloc.c:1)",
]


def point(blocks, live_at_exit=0):
    """An allocation point under sliceEscape, called from main: `blocks` blocks of 8 bytes."""
    return {"tb": 8 * blocks, "tbk": blocks, "mb": 8, "rb": 0, "wb": 8 * blocks,
            "eb": live_at_exit, "fs": [3, 1, 2]}


def report(points, *arguments):
    with tempfile.TemporaryDirectory() as directory:
        dhat = Path(directory) / "dhat.json"
        dhat.write_text(json.dumps({"mode": "heap", "pps": points, "ftbl": FRAMES}), "utf-8")
        return subprocess.run(
            [sys.executable, str(SCRIPT), str(dhat), "sliceEscape", *arguments],
            capture_output=True, text=True, check=False,
        )


class HeapReportTest(unittest.TestCase):
    # (case, allocation points, arguments, exit status, what standard error must say)
    CASES = [
        ("counts as expected", [point(8)], ["--check", "--expect=sliceEscape=8"], 0, ""),
        ("printed, not checked", [point(8, live_at_exit=8)], [], 0, ""),
        ("a wrong count", [point(7)], ["--check", "--expect=sliceEscape=8"], 1,
         "sliceEscape made 7 allocations, 8 expected"),
        ("a block live at exit", [point(8, live_at_exit=8)],
         ["--check", "--expect=sliceEscape=8"], 1, "8 bytes still allocated at exit"),
        ("nothing to check against", [point(8)], ["--check"], 2, "needs at least one --expect"),
    ]

    def test_each_case_exits_as_it_should(self):
        for case, points, arguments, status, message in self.CASES:
            with self.subTest(case):
                result = report(points, *arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_blocks_are_charged_to_the_routine_main_called(self):
        result = report([point(8), point(3)])
        row = next(line for line in result.stdout.splitlines() if line.startswith("sliceEscape"))
        self.assertEqual(row.split()[1:3], ["11", "88"])


if __name__ == "__main__":
    unittest.main()
