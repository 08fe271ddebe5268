#!/usr/bin/env python3
"""Every table of figures in the README and docs/: those of the bench workflow's run (each
benchmark at the program's own sizes beside its counterpart, the everyday cases, the pools on
threads), and those the test builds leave in their figures/ folders (build_tables.py).

    table.py print [--only case-study] BENCH.json [INSTRUCTIONS.json]
                                                    print the bench run's tables, or one
    table.py write [--bench BENCH.json] [--sweeps SWEEPS.json]
                   [--instructions INSTRUCTIONS.json] [--allocators DIR]
                   [--startup STARTUP.json] [--oracle LONG.json] [--builds DIR] FILE.md...
                                                    put each table the results given make
                                                    between its markers; leave the others
    table.py check [--builds DIR] [--all-builds] [--allow-uncompared]
                   INSTRUCTIONS.json FILE.md...
                                                    compare the files' exact figures with the
                                                    counts; exit 1 naming each that differs

DIR holds the builds, one folder per preset (build/ by default). A table of builds is written and
checked only where every build it needs has left its figures; --all-builds makes a missing one a
failure rather than a line saying what was skipped. A build counted with another compiler,
library or build than its table's heading names is skipped the same way. Instruction counts, and
the bytes DHAT sees copied, are compared only where the heading names the processor as the
counting saw it (machine.counting_processor: valgrind's model, not the machine's name);
allocations and bytes wherever the compiler and library match. The check says how many figures
it compared and skipped, and why; a table compared by no figure fails it, unless
--allow-uncompared says that is expected.

BENCH.json is the benchmark program's JSON output of a repeated run (--benchmark_repetitions, each
repetition and the aggregates). A time is CPU time per call, the median of the repetitions and
their standard deviation: on a shared machine the steadier of the two clocks. Each lesson's pair
gets its ratios: of instructions, exact, and of times, stated only where every repetition of one
was faster than every repetition of the other, and "within noise" otherwise. The threads' table
is wall-clock time instead, divided among all the round trips of all the threads, since threads
that work at once are what it measures. INSTRUCTIONS.json is bench/instructions.py's, whose
counts are exact; without it those columns say "not counted". The heading says which machine,
compiler and library ran it, and when. Only the standard library is used.
"""

import argparse
import collections
import datetime
import json
import math
import re
import sys
from pathlib import Path

import build_tables
from comparisons import ALLOCATOR_ORDER, LEADS, PAIRS

# (benchmark, what it is): the README's table, pairs in order.
BENCHMARKS = [
    ("BM_processPersonNew/Alice", "by value"),
    ("BM_processPersonRef/Alice", "`const Person&`"),
    ("BM_processPersonNew/name40", "by value"),
    ("BM_processPersonRef/name40", "`const Person&`"),
    ("BM_makePerson/name40", "sink, by value, moved in"),
    ("BM_makePersonFromReference/name40", "sink, `const&`"),
    ("BM_sliceEscape", "grows from empty"),
    ("BM_sliceNoEscape", "`reserve(100)` first"),
    ("BM_sliceInBuffer", "reserved from a stack buffer"),
    ("BM_sliceArray", "`std::array`, the floor"),
    ("BM_createPersonNew_releasePerson", "`personPool`"),
    ("BM_NewDeletePerson", "`std::make_unique`, then delete"),
    ("BM_PmrPoolPerson", "`std::pmr::unsynchronized_pool_resource`"),
    ("BM_setAndClearPerson", "the record set and cleared, no pool"),
]
# (case, everyday form, its routine's words, the other form, its routine's words)
EVERYDAY = [
    (
        "text, 5-byte name",
        "BM_joinWithPlus/5",
        "`joinWithPlus`: `+` and `std::to_string`",
        "BM_describePerson/5",
        "`describePerson`",
    ),
    (
        "text, 40-byte name",
        "BM_joinWithPlus/40",
        "`joinWithPlus`: `+` and `std::to_string`",
        "BM_describePerson/40",
        "`describePerson`",
    ),
    (
        "a callback",
        "BM_callbackInFunction",
        "`callbackInFunction`: `std::function`",
        "BM_callbackAsTemplate",
        "`callbackAsTemplate`",
    ),
    (
        "shared ownership",
        "BM_shareFromUnique",
        "`shareFromUnique`",
        "BM_shareWithMakeShared",
        "`shareWithMakeShared`",
    ),
    (
        "a hash map, 100 keys",
        "BM_fillMapFromEmpty/100",
        "`fillMapFromEmpty`",
        "BM_fillMapReserved/100",
        "`fillMapReserved`",
    ),
    (
        "a text parameter, 40 bytes",
        "BM_countSpacesInString/40",
        "`countSpacesInString`: `const std::string&`",
        "BM_countSpacesInView/40",
        "`countSpacesInView`",
    ),
    (
        "a text parameter, 5 bytes",
        "BM_countSpacesInString/5",
        "`countSpacesInString`: `const std::string&`",
        "BM_countSpacesInView/5",
        "`countSpacesInView`",
    ),
]
THREADS = [
    ("BM_threadLocalPool", "a pool per thread"),
    ("BM_threadsNewDelete", "malloc's own per-thread caches"),
    ("BM_lockedSharedPool", "one pool, one lock"),
]
# The case study's steps, in order (case_study/word_count.h); the arena's only where the library
# has <memory_resource>.
CASE_STEPS = [
    "first",
    "one_buffer",
    "hashed",
    "looked_up_by_view",
    "partially_sorted",
    "in_an_arena",
]


