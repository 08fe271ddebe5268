#!/usr/bin/env python3
"""Checks the comparisons bench/allocators.py makes between runs under different allocators: they
pass only when every run reports the same figures, and the figures expected, for the same
benchmarks; and that a run counts only when its malloc came from the library preloaded."""

import importlib.util
import stat
import sys
import tempfile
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


# A benchmark program that writes results whose context names the given malloc.
FAKE_BENCHMARK = """#!{python}
import json, sys
out = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out="))
json.dump({{"context": {{"malloc": {malloc!r}}}, "benchmarks": []}}, open(out, "w"))
"""


class PreloadTest(unittest.TestCase):
    # (case, the malloc the run reports, the library preloaded, what the failure must say)
    CASES = [
        ("glibc's own", "/usr/lib/x86_64-linux-gnu/libc.so.6", None, None),
        ("the library preloaded", "{library}", "{library}", None),
        (
            "glibc's, where another was preloaded",
            "/usr/lib/x86_64-linux-gnu/libc.so.6",
            "{library}",
            "malloc comes from /usr/lib/x86_64-linux-gnu/libc.so.6, not from",
        ),
        ("another, where none was", "{library}", None, "not from libc"),
    ]

    def test_a_run_counts_only_with_the_malloc_it_was_given(self):
        with tempfile.TemporaryDirectory() as directory:
            directory = Path(directory)
            # Any existing file stands for the library: the fake program is Python, and ld.so
            # only warns about a preload it cannot load.
            library = str(Path(sys.executable).resolve())
            for case, malloc, preloaded, failure in self.CASES:
                with self.subTest(case):
                    program = directory / "benchmark"
                    program.write_text(
                        FAKE_BENCHMARK.format(
                            python=sys.executable, malloc=malloc.format(library=library)
                        )
                    )
                    program.chmod(program.stat().st_mode | stat.S_IEXEC)
                    preload = preloaded.format(library=library) if preloaded else None
                    if failure is None:
                        allocators.run(str(program), "case", preload, directory, [])
                    else:
                        with self.assertRaisesRegex(allocators.RunError, failure):
                            allocators.run(str(program), "case", preload, directory, [])


if __name__ == "__main__":
    unittest.main()
