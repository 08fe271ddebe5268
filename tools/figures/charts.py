#!/usr/bin/env python3
"""Draws the benchmarks' results as SVG charts, from Google Benchmark's JSON output.

    charts.py sweeps RESULTS.json OUTPUT_DIRECTORY [--instructions INSTRUCTIONS.json]
    charts.py allocators RESULTS_DIRECTORY OUTPUT_DIRECTORY
    charts.py timeline RECORDINGS.json OUTPUT_DIRECTORY

`sweeps` draws one chart per sweep: the time per element (or per call) against the size in the top
panel, and what each call asks of the heap (and of the kernel) in the panels below it; given
instructions.py's counts, the instructions per element (or call) in a panel of their own.
`allocators` reads one results file per allocator (glibc.json, jemalloc.json, ...) and draws how
many times faster each technique is than its counterpart under each allocator; it also prints
those ratios as a Markdown table. `timeline` reads bench/heap_timeline.cpp's recordings and draws
every block each routine takes from the heap as a bar from the event that takes it to the one
that frees it, beside the bytes live after each event. Each chart names the compiler, standard
library and processor it was measured with, from the results' own context.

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
from matplotlib.ticker import (  # noqa: E402
    FuncFormatter,
    LogLocator,
    MaxNLocator,
    NullFormatter,
    NullLocator,
)

from comparisons import ALLOCATOR_ORDER, LEADS  # noqa: E402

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
    # What a call handles many of ("element", "record"), when time is drawn per item; None when
    # it is drawn per call.
    item: str | None
    log_x: bool
    # (the benchmark's counter, its panel's label): each counter is per call, so for a sweep drawn
    # per item the label says how much a call is.
    counters: list = field(default_factory=lambda: [("allocs/iter", "allocations per call")])
    markers: list = field(default_factory=list)

    @property
    def per_item(self):
        return self.item is not None


SWEEPS = [
    Sweep(
        name="sequences",
        title="Filling a vector with n integers",
        families=["BM_growSequence", "BM_reserveSequence", "BM_reuseSequence"],
        x_label="elements (n)",
        item="element",
        log_x=True,
        counters=[
            ("allocs/iter", "allocations per call\n(n elements)"),
            ("faults/iter", "page faults per call\n(n elements)"),
        ],
        markers=[Marker(16384, "128 KiB, glibc's first mmap threshold")],
    ),
    Sweep(
        name="value-passing",
        title="Formatting a record whose name is L bytes long",
        families=["BM_byValue", "BM_byReference"],
        x_label="name length in bytes (L)",
        item=None,
        log_x=False,
    ),
    Sweep(
        name="pool-bursts",
        title="K records taken, then all given back",
        families=["BM_poolBurst", "BM_poolSizedBurst", "BM_newDeleteBurst", "BM_pmrBurst"],
        x_label="records per burst (K)",
        item="record",
        log_x=True,
        counters=[("allocs/iter", "allocations per burst\n(K records)")],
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


def plain_number(value, _position=None):
    """A tick as a plain number (0.5, 10, 2,000), where a logarithmic axis would write a power of
    ten."""
    return f"{value:,.6g}"


def plain_ticks(axis):
    """Labels the major ticks of a logarithmic `axis` (an x or y axis) with plain numbers, and
    leaves its minor ticks unlabelled. A logarithmic axis gets a major tick at 1, 2 and 5 of each
    decade, not at its powers of ten alone, which a range across a single power would show one
    of, or none; a range within one decade, at each of its steps. Called once the axis holds its
    data, since the range it reads is theirs."""
    if axis.get_scale() == "log":
        # Within a decade, a tick at each of its steps: 1, 2 and 5 would label two at most.
        low, high = sorted(axis.get_view_interval())
        steps = range(1, 10) if 0 < low and high < 10 * low else (1, 2, 5)
        axis.set_major_locator(LogLocator(base=10, subs=steps))
    axis.set_major_formatter(FuncFormatter(plain_number))
    axis.set_minor_formatter(NullFormatter())


def size_label(size, _position=None):
    """1, 4, ..., 256, 1K, 4K, ..., 1M: sizes in powers of 1,024 where they are round."""
    for power, unit in ((2**20, "M"), (2**10, "K")):
        if size >= power and size % power == 0:
            return f"{int(size // power)}{unit}"
    return f"{int(size)}"


def sweep_figure(sweep, series, context, counted=None):
    """The chart of one sweep, its lines named by family (their gid), not yet written anywhere;
    with `counted`, the instructions of each family too, in a panel of their own."""
    panels = 1 + len(sweep.counters) + (1 if counted else 0)
    figure, axes = plt.subplots(
        panels,
        1,
        sharex=True,
        figsize=(8, 3 + 2 * panels),
        height_ratios=[2] + [1] * (panels - 1),
        layout="constrained",
    )
    figure.suptitle(f"{sweep.title}\n{measured_with(context)}", fontsize=10)

    time_axis = axes[0]
    time_axis.set_ylabel(f"ns per {sweep.item or 'call'} (median)")
    for family, found in series.items():
        sizes = [size for size, _, _ in found]
        (line,) = time_axis.plot(sizes, [ns for _, ns, _ in found], marker="o", label=family)
        line.set_gid(family)
        for index, (counter, label) in enumerate(sweep.counters):
            counter_axis = axes[1 + index]
            values = [counters[index] for _, _, counters in found]
            (drawn_counter,) = counter_axis.plot(sizes, values, marker=".", color=line.get_color())
            drawn_counter.set_gid(f"{family}-{counter}")
            counter_axis.set_ylabel(label)
        if counted:
            instruction_axis = axes[1 + len(sweep.counters)]
            (drawn,) = instruction_axis.plot(
                [size for size, _ in counted[family]],
                [count for _, count in counted[family]],
                marker=".",
                color=line.get_color(),
            )
            drawn.set_gid(f"{family}-instructions")
            instruction_axis.set_ylabel(f"instructions per {sweep.item or 'call'} (callgrind)")
            instruction_axis.set_yscale("log" if sweep.log_x else "linear")
            if sweep.log_x:
                plain_ticks(instruction_axis.yaxis)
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
            marker.label,
            (marker.x, 0),
            xycoords=("data", "axes fraction"),
            xytext=(3, 4),
            textcoords="offset points",
            fontsize=7,
            color="grey",
        )

    # Sizes that span decades get logarithmic axes; a handful of lengths, plain ones from zero.
    if sweep.log_x:
        time_axis.set_yscale("log")
        plain_ticks(time_axis.yaxis)
        axes[-1].set_xscale("log", base=2)
        # A tick at each size measured, but for the program's own 100, which would crowd 64.
        axes[-1].set_xticks(sorted({size for size, _, _ in series[sweep.families[0]]} - {100}))
        axes[-1].xaxis.set_major_formatter(size_label)
        axes[-1].xaxis.set_minor_locator(NullLocator())
    else:
        time_axis.set_ylim(bottom=0)
    for index, counter_axis in enumerate(axes[1 : 1 + len(sweep.counters)]):
        if max(c[index] for found in series.values() for _, _, c in found) > 25:
            counter_axis.set_yscale("symlog", linthresh=1)
            plain_ticks(counter_axis.yaxis)
            # Below zero, within the linear part, so that a line at zero lies above the axis.
            counter_axis.set_ylim(bottom=-0.3)
        else:
            counter_axis.set_ylim(bottom=-0.04 * counter_axis.get_ylim()[1])
    axes[-1].set_xlabel(sweep.x_label)
    return figure


def load_instructions(path):
    """{benchmark: instructions per item or call} from instructions.py's output, or None."""
    try:
        results = json.loads(Path(path).read_text(encoding="utf-8"))["benchmarks"]
    except OSError:
        return None
    except (json.JSONDecodeError, KeyError, TypeError) as error:
        raise ResultsError(f"{path} is not instructions.py's output ({error})") from None
    return results


