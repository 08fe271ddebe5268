#!/usr/bin/env python3
"""Counts the instructions of each benchmark's work under valgrind's callgrind, and compares pairs.

    instructions.py INSTRUCTION_COUNTS OUTPUT.json [--check [--pool-budget N --compiler NAME]]

Runs the program INSTRUCTION_COUNTS (bench/instruction_counts.cpp) under callgrind, which dumps
the instructions of each case under its benchmark's name, and writes OUTPUT.json: per benchmark,
instructions per call and per item (element or record), beside the allocations and bytes per call
that the counting operator new saw. It prints a Markdown table of each technique beside its
counterpart. With --check it counts only the cases the lessons need, with fewer calls, and exits 1
if a lesson's direction does not hold, naming the pair and both counts, or if a case makes other
allocations than every library makes for it, or its figure per item is not its figure per call
shared among its items. --pool-budget also holds the pool's own share of its round trip (its
instructions less those of BM_setAndClearPerson, the same record set and cleared with no pool) to
N, naming the compiler in the failure; the budget is pinned for the compilers it was measured
with, since what link-time optimisation inlines moves it. Only the standard library is used, so
any Python 3 runs it.
"""

import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The comparisons and the machine, shared with the tables and charts.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools" / "figures"))
from comparisons import PAIRS  # noqa: E402
from machine import counting_processor, processor  # noqa: E402

# The direction of each lesson: (technique, how it compares, counterpart). "<" fewer, "<=" no
# more, ">" more.
LESSONS = [
    ("BM_createPersonNew_releasePerson", "<", "BM_NewDeletePerson"),
    ("BM_sliceNoEscape", "<", "BM_sliceEscape"),
    ("BM_processPersonNew/Alice", ">=", "BM_processPersonRef/Alice"),
    ("BM_processPersonNew/name40", ">", "BM_processPersonRef/name40"),
    ("BM_makePerson/name40", "<", "BM_makePersonFromReference/name40"),
    ("BM_poolSizedBurst/64", "<", "BM_newDeleteBurst/64"),
    ("BM_localBox", "<=", "BM_escapingBox"),
    ("BM_localText", "<=", "BM_escapingText"),
]
# localSequence is not among them: no compiler here removes its allocation, so it and its
# escaping counterpart differ only in how each loop is compiled, which way round depends on the
# optimisation level.
# Allocations per call that no standard library changes, checked beside the counts, so that a
# case measuring the wrong routine shows even where its lesson's direction still holds.
ALLOCATIONS = {
    "BM_createPersonNew_releasePerson": 0,
    "BM_sliceNoEscape": 1,
    "BM_poolSizedBurst/64": 0,
    "BM_newDeleteBurst/64": 64,
}
# A case of many items, whose figure per item must be its figure per call shared among them.
PER_ITEM = "BM_growSequence/100"
# The pool's round trip and its floor: the difference is what the pool itself adds.
POOL, FLOOR = "BM_createPersonNew_releasePerson", "BM_setAndClearPerson"
HOLDS = {
    "<": lambda a, b: a < b,
    "<=": lambda a, b: a <= b,
    ">": lambda a, b: a > b,
    ">=": lambda a, b: a >= b,
}

# A dump's header names the client request that made it, and its total.
TRIGGER = re.compile(r"^desc: Trigger: Client Request: (.+)$", re.MULTILINE)
SUMMARY = re.compile(r"^(?:summary|totals): (\d+)", re.MULTILINE)


class CountError(Exception):
    """The counting did not give what it should; the message says what."""


