#!/usr/bin/env python3
"""Draws the benchmarks' results as SVG charts, from Google Benchmark's JSON output.

    charts.py sweeps RESULTS.json OUTPUT_DIRECTORY
    charts.py allocators RESULTS_DIRECTORY OUTPUT_DIRECTORY

`sweeps` draws one chart per sweep: the time per element (or per call) against the size in the top
panel, and what each call asks of the heap (and of the kernel) in the panels below it.
`allocators` reads one results file per allocator (glibc.json, jemalloc.json, ...) and draws how
many times faster each technique is than its counterpart under each allocator; it also prints
those ratios as a Markdown table. Each chart names the compiler, standard library and processor
it was measured with, from the results' own context.

A file that is not what a chart needs ends the script with one line naming the file and what is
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
from matplotlib.ticker import NullLocator  # noqa: E402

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


def sweep_figure(sweep, series, context):
    """The chart of one sweep, its lines named by family (their gid), not yet written anywhere."""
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
        # A tick at each size measured, but for the program's own 100, which would crowd 64.
        axes[-1].set_xticks(sorted({size for size, _, _ in series[sweep.families[0]]} - {100}))
        axes[-1].xaxis.set_major_formatter(size_label)
        axes[-1].xaxis.set_minor_locator(NullLocator())
    else:
        time_axis.set_ylim(bottom=0)
    for index, counter_axis in enumerate(axes[1:]):
        if max(c[index] for found in series.values() for _, _, c in found) > 25:
            counter_axis.set_yscale("symlog", linthresh=1)
        counter_axis.set_ylim(bottom=0)
    axes[-1].set_xlabel(sweep.x_label)
    return figure


def draw(sweep, series, context, directory):
    figure = sweep_figure(sweep, series, context)
    directory.mkdir(parents=True, exist_ok=True)
    figure.savefig(directory / f"{sweep.name}.svg", metadata={"Date": None})
    plt.close(figure)


# Each technique's lead: its counterpart's time divided by its own, so above 1 is a saving.
LEADS = [
    ("pool, not new/delete", "BM_createPersonNew_releasePerson", "BM_NewDeletePerson"),
    ("pool of 256, not new/delete: 256 at once", "BM_poolSizedBurst/256", "BM_newDeleteBurst/256"),
    ("reserve, not growth: 100 elements", "BM_sliceNoEscape", "BM_sliceEscape"),
    ("reserve, not growth: 2^20 elements", "BM_reserveSequence/1048576", "BM_growSequence/1048576"),
    ("reuse, not reserve: 100 elements", "BM_reuseSequence/100", "BM_reserveSequence/100"),
    ("reuse, not reserve: 2^20 elements", "BM_reuseSequence/1048576",
     "BM_reserveSequence/1048576"),
    ("const&, not by value: 40-byte name", "BM_processPersonRef/name40",
     "BM_processPersonNew/name40"),
    ("sink by value, not const&: 40 bytes", "BM_makePerson/name40",
     "BM_makePersonFromReference/name40"),
]

# The system's malloc first, then the others in the order they were named.
ALLOCATOR_ORDER = ["glibc", "jemalloc", "mimalloc", "tcmalloc"]


def allocator_leads(directory):
    """{allocator: [lead of each technique]} and the context of the first, read from directory."""
    files = sorted(
        Path(directory).glob("*.json"),
        key=lambda path: ((ALLOCATOR_ORDER + [path.stem]).index(path.stem), path.stem),
    )
    if not files:
        raise ResultsError("it holds no results (*.json)")
    leads, context = {}, None
    for path in files:
        try:
            file_context, rows = load_results(path)
        except ResultsError as error:
            raise ResultsError(f"{path.name}: {error}") from None
        context = context or file_context
        times = {row.get("run_name", row.get("name")): row.get("cpu_time") for row in rows}
        for _, technique, counterpart in LEADS:
            for name in (technique, counterpart):
                if not times.get(name):
                    raise ResultsError(f"{path.name} has no result for {name}")
        leads[path.stem] = [times[slower] / times[faster] for _, faster, slower in LEADS]
    return leads, context


def draw_allocators(leads, context, directory):
    figure, axis = plt.subplots(figsize=(8, 6), layout="constrained")
    figure.suptitle(
        "How many times faster each technique is than its counterpart, per allocator\n"
        f"{measured_with(context)}",
        fontsize=10,
    )
    height = 0.8 / len(leads)
    for index, (allocator, values) in enumerate(leads.items()):
        positions = [row + (index - (len(leads) - 1) / 2) * height for row in range(len(LEADS))]
        axis.barh(positions, values, height=height, label=allocator)
    axis.set_yticks(range(len(LEADS)), [label for label, _, _ in LEADS], fontsize=8)
    axis.invert_yaxis()
    axis.axvline(1, color="grey", linewidth=1)
    axis.set_xlabel("counterpart's time ÷ technique's time (medians; 1 = no saving)")
    axis.grid(True, axis="x", alpha=0.3)
    axis.legend(fontsize=8)
    directory.mkdir(parents=True, exist_ok=True)
    figure.savefig(directory / "allocators.svg", metadata={"Date": None})
    plt.close(figure)


def print_allocator_table(leads):
    print("| technique, and its counterpart | " + " | ".join(leads) + " |")
    print("|---|" + "---:|" * len(leads))
    for row, (label, _, _) in enumerate(LEADS):
        cells = " | ".join(f"{values[row]:.2f}×" for values in leads.values())
        print(f"| {label} | {cells} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("chart", choices=["sweeps", "allocators"])
    parser.add_argument("results", help="the benchmark's --benchmark_out file, or a folder of them")
    parser.add_argument("directory", type=Path, help="where the SVG files go")
    arguments = parser.parse_args()
    try:
        if arguments.chart == "allocators":
            leads, context = allocator_leads(arguments.results)
        else:
            context, rows = load_results(arguments.results)
            # Every sweep is read before any is drawn: a file that lacks one leaves no chart behind.
            charts = [
                (sweep, {family: points(rows, family, sweep) for family in sweep.families})
                for sweep in SWEEPS
            ]
    except ResultsError as error:
        sys.exit(f"charts.py: {arguments.results}: {error}")
    if arguments.chart == "allocators":
        draw_allocators(leads, context, arguments.directory)
        print_allocator_table(leads)
    else:
        for sweep, series in charts:
            draw(sweep, series, context, arguments.directory)


if __name__ == "__main__":
    main()