# The sweeps at the sizes where something changes: (comparison, technique, counterpart, how a size
# is written, the sizes).
SWEEP_ROWS = [
    (
        "reserve, not growth",
        "BM_reserveSequence",
        "BM_growSequence",
        "n = {}",
        (1, 16, 100, 1024, 1048576),
    ),
    (
        "reuse, not reserve",
        "BM_reuseSequence",
        "BM_reserveSequence",
        "n = {}",
        (1, 16, 100, 1024, 1048576),
    ),
    ("const&, not by value", "BM_byReference", "BM_byValue", "{}-byte name", (15, 16, 64)),
    ("pool of 8, not new/delete", "BM_poolBurst", "BM_newDeleteBurst", "K = {}", (1, 8, 256)),
    ("pool of 256, not new/delete", "BM_poolSizedBurst", "BM_newDeleteBurst", "K = {}", (256,)),
]
NANOSECONDS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
# The sweeps' cases, which the bench run leaves to the charts: their pairs are not in its tables.
SWEEP = re.compile(r"^BM_(?:grow|reserve|reuse)Sequence/|Burst/")
README_PAIRS = [pair for pair in PAIRS if not any(SWEEP.search(name) for name in pair[1:])]


class TableError(Exception):
    """The results cannot give a table; the message says what is missing."""


class PageError(TableError):
    """A page's markers are wrong, or it has lost a table it must hold."""


def load(path):
    try:
        return json.loads(Path(path).read_text(encoding="utf-8"))
    except OSError as error:
        raise TableError(f"{path}: cannot read it: {error.strerror}") from None
    except json.JSONDecodeError as error:
        raise TableError(f"{path}: not JSON: {error}") from None


def aggregates(results):
    """{benchmark: {aggregate: row}} of a repeated run."""
    found = {}
    for row in results.get("benchmarks", []):
        if row.get("run_type") == "aggregate":
            found.setdefault(row["run_name"], {})[row["aggregate_name"]] = row
    if not found:
        raise TableError("no aggregates: run with --benchmark_repetitions")
    return found


def repetitions(results):
    """{benchmark: [CPU time of each repetition, in nanoseconds]}."""
    found = {}
    for row in results.get("benchmarks", []):
        if row.get("run_type") == "iteration":
            nanoseconds = row["cpu_time"] * NANOSECONDS[row["time_unit"]]
            found.setdefault(row["run_name"], []).append(nanoseconds)
    return found


def time_ratio(rows, runs, technique, counterpart):
    """The counterpart's median time over the technique's, where no repetition contradicts it."""
    ratio = time(rows, counterpart)[0] / time(rows, technique)[0]
    mine, theirs = runs.get(technique, []), runs.get(counterpart, [])
    if not mine or not theirs:
        raise TableError(f"no repetitions of {technique} or {counterpart}: keep them in the output")
    apart = max(mine) < min(theirs) if ratio > 1 else max(theirs) < min(mine)
    return f"{ratio:.2f}×" if apart else "within noise"


def time(rows, name, clock="cpu_time"):
    """(median, standard deviation) in nanoseconds."""
    try:
        median, spread = rows[name]["median"], rows[name]["stddev"]
    except KeyError:
        raise TableError(f"no median and standard deviation for {name}") from None
    unit = NANOSECONDS[median["time_unit"]]
    return median[clock] * unit, spread[clock] * unit


def timed(rows, name, clock="cpu_time"):
    """The median to three significant digits, and its spread to the same last digit; in
    microseconds from ten thousand nanoseconds on."""
    median, spread = time(rows, name, clock)
    unit = "ns"
    if median >= 1e4:
        median, spread, unit = median / 1e3, spread / 1e3, "µs"
    decimals = max(0, 2 - math.floor(math.log10(median))) if median > 0 else 0
    return f"{median:,.{decimals}f} ± {spread:,.{decimals}f} {unit}"


