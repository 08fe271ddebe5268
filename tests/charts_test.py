#!/usr/bin/env python3
"""Checks tools/figures/charts.py on a small results file made by the real benchmarks, and on files
it must refuse with one line and no traceback; given the program heap_timeline, also on a fresh
recording.

    charts_test.py [HEAP_TIMELINE]
"""

import importlib.util
import json
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import numpy

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "tools" / "figures" / "charts.py"
# Three sizes of each sweep, one run each, from optimize_demo_bench --benchmark_out.
FIXTURE = HERE / "sweeps_fixture.json"
# bench/instructions.py's counts for the sizes the sweeps' fixture has.
INSTRUCTIONS_FIXTURE = HERE / "instructions_fixture.json"
# The recordings of bench/heap_timeline, as it wrote them.
TIMELINE_FIXTURE = HERE / "timeline_fixture.json"
# One short run under glibc's malloc and one under jemalloc, from bench/allocators.py.
ALLOCATORS_FIXTURE = HERE / "allocators_fixture"
SVG = "{http://www.w3.org/2000/svg}"

SWEEPS = {
    "sequences": ["BM_growSequence", "BM_reserveSequence", "BM_reuseSequence"],
    "value-passing": ["BM_byValue", "BM_byReference"],
    "pool-bursts": ["BM_poolBurst", "BM_poolSizedBurst", "BM_newDeleteBurst", "BM_pmrBurst"],
}


module_spec = importlib.util.spec_from_file_location("charts", SCRIPT)
charts = importlib.util.module_from_spec(module_spec)
# As when it runs as a script: the modules beside it can be imported.
sys.path.insert(0, str(SCRIPT.parent))
module_spec.loader.exec_module(charts)


def fixture_rows(path):
    return json.loads(path.read_text(encoding="utf-8"))["benchmarks"]