def count(program, output, names=None):
    """{benchmark: its figures}, from a callgrind run of `program`."""
    if shutil.which("valgrind") is None:
        raise CountError("valgrind is not installed (apt-get install valgrind)")
    with tempfile.TemporaryDirectory() as directory:
        counts_file = Path(directory) / "counts.json"
        command = [
            "valgrind",
            "--tool=callgrind",
            "--quiet",
            f"--callgrind-out-file={directory}/callgrind.out.%p",
            program,
            str(counts_file),
        ]
        if names:
            command += ["--quick", "--only", ",".join(sorted(names))]
        if subprocess.run(command, check=False).returncode != 0:
            raise CountError(f"{program} failed under callgrind")
        instructions = {}
        for dump in Path(directory).glob("callgrind.out.*"):
            text = dump.read_text(encoding="utf-8", errors="replace")
            trigger, total = TRIGGER.search(text), SUMMARY.search(text)
            if trigger and total:
                instructions[trigger.group(1).strip()] = int(total.group(1))
        counted = json.loads(counts_file.read_text(encoding="utf-8"))
        cases = counted["cases"]
    context = dict(
        counted.get("context", {}), processor=processor(), counted_as=counting_processor()
    )
    results = {}
    for case in cases:
        name, calls, items = case["name"], case["calls"], case["items"]
        if name not in instructions:
            raise CountError(f"callgrind dumped no count for {name}")
        results[name] = {
            "instructions_per_call": instructions[name] / calls,
            "instructions_per_item": instructions[name] / (calls * items),
            "allocs_per_call": case["allocations"] / calls,
            "bytes_per_call": case["bytes"] / calls,
            "calls": calls,
            "items": items,
        }
    text = json.dumps({"context": context, "benchmarks": results}, indent=1)
    Path(output).write_text(text + "\n", "utf-8")
    return results


def print_table(results):
    print("| technique, and its counterpart | technique | counterpart | ratio |")
    print("|---|---:|---:|---:|")
    for label, technique, counterpart in PAIRS:
        if technique in results and counterpart in results:
            mine = results[technique]["instructions_per_call"]
            theirs = results[counterpart]["instructions_per_call"]
            print(f"| {label} | {mine:,.0f} | {theirs:,.0f} | {theirs / mine:.2f}× |")


def pool_share(results):
    """(the pool's round trip, its floor, the pool's own share), in instructions per call."""
    pool = results[POOL]["instructions_per_call"]
    floor = results[FLOOR]["instructions_per_call"]
    return pool, floor, round(pool - floor)


def check_budget(results, budget, compiler):
    pool, floor, share = pool_share(results)
    if share <= budget:
        return []
    return [
        f"{POOL} costs {pool:,.0f} instructions per round trip and {FLOOR} {floor:,.0f}: the "
        f"pool's own share, {share}, is over its budget of {budget} with {compiler}"
    ]


def check(results):
    failures = []
    for name, expected in ALLOCATIONS.items():
        made = results[name]["allocs_per_call"]
        if made != expected:
            failures.append(f"{name} makes {made:g} allocations per call, {expected} expected")
    case = results[PER_ITEM]
    if abs(case["instructions_per_item"] * case["items"] - case["instructions_per_call"]) > 1e-6:
        failures.append(
            f"{PER_ITEM}: {case['instructions_per_item']:,.1f} instructions per item times "
            f"{case['items']} items is not its {case['instructions_per_call']:,.1f} per call"
        )
    for technique, relation, counterpart in LESSONS:
        mine = results[technique]["instructions_per_call"]
        theirs = results[counterpart]["instructions_per_call"]
        if not HOLDS[relation](mine, theirs):
            failures.append(
                f"{technique} costs {mine:,.1f} instructions per call and {counterpart} "
                f"{theirs:,.1f}: expected the first {relation} the second"
            )
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("output")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--pool-budget", type=int, metavar="N")
    parser.add_argument("--compiler", default="this compiler", help="names it in messages")
    arguments = parser.parse_args()
    names = {name for lesson in LESSONS for name in (lesson[0], lesson[2])}
    names |= {*ALLOCATIONS, PER_ITEM, POOL, FLOOR}
    try:
        results = count(arguments.program, arguments.output, names if arguments.check else None)
    except (CountError, OSError, json.JSONDecodeError, KeyError) as error:
        print(f"instructions: {error}", file=sys.stderr)
        return 2
    if not arguments.check:
        print_table(results)
        return 0
    failures = check(results)
    pool, floor, share = pool_share(results)
    if arguments.pool_budget is None:
        print(
            f"instructions: no budget for the pool with {arguments.compiler}: its round trip "
            f"costs {pool:,.0f} instructions, {share} over {FLOOR}'s {floor:,.0f}"
        )
    else:
        failures += check_budget(results, arguments.pool_budget, arguments.compiler)
    for failure in failures:
        print(f"instructions: {failure}", file=sys.stderr)
    if not failures:
        print(
            f"instructions: each of the {len(LESSONS)} lessons holds by instruction count, "
            "with the allocations expected"
        )
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
