#!/usr/bin/env python3
"""Checks the comparisons bench/allocators.py makes between runs under different allocators: they
pass only when every run reports the same figures, and the figures expected, for the same
benchmarks."""

import importlib.util
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "bench" / "allocators.py"
module_spec = importlib.util.spec_from_file_location("allocators", SCRIPT)
allocators = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(allocators)


def results(*rows):
    """A run's results: one row (name, allocations, bytes) per benchmark."""
    return {
        "benchmarks": [
            {"name": name, "run_type": "iteration", "allocs/iter": allocations, "bytes/iter": size}
            for name, allocations, size in rows
        ]
    }


SLICE = ("BM_sliceNoEscape", 1.0, 800.0)
GROW = ("BM_sliceEscape", 8.0, 2040.0)


class CheckCountsTest(unittest.TestCase):
    # (case, the second allocator's rows, what the failure must say, or None to pass)
    CASES = [
        ("the same figures", [SLICE, GROW], None),
        ("other allocations", [("BM_sliceNoEscape", 2.0, 800.0), GROW], "BM_sliceNoEscape counts"),
        ("other bytes", [SLICE, ("BM_sliceEscape", 8.0, 2048.0)], "BM_sliceEscape counts"),
        ("a benchmark missing", [SLICE], "did not run the same benchmarks"),
    ]

    def test_runs_agree_only_on_the_same_figures_for_the_same_benchmarks(self):
        for case, rows, failure in self.CASES:
            with self.subTest(case):
                runs = {"glibc": results(SLICE, GROW), "jemalloc": results(*rows)}
                if failure is None:
                    allocators.check_counts(runs)
                    continue
                with self.assertRaisesRegex(allocators.RunError, failure):
                    allocators.check_counts(runs)

    def test_runs_with_nothing_counted_compare_nothing_and_fail(self):
        with self.assertRaisesRegex(allocators.RunError, "no benchmark reported"):
            allocators.check_counts({"glibc": results(), "jemalloc": results()})

    def test_a_row_without_the_counters_fails(self):
        run = {"benchmarks": [{"name": "BM_sliceEscape", "run_type": "iteration"}]}
        with self.assertRaisesRegex(allocators.RunError, "reports no allocs/iter"):
            allocators.check_counts({"glibc": run, "jemalloc": run})


class CheckExpectedTest(unittest.TestCase):
    def test_known_figures_must_stand_in_their_own_columns(self):
        expected = [allocators.expected_figures("BM_sliceNoEscape=1,800")]
        allocators.check_expected({"glibc": results(SLICE)}, expected)
        swapped = results(("BM_sliceNoEscape", 800.0, 1.0))
        for runs in ({"glibc": swapped}, {"glibc": results(GROW)}):
            with self.subTest(runs=runs), self.assertRaises(allocators.RunError):
                allocators.check_expected(runs, expected)


if __name__ == "__main__":
    unittest.main()
