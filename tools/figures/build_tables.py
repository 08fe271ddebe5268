"""The tables whose figures come from the test builds rather than the benchmarks: what one call
allocates in each build (the elision table), the storage report's frames and sites, the heap
report's blocks and bytes, the case study's among them, and what the instruments found on the
corpus of outside programs. Each build leaves them in its figures/ folder as its tests run:
allocations.json (written after allocations_per_call is linked, with the compiler, library,
optimisation and sanitizer it was built with), storage.json, heap.json, case-study-heap.json and
corpus.json (the storage_report, heap_report, case_study_heap_report and corpus_invariants
tests). Every figure here is exact, so every one is checked,
except the seconds the instruments took on the corpus.
"""

import collections
import datetime
import json
from pathlib import Path

# The processor the figures were counted on, and as valgrind showed it to the program: the memcpy
# that glibc picks for the latter, and so the bytes a copy reads under DHAT, depend on it.
from machine import counting_processor, processor

# The builds the tables draw on, by preset, and what a column of each is headed.
BUILD_NAMES = {
    "dev": "g++",
    "clang": "clang++",
    "libcxx": "clang++, libc++",
    "debug": "g++ at -O0",
    "asan": "g++ with ASan",
}
FILES = (
    "allocations",
    "storage",
    "storage-notes",
    "heap",
    "case-study-heap",
    "corpus",
    "gate-oracle",
    "gate-peers",
)

# A table made from builds: its Markdown lines, and {row: {column: (preset, text)}} of the figures
# it holds, so that a check can compare those of the builds at hand and skip the others.
Table = collections.namedtuple("Table", "lines exact builds")


class BuildError(Exception):
    """A build's figures cannot be read; the message says which and why."""


Build = collections.namedtuple("Build", "preset context date figures")


def describe(context):
    """The compiler, library and build of a build's figures, as its table's heading names them."""
    words = [context["compiler"].strip(), context["standard_library"]]
    if not context["optimised"]:
        words.append("unoptimised")
    if context["sanitizer"]:
        words.append(f"{context['sanitizer']} sanitizer")
    return ", ".join(words)


def load_builds(root):
    """{preset: Build} of each build under `root` that has left its figures."""
    builds = {}
    for preset in BUILD_NAMES:
        folder = Path(root) / preset / "figures"
        if not (folder / "allocations.json").exists():
            continue
        figures = {}
        for name in FILES:
            path = folder / f"{name}.json"
            if path.exists():
                try:
                    figures[name] = json.loads(path.read_text(encoding="utf-8"))
                except json.JSONDecodeError as error:
                    raise BuildError(f"{path}: not JSON: {error}") from None
        newest = max(path.stat().st_mtime for path in folder.glob("*.json"))
        date = datetime.date.fromtimestamp(newest).isoformat()
        builds[preset] = Build(preset, describe(figures["allocations"]["context"]), date, figures)
    return builds


def heading(builds, presets):
    """The line above a table: which build gave which columns, with what, where and when."""
    named = "; ".join(f"`{preset}`: {builds[preset].context}" for preset in presets)
    date = max(builds[preset].date for preset in presets)
    return f"Counted on {date}, on {processor()} ({counting_processor()}), in the builds {named}."


def written_contexts(line):
    """{preset: context} that a heading line names, the processor under the key None."""
    found = {}
    where, _, named = line.partition(", in the builds ")
    found[None] = where.partition(", on ")[2]
    for part in named.rstrip(".").split("; "):
        preset, _, context = part.partition(": ")
        found[preset.strip("`")] = context
    return found


def per_call(build, routine):
    return build.figures["allocations"]["allocations_per_call"][routine]


def sites(row):
    """The allocation sites of a storage report's row, then its calls through a pointer and
    into code it could not read, where there are any."""
    text = str(row["allocates"])
    for kind in ("unknown", "unread"):
        if row[kind]:
            text += f" + {row[kind]} {kind}"
    return text


def storage_row(build, routine):
    try:
        return build.figures["storage"][routine]
    except KeyError:
        raise BuildError(
            f"build/{build.preset}: no storage report of {routine}: run its storage_report test"
        ) from None


# The routines the gate's table shows: those that pass it with one compiler at least, and the
# counterparts they are measured beside.
GATE_ROUTINES = (
    "localBox",
    "escapingBox",
    "localText",
    "escapingText",
    "sliceEscape",
    "sliceNoEscape",
    "createPersonThisThread",
)