def instruction_series(sweep, series, instructions):
    """{family: [(size, instructions per item or call)]}, or None if any point was not counted."""
    key = "instructions_per_item" if sweep.per_item else "instructions_per_call"
    found = {}
    for family, points_found in series.items():
        names = [f"{family}/{size}" for size, _, _ in points_found]
        if any(name not in instructions for name in names):
            return None
        found[family] = [
            (size, instructions[name][key]) for (size, _, _), name in zip(points_found, names)
        ]
    return found


def draw(sweep, series, context, directory, instructions=None):
    counted = instruction_series(sweep, series, instructions) if instructions else None
    figure = sweep_figure(sweep, series, context, counted)
    directory.mkdir(parents=True, exist_ok=True)
    figure.savefig(directory / f"{sweep.name}.svg", metadata={"Date": None})
    plt.close(figure)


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


def allocators_figure(leads, context):
    """The chart of each technique's lead over its counterpart under each allocator, not yet
    written anywhere."""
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
    # Logarithmic, so that leads of 1.1 and of 96 both show, and a lead and a loss of the same
    # factor are bars of the same length on either side of 1.
    axis.set_xscale("log")
    plain_ticks(axis.xaxis)
    axis.set_xlabel("counterpart's time ÷ technique's time (medians, logarithmic; 1 = no saving)")
    axis.grid(True, axis="x", alpha=0.3)
    axis.legend(fontsize=8)
    return figure


