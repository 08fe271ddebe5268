#!/usr/bin/env python3
"""Checks that the sweeps' figures per item are per item: one short run of a sweep case of each
family drawn per item, in which items per second times the time of one iteration must be the
case's own number of items (n elements, K records), not 1.

    sweep_items_test.py BENCHMARK_PROGRAM
"""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PROGRAM = None
# (case, the items one call of it handles)
CASES = [
    ("BM_growSequence/100", 100),
    ("BM_reserveSequence/100", 100),
    ("BM_reuseSequence/100", 100),
    ("BM_poolBurst/8", 8),
    ("BM_poolSizedBurst/8", 8),
    ("BM_newDeleteBurst/8", 8),
    ("BM_pmrBurst/8", 8),
]


class SweepItemsTest(unittest.TestCase):
    def test_each_call_counts_its_own_items(self):
        with tempfile.TemporaryDirectory() as directory:
            output = Path(directory) / "sweeps.json"
            names = "|".join(name for name, _ in CASES)
            subprocess.run(
                [
                    PROGRAM,
                    f"--benchmark_filter=^({names})$",
                    "--benchmark_min_time=0.001",
                    f"--benchmark_out={output}",
                    "--benchmark_out_format=json",
                ],
                stdout=subprocess.DEVNULL,
                check=True,
            )
            rows = {row["name"]: row for row in json.loads(output.read_text("utf-8"))["benchmarks"]}
        seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}
        for name, items in CASES:
            with self.subTest(name):
                row = rows[name]
                per_iteration = row["cpu_time"] * seconds[row["time_unit"]]
                self.assertAlmostEqual(row["items_per_second"] * per_iteration / items, 1, places=6)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