def gate_cell(build, routine, _column):
    """What --no-heap says of a routine, from its row: the lines it prints an error at, those
    whose calls reach the heap (or may: through a pointer, or not followed) on a path that is not
    only throwing; and those that fail it only on the way to throwing, unless allowed."""
    row = storage_row(build, routine)
    try:
        lines, throwing = row["gate lines"], row["gate lines when throwing"]
    except KeyError:
        raise BuildError(
            f"build/{build.preset}: the storage report of {routine} counts no gate lines: rerun "
            f"its storage_report test"
        ) from None
    if lines:
        return f"fails: {lines} line{'s' * (lines > 1)}"
    if throwing:
        lines = f"{throwing} line{'s' * (throwing > 1)}"
        return f"passes with `--allow-throwing` ({lines} when throwing)"
    return "passes"


def heap_row(build, routine, report="heap"):
    try:
        return build.figures[report]["routines"][routine]
    except KeyError:
        raise BuildError(
            f"build/{build.preset}: no {report} report of {routine}: run the tests of that build"
        ) from None


def grouped(columns, presets, first="routine"):
    """A header for the same columns repeated for each build, and a row naming each group."""
    header = [first]
    rule = ["---"]
    groups = [""]
    for index, preset in enumerate(presets):
        if index:
            header.append("")
            rule.append("---")
            groups.append("")
        header += columns
        rule += ["---:"] * len(columns)
        groups += [f"**{BUILD_NAMES[preset]}**"] + [""] * (len(columns) - 1)
    return [markdown(header), markdown(rule), markdown(groups)]


def markdown(cells):
    """A row of a Markdown table; a rule row as the bench tables write theirs."""
    if cells and all(cell.strip("-:") == "" and cell for cell in cells):
        return "|" + "|".join(cells) + "|"
    return "| " + " | ".join(cells) + " |" if any(cells) else "|" + " |" * len(cells)


def make(builds, presets, columns, rows, cell, first="routine", align="---:", timed=()):
    """A table of `rows` (label, key), with `columns` for each of `presets`, grouped where there
    are several; `cell(build, key, column)` gives each figure. The `timed` columns hold times,
    which are shown and never compared."""
    lines = [heading(builds, presets), ""]
    # One column per build needs no groups: each build's column is headed by its name.
    single = len(columns) == 1 and len(presets) > 1
    if len(presets) == 1:
        lines += [markdown([first, *columns]), markdown(["---"] + [align] * len(columns))]
    elif single:
        names = [f"{columns[0]}, {BUILD_NAMES[preset]}" for preset in presets]
        lines += [markdown([first, *names]), markdown(["---"] + [align] * len(presets))]
    else:
        lines += grouped(columns, presets, first)
    exact = {}
    for label, key in rows:
        cells = [label]
        for index, preset in enumerate(presets):
            if index and not single:
                cells.append("")
            for column in columns:
                text = cell(builds[preset], key, column)
                if column not in timed:
                    exact.setdefault(label, {})[len(cells)] = (preset, text)
                cells.append(text)
        lines.append(markdown(cells))
    return Table(lines, exact, presets)


ELISION_ROWS = [
    ("`localBox`: `std::make_unique<std::int64_t>`, read and dropped", "localBox", "escapingBox"),
    ("`localText`: a 40-byte `std::string`, only its size read", "localText", "escapingText"),
    (
        "`localSequence`: a vector reserved for 100, filled and summed",
        "localSequence",
        "reserveSequence",
    ),
]
MAIN_ROUTINES = [
    "processPersonNew",
    "sliceEscape",
    "sliceNoEscape",
    "createPersonNew",
    "releasePerson",
]
OUTSIDE_MAIN = "(outside main)"
# The case study's first version, routine by routine; not what its main does besides, which
# depends on the length of the path it was built at.
CASE_ROUTINES = ["readWords", "countWords", "topTen", OUTSIDE_MAIN]


def elision(builds):
    """Allocations in one call of each local routine in each build, beside its counterpart that
    hands the memory to its caller."""
    presets = NEEDS["elision"]
    lines = [
        heading(builds, presets),
        "",
        markdown(["routine", *(BUILD_NAMES[preset] for preset in presets), "escaping counterpart"]),
        markdown(["---"] + ["---:"] * (len(presets) + 1)),
    ]
    exact = {}
    for label, local, escaping in ELISION_ROWS:
        cells = [label] + [str(per_call(builds[preset], local)) for preset in presets]
        cells.append(f"{per_call(builds['dev'], escaping)} (`{escaping}`)")
        exact[label] = {
            column: (preset, cells[column]) for column, preset in enumerate(presets, start=1)
        }
        exact[label][len(cells) - 1] = ("dev", cells[-1])
        lines.append(markdown(cells))
    return Table(lines, exact, presets)


def storage_cell(build, routine, column):
    row = storage_row(build, routine)
    if column == "frame":
        return str(row["frame"])
    if column == "sites":
        return sites(row)
    return str(row["measured"])