def draw_allocators(leads, context, directory):
    figure = allocators_figure(leads, context)
    directory.mkdir(parents=True, exist_ok=True)
    figure.savefig(directory / "allocators.svg", metadata={"Date": None})
    plt.close(figure)


def print_allocator_table(leads):
    print("| technique, and its counterpart | " + " | ".join(leads) + " |")
    print("|---|" + "---:|" * len(leads))
    for row, (label, _, _) in enumerate(LEADS):
        cells = " | ".join(f"{values[row]:.2f}×" for values in leads.values())
        print(f"| {label} | {cells} |")


# The recordings drawn side by side, each row a technique and its counterpart.
TIMELINE_ROWS = [
    ("sliceEscape", "sliceNoEscape"),
    ("processPersonNew", "describePerson"),
    ("personPool", "newDelete"),
]


def load_recordings(path):
    """The context, and {name: (title, [(block, start, end, size)], [bytes live after each event])}
    for each recording."""
    try:
        data = json.loads(Path(path).read_text(encoding="utf-8"))
    except OSError as error:
        raise ResultsError(f"cannot read it: {error.strerror}") from None
    except json.JSONDecodeError as error:
        raise ResultsError(f"it is not JSON: {error}") from None
    if not isinstance(data, dict) or not isinstance(data.get("recordings"), list):
        raise ResultsError('it has no "recordings" list: not heap_timeline\'s output')
    recordings = {}
    for recording in data["recordings"]:
        try:
            name, events = recording["name"], recording["events"]
            if recording.get("dropped"):
                raise ResultsError(f"{name} dropped {recording['dropped']} events")
            blocks, live, now = {}, [], 0
            for index, event in enumerate(events):
                if event["kind"] == "allocation":
                    blocks[event["block"]] = [index, len(events), event["size"]]
                    now += event["size"]
                else:
                    blocks[event["block"]][1] = index
                    now -= blocks[event["block"]][2]
                live.append(now)
        except (KeyError, TypeError) as error:
            raise ResultsError(f"a recording or event lacks {error}") from None
        bars = [(block, start, end, size) for block, (start, end, size) in sorted(blocks.items())]
        recordings[name] = (recording.get("title", name), bars, live)
    for name in (name for row in TIMELINE_ROWS for name in row):
        if name not in recordings:
            raise ResultsError(f"it has no recording of {name}")
    return data.get("context", {}), recordings


