#!/usr/bin/env python3
"""Checks bench/table.py on a short real run of the benchmarks it tabulates: it finds every one,
and puts each figure in its own column (times are printed, not judged); it writes its tables into
their places in a Markdown file, and its check of that file fails on a figure edited by hand and
compares nothing where the counts come from another compiler.

    bench_table_test.py BENCHMARK_PROGRAM
"""

import importlib.util
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "bench" / "table.py"
PROGRAM = None


def cells(line):
    return [cell.strip() for cell in line.strip("|").split("|")]


module_spec = importlib.util.spec_from_file_location("table", SCRIPT)
table = importlib.util.module_from_spec(module_spec)
sys.path.insert(0, str(SCRIPT.parent))
module_spec.loader.exec_module(table)


def short_run(results):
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


def counts():
    """Instruction counts made up for every benchmark the tables name, as instructions.py
    writes them, for a compiler of their own."""
    names = {name for name, _ in table.BENCHMARKS}
    names |= {name for row in table.EVERYDAY for name in (row[1], row[3])}
    names |= {name for pair in table.README_PAIRS for name in pair[1:]}
    figures = {
        name: {
            "instructions_per_call": 100.0 + index,
            "allocs_per_call": 1.0,
            "bytes_per_call": 8.0,
        }
        for index, name in enumerate(sorted(names))
    }
    context = {"compiler": "a compiler", "standard_library": "a library", "processor": "a CPU"}
    return {"context": context, "benchmarks": figures}


def run(*arguments):
    return subprocess.run(
        [sys.executable, str(SCRIPT), *map(str, arguments)],
        capture_output=True,
        text=True,
        check=False,
    )


class BenchTableTest(unittest.TestCase):
    def test_every_row_from_a_real_run(self):
        with tempfile.TemporaryDirectory() as directory:
            results = Path(directory) / "bench.json"
            short_run(results)
            printed = run("print", results)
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

    def test_the_check_holds_the_written_figures_to_the_counts(self):
        with tempfile.TemporaryDirectory() as directory:
            directory = Path(directory)
            results, instructions = directory / "bench.json", directory / "instructions.json"
            short_run(results)
            instructions.write_text(json.dumps(counts()), "utf-8")
            page = directory / "page.md"
            page.write_text(
                "".join(
                    f"Text.\n\n<!-- figures: {name} -->\nold\n<!-- /figures -->\n"
                    for name in ("bench", "pairs", "everyday", "threads")
                ),
                "utf-8",
            )
            written = run("write", results, instructions, page)
            self.assertEqual(written.returncode, 0, written.stderr)
            self.assertIn("bench, pairs, everyday, threads changed", written.stdout)
            # The counts must name the run's processor, compiler and library to be compared.
            text = page.read_text("utf-8")
            run_context = json.loads(results.read_text("utf-8"))["context"]
            counted = counts()
            for part in ("processor", "compiler", "standard_library"):
                counted["context"][part] = run_context[part]
            instructions.write_text(json.dumps(counted), "utf-8")
            self.assertEqual(run("check", instructions, page).returncode, 0)

            row = "| `BM_sliceNoEscape` (`reserve(100)` first) |"
            figure = counted["benchmarks"]["BM_sliceNoEscape"]["instructions_per_call"]
            line = next(line for line in text.splitlines() if line.startswith(row))
            page.write_text(text.replace(line, line.replace(f"| {figure:,.0f} |", "| 7 |")))
            checked = run("check", instructions, page)
            self.assertEqual(checked.returncode, 1, checked.stderr)
            self.assertIn(
                f"table bench, row `BM_sliceNoEscape` (`reserve(100)` first), Instructions: "
                f"it says 7, the count is {figure:,.0f}",
                checked.stderr,
            )
            self.assertIn("cmake --workflow --preset docs", checked.stderr)

            counted["context"]["compiler"] = "clang++ 14.0.6"
            instructions.write_text(json.dumps(counted), "utf-8")
            elsewhere = run("check", instructions, page)
            self.assertEqual(elsewhere.returncode, 0, elsewhere.stderr)
            self.assertIn("not compared", elsewhere.stdout)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