def counted(rows, name, counter):
    try:
        value = rows[name]["median"][counter]
    except KeyError:
        raise TableError(f"no {counter} for {name}") from None
    return f"{value:,.0f}"


def instructions_of(instructions, name):
    if instructions is None:
        return "not counted"
    try:
        return f"{instructions[name]['instructions_per_call']:,.0f}"
    except KeyError:
        raise TableError(f"no instruction count for {name}") from None


def heading(results, counted_as=None):
    """Which machine, compiler and library ran `results`, and when; and, where instructions were
    counted, the processor as the counting saw it (machine.counting_processor)."""
    context = results.get("context", {})
    parts = [
        context.get("processor"),
        f"{context.get('num_cpus', '?')} cores",
        context.get("compiler"),
        context.get("standard_library"),
        context.get("date", "").split("T")[0],
    ]
    line = "Measured on " + ", ".join(part for part in parts if part)
    return line + (f"; instructions counted on {counted_as}" if counted_as else "")


def ratio(instructions, slower, faster):
    """How many times the slower's instructions per call are the faster's."""
    times = (
        instructions[slower]["instructions_per_call"]
        / instructions[faster]["instructions_per_call"]
    )
    return f"{times:.2f}×"


def allocations_of(instructions, rows, name, counter="allocs/iter", key="allocs_per_call"):
    """Allocations (or, with the other counter and key, bytes) per call: counted exactly where
    there are instruction counts, else as the timed run counted them."""
    if instructions is not None:
        return f"{instructions[name][key]:,.0f}"
    return counted(rows, name, counter)


def case_study_cells(instructions, rows=None):
    """{step: {column index: text}} of the case study's exact figures: allocations and bytes. Its
    instructions are not among them: glibc's vectorised string functions take paths that depend on
    where the text's buffers land, and that moves with the size of the environment and the path of
    the checkout, by a few thousand in a few million."""
    return {
        f"{index}. {step.replace('_', ' ')}": {
            1: allocations_of(instructions, rows, f"BM_topWords/{step}"),
            2: allocations_of(
                instructions, rows, f"BM_topWords/{step}", "bytes/iter", "bytes_per_call"
            ),
        }
        for index, step in enumerate(CASE_STEPS)
    }


def millions(instructions, name):
    """Instructions to three significant figures, as many as hold from one machine to another."""
    if instructions is None:
        return "not counted"
    try:
        return f"{instructions[name]['instructions_per_call'] / 1e6:.2f} M"
    except KeyError:
        raise TableError(f"no instruction count for {name}") from None


def exact_cells(instructions, rows=None):
    """{table: {row: {column index: text}}}: the figures of each table that are exact, counts and
    their ratios, from the instruction counts; without them, the allocations and bytes the timed
    run counted (`rows`), and "not counted" for the rest."""

    def allocations(name, counter="allocs/iter", key="allocs_per_call"):
        return allocations_of(instructions, rows, name, counter, key)

    def instructions_ratio(slower, faster):
        return "not counted" if instructions is None else ratio(instructions, slower, faster)

    cells = {
        "bench": {
            f"`{name}` ({words})": {
                2: instructions_of(instructions, name),
                3: allocations(name),
                4: allocations(name, "bytes/iter", "bytes_per_call"),
            }
            for name, words in BENCHMARKS
        },
        "everyday": {
            case: {
                2: allocations(everyday),
                4: allocations(other),
                6: instructions_ratio(everyday, other),
            }
            for case, everyday, _, other, _ in EVERYDAY
        },
        "pairs": {
            label: {1: instructions_ratio(counterpart, technique)}
            for label, technique, counterpart in README_PAIRS
        },
        "case-study": case_study_cells(instructions, rows),
    }
    if instructions is not None:
        cells["sweeps"] = sweep_cells(instructions)
    return cells


