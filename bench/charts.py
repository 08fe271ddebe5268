#!/usr/bin/env python3
"""Draws the benchmark sweeps as SVG charts, from Google Benchmark's JSON output.

One chart per sweep: the time per element (or per call) against the size in the top panel, and
what each call asks of the heap (and of the kernel) in the panels below it. Each chart names the
compiler, standard library and processor it was measured with, from the results' own context.

    charts.py sweeps RESULTS.json OUTPUT_DIRECTORY

A file that is not the sweeps' results ends the script with one line naming the file and what is
missing, and exit status 1.
"""

import argparse
import json
import sys
from dataclasses import dataclass, field
from pathlib import Path

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen before pyplot loads)

# Text stays text, so the series' names can be searched for in the files; the ids matplotlib
# generates come from a fixed salt, so a chart drawn again from the same results is the same file.
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "optimize_demo"


class ResultsError(Exception):
    """The results file cannot give what a chart needs; the message says what is missing."""


@dataclass
class Marker:
    """A vertical line at a size where the curves are expected to change."""

    x: float
    label: str


@dataclass
class Sweep:
    name: str
    title: str
    families: list
    x_label: str
    # Time per item (element, record) when true; per call when false.
    per_item: bool
    log_x: bool
    counters: list = field(default_factory=lambda: [("allocs/iter", "allocations per call")])
    markers: list = field(default_factory=list)


SWEEPS = [
    Sweep(
        name="sequences",
        title="Filling a vector with n integers",
        families=["BM_growSequence", "BM_reserveSequence", "BM_reuseSequence"],
        x_label="elements (n)",
        per_item=True,
        log_x=True,
        counters=[
            ("allocs/iter", "allocations per call"),
            ("faults/iter", "page faults per call"),
        ],
        markers=[Marker(16384, "128 KiB, glibc's first mmap threshold")],
    ),
    Sweep(
        name="value-passing",
        title="Formatting a record whose name is L bytes long",
        families=["BM_byValue", "BM_byReference"],
        x_label="name length in bytes (L)",
        per_item=False,
        log_x=False,
    ),
    Sweep(
        name="pool-bursts",
        title="K records taken, then all given back",
        families=["BM_poolBurst", "BM_poolSizedBurst", "BM_newDeleteBurst", "BM_pmrBurst"],
        x_label="records per burst (K)",
        per_item=True,
        log_x=True,
        markers=[Marker(8, "personPool's bound, 8")],
    ),
]


