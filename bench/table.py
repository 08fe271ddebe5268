#!/usr/bin/env python3
"""Prints the tables of the bench workflow's run: each benchmark at the program's own sizes beside
its counterpart, the everyday cases, and the pools on threads.

    table.py BENCH.json [INSTRUCTIONS.json]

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
import json
import math
import sys
from pathlib import Path

from instructions import PAIRS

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
]
THREADS = [
    ("BM_threadLocalPool", "a pool per thread"),
    ("BM_threadsNewDelete", "malloc's own per-thread caches"),
    ("BM_lockedSharedPool", "one pool, one lock"),
]
NANOSECONDS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


class TableError(Exception):
    """The results cannot give a table; the message says what is missing."""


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
    """The median to three significant digits, and its spread to the same last digit."""
    median, spread = time(rows, name, clock)
    decimals = max(0, 2 - math.floor(math.log10(median))) if median > 0 else 0
    return f"{median:,.{decimals}f} ± {spread:,.{decimals}f} ns"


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


def heading(results):
    context = results.get("context", {})
    parts = [
        context.get("processor"),
        f"{context.get('num_cpus', '?')} cores",
        context.get("compiler"),
        context.get("standard_library"),
        context.get("date", "").split("T")[0],
    ]
    return "Measured on " + ", ".join(part for part in parts if part)


def print_tables(results, instructions):
    rows = aggregates(results)
    print(heading(results) + ".\n")
    print("| Benchmark | CPU time per call | Instructions | Allocations | Bytes |")
    print("|---|---:|---:|---:|---:|")
    for name, words in BENCHMARKS:
        print(
            f"| `{name}` ({words}) | {timed(rows, name)} | {instructions_of(instructions, name)}"
            f" | {counted(rows, name, 'allocs/iter')} | {counted(rows, name, 'bytes/iter')} |"
        )

    print(
        "\n| case | everyday form | allocations | the other form | allocations | time"
        " | instructions |"
    )
    print("|---|---|---:|---|---:|---:|---:|")
    runs = repetitions(results)
    for case, everyday, words, other, other_words in EVERYDAY:
        slower = time_ratio(rows, runs, other, everyday)
        if instructions is None:
            count_ratio = "not counted"
        else:
            mine = instructions[everyday]["instructions_per_call"]
            count_ratio = f"{mine / instructions[other]['instructions_per_call']:.2f}×"
        print(
            f"| {case} | {words} | {counted(rows, everyday, 'allocs/iter')} | {other_words}"
            f" | {counted(rows, other, 'allocs/iter')} | {slower} | {count_ratio} |"
        )

    print(
        "\n| technique, and its counterpart | instructions: the counterpart's ÷ the technique's"
        " | time: the same |"
    )
    print("|---|---:|---:|")
    for label, technique, counterpart in PAIRS:
        if technique not in rows or counterpart not in rows:
            continue
        if instructions is None:
            count_ratio = "not counted"
        else:
            mine = instructions[technique]["instructions_per_call"]
            count_ratio = f"{instructions[counterpart]['instructions_per_call'] / mine:.2f}×"
        print(f"| {label} | {count_ratio} | {time_ratio(rows, runs, technique, counterpart)} |")

    print("\n| Round trip | 1 thread | 2 threads |")
    print("|---|---:|---:|")
    for name, words in THREADS:
        cells = [
            timed(rows, f"{name}/real_time/threads:{threads}", "real_time") for threads in (1, 2)
        ]
        print(f"| `{name}` ({words}) | {cells[0]} | {cells[1]} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("instructions", nargs="?")
    arguments = parser.parse_args()
    try:
        results = load(arguments.bench)
        instructions = None
        if arguments.instructions and Path(arguments.instructions).exists():
            instructions = load(arguments.instructions)["benchmarks"]
        print_tables(results, instructions)
    except (TableError, KeyError) as error:
        print(f"table: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