def case_study_table(results, instructions, counted_as=None):
    """The case study's steps side by side, each set beside the step before it."""
    rows, runs = aggregates(results), repetitions(results)
    exact = case_study_cells(instructions, rows)
    lines = [
        heading(results, counted_as) + ".",
        "",
        "| step | allocations | bytes | instructions, about | CPU time per run "
        "| time: the step before's ÷ this one's |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for index, step in enumerate(CASE_STEPS):
        name = f"BM_topWords/{step}"
        label = f"{index}. {step.replace('_', ' ')}"
        cells = exact[label]
        before = f"BM_topWords/{CASE_STEPS[index - 1]}"
        gain = "" if index == 0 else time_ratio(rows, runs, name, before)
        lines.append(
            f"| {label} | {cells[1]} | {cells[2]} | {millions(instructions, name)} "
            f"| {timed(rows, name)} | {gain} |"
        )
    return "\n".join(lines)


def sweep_points():
    """(row label, technique, counterpart) of each point of the sweeps' table."""
    return [
        (
            f"{comparison}, {size_words.format(f'{size:,}')}",
            f"{technique}/{size}",
            f"{counterpart}/{size}",
        )
        for comparison, technique, counterpart, size_words, sizes in SWEEP_ROWS
        for size in sizes
    ]


def sweep_cells(instructions):
    """The exact figures of the sweeps' table: allocations per call of each, and the ratio of
    their instructions."""
    return {
        label: {
            1: f"{instructions[technique]['allocs_per_call']:,.0f} / "
            f"{instructions[counterpart]['allocs_per_call']:,.0f}",
            2: ratio(instructions, counterpart, technique),
        }
        for label, technique, counterpart in sweep_points()
    }


def sweeps_table(results, instructions, counted_as=None):
    """Each technique beside its counterpart at the sizes of SWEEP_ROWS, from the charts
    workflow's sweeps: allocations and instructions exact, times and page faults measured."""
    rows, runs = aggregates(results), repetitions(results)
    exact = sweep_cells(instructions)

    def faults(name):
        value = rows[name]["median"].get("faults/iter")
        return "" if value is None else f"{value:,.0f}"

    lines = [
        heading(results, counted_as) + "; times are the medians of five runs.",
        "",
        "| technique, not its counterpart, at a size | allocations: the technique's / the "
        "counterpart's | instructions: the counterpart's ÷ the technique's | time: the same "
        "| page faults: the technique's / the counterpart's |",
        "|---|---:|---:|---:|---:|",
    ]
    for label, technique, counterpart in sweep_points():
        page_faults = f"{faults(technique)} / {faults(counterpart)}" if faults(technique) else ""
        lines.append(
            f"| {label} | {exact[label][1]} | {exact[label][2]} | "
            f"{time_ratio(rows, runs, technique, counterpart)} | {page_faults} |"
        )
    return "\n".join(lines)


def tables(results, instructions, counted_as=None):
    """{name: Markdown} of each table, times from the benchmarks' `results` and exact figures from
    the `instructions` counted, on the processor `counted_as`."""
    rows = aggregates(results)
    runs = repetitions(results)
    exact = exact_cells(instructions, rows)
    made = {}

    lines = [
        heading(results, counted_as) + ".",
        "",
        "| Benchmark | CPU time per call | Instructions | Allocations | Bytes |",
        "|---|---:|---:|---:|---:|",
    ]
    for name, words in BENCHMARKS:
        label = f"`{name}` ({words})"
        cells = exact["bench"][label]
        lines.append(f"| {label} | {timed(rows, name)} | {cells[2]} | {cells[3]} | {cells[4]} |")
    made["bench"] = lines

    lines = [
        "| technique, and its counterpart | instructions: the counterpart's ÷ the technique's"
        " | time: the same |",
        "|---|---:|---:|",
    ]
    for label, technique, counterpart in README_PAIRS:
        count_ratio = exact["pairs"][label][1]
        lines.append(
            f"| {label} | {count_ratio} | {time_ratio(rows, runs, technique, counterpart)} |"
        )
    made["pairs"] = lines

    lines = [
        heading(results, counted_as) + ".",
        "",
        "| case | everyday form | allocations | the other form | allocations | time"
        " | instructions |",
        "|---|---|---:|---|---:|---:|---:|",
    ]
    for case, everyday, words, other, other_words in EVERYDAY:
        cells = exact["everyday"][case]
        slower = time_ratio(rows, runs, other, everyday)
        lines.append(
            f"| {case} | {words} | {cells[2]} | {other_words} | {cells[4]} | {slower}"
            f" | {cells[6]} |"
        )
    made["everyday"] = lines

    lines = [heading(results) + ".", "", "| Round trip | 1 thread | 2 threads |", "|---|---:|---:|"]
    for name, words in THREADS:
        cells = [
            timed(rows, f"{name}/real_time/threads:{threads}", "real_time") for threads in (1, 2)
        ]
        lines.append(f"| `{name}` ({words}) | {cells[0]} | {cells[1]} |")
    made["threads"] = lines

    made = {name: "\n".join(lines) for name, lines in made.items()}
    made["case-study"] = case_study_table(results, instructions, counted_as)
    return made


def allocators_table(directory):
    """Each technique's lead over its counterpart under each allocator, from the allocators
    workflow's results in `directory`, one file per allocator; None where there are none."""
    files = sorted(
        Path(directory).glob("*.json"),
        key=lambda path: ((ALLOCATOR_ORDER + [path.stem]).index(path.stem), path.stem),
    )
    if not files:
        return None
    results = {path.stem: load(path) for path in files}
    runs = {name: (aggregates(found), repetitions(found)) for name, found in results.items()}
    first = next(iter(results.values()))
    lines = [
        heading(first).replace("Measured on", "Run on") + "; each cell is the counterpart's median "
        "CPU time over the technique's, or within noise where their runs overlap.",
        "",
        "| technique, and its counterpart | " + " | ".join(results) + " |",
        "|---|" + "---:|" * len(results),
    ]
    for label, technique, counterpart in LEADS:
        cells = [time_ratio(*runs[name], technique, counterpart) for name in results]
        lines.append(f"| {label} | {' | '.join(cells)} |")
    return "\n".join(lines)


def oracle_long_table(path):
    """The gate oracle's long run, which no check repeats: an hour of builds."""
    day = datetime.date.fromtimestamp(Path(path).stat().st_mtime).isoformat()
    first = f"Counted on {day}, on {build_tables.processor()}, by the long run; not compared."
    return "\n".join(build_tables.oracle_table(first, load(path)).lines)


def startup_table(results):
    """The whole run of each program the startup workflow timed, beside the C floor's."""
    context = results["context"]
    lines = [
        f"Measured on {context['processor']}, {context['num_cpus']} cores, {context['date']}; the "
        f"median of {context['runs_each']:,} whole runs of each, interleaved:",
        "",
        "| program | wall time per run | ÷ the C program's | file size |",
        "|---|---:|---:|---:|",
    ]
    for row in results["programs"]:
        lines.append(
            f"| {row['label']} | {row['median_seconds'] * 1e3:.3f} ms | "
            f"{row['ratio_to_floor']:.2f}× | {row['bytes'] / 1024:,.0f} KiB |"
        )
    return "\n".join(lines)


# A table's place in a Markdown file: between these two lines, which the file shows as nothing.
BLOCK = re.compile(
    r"^<!-- figures: ([\w-]+) -->\n(.*?)^<!-- /figures -->$", re.MULTILINE | re.DOTALL
)
# A line that means to be a marker: checked, so that a mistyped one is an error, not a table
# silently left out of every comparison.
MARKER = re.compile(r"^<!--\s*/?\s*figures\b.*$", re.MULTILINE)
OPENING = re.compile(r"^<!-- figures: ([\w-]+) -->$")
CLOSING = "<!-- /figures -->"
REFRESH = "tools/refresh-figures"
BENCH_TABLES = {"bench", "pairs", "everyday", "threads", "sweeps", "case-study"}


KNOWN = BENCH_TABLES | {"allocators", "startup", "gate-oracle-long"} | build_tables.NEEDS.keys()

# The pages of this project that hold tables, by their path from its root, and the tables each
# must hold: a check of such a page fails on a table gone missing from it.
ROOT = Path(__file__).resolve().parent.parent.parent
PAGES = {
    "README.md": {"bench", "pairs", "gate"},
    "docs/across-sizes.md": {"sweeps"},
    "docs/allocators.md": {"allocators"},
    "docs/case-study.md": {"case-study", "case-study-heap"},
    "docs/everyday.md": {"everyday"},
    "docs/heap-elision.md": {"elision"},
    "docs/heap-report.md": {
        "heap",
        "storage-builds",
        "notes-all",
        "corpus",
        "virtual-calls",
        "gate-oracle",
        "gate-oracle-long",
        "gate-peers",
    },
    "docs/pooling.md": {"threads"},
    "docs/startup.md": {"startup"},
}


def blocks_of(path, text):
    """{name: body} of the file's tables. Every line that looks like a marker must be one, each
    opening closed before the next, each name known and used once: a table whose markers are
    mistyped would otherwise be compared with nothing, and the check would hold on nothing."""
    blocks, name, body = {}, None, []
    for number, line in enumerate(text.splitlines(keepends=True), start=1):
        if not MARKER.match(line):
            if name is not None:
                body.append(line)
            continue
        opening = OPENING.match(line.rstrip("\n"))
        if opening:
            if name is not None:
                raise PageError(f"{path}:{number}: table {name} is not closed before this line")
            name, body = opening.group(1), []
            if name not in KNOWN:
                raise PageError(f"{path}:{number}: no table is named {name}")
            if name in blocks:
                raise PageError(f"{path}:{number}: table {name} is here twice")
        elif line.rstrip("\n") == CLOSING:
            if name is None:
                raise PageError(f"{path}:{number}: a closing marker with no opening one")
            blocks[name], name = "".join(body), None
        else:
            raise PageError(
                f"{path}:{number}: not a marker: {line.strip()} (a table sits between "
                f"'<!-- figures: NAME -->' and '{CLOSING}')"
            )
    if name is not None:
        raise PageError(f"{path}: table {name} is never closed")
    try:
        page = Path(path).resolve().relative_to(ROOT).as_posix()
    except ValueError:
        page = None
    missing = sorted(PAGES.get(page, set()) - blocks.keys())
    if missing:
        raise PageError(f"{path}: the page has lost its tables {', '.join(missing)}")
    return blocks


def write(path, made, absent):
    """Puts each table of `made` into its place in the file, and leaves those of `absent` ({name:
    why}) as they are, saying so; returns the names of those that changed."""
    text = Path(path).read_text(encoding="utf-8")
    blocks_of(path, text)
    changed = []

    def replace(found):
        name = found.group(1)
        if name not in made:
            print(f"table: {path}: {name} left as it is: {absent.get(name, 'not made')}")
            return found.group(0)
        if found.group(2).rstrip("\n") != made[name]:
            changed.append(name)
        return f"<!-- figures: {name} -->\n{made[name]}\n<!-- /figures -->"

    rewritten = BLOCK.sub(replace, text)
    Path(path).write_text(rewritten, encoding="utf-8")
    return changed


def markdown_rows(table):
    """{first cell: [cells]} of a Markdown table's body, and its header's cells."""
    lines = [line for line in table.splitlines() if line.startswith("|")]
    split = [[cell.strip() for cell in line.strip().strip("|").split("|")] for line in lines]
    return {cells[0]: cells for cells in split[2:]}, split[0] if split else []


def compare(path, name, block, expected, said="the count is", builds=None):
    """What differs between a table as written and its figures, {row: {column: figure}}; a
    column is named by its heading, and by its build where `builds` says ({column: build})."""
    failures = []
    written, header = markdown_rows(block)
    builds = builds or {}
    for label, cells in expected.items():
        if label not in written:
            failures.append(f"{path}, table {name}: no row {label}")
            continue
        for column, figure in cells.items():
            if written[label][column] != figure:
                where = f" of build {builds[column]}" if column in builds else ""
                failures.append(
                    f"{path}, table {name}, row {label}, {header[column]}{where}: it says "
                    f"{written[label][column]}, {said} {figure}"
                )
    return failures


# The columns of each table that hold instruction counts or their ratios, which depend on the
# processor as the counting saw it; the others hold allocations and bytes, which do not.
INSTRUCTION_COLUMNS = {"bench": {2}, "everyday": {6}, "pairs": {1}, "sweeps": {2}}


class Checked:
    """What a check found: the figures that differ, lines on what was not compared and why, how
    many figures were compared and skipped, and the tables compared by none."""

    def __init__(self):
        self.failures, self.notes, self.uncompared = [], [], []
        self.compared = self.skipped = self.tables = 0

    def add(self, other):
        self.tables += other.tables
        self.failures += other.failures
        self.notes += other.notes
        self.uncompared += other.uncompared
        self.compared += other.compared
        self.skipped += other.skipped

    def table(self, path, name, expected, failures, skipped=0, why=None):
        """Counts one table's comparison: `expected` the figures compared, `skipped` those not."""
        compared = sum(len(cells) for cells in expected.values())
        self.failures += failures
        self.compared += compared
        self.skipped += skipped
        if skipped:
            self.notes.append(f"{path}, table {name}: {skipped} figures not compared: {why}")
        if not compared:
            self.uncompared.append(f"{path}, table {name}")


def split_cells(expected, columns):
    """(the cells of `expected` outside `columns`, how many are inside them)."""
    kept = {
        row: {column: text for column, text in cells.items() if column not in columns}
        for row, cells in expected.items()
    }
    inside = sum(1 for cells in expected.values() for column in cells if column in columns)
    return kept, inside


def check_bench(path, blocks, instructions, context):
    """The exact figures of the tables of benchmark runs against the instruction counts. A table's
    figures are compared where the heading of its run (its own first line, or the bench table's)
    names the compiler and library the counts had; its instruction figures only where it names
    the processor as the counting saw it, too."""
    checked = Checked()
    counted_as = context.get("counted_as", "unknown")
    for name, expected in exact_cells(instructions).items():
        if name not in blocks:
            continue
        measured_with = blocks[name].splitlines()[0]
        if not measured_with.startswith("Measured on"):
            measured_with = blocks.get("bench", "").partition("\n")[0]
        if not measured_with.startswith("Measured on"):
            raise TableError(f"{path}: table {name} has no heading naming its run")
        differing = [
            part
            for part in ("compiler", "standard_library")
            if f" {context.get(part, 'unknown')}," not in measured_with
        ]
        if differing:
            part = differing[0]
            why = (
                f"counted with another {part.replace('_', ' ')} than this build's "
                f"{context.get(part, 'unknown')}"
            )
            skipped = sum(len(cells) for cells in expected.values())
            # No figure can be compared, but every row the counts make must still be there.
            failures = compare(path, name, blocks[name], dict.fromkeys(expected, {}))
            checked.table(path, name, {}, failures, skipped, why)
            continue
        skipped, why = 0, None
        if counted_as == "unknown" or f"instructions counted on {counted_as}" not in measured_with:
            expected, skipped = split_cells(expected, INSTRUCTION_COLUMNS.get(name, set()))
            why = f"instructions counted on another processor than this machine's {counted_as}"
        failures = compare(path, name, blocks[name], expected)
        checked.table(path, name, expected, failures, skipped, why)
    return checked


def check_builds(path, blocks, builds, all_builds):
    """The figures of the tables of builds against what the builds left."""
    checked = Checked()
    for name in build_tables.NEEDS.keys() & blocks.keys():
        missing = build_tables.missing(name, builds)
        if missing:
            line = f"{path}, table {name}: no figures from build {', '.join(missing)}"
            if all_builds:
                checked.failures.append(line)
            else:
                checked.notes.append(line)
                checked.uncompared.append(f"{path}, table {name}")
            continue
        if not blocks[name].strip():
            checked.failures.append(
                f"{path}, table {name}: empty; write it with tools/refresh-figures"
            )
            continue
        made = build_tables.table(name, builds)
        written_with = build_tables.written_contexts(blocks[name].splitlines()[0])
        comparable, why = set(), []
        for preset in made.builds:
            if written_with.get(preset) == builds[preset].context:
                comparable.add(preset)
            else:
                why.append(
                    f"build {preset} is {builds[preset].context}, not "
                    f"{written_with.get(preset, 'named')}"
                )
        counted_as = build_tables.counting_processor()
        if name in build_tables.PROCESSOR_BOUND and f"({counted_as})" not in written_with[None]:
            comparable = set()
            written_on = written_with[None] or "a processor not named"
            why = [f"counted on {written_on}, not on this machine's {counted_as}"]
        expected = {
            row: {column: text for column, (preset, text) in cells.items() if preset in comparable}
            for row, cells in made.exact.items()
        }
        columns = {
            column: preset for cells in made.exact.values() for column, (preset, _) in cells.items()
        }
        skipped = sum(len(cells) for cells in made.exact.values()) - sum(
            len(cells) for cells in expected.values()
        )
        failures = compare(path, name, blocks[name], expected, "the build's figure is", columns)
        checked.table(path, name, expected, failures, skipped, "; ".join(why))
    return checked


def check(path, instructions, context, builds=None, all_builds=False):
    """Each exact figure of the file's tables against the counts and the builds' figures."""
    checked = Checked()
    try:
        blocks = blocks_of(path, Path(path).read_text(encoding="utf-8"))
    except PageError as error:
        checked.failures.append(str(error))
        return checked
    checked.tables = len(blocks)
    checked.add(check_bench(path, blocks, instructions, context))
    checked.add(check_builds(path, blocks, builds or {}, all_builds))
    return checked


def made_for_writing(arguments):
    """({name: Markdown} of every table the given results make, {name: why} of the others)."""
    made, absent = {}, {}
    absent |= dict.fromkeys(BENCH_TABLES - {"sweeps"}, "no benchmark results given (--bench)")
    absent["sweeps"] = "no sweeps given (--sweeps)"
    if arguments.bench or arguments.sweeps:
        if not arguments.instructions or not Path(arguments.instructions).exists():
            raise TableError(f"{arguments.instructions}: no counts; run the instructions workflow")
        counts = load(arguments.instructions)
        instructions = counts["benchmarks"]
        counted_as = counts.get("context", {}).get("counted_as")
        if arguments.bench:
            made |= tables(load(arguments.bench), instructions, counted_as)
        if arguments.sweeps and Path(arguments.sweeps).exists():
            made["sweeps"] = sweeps_table(load(arguments.sweeps), instructions, counted_as)
    allocators = arguments.allocators and allocators_table(arguments.allocators)
    if allocators:
        made["allocators"] = allocators
    else:
        absent["allocators"] = "no results of the allocators run (--allocators)"
    if arguments.startup and Path(arguments.startup).exists():
        made["startup"] = startup_table(load(arguments.startup))
    else:
        absent["startup"] = "no results of the startup run (--startup)"
    if arguments.oracle and Path(arguments.oracle).exists():
        made["gate-oracle-long"] = oracle_long_table(arguments.oracle)
    else:
        absent["gate-oracle-long"] = "no results of the oracle's long run (--oracle)"
    builds = build_tables.load_builds(arguments.builds)
    for name, built in build_tables.tables(builds).items():
        made[name] = "\n".join(built.lines)
    for name in build_tables.NEEDS.keys() - made.keys():
        absent[name] = f"no figures from build {', '.join(build_tables.missing(name, builds))}"
    return made, absent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    printing = commands.add_parser("print", help="print the bench run's tables")
    printing.add_argument("bench")
    printing.add_argument("instructions", nargs="?")
    printing.add_argument("--only", choices=["case-study"], help="print that table alone")
    writing = commands.add_parser("write", help="put the tables into Markdown files")
    writing.add_argument("--bench", metavar="BENCH.json", help="the bench workflow's results")
    writing.add_argument("--instructions", metavar="INSTRUCTIONS.json", help="their counts")
    writing.add_argument("--sweeps", metavar="SWEEPS.json", help="the charts workflow's sweeps")
    writing.add_argument("--allocators", metavar="DIR", help="the allocators workflow's results")
    writing.add_argument("--startup", metavar="STARTUP.json", help="the startup workflow's")
    writing.add_argument("--oracle", metavar="LONG.json", help="the gate oracle's long run")
    writing.add_argument("--builds", default="build", metavar="DIR")
    writing.add_argument("markdown", nargs="+")
    checking = commands.add_parser("check", help="check Markdown files' exact figures")
    checking.add_argument("--builds", default="build", metavar="DIR")
    checking.add_argument("--all-builds", action="store_true")
    checking.add_argument("--allow-uncompared", action="store_true")
    checking.add_argument("instructions")
    checking.add_argument("markdown", nargs="+")
    arguments = parser.parse_args()
    try:
        if arguments.command == "check":
            return check_files(arguments)
        if arguments.command == "print":
            instructions = None
            if arguments.instructions and Path(arguments.instructions).exists():
                instructions = load(arguments.instructions)["benchmarks"]
            results = load(arguments.bench)
            if arguments.only:
                print(case_study_table(results, instructions))
            else:
                print("\n\n".join(tables(results, instructions).values()))
            if instructions is None:
                print(
                    '\ntable: the instruction columns say "not counted": run '
                    "`cmake --workflow --preset instructions` first, then this again"
                )
            return 0
        made, absent = made_for_writing(arguments)
        for path in arguments.markdown:
            changed = write(path, made, absent)
            print(f"table: {path}: {', '.join(changed) or 'no table'} changed")
    except (TableError, build_tables.BuildError, KeyError, OSError) as error:
        print(f"table: {error}", file=sys.stderr)
        return 2
    return 0


# What a table's heading says of where and when it was measured: the cores, the day, and the
# processor's features as the instruction count saw them.
PROVENANCE = re.compile(r"\b\d+ cores\b|\b\d{4}-\d{2}-\d{2}\b|\bfeatures [0-9a-f]+\b")
TABLE_HEADING = re.compile(r"^<!-- figures: (\S+) -->\n(.*)$", re.MULTILINE)


def provenance_notes(texts):
    """One line for each page some of whose tables say another machine or day than most tables
    of all the pages do: {path: text} in, the lines out."""
    said = {
        path: [set(PROVENANCE.findall(heading)) for _, heading in TABLE_HEADING.findall(text)]
        for path, text in texts.items()
    }
    counted = collections.Counter(
        part for each in said.values() for parts in each for part in parts
    )
    usual = {}  # what most headings say of each kind
    for part, _ in counted.most_common():
        kind = "cores" if part.endswith("cores") else part.split()[0] if " " in part else "day"
        usual.setdefault(kind, part)
    notes = []
    for path, headings in said.items():
        other = sorted({part for parts in headings for part in parts} - set(usual.values()))
        if other:
            notes.append(
                f"{path}: tables measured on another machine or day than the rest "
                f"({', '.join(other)}, where most say {', '.join(sorted(usual.values()))})"
            )
    return notes


def check_files(arguments):
    counts = load(arguments.instructions)
    builds = build_tables.load_builds(arguments.builds)
    checked = Checked()
    for path in arguments.markdown:
        checked.add(
            check(path, counts["benchmarks"], counts["context"], builds, arguments.all_builds)
        )
    texts = {path: Path(path).read_text(encoding="utf-8") for path in arguments.markdown}
    for note in [*checked.notes, *provenance_notes(texts)]:
        print(f"table: {note}")
    print(f"table: {checked.compared} figures compared, {checked.skipped} not compared")
    failures = checked.failures
    if not checked.tables:
        failures.append(f"{', '.join(arguments.markdown)}: no table of figures to check")
    if checked.uncompared and not arguments.allow_uncompared:
        failures += [
            f"{table}: no figure compared (--allow-uncompared if that is expected)"
            for table in checked.uncompared
        ]
    for failure in failures:
        print(f"table: {failure}", file=sys.stderr)
    if failures:
        print(f"table: to rewrite the tables from a fresh run: {REFRESH}", file=sys.stderr)
        return 1
    print(f"table: every exact figure compared in {', '.join(arguments.markdown)} holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