def timeline_figure(recordings, context):
    """One panel per recording: a bar per block over the events, and the bytes live as a line."""
    figure, axes = plt.subplots(
        len(TIMELINE_ROWS), 2, figsize=(11, 11), layout="constrained", squeeze=False
    )
    described = ", ".join(
        part for part in (context.get("compiler"), context.get("standard_library")) if part
    )
    figure.suptitle(
        "Every block on the heap, from the event that takes it to the event that frees it\n"
        "(a bar that reaches the right edge is still held at the end; the line is the bytes live)"
        f"\n{described}",
        fontsize=10,
    )
    # As many lanes in every panel as the busiest has blocks, so that every block is a bar of the
    # same height: one block alone must not look larger than each of eight.
    lanes = max(len(recordings[name][1]) for row in TIMELINE_ROWS for name in row)
    for row, names in enumerate(TIMELINE_ROWS):
        # One scale of bytes for a technique and its counterpart, so their lines compare.
        most_live = max(max(recordings[name][2], default=0) for name in names)
        for column, name in enumerate(names):
            title, bars, live = recordings[name]
            axis = axes[row][column]
            axis.set_title(title, fontsize=9)
            end = max(len(live), 1)
            for lane, (block, start, stop, size) in enumerate(bars):
                axis.broken_barh(
                    [(start, stop - start)],
                    (lane - 0.4, 0.8),
                    color="tab:blue",
                    gid=f"{name}-block-{block}",
                )
                if len(bars) <= 16:
                    axis.annotate(
                        f"{size} B",
                        (start, lane),
                        xytext=(2, 0),
                        textcoords="offset points",
                        va="center",
                        fontsize=7,
                        color="white" if stop - start > end / 8 else "black",
                    )
            axis.set_xlim(0, end)
            axis.xaxis.set_major_locator(MaxNLocator(integer=True))
            axis.set_ylim(max(lanes, 1) - 0.5, -0.5)
            axis.set_yticks([])
            axis.set_ylabel(f"{len(bars)} block{'s' * (len(bars) != 1)}")
            axis.set_xlabel("events, in order")
            bytes_axis = axis.twinx()
            # The bytes live after event i, from i until the next event.
            (line,) = bytes_axis.step(
                range(len(live) + 1),
                [*live, live[-1] if live else 0],
                where="post",
                color="tab:red",
            )
            line.set_gid(f"{name}-live")
            # The blocks above the line, which would hide their bars and labels: the blocks'
            # axes drawn over the twin's, with no background of their own to cover it.
            axis.set_zorder(bytes_axis.get_zorder() + 1)
            axis.patch.set_visible(False)
            bytes_axis.set_ylim(0, 1.1 * most_live or 1)
            bytes_axis.set_ylabel("bytes live", color="tab:red", fontsize=8)
    return figure


def draw_timeline(recordings, context, directory):
    figure = timeline_figure(recordings, context)
    directory.mkdir(parents=True, exist_ok=True)
    figure.savefig(directory / "heap-timeline.svg", metadata={"Date": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("chart", choices=["sweeps", "allocators", "timeline"])
    parser.add_argument("results", help="the benchmark's --benchmark_out file, or a folder of them")
    parser.add_argument("directory", type=Path, help="where the SVG files go")
    parser.add_argument(
        "--instructions",
        type=Path,
        metavar="INSTRUCTIONS.json",
        help="sweeps: instructions.py's counts, drawn in a panel of their own where present",
    )
    arguments = parser.parse_args()
    try:
        if arguments.chart == "allocators":
            leads, context = allocator_leads(arguments.results)
        elif arguments.chart == "timeline":
            context, recordings = load_recordings(arguments.results)
        else:
            context, rows = load_results(arguments.results)
            # Every sweep is read before any is drawn: a file that lacks one leaves no chart behind.
            charts = [
                (sweep, {family: points(rows, family, sweep) for family in sweep.families})
                for sweep in SWEEPS
            ]
            instructions = None
            if arguments.instructions:
                instructions = load_instructions(arguments.instructions)
                if instructions is None:
                    print(
                        f"charts.py: no instruction counts in {arguments.instructions}, so no "
                        "instructions panel; the instructions workflow makes them"
                    )
    except ResultsError as error:
        sys.exit(f"charts.py: {arguments.results}: {error}")
    if arguments.chart == "allocators":
        draw_allocators(leads, context, arguments.directory)
        print_allocator_table(leads)
    elif arguments.chart == "timeline":
        draw_timeline(recordings, context, arguments.directory)
    else:
        for sweep, series in charts:
            draw(sweep, series, context, arguments.directory, instructions)


if __name__ == "__main__":
    main()