NANOSECONDS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_results(path):
    """The context and the rows to draw: the medians if the run was repeated, else each run."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except OSError as error:
        raise ResultsError(f"cannot read it: {error.strerror}") from None
    if not text.strip():
        raise ResultsError("it is empty, not benchmark results")
    try:
        results = json.loads(text)
    except json.JSONDecodeError as error:
        raise ResultsError(f"it is not JSON: {error}") from None
    if not isinstance(results, dict) or not isinstance(results.get("benchmarks"), list):
        raise ResultsError('it has no "benchmarks" list: not Google Benchmark\'s JSON output')
    rows = [row for row in results["benchmarks"] if isinstance(row, dict)]
    medians = [row for row in rows if row.get("aggregate_name") == "median"]
    runs = medians or [row for row in rows if row.get("run_type") == "iteration"]
    return results.get("context", {}), runs


def points(rows, family, sweep):
    """The (size, time in ns, counters) of each size of a family, in order of size."""
    found = []
    for row in rows:
        family_name, _, argument = row.get("run_name", row.get("name", "")).partition("/")
        if family_name != family:
            continue
        try:
            size = int(argument)
            if sweep.per_item:
                nanoseconds = 1e9 / row["items_per_second"]
            else:
                nanoseconds = row["cpu_time"] * NANOSECONDS[row["time_unit"]]
            counters = [row[counter] for counter, _ in sweep.counters]
        except (KeyError, ValueError, ZeroDivisionError) as error:
            raise ResultsError(f"{row.get('name')} lacks a size or a figure ({error})") from None
        found.append((size, nanoseconds, counters))
    if not found:
        raise ResultsError(f"it has no results for {family} (the {sweep.name} sweep)")
    return sorted(found)


def measured_with(context):
    parts = [context.get("compiler"), context.get("standard_library"), context.get("processor")]
    cpus = context.get("num_cpus")
    described = ", ".join(part for part in parts if part)
    if cpus:
        described += f" ({cpus} cores)"
    return f"{described}; {context.get('date', '')[:10]}"


def size_label(size, _position=None):
    """1, 4, ..., 256, 1K, 4K, ..., 1M: sizes in powers of 1,024 where they are round."""
    for power, unit in ((2**20, "M"), (2**10, "K")):
        if size >= power and size % power == 0:
            return f"{int(size // power)}{unit}"
    return f"{int(size)}"


def draw(sweep, series, context, directory):
    panels = 1 + len(sweep.counters)
    figure, axes = plt.subplots(
        panels, 1, sharex=True, figsize=(8, 3 + 2 * panels), height_ratios=[2] + [1] * (panels - 1),
        layout="constrained",
    )
    figure.suptitle(f"{sweep.title}\n{measured_with(context)}", fontsize=10)

    time_axis = axes[0]
    time_axis.set_ylabel(f"ns per {'item' if sweep.per_item else 'call'} (median)")
    for family, found in series.items():
        sizes = [size for size, _, _ in found]
        line, = time_axis.plot(sizes, [ns for _, ns, _ in found], marker="o", label=family)
        line.set_gid(family)
        for index, (_, label) in enumerate(sweep.counters):
            counter_axis = axes[1 + index]
            values = [counters[index] for _, _, counters in found]
            counter_axis.plot(sizes, values, marker=".", color=line.get_color())
            counter_axis.set_ylabel(label)
    # Above the plot, where it can cover no curve.
    time_axis.legend(
        fontsize=8, ncols=2, loc="lower left", bbox_to_anchor=(0, 1.02), borderaxespad=0
    )

    markers = list(sweep.markers)
    if sweep.name == "value-passing" and "string_inline_capacity" in context:
        capacity = int(context["string_inline_capacity"])
        label = f"end of the string's inline buffer, {capacity} bytes"
        markers.append(Marker(capacity + 0.5, label))
    for axis in axes:
        axis.grid(True, which="both", alpha=0.3)
        for marker in markers:
            axis.axvline(marker.x, color="grey", linestyle="--", linewidth=1)
    for marker in markers:
        time_axis.annotate(
            marker.label, (marker.x, 0), xycoords=("data", "axes fraction"),
            xytext=(3, 4), textcoords="offset points", fontsize=7, color="grey",
        )

    # Sizes that span decades get logarithmic axes; a handful of lengths, plain ones from zero.
    if sweep.log_x:
        time_axis.set_yscale("log")
        axes[-1].set_xscale("log", base=2)
        axes[-1].set_xticks(sorted({size for size, _, _ in series[sweep.families[0]]} - {100}))
        axes[-1].xaxis.set_major_formatter(size_label)
        axes[-1].xaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    else:
        time_axis.set_ylim(bottom=0)
    for index, counter_axis in enumerate(axes[1:]):
        if max(c[index] for found in series.values() for _, _, c in found) > 25:
            counter_axis.set_yscale("symlog", linthresh=1)
        counter_axis.set_ylim(bottom=0)
    axes[-1].set_xlabel(sweep.x_label)

    directory.mkdir(parents=True, exist_ok=True)
    figure.savefig(directory / f"{sweep.name}.svg", metadata={"Date": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("chart", choices=["sweeps"])
    parser.add_argument("results", help="the benchmark's --benchmark_out file, in JSON")
    parser.add_argument("directory", type=Path, help="where the SVG files go")
    arguments = parser.parse_args()
    try:
        context, rows = load_results(arguments.results)
        # Every sweep is read before any is drawn, so a file that lacks one leaves no charts behind.
        charts = [(sweep, {f: points(rows, f, sweep) for f in sweep.families}) for sweep in SWEEPS]
    except ResultsError as error:
        sys.exit(f"charts.py: {arguments.results}: {error}")
    for sweep, series in charts:
        draw(sweep, series, context, arguments.directory)


if __name__ == "__main__":
    main()
