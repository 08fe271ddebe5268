"""Turns valgrind's DHAT output for one run of the program into a heap report per routine.

Each allocation point is charged to the routine that main called on the way to it, whatever deeper
frame (a library function, the pool's factory) made the call; allocations with no main on their
stack are the C++ runtime's own, made before main. Columns: blocks, bytes, peak bytes live at
once, bytes read and bytes written in those blocks.

With --check it also checks each routine named by --expect ROUTINE=BLOCKS (given at least once)
for its number of blocks, and that nothing is still allocated at exit, and exits 1 when anything
differs. Bytes, peak, reads and writes are printed, not checked.
"""

import argparse
import json
import re
import sys

BEFORE_MAIN = "(before main)"
COLUMNS = ("blocks", "bytes", "peak", "read", "written")
# A DHAT frame reads "0x10A824: demo::sliceEscape() (sequences.cpp:10)".
ROUTINE = re.compile(r"^0x[0-9A-Fa-f]+: (?:\w+::)*(\w+)[\[(]")
MAIN = re.compile(r"^0x[0-9A-Fa-f]+: main \(")


class ReportError(Exception):
    pass


def load(path):
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except OSError as error:
        raise ReportError(f"cannot read it: {error.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise ReportError(f"not JSON: {error}") from None
    if not isinstance(data, dict) or data.get("mode") != "heap":
        raise ReportError("not DHAT output in heap mode")
    if not isinstance(data.get("pps"), list) or not isinstance(data.get("ftbl"), list):
        raise ReportError("no allocation points (pps) or frame table (ftbl)")
    return data


def routine_of(frames):
    """The routine main called on the way to an allocation, or BEFORE_MAIN."""
    for inner, outer in zip(frames, frames[1:]):
        if MAIN.match(outer):
            found = ROUTINE.match(inner)
            return found.group(1) if found else inner
    return BEFORE_MAIN


def rows(data, routines):
    table = {name: dict.fromkeys(COLUMNS, 0) for name in [BEFORE_MAIN, *routines]}
    live_at_exit = 0
    try:
        for point in data["pps"]:
            frames = [data["ftbl"][index] for index in point["fs"]]
            row = table.setdefault(routine_of(frames), dict.fromkeys(COLUMNS, 0))
            row["blocks"] += point["tbk"]
            row["bytes"] += point["tb"]
            # Exact while a routine has one allocation point, as each of the program's has.
            row["peak"] += point["mb"]
            row["read"] += point["rb"]
            row["written"] += point["wb"]
            live_at_exit += point["eb"]
    except (KeyError, IndexError, TypeError) as error:
        raise ReportError(f"an allocation point lacks {error}") from None
    return table, live_at_exit


def print_table(table):
    width = max(len(name) for name in table)
    print(f"{'routine':<{width}}" + "".join(f"{column:>9}" for column in COLUMNS))
    for name, row in table.items():
        print(f"{name:<{width}}" + "".join(f"{row[column]:>9}" for column in COLUMNS))


def expectation(text):
    """ROUTINE=BLOCKS as (routine, blocks)."""
    name, _, blocks = text.partition("=")
    if not name or not blocks.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not ROUTINE=BLOCKS")
    return name, int(blocks)


def check(table, live_at_exit, expectations):
    failures = []
    for name, blocks in expectations:
        made = table.get(name, {}).get("blocks", 0)
        if made != blocks:
            failures.append(f"{name} made {made} allocations, {blocks} expected")
    if live_at_exit:
        failures.append(f"{live_at_exit} bytes still allocated at exit")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dhat_file")
    parser.add_argument("routines", nargs="+", help="the routines main calls, in call order")
    parser.add_argument("--check", action="store_true", help="exit 1 if the report differs")
    parser.add_argument(
        "--expect", action="append", default=[], type=expectation, metavar="ROUTINE=BLOCKS"
    )
    args = parser.parse_args()
    if args.check and not args.expect:
        print("heap_report: --check needs at least one --expect", file=sys.stderr)
        return 2

    try:
        table, live_at_exit = rows(load(args.dhat_file), args.routines)
    except ReportError as error:
        print(f"heap_report: {args.dhat_file}: {error}", file=sys.stderr)
        return 2
    print_table(table)
    if not args.check:
        return 0
    failures = check(table, live_at_exit, args.expect)
    for failure in failures:
        print(f"heap_report: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
