#!/usr/bin/env python3
"""Checks bench/table.py on a short real run of the benchmarks it tabulates: it finds every one,
and puts each figure in its own column (times are printed, not judged).

    bench_table_test.py BENCHMARK_PROGRAM
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "bench" / "table.py"
PROGRAM = None


def cells(line):
    return [cell.strip() for cell in line.strip("|").split("|")]


class BenchTableTest(unittest.TestCase):
    def test_every_row_from_a_real_run(self):
        with tempfile.TemporaryDirectory() as directory:
            results = Path(directory) / "bench.json"
            subprocess.run(
                [
                    PROGRAM,
                    "--benchmark_filter=^BM_[^/]*(/(Alice|name40|40|100|real_time.*))?$",
                    "--benchmark_repetitions=2",
                    "--benchmark_min_time=0.001",
                    "--benchmark_display_aggregates_only=true",
                    f"--benchmark_out={results}",
                    "--benchmark_out_format=json",
                ],
                stdout=subprocess.DEVNULL,
                check=True,
            )
            printed = subprocess.run(
                [sys.executable, str(SCRIPT), str(results)],
                capture_output=True,
                text=True,
                check=False,
            )
        self.assertEqual(printed.returncode, 0, printed.stderr)
        rows = {cells(line)[0]: cells(line) for line in printed.stdout.splitlines() if "|" in line}
        # (row, column, what it must hold): one reserve of 100 eight-byte elements; none for the
        # floor; the pool per thread at each thread count.
        for row, column, expected in [
            ("`BM_sliceNoEscape` (`reserve(100)` first)", 3, "1"),
            ("`BM_sliceNoEscape` (`reserve(100)` first)", 4, "800"),
            ("`BM_sliceArray` (`std::array`, the floor)", 3, "0"),
            ("`BM_sliceArray` (`std::array`, the floor)", 2, "not counted"),
            ("a callback", 4, "0"),
        ]:
            with self.subTest(row=row, column=column):
                self.assertEqual(rows[row][column], expected)
        self.assertRegex(rows["`BM_threadLocalPool` (a pool per thread)"][2], r" ± .* ns$")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
