#!/usr/bin/env python3
"""Checks tools/figures/table.py on a short real run of the benchmarks it tabulates: it finds every
one, and puts each figure in its own column (times are printed, not judged); it writes its tables
into their places in a Markdown file, and its check of that file fails on a figure edited by hand
and compares nothing where the counts come from another compiler. The same for the tables of the
test builds, on figures made up for five builds.

    bench_table_test.py BENCHMARK_PROGRAM
"""

import importlib.util
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "tools" / "figures" / "table.py"
PROGRAM = None


def cells(line):
    return [cell.strip() for cell in line.strip("|").split("|")]


module_spec = importlib.util.spec_from_file_location("table", SCRIPT)
table = importlib.util.module_from_spec(module_spec)
sys.path.insert(0, str(SCRIPT.parent))
module_spec.loader.exec_module(table)


def short_run(results, benchmarks="^BM_[^/]*(/(Alice|name40|40|5|100|[a-z_]+|real_time.*))?$"):
    subprocess.run(
        [
            PROGRAM,
            f"--benchmark_filter={benchmarks}",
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
    names |= {name for point in table.sweep_points() for name in point[1:]}
    names |= {f"BM_topWords/{step}" for step in table.CASE_STEPS}
    figures = {
        name: {
            "instructions_per_call": 100.0 + index,
            "allocs_per_call": 1.0,
            "bytes_per_call": 8.0,
        }
        for index, name in enumerate(sorted(names))
    }
    context = {
        "compiler": "a compiler",
        "standard_library": "a library",
        "processor": "a CPU",
        "counted_as": "valgrind's CPU",
    }
    return {"context": context, "benchmarks": figures}


def run(*arguments, builds=None):
    if builds is not None and arguments[0] in ("write", "check"):
        arguments = (arguments[0], "--builds", builds, *arguments[1:])
    return subprocess.run(
        [sys.executable, str(SCRIPT), *map(str, arguments)],
        capture_output=True,
        text=True,
        check=False,
    )


class ProvenanceTest(unittest.TestCase):
    def test_a_page_measured_elsewhere_is_named_once(self):
        here = "Measured on AMD EPYC, 15 cores, g++ 12.2.0, 2027-01-02; features d6832cbc."
        there = "Measured on AMD EPYC, 2 cores, g++ 12.2.0, 2026-12-16; features 612eb04f."
        texts = {
            "README.md": f"<!-- figures: bench -->\n{here}\n",
            "a.md": f"<!-- figures: x -->\n{here}\n\n<!-- figures: y -->\n{here}\n",
            "b.md": f"<!-- figures: z -->\n{there}\n\n<!-- figures: w -->\n{there}\n",
        }
        notes = table.provenance_notes(texts)
        self.assertEqual(len(notes), 1, notes)
        self.assertTrue(notes[0].startswith("b.md: "), notes)
        self.assertIn("2 cores, 2026-12-16, features 612eb04f", notes[0])
        self.assertEqual(table.provenance_notes({k: texts[k] for k in ("README.md", "a.md")}), [])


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
        # Printed without counts, the table says how to fill its instruction columns.
        self.assertIn("run `cmake --workflow --preset instructions` first", printed.stdout)
        # A time with its spread, in whichever unit its size takes: a loaded machine (or a
        # sanitizer) can make a round trip of nanoseconds take microseconds.
        self.assertRegex(rows["`BM_threadLocalPool` (a pool per thread)"][2], r" ± .* (ns|µs)$")

    def test_a_pool_sized_for_the_burst_allocates_nothing_once_warm(self):
        with tempfile.TemporaryDirectory() as directory:
            results = Path(directory) / "burst.json"
            short_run(results, "^BM_poolSizedBurst/256$")
            rows = table.aggregates(json.loads(results.read_text("utf-8")))
        self.assertEqual(rows["BM_poolSizedBurst/256"]["median"]["allocs/iter"], 0)

    def test_the_sweeps_table_from_a_real_run(self):
        with tempfile.TemporaryDirectory() as directory:
            directory = Path(directory)
            sweeps, instructions = directory / "sweeps.json", directory / "instructions.json"
            names = sorted({name for point in table.sweep_points() for name in point[1:]})
            short_run(sweeps, "^(" + "|".join(names) + ")$")
            counted = counts()
            counted["context"] |= json.loads(sweeps.read_text("utf-8"))["context"]
            instructions.write_text(json.dumps(counted), "utf-8")
            page = directory / "page.md"
            page.write_text("<!-- figures: sweeps -->\n<!-- /figures -->\n", "utf-8")
            written = run(
                "write", "--sweeps", sweeps, "--instructions", instructions, page, builds=directory
            )
            self.assertEqual(written.returncode, 0, written.stderr)
            text = page.read_text("utf-8")
            rows, _ = table.markdown_rows(text)
            figures = counted["benchmarks"]
            expected = figures["BM_growSequence/100"]["instructions_per_call"] / (
                figures["BM_reserveSequence/100"]["instructions_per_call"]
            )
            row = rows["reserve, not growth, n = 100"]
            self.assertEqual(row[1:3], ["1 / 1", f"{expected:.2f}×"])
            # Page faults are counted for the sequences alone.
            self.assertRegex(row[4], r"^[\d,]+ / [\d,]+$")
            self.assertEqual(rows["pool of 8, not new/delete, K = 256"][4], "")
            self.assertEqual(run("check", instructions, page, builds=directory).returncode, 0)
            page.write_text(text.replace(f"| {expected:.2f}× |", "| 9.99× |"), "utf-8")
            checked = run("check", instructions, page, builds=directory)
            self.assertEqual(checked.returncode, 1, checked.stdout)
            self.assertIn("table sweeps, row reserve, not growth, n = 100", checked.stderr)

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
            written = run(
                "write", "--bench", results, "--instructions", instructions, page, builds=directory
            )
            self.assertEqual(written.returncode, 0, written.stderr)
            self.assertIn("bench, pairs, everyday, threads changed", written.stdout)
            # The counts must name the run's compiler and library to be compared.
            text = page.read_text("utf-8")
            run_context = json.loads(results.read_text("utf-8"))["context"]
            counted = counts()
            for part in ("compiler", "standard_library"):
                counted["context"][part] = run_context[part]
            instructions.write_text(json.dumps(counted), "utf-8")
            held = run("check", instructions, page, builds=directory)
            self.assertEqual(held.returncode, 0, held.stderr)
            self.assertIn("table: 79 figures compared, 0 not compared", held.stdout)

            row = "| `BM_sliceNoEscape` (`reserve(100)` first) |"
            figure = counted["benchmarks"]["BM_sliceNoEscape"]["instructions_per_call"]
            line = next(line for line in text.splitlines() if line.startswith(row))
            page.write_text(text.replace(line, line.replace(f"| {figure:,.0f} |", "| 7 |")))
            checked = run("check", instructions, page, builds=directory)
            self.assertEqual(checked.returncode, 1, checked.stderr)
            self.assertIn(
                f"table bench, row `BM_sliceNoEscape` (`reserve(100)` first), Instructions: "
                f"it says 7, the count is {figure:,.0f}",
                checked.stderr,
            )
            self.assertIn("tools/refresh-figures", checked.stderr)

            # Counted where valgrind shows another processor: the instructions are not compared,
            # however wrong, but the allocations and bytes still are.
            page.write_text(text)
            other = json.loads(json.dumps(counted))
            other["context"]["counted_as"] = "another valgrind's CPU"
            for figures in other["benchmarks"].values():
                figures["instructions_per_call"] *= 3
            other["benchmarks"]["BM_sliceNoEscape"]["allocs_per_call"] = 2.0
            instructions.write_text(json.dumps(other), "utf-8")
            moved = run("check", instructions, page, builds=directory)
            self.assertEqual(moved.returncode, 1, moved.stdout)
            self.assertIn(
                "row `BM_sliceNoEscape` (`reserve(100)` first), Allocations: it says 1, the count "
                "is 2",
                moved.stderr,
            )
            self.assertNotIn("Instructions: it says", moved.stderr)
            self.assertIn(
                "table bench: 14 figures not compared: instructions counted on another processor "
                "than this machine's another valgrind's CPU",
                moved.stdout,
            )

            # Another compiler: nothing of the tables compared, which fails unless expected.
            counted["context"]["compiler"] = "clang++ 14.0.6"
            instructions.write_text(json.dumps(counted), "utf-8")
            elsewhere = run("check", instructions, page, builds=directory)
            self.assertEqual(elsewhere.returncode, 1, elsewhere.stdout)
            self.assertIn("table bench: no figure compared", elsewhere.stderr)
            self.assertIn("table: 0 figures compared, 79 not compared", elsewhere.stdout)
            expected = run("check", "--allow-uncompared", instructions, page, builds=directory)
            self.assertEqual(expected.returncode, 0, expected.stderr)
            self.assertIn("another compiler than this build's clang++ 14.0.6", expected.stdout)
            # A row deleted is missed whoever counted, even where no figure can be compared.
            page.write_text(text.replace(line + "\n", ""))
            deleted = run("check", "--allow-uncompared", instructions, page, builds=directory)
            self.assertEqual(deleted.returncode, 1, deleted.stdout)
            self.assertIn(
                "table bench: no row `BM_sliceNoEscape` (`reserve(100)` first)", deleted.stderr
            )


def repeated(times):
    """Aggregates and repetitions of made-up runs: {benchmark: CPU times in nanoseconds}."""
    rows = {
        name: {
            "median": {"cpu_time": sorted(runs)[len(runs) // 2], "time_unit": "ns"},
            "stddev": {"cpu_time": 0.0, "time_unit": "ns"},
        }
        for name, runs in times.items()
    }
    return rows, times


class RatiosAndUnitsTest(unittest.TestCase):
    def test_a_time_ratio_is_the_counterparts_over_the_techniques_where_every_run_agrees(self):
        # (the technique's runs, the counterpart's, the ratio written)
        for mine, theirs, expected in [
            ([1, 1], [2, 2], "2.00×"),
            ([2, 2], [1, 1], "0.50×"),
            ([1, 3], [2, 2], "within noise"),
        ]:
            with self.subTest(mine=mine, theirs=theirs):
                rows, runs = repeated({"technique": mine, "counterpart": theirs})
                self.assertEqual(table.time_ratio(rows, runs, "technique", "counterpart"), expected)

    def test_the_startup_table_gives_sizes_in_kibibytes(self):
        results = {
            "context": {"processor": "a CPU", "num_cpus": 2, "date": "today", "runs_each": 40},
            "programs": [
                {
                    "label": "a program",
                    "median_seconds": 0.001,
                    "ratio_to_floor": 1.5,
                    "bytes": 287 * 1024,
                },
            ],
        }
        rows, _ = table.markdown_rows(table.startup_table(results))
        self.assertEqual(rows["a program"], ["a program", "1.000 ms", "1.50×", "287 KiB"])


# The routines whose storage report a made-up build holds.
STORAGE_ROUTINES = [
    *table.build_tables.MAIN_ROUTINES,
    "reserveSequence",
    *(
        name
        for name in table.build_tables.GATE_ROUTINES
        if name not in ("sliceEscape", "sliceNoEscape")
    ),
]


def make_build(root, preset, context, figure):
    """A build's figures as its tests leave them, every figure `figure` but the frames."""
    build_tables = table.build_tables
    folder = root / preset / "figures"
    folder.mkdir(parents=True)
    routines = [name for row in build_tables.ELISION_ROWS for name in row[1:]]
    routines += STORAGE_ROUTINES
    allocations = {"context": context, "allocations_per_call": dict.fromkeys(routines, figure)}
    storage = {
        name: {
            "program": "optimize_demo",
            "frame": 16 * index,
            "allocates": figure,
            "frees": 1,
            "unknown": 0,
            "throwing": 3,
            "unread": 2,
            "measured": figure,
            "gate lines": figure + 1,
            "gate lines when throwing": 1,
        }
        for index, name in enumerate(STORAGE_ROUTINES)
    }
    rows = [build_tables.OUTSIDE_MAIN, *build_tables.MAIN_ROUTINES]
    heap = {
        "routines": {
            name: dict.fromkeys(["blocks", "bytes", "read", "written"], 1000 * figure)
            for name in rows
        },
        "live_at_exit": 0,
    }
    case_study = {
        "routines": {
            name: dict.fromkeys(["blocks", "bytes", "read", "written"], figure)
            for name in build_tables.CASE_ROUTINES
        },
        "live_at_exit": 0,
    }
    files = [("allocations", allocations), ("storage", storage), ("heap", heap)]
    if preset in ("dev", "clang"):
        corpus = {
            "corpus_logging": {
                "unknown calls before": 40,
                "unknown calls": 30,
                "unknown calls in the program before": 20,
                "unknown calls in the program": 10,
                "virtual calls resolved": 12,
                "resolved calls the run took": 3,
                "lines": 50,
                "lines the run allocated at": 9,
                "through a pointer": 30,
                "not followed": 1,
                "seconds": {"notes": 20.0, "heap report": 2.0, "gate": 4.0, "run": 0.01},
            }
        }
        files.append(("corpus", corpus))
    if preset == "dev":
        # A line whose code can allocate, with what the run did there, and one that only frees.
        notes = [
            {"file": "a.cpp", "line": 3, "text": "push_back can call operator new, in sliceEscape"},
            {"file": "a.cpp", "line": 3, "text": f"in the run: sliceEscape {figure} blocks"},
            {"file": "b.h", "line": 7, "text": "~vector can call operator delete, in sliceEscape"},
        ]
        files.append(("storage-notes", notes))
    for name, data in [*files, ("case-study-heap", case_study)]:
        (folder / f"{name}.json").write_text(json.dumps(data), "utf-8")


BUILD_CONTEXTS = {
    "dev": ("g++ 12.2.0", True, ""),
    "clang": ("clang++ 14.0.6", True, ""),
    "libcxx": ("clang++ 14.0.6", True, ""),
    "debug": ("g++ 12.2.0", False, ""),
    "asan": ("g++ 12.2.0", True, "address"),
}


class MarkersTest(unittest.TestCase):
    """A check holds only where it compared something: a page whose markers are mistyped, or that
    has lost a table it must hold, fails rather than holding on nothing."""

    TABLE = "<!-- figures: bench -->\n| a |\n|---|\n<!-- /figures -->\n"

    def test_markers_that_do_not_frame_a_known_table_fail(self):
        # (what the page says, what the check must say of it)
        for text, said in [
            ("<!-- figures bench -->\n| a |\n<!-- /figures -->\n", "not a marker"),
            ("| a |\n<!-- /figures -->\n", "a closing marker with no opening one"),
            ("<!-- figures: benches -->\n<!-- /figures -->\n", "no table is named benches"),
            ("<!-- figures: bench -->\n| a |\n", "table bench is never closed"),
            (self.TABLE.replace("<!-- /figures -->\n", "") + self.TABLE, "is not closed before"),
            (self.TABLE + self.TABLE, "table bench is here twice"),
        ]:
            with self.subTest(said=said), self.assertRaises(table.PageError) as raised:
                table.blocks_of("page.md", text)
            self.assertIn(said, str(raised.exception))
        self.assertEqual(set(table.blocks_of("page.md", self.TABLE)), {"bench"})

    def test_a_page_of_the_project_must_hold_its_tables(self):
        readme = table.ROOT / "README.md"
        with self.assertRaises(table.PageError) as raised:
            table.blocks_of(readme, self.TABLE)
        self.assertIn("has lost its tables gate, pairs", str(raised.exception))
        every = "".join(self.TABLE.replace("bench", name) for name in table.PAGES["README.md"])
        self.assertEqual(set(table.blocks_of(readme, every)), table.PAGES["README.md"])

    def test_a_check_of_pages_with_no_table_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            directory = Path(directory)
            instructions, page = directory / "instructions.json", directory / "page.md"
            instructions.write_text(json.dumps(counts()), "utf-8")
            page.write_text("# A page\n\nNo figures here.\n", "utf-8")
            checked = run("check", instructions, page, builds=directory)
            self.assertEqual(checked.returncode, 1, checked.stdout)
            self.assertIn("no table of figures to check", checked.stderr)
            page.write_text("<!-- figures bench -->\n| a |\n<!-- /figures -->\n", "utf-8")
            mistyped = run("check", instructions, page, builds=directory)
            self.assertEqual(mistyped.returncode, 1, mistyped.stdout)
            self.assertIn("page.md:1: not a marker", mistyped.stderr)


class GateCellTest(unittest.TestCase):
    """What the gate's table says of a routine, from its storage report's row: a line with a route
    to the heap fails it, lines whose routes are only on the way to throwing pass only when
    allowed; a row from before the gate's lines were counted is a failure that says so."""

    def test_the_lines_decide_the_gate(self):
        # (case, the row's lines and lines when throwing, what the cell says)
        cases = [
            ("no heap call", (0, 0), "passes"),
            (
                "only when throwing",
                (0, 3),
                "passes with `--allow-throwing` (3 lines when throwing)",
            ),
            ("one line", (1, 0), "fails: 1 line"),
            ("lines of both kinds", (2, 5), "fails: 2 lines"),
        ]
        for case, (lines, throwing), said in cases:
            with self.subTest(case):
                row = {"gate lines": lines, "gate lines when throwing": throwing}
                build = table.build_tables.Build("dev", {}, "", {"storage": {"localBox": row}})
                self.assertEqual(table.build_tables.gate_cell(build, "localBox", "--no-heap"), said)

    def test_a_row_without_the_gates_lines_says_to_rerun_its_test(self):
        build = table.build_tables.Build("dev", {}, "", {"storage": {"localBox": {"allocates": 1}}})
        with self.assertRaisesRegex(table.build_tables.BuildError, "counts no gate lines"):
            table.build_tables.gate_cell(build, "localBox", "--no-heap")


class BuildTablesTest(unittest.TestCase):
    """The tables of the test builds, on figures made up for each build: written, checked, and
    failing on a hand-edited figure, naming the build whose column it is."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = Path(directory.name)
        for figure, (preset, (compiler, optimised, sanitizer)) in enumerate(BUILD_CONTEXTS.items()):
            library = "libc++ 14" if preset == "libcxx" else "libstdc++ 12"
            context = {
                "compiler": compiler,
                "standard_library": library,
                "optimised": optimised,
                "sanitizer": sanitizer,
            }
            make_build(self.root / "build", preset, context, figure)
        self.instructions = self.root / "instructions.json"
        self.instructions.write_text(json.dumps(counts()), "utf-8")
        self.page = self.root / "page.md"
        self.page.write_text(
            "".join(
                f"<!-- figures: {name} -->\nold\n<!-- /figures -->\nText.\n"
                for name in (
                    "elision",
                    "storage-builds",
                    "heap",
                    "notes-all",
                    "gate",
                    "virtual-calls",
                )
            ),
            "utf-8",
        )

    def check(self, *options):
        return run("check", *options, self.instructions, self.page, builds=self.root / "build")

    def write(self):
        written = run("write", self.page, builds=self.root / "build")
        self.assertEqual(written.returncode, 0, written.stderr)
        return written.stdout

    def test_written_tables_hold_each_builds_figures(self):
        self.assertIn(
            "elision, storage-builds, heap, notes-all, gate, virtual-calls changed", self.write()
        )
        text = self.page.read_text("utf-8")
        self.assertEqual(text.count("Text."), 6)
        blocks = {found.group(1): found.group(2) for found in table.BLOCK.finditer(text)}
        # (table, row, cells): the five builds' figures 0 to 4 in the order of their columns, the
        # counterpart's from dev; frames, sites with their unread calls, and what a call measured.
        for name, row, expected in [
            (
                "elision",
                "`localText`: a 40-byte `std::string`, only its size read",
                ["0", "1", "2", "3", "4", "0 (`escapingText`)"],
            ),
            (
                "storage-builds",
                "`sliceEscape`",
                ["16", "0 + 2 unread", "0", "", "16", "1 + 2 unread", "1"]
                + ["", "16", "2 + 2 unread", "2"],
            ),
            ("heap", "(outside `main`)", ["0"] * 4 + [""] + ["2,000"] * 4),
            (
                "notes-all",
                "`a.cpp:3`",
                ["`push_back can call operator new, in sliceEscape`", "`sliceEscape 0 blocks`"],
            ),
            # A line that only frees is a call to the heap too.
            ("notes-all", "`b.h:7`", ["`~vector can call operator delete, in sliceEscape`", ""]),
            # One column per build, headed by the build: no column between builds.
            ("gate", "`localBox`", ["fails: 1 line", "fails: 2 lines"]),
            # Unknown calls before the vtables were read, then after.
            (
                "virtual-calls",
                "`corpus_logging`",
                ["40 → 30", "20 → 10", "12", "3", "", "40 → 30", "20 → 10", "12", "3"],
            ),
        ]:
            with self.subTest(table=name, row=row):
                self.assertEqual(table.markdown_rows(blocks[name])[0][row][1:], expected)
        self.assertIn(
            "in the builds `dev`: g++ 12.2.0, libstdc++ 12; `clang`: clang++ 14.0.6, libstdc++ "
            "12; `libcxx`: clang++ 14.0.6, libc++ 14; `debug`: g++ 12.2.0, libstdc++ 12, "
            "unoptimised; `asan`: g++ 12.2.0, libstdc++ 12, address sanitizer.",
            text,
        )
        checked = self.check("--all-builds")
        self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_a_figure_edited_by_hand_fails_naming_its_build(self):
        self.write()
        text = self.page.read_text("utf-8")
        self.page.write_text(
            text.replace(
                "| `sliceEscape` | 16 | 0 + 2 unread | 0 |", "| `sliceEscape` | 16 | 5 | 0 |", 1
            ),
            "utf-8",
        )
        checked = self.check()
        self.assertEqual(checked.returncode, 1)
        self.assertIn(
            "table storage-builds, row `sliceEscape`, sites of build dev: it says 5, the build's "
            "figure is 0 + 2 unread",
            checked.stderr,
        )

    def test_a_build_of_another_compiler_or_missing_is_not_compared(self):
        self.write()
        self.page.write_text(self.page.read_text("utf-8").replace("| 3 | 4 |", "| 9 | 4 |"))
        context = self.root / "build" / "debug" / "figures" / "allocations.json"
        figures = json.loads(context.read_text("utf-8"))
        figures["context"]["compiler"] = "g++ 13.1.0"
        context.write_text(json.dumps(figures), "utf-8")
        elsewhere = self.check()
        self.assertEqual(elsewhere.returncode, 0, elsewhere.stderr)
        self.assertIn("build debug is g++ 13.1.0, libstdc++ 12, unoptimised, not", elsewhere.stdout)

        # Counted where valgrind showed another processor, whose memcpy may read other bytes:
        # nothing of the heap table compared, which fails unless expected; the other tables are
        # compared all the same.
        text = self.page.read_text("utf-8")
        counted_as = table.build_tables.counting_processor()
        self.page.write_text(text.replace(f"({counted_as})", "(Another CPU)"))
        moved = self.check()
        self.assertEqual(moved.returncode, 1, moved.stdout)
        self.assertIn("table heap: no figure compared", moved.stderr)
        moved = self.check("--allow-uncompared")
        self.assertEqual(moved.returncode, 0, moved.stderr)
        self.assertRegex(
            moved.stdout, r"table heap: \d+ figures not compared: counted on .*\(Another CPU\)"
        )
        self.assertNotIn("table storage-builds:", moved.stdout)
        self.page.write_text(text)

        for name in ("allocations", "storage", "heap", "case-study-heap"):
            (self.root / "build" / "clang" / "figures" / f"{name}.json").unlink()
        skipped = self.check("--allow-uncompared")
        self.assertEqual(skipped.returncode, 0, skipped.stderr)
        self.assertIn("table storage-builds: no figures from build clang", skipped.stdout)
        self.assertEqual(self.check("--all-builds").returncode, 1)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