def cpu_nanoseconds(rows, name):
    """A result's CPU time in nanoseconds: the median's if the run was repeated."""
    found = [row for row in rows if row["name"] in (name, f"{name}_median")]
    row = found[-1]
    return row["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[row["time_unit"]]


def draw(results, directory, chart="sweeps"):
    return subprocess.run(
        [sys.executable, str(SCRIPT), chart, str(results), str(directory)],
        capture_output=True,
        text=True,
        check=False,
    )


class DrawsTheSweeps(unittest.TestCase):
    def test_one_svg_per_sweep_that_names_each_series(self):
        with tempfile.TemporaryDirectory() as directory:
            result = draw(FIXTURE, directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            written = sorted(path.name for path in Path(directory).iterdir())
            self.assertEqual(written, sorted(f"{sweep}.svg" for sweep in SWEEPS))
            for sweep, families in SWEEPS.items():
                root = ElementTree.parse(Path(directory) / f"{sweep}.svg").getroot()
                texts = {"".join(text.itertext()).strip() for text in root.iter(f"{SVG}text")}
                groups = {group.get("id") for group in root.iter(f"{SVG}g")}
                for family in families:
                    self.assertIn(family, texts, f"{sweep}.svg has no legend entry for {family}")
                    self.assertIn(family, groups, f"{sweep}.svg has no line for {family}")


class PlotsTheMeasuredTimes(unittest.TestCase):
    # (sweep, family, size, the time drawn: per element for a sequence, per call for a record)
    CASES = [
        ("sequences", "BM_reserveSequence", 100, lambda ns: ns / 100),
        ("value-passing", "BM_byValue", 16, lambda ns: ns),
    ]

    def test_each_line_goes_through_the_fixtures_times(self):
        context, rows = charts.load_results(FIXTURE)
        sweeps = {sweep.name: sweep for sweep in charts.SWEEPS}
        for name, family, size, per_drawn_unit in self.CASES:
            with self.subTest(family):
                sweep = sweeps[name]
                series = {f: charts.points(rows, f, sweep) for f in sweep.families}
                figure = charts.sweep_figure(sweep, series, context)
                line = next(
                    drawn for drawn in figure.axes[0].get_lines() if drawn.get_gid() == family
                )
                drawn = dict(zip(line.get_xdata(), line.get_ydata()))[size]
                measured = per_drawn_unit(
                    cpu_nanoseconds(fixture_rows(FIXTURE), f"{family}/{size}")
                )
                self.assertAlmostEqual(drawn / measured, 1, places=2)
                charts.plt.close(figure)

    def test_logarithmic_axes_are_labelled_with_plain_numbers(self):
        context, rows = charts.load_results(FIXTURE)
        sweep = next(sweep for sweep in charts.SWEEPS if sweep.name == "sequences")
        series = {f: charts.points(rows, f, sweep) for f in sweep.families}
        figure = charts.sweep_figure(sweep, series, context)
        figure.canvas.draw()
        for index, axis in enumerate(figure.axes):
            labels = [label.get_text() for label in axis.get_yticklabels() if label.get_text()]
            with self.subTest(panel=index):
                self.assertTrue(labels, "no labelled tick")
                for text in labels:
                    self.assertRegex(text, r"^−?[\d,.]+$")
        charts.plt.close(figure)

    def test_every_logarithmic_axis_labels_enough_ticks(self):
        # A logarithmic axis within one decade labels nothing at its powers of ten alone, and
        # two numbers at 1, 2 and 5 of it.
        context, rows = charts.load_results(FIXTURE)
        instructions = charts.load_instructions(INSTRUCTIONS_FIXTURE)
        leads, allocators_context = charts.allocator_leads(ALLOCATORS_FIXTURE)
        figures = {"allocators": charts.allocators_figure(leads, allocators_context)}
        for sweep in charts.SWEEPS:
            series = {f: charts.points(rows, f, sweep) for f in sweep.families}
            counted = charts.instruction_series(sweep, series, instructions)
            figures[sweep.name] = charts.sweep_figure(sweep, series, context, counted)
        for name, figure in figures.items():
            figure.canvas.draw()
            for index, axes in enumerate(figure.axes):
                for axis in (axes.xaxis, axes.yaxis):
                    if axis.get_scale() != "log":
                        continue
                    low, high = sorted(axis.get_view_interval())
                    shown = [
                        tick.label1.get_text()
                        for tick in axis.get_major_ticks()
                        if tick.label1.get_text() and low <= tick.get_loc() <= high
                    ]
                    # Three for a panel's values: two numbers on a scale say little of it.
                    least = 3 if axis is axes.yaxis else 2
                    with self.subTest(chart=name, panel=index, axis=axis.axis_name):
                        self.assertGreaterEqual(len(shown), least, shown)
            charts.plt.close(figure)

    def test_a_counter_at_zero_lies_above_its_axis(self):
        # A line of zeros drawn on the bottom edge hides under the axis: each panel of counters
        # reaches below zero.
        context, rows = charts.load_results(FIXTURE)
        for sweep in charts.SWEEPS:
            series = {f: charts.points(rows, f, sweep) for f in sweep.families}
            figure = charts.sweep_figure(sweep, series, context)
            for axis in figure.axes[1 : 1 + len(sweep.counters)]:
                with self.subTest(chart=sweep.name, panel=axis.get_ylabel()):
                    self.assertLess(axis.get_ylim()[0], 0)
            charts.plt.close(figure)

    def test_each_counter_panel_draws_its_own_counter(self):
        context, rows = charts.load_results(FIXTURE)
        sweep = next(sweep for sweep in charts.SWEEPS if sweep.name == "sequences")
        series = {f: charts.points(rows, f, sweep) for f in sweep.families}
        figure = charts.sweep_figure(sweep, series, context)
        lines = {line.get_gid(): line for axis in figure.axes for line in axis.get_lines()}
        # What each call asks of the heap, and of the kernel, each in a panel of its own.
        for counter in ("allocs/iter", "faults/iter"):
            self.assertIn(f"BM_growSequence-{counter}", lines, f"no panel of {counter}")
        for counter, _ in sweep.counters:
            with self.subTest(counter):
                line = lines[f"BM_growSequence-{counter}"]
                drawn = dict(zip(line.get_xdata(), line.get_ydata()))
                fixture = {
                    int(row["name"].split("/")[1]): row[counter]
                    for row in fixture_rows(FIXTURE)
                    if row["name"].startswith("BM_growSequence/") and counter in row
                }
                self.assertEqual(drawn, fixture)
        charts.plt.close(figure)


class DrawsTheTimeline(unittest.TestCase):
    def test_growth_holds_two_blocks_at_once_where_reserve_holds_one(self):
        with tempfile.TemporaryDirectory() as directory:
            result = draw(TIMELINE_FIXTURE, directory, "timeline")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue((Path(directory) / "heap-timeline.svg").exists())

        context, recordings = charts.load_recordings(TIMELINE_FIXTURE)
        figure = charts.timeline_figure(recordings, context)
        lines = {line.get_gid(): line for axis in figure.axes for line in axis.get_lines()}
        # 512 and 1,024 bytes live at once while the last growth copies; 800 bytes, once.
        self.assertEqual(max(lines["sliceEscape-live"].get_ydata()), 1536)
        self.assertEqual(max(lines["sliceNoEscape-live"].get_ydata()), 800)
        _, bars, _ = recordings["sliceEscape"]
        self.assertEqual([size for *_, size in bars], [8 << i for i in range(8)])
        # Every block the same height on the page, reserve's one as each of growth's eight.
        figure.canvas.draw()
        heights = {
            round(abs(numpy.subtract(*axis.transData.transform([(0, 0.8), (0, 0)])[:, 1])), 3)
            for axis in figure.axes
            for collection in axis.collections
            if "-block-" in (collection.get_gid() or "")
        }
        self.assertEqual(len(heights), 1, f"blocks drawn at heights of {heights} pixels")
        # The blocks drawn over the line of bytes live, which would hide their bars.
        for axis in figure.axes:
            if any("-block-" in (c.get_gid() or "") for c in axis.collections):
                twins = [other for other in figure.axes if other.bbox.bounds == axis.bbox.bounds]
                lower = [other.get_zorder() for other in twins if other is not axis]
                self.assertGreater(axis.get_zorder(), max(lower), axis.get_title())
        charts.plt.close(figure)

    def test_a_fresh_recording_holds_each_block_it_should(self):
        if HEAP_TIMELINE is None:
            self.skipTest("no heap_timeline program given")
        with tempfile.TemporaryDirectory() as directory:
            results = Path(directory) / "timeline.json"
            subprocess.run([HEAP_TIMELINE, str(results)], check=True)
            _, recordings = charts.load_recordings(results)
        # (recording, blocks made, blocks freed) in two bursts of 16 records: new and delete make
        # and free every one; the pool, from empty and bounded at 8, makes all 16 in the first
        # burst and keeps 8 of them, then makes the other 8 again, and frees 8 after each burst.
        for name, made, freed in [("newDelete", 32, 32), ("personPool", 24, 16)]:
            with self.subTest(name):
                _, bars, live = recordings[name]
                ended = sum(1 for _, _, stop, _ in bars if stop < len(live))
                self.assertEqual((len(bars), ended), (made, freed))

    def test_a_recording_missing_gives_one_line(self):
        data = json.loads(TIMELINE_FIXTURE.read_text(encoding="utf-8"))
        data["recordings"] = [r for r in data["recordings"] if r["name"] != "newDelete"]
        with tempfile.TemporaryDirectory() as directory:
            results = Path(directory) / "timeline.json"
            results.write_text(json.dumps(data), encoding="utf-8")
            result = draw(results, Path(directory) / "charts", "timeline")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            self.assertIn("no recording of newDelete", result.stderr)


class DrawsTheInstructions(unittest.TestCase):
    def test_a_panel_per_sweep_through_the_counted_instructions(self):
        context, rows = charts.load_results(FIXTURE)
        instructions = charts.load_instructions(INSTRUCTIONS_FIXTURE)
        sweep = next(sweep for sweep in charts.SWEEPS if sweep.name == "sequences")
        series = {f: charts.points(rows, f, sweep) for f in sweep.families}
        counted = charts.instruction_series(sweep, series, instructions)
        figure = charts.sweep_figure(sweep, series, context, counted)
        line = next(
            line
            for axis in figure.axes
            for line in axis.get_lines()
            if line.get_gid() == "BM_growSequence-instructions"
        )
        drawn = dict(zip(line.get_xdata(), line.get_ydata()))[100]
        self.assertEqual(drawn, instructions["BM_growSequence/100"]["instructions_per_item"])
        charts.plt.close(figure)

    def test_without_counts_it_says_so_in_one_line_and_draws_the_rest(self):
        with tempfile.TemporaryDirectory() as directory:
            missing = Path(directory) / "instructions.json"
            result = subprocess.run(
                [
                    sys.executable,
                    str(SCRIPT),
                    "sweeps",
                    str(FIXTURE),
                    directory,
                    "--instructions",
                    str(missing),
                ],
                capture_output=True,
                text=True,
                check=False,
            )
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.count("no instruction counts"), 1, result.stdout)
            self.assertTrue((Path(directory) / "sequences.svg").exists())


def without_family(family):
    results = json.loads(FIXTURE.read_text(encoding="utf-8"))
    results["benchmarks"] = [
        row for row in results["benchmarks"] if not row["name"].startswith(f"{family}/")
    ]
    return json.dumps(results)


class RefusesWhatIsNotTheSweeps(unittest.TestCase):
    # (case, the file's text or None for no file, what the one line must say)
    CASES = [
        ("missing", None, "cannot read it"),
        ("empty", "", "it is empty"),
        ("malformed", '{"benchmarks": [', "it is not JSON"),
        ("not results", '{"context": {}}', 'no "benchmarks" list'),
        ("lacks a sweep", without_family("BM_pmrBurst"), "no results for BM_pmrBurst"),
    ]

    def test_each_bad_file_gives_one_line_naming_it_and_what_is_missing(self):
        for case, text, expected in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                results = Path(directory) / "results.json"
                if text is not None:
                    results.write_text(text, encoding="utf-8")
                charts = Path(directory) / "charts"
                result = draw(results, charts)

                self.assertEqual(result.returncode, 1)
                self.assertNotIn("Traceback", result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith(f"charts.py: {results}: "), lines[0])
                self.assertIn(expected, lines[0])
                self.assertFalse(charts.exists(), "no chart is drawn from a bad file")


class DrawsTheAllocators(unittest.TestCase):
    def test_one_chart_naming_each_allocator_and_a_table_row_per_technique(self):
        with tempfile.TemporaryDirectory() as directory:
            result = draw(ALLOCATORS_FIXTURE, directory, "allocators")
            self.assertEqual(result.returncode, 0, result.stderr)
            root = ElementTree.parse(Path(directory) / "allocators.svg").getroot()
            texts = {"".join(text.itertext()).strip() for text in root.iter(f"{SVG}text")}
            self.assertLessEqual({"glibc", "jemalloc"}, texts)

            header, rule, *rows = result.stdout.splitlines()
            self.assertIn("| glibc | jemalloc |", header)
            self.assertGreaterEqual(len(rows), 5)
            for row in rows:
                self.assertRegex(row, r"^\| [^|]+ \| \d+\.\d\d× \| \d+\.\d\d× \|$")

            # The lead of reserving 100 elements under glibc: growth's time over reserve's.
            glibc = fixture_rows(ALLOCATORS_FIXTURE / "glibc.json")
            lead = cpu_nanoseconds(glibc, "BM_sliceEscape") / cpu_nanoseconds(
                glibc, "BM_sliceNoEscape"
            )
            row = next(row for row in rows if row.startswith("| reserve, not growth: 100 "))
            self.assertEqual(row.split(" | ")[1], f"{lead:.2f}×")

    def test_a_folder_without_results_or_with_a_result_missing_gives_one_line(self):
        with tempfile.TemporaryDirectory() as directory:
            empty = Path(directory) / "empty"
            empty.mkdir()
            lacking = Path(directory) / "lacking"
            lacking.mkdir()
            results = json.loads((ALLOCATORS_FIXTURE / "glibc.json").read_text(encoding="utf-8"))
            results["benchmarks"] = [
                row for row in results["benchmarks"] if row["name"] != "BM_sliceEscape"
            ]
            (lacking / "glibc.json").write_text(json.dumps(results), encoding="utf-8")

            for folder, expected in ((empty, "holds no results"), (lacking, "BM_sliceEscape")):
                with self.subTest(folder.name):
                    result = draw(folder, Path(directory) / "charts", "allocators")
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn(expected, result.stderr)
                    self.assertNotIn("Traceback", result.stderr)


HEAP_TIMELINE = None

if __name__ == "__main__":
    if len(sys.argv) > 1:
        HEAP_TIMELINE = sys.argv.pop(1)
    unittest.main()