def heap_cell(build, routine, column, report="heap"):
    return f"{heap_row(build, routine, report)[column.split()[0]]:,}"


def notes_by_line(build):
    """{(file, line): (what the code can do there, what the run did)} of the storage report's
    notes, each routine with no heap call under its own first line."""
    try:
        notes = build.figures["storage-notes"]
    except KeyError:
        raise BuildError(
            f"build/{build.preset}: no notes of the storage report: run its storage_report test"
        ) from None
    lines = {}
    for note in notes:
        code, run = lines.get((note["file"], note["line"]), ("", ""))
        if note["text"].startswith("in the run: "):
            run = note["text"].removeprefix("in the run: ")
        else:
            code = f"{code}; {note['text']}" if code else note["text"]
        lines[note["file"], note["line"]] = (code, run)
    return lines


def notes_table(builds):
    """The notes of the dev build, a row per source line."""
    lines = notes_by_line(builds["dev"])
    wanted = list(lines)

    def cell(_build, place, column):
        text = lines[place][column == "one run"]
        return f"`{text}`" if text else ""

    return make(
        builds,
        ["dev"],
        ["the code", "one run"],
        [(f"`{file}:{line}`", (file, line)) for file, line in sorted(wanted)],
        cell,
        first="line",
        align="---",
    )


# The corpus table's columns: what the notes found, then the seconds of each instrument, beside
# how many times the program's own run they took.
CORPUS_COLUMNS = {
    "lines": "lines",
    "a run allocated at": "lines the run allocated at",
    "through a pointer": "through a pointer",
    "not followed": "not followed",
    "notes": "notes",
    "heap report": "heap report",
    "gate": "gate",
}
CORPUS_TIMED = ("notes", "heap report", "gate")


# The calls through a pointer the storage report leaves unknown on each corpus program, before
# and after it reads vtables; those in the program's own code (which its debug information
# describes); the calls through a vtable it resolved, and how many calls of those a run took,
# each to a function among those it was resolved to.
VIRTUAL_COLUMNS = {
    "unknown calls": ("unknown calls before", "unknown calls"),
    "of those, in the program": (
        "unknown calls in the program before",
        "unknown calls in the program",
    ),
    "calls through a vtable resolved": "virtual calls resolved",
    "resolved calls a run took": "resolved calls the run took",
}


def virtual_cell(build, program, column):
    figures = corpus_figures(build, program)
    key = VIRTUAL_COLUMNS[column]
    if isinstance(key, tuple):
        return f"{figures[key[0]]} → {figures[key[1]]}"
    return str(figures[key])


def corpus_figures(build, program):
    try:
        return build.figures["corpus"][program]
    except KeyError:
        raise BuildError(
            f"build/{build.preset}: no figures of {program}: run its corpus_invariants test"
        ) from None


def corpus_cell(build, program, column):
    figures = corpus_figures(build, program)
    if column in CORPUS_TIMED:
        seconds = figures["seconds"][column]
        return f"{seconds:.1f} s ({seconds / figures['seconds']['run']:,.0f}×)"
    return str(figures[CORPUS_COLUMNS[column]])


# The gate against generated programs: each figure per compiler and build, the false alarms by
# their cause, as the oracle counts them.
ORACLE_COLUMNS = {
    "programs": "programs",
    "routines": "routines",
    "misses": "misses",
    "false alarms": "false alarms",
    "of them, through a pointer": "a call through a pointer",
    "code not followed": "code not followed",
    "a heap call no run takes": "a heap call on a path no run takes",
}


def oracle_rows(figures):
    """A row of the oracle's table per compiler and build: (label, its cells)."""
    rows = []
    for total in figures:
        cells = [
            f"{total[key] if key in total else total['causes'].get(key, 0):,}"
            for key in ORACLE_COLUMNS.values()
        ]
        rows.append((f"{total['compiler']}, {total['build']}", cells))
    return rows


def oracle_table(first_line, figures, preset=None):
    """The oracle's figures under `first_line`; with the preset whose build counted them, the
    figures it holds, for a check to compare."""
    lines = [
        first_line,
        "",
        markdown(["compiler, build", *ORACLE_COLUMNS]),
        markdown(["---"] + ["---:"] * len(ORACLE_COLUMNS)),
    ]
    exact = {}
    for label, cells in oracle_rows(figures):
        lines.append(markdown([label, *cells]))
        exact[label] = {column: (preset, text) for column, text in enumerate(cells, start=1)}
    return Table(lines, exact if preset else {}, [preset] if preset else [])


def peers_verdict(verdict):
    """What a check did with a routine beside its truth: a miss and a false alarm in bold."""
    if verdict["fails"]:
        return "fails" if verdict["truth"] else "**false alarm**"
    return "**misses**" if verdict["truth"] else "passes"


def peers_table(first_line, figures, preset):
    """The gate beside clang 22's checks on the suite of real-time routines: each routine's
    truth and each check's verdict, then each check's misses, false alarms and the annotations
    it needed; with the figures it holds by the preset whose build counted them, for a check to
    compare."""
    tools = [row["tool"] for row in figures]
    routines = list(figures[0]["verdicts"])
    lines = [
        first_line,
        "",
        markdown(["routine", "can allocate", *tools]),
        markdown(["---"] * (len(tools) + 2)),
    ]
    exact = {}
    rows = [
        (
            f"`{routine}`",
            ["yes" if figures[0]["verdicts"][routine]["truth"] else "no"]
            + [peers_verdict(row["verdicts"][routine]) for row in figures],
        )
        for routine in routines
    ]
    rows += [
        (key, [""] + [f"{row[key]:,}" for row in figures])
        for key in ("misses", "false alarms", "annotations")
    ]
    for name, cells in rows:
        lines.append(markdown([name, *cells]))
        exact[name] = {column: (preset, text) for column, text in enumerate(cells, start=1)}
    return Table(lines, exact, [preset])


def label(routine):
    """A routine's name as code; a row of the heap report's own with only `main` as code."""
    return routine.replace("main", "`main`") if routine.startswith("(") else f"`{routine}`"


# Each table, and the builds it needs, in the order of its columns.
# The tables with figures that depend on the processor as the counting saw it: DHAT's bytes read
# and written.
PROCESSOR_BOUND = {"heap", "case-study-heap"}

NEEDS = {
    "elision": list(BUILD_NAMES),
    "storage-builds": ["dev", "clang", "libcxx"],
    "heap": ["dev", "libcxx"],
    "case-study-heap": ["debug"],
    "notes-all": ["dev"],
    "corpus": ["dev", "clang"],
    "virtual-calls": ["dev", "clang"],
    "gate": ["dev", "clang"],
    "gate-oracle": ["dev"],
    "gate-peers": ["dev"],
}


def table(name, builds):
    """The table `name`, from `builds`, which hold every build it needs."""
    presets = NEEDS[name]
    if name == "elision":
        return elision(builds)
    if name == "notes-all":
        return notes_table(builds)
    if name == "gate-oracle":
        return oracle_table(heading(builds, presets), builds["dev"].figures[name], "dev")
    if name == "gate-peers":
        return peers_table(heading(builds, presets), builds["dev"].figures[name], "dev")
    if name == "gate":
        return make(
            builds,
            presets,
            ["`--no-heap`"],
            [(label(routine), routine) for routine in GATE_ROUTINES],
            gate_cell,
        )
    if name in ("corpus", "virtual-calls"):
        virtual = name == "virtual-calls"
        return make(
            builds,
            presets,
            list(VIRTUAL_COLUMNS if virtual else CORPUS_COLUMNS),
            [(f"`{program}`", program) for program in builds["dev"].figures["corpus"]],
            virtual_cell if virtual else corpus_cell,
            first="program",
            timed=() if virtual else CORPUS_TIMED,
        )
    if name == "case-study-heap":
        return make(
            builds,
            presets,
            ["blocks", "bytes", "read", "written"],
            [(label(routine), routine) for routine in CASE_ROUTINES],
            lambda build, routine, column: heap_cell(build, routine, column, "case-study-heap"),
        )
    if name == "heap":
        rows = [OUTSIDE_MAIN, *MAIN_ROUTINES]
        return make(
            builds,
            presets,
            ["blocks", "bytes", "read", "written"],
            [(label(routine), routine) for routine in rows],
            heap_cell,
        )
    return make(
        builds,
        presets,
        ["frame", "sites", "one call"],
        [(label(routine), routine) for routine in builds["dev"].figures.get("storage", {})],
        storage_cell,
    )


# The tables that need a file only some builds write: the notes, only where the build has debug
# information and the packages the storage report reads programs with; the corpus's figures,
# only where it also has the corpus's libraries and valgrind.
NEEDS_FILE = {
    "notes-all": "storage-notes",
    "corpus": "corpus",
    "virtual-calls": "corpus",
    "gate-oracle": "gate-oracle",
    "gate-peers": "gate-peers",
}


def missing(name, builds):
    """The builds that table `name` needs and that have left no figures for it."""
    wanted = NEEDS_FILE.get(name)
    return [
        preset
        for preset in NEEDS[name]
        if preset not in builds or (wanted and wanted not in builds[preset].figures)
    ]


def tables(builds):
    """{name: Table} of every table whose builds are all at hand."""
    return {name: table(name, builds) for name in NEEDS if not missing(name, builds)}
