#!/usr/bin/env python3
"""Runs a program once under valgrind's DHAT and reports its heap use, routine by routine.

    heap_report.py [--check --expect ROUTINE=BLOCKS...] ROUTINE... -- PROGRAM [ARGUMENT...]
    heap_report.py [--check --expect ROUTINE=BLOCKS...] ROUTINE... --dhat DHAT_FILE

Each allocation is charged to the outermost of the named routines on its stack, whatever deeper
frame (a library function, a pool's factory) made the call. One that happened under main but in
none of them is charged to "(elsewhere in main)", shown when there is any; one with no main on its
stack at all, such as the C++ runtime's own before main, to "(outside main)". Columns: blocks,
bytes, peak bytes live at once, bytes read and bytes written in those blocks.

Each routine must be a function of the program (its symbols are read with nm). With --check the
report is also checked: each routine named by --expect for its number of blocks, and nothing
still allocated at exit; it exits 1 when anything differs. Any other failure (no valgrind, a
routine the program does not have, a program that fails, DHAT output that cannot be read) is one
line on standard error and exit status 2. Only Python's standard library is used.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OUTSIDE_MAIN = "(outside main)"
ELSEWHERE = "(elsewhere in main)"
COLUMNS = ("blocks", "bytes", "peak", "read", "written")
# A DHAT frame reads "0x10A824: demo::sliceEscape() (sequences.cpp:10)"; its routine is the last
# name before the parameters or an ABI tag.
ROUTINE = re.compile(r"^0x[0-9A-Fa-f]+: (?:[\w<>, ]+::)*(\w+)[\[(]")
MAIN = re.compile(r"^0x[0-9A-Fa-f]+: main \(")


class ReportError(Exception):
    """What stops the report, in words for its one line."""


def run_under_dhat(program, arguments, output):
    if shutil.which("valgrind") is None:
        raise ReportError("valgrind is not installed (apt-get install valgrind)")
    command = ["valgrind", "--tool=dhat", f"--dhat-out-file={output}", "--log-file=/dev/null",
               program, *arguments]
    try:
        status = subprocess.run(command, stdout=subprocess.DEVNULL, check=False).returncode
    except OSError as error:
        raise ReportError(f"cannot run valgrind: {error.strerror}") from None
    if status != 0:
        raise ReportError(f"{program} exited with status {status} under valgrind")


def functions_of(program):
    """The names of the functions `program` defines, without their scopes or parameters."""
    if shutil.which("nm") is None:
        raise ReportError("nm is not installed (apt-get install binutils)")
    result = subprocess.run(["nm", "--demangle", "--defined-only", program],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ReportError(f"cannot read the symbols of {program}: {result.stderr.strip()}")
    names = set()
    for line in result.stdout.splitlines():
        symbol = line.split(" ", 2)[-1]
        found = re.search(r"(\w+)(?:\[abi:\w+\])?\(", symbol)
        if found:
            names.add(found.group(1))
    return names


def load(path):
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except OSError as error:
        raise ReportError(f"{path}: cannot read it: {error.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise ReportError(f"{path}: not JSON: {error}") from None
    if not isinstance(data, dict) or data.get("mode") != "heap":
        raise ReportError(f"{path}: not DHAT output in heap mode")
    if not isinstance(data.get("pps"), list) or not isinstance(data.get("ftbl"), list):
        raise ReportError(f"{path}: no allocation points (pps) or frame table (ftbl)")
    return data


def routine_of(frames, routines):
    """The outermost named routine on a stack of frames listed innermost first."""
    for frame in reversed(frames):
        found = ROUTINE.match(frame)
        if found and found.group(1) in routines:
            return found.group(1)
    return ELSEWHERE if any(MAIN.match(frame) for frame in frames) else OUTSIDE_MAIN


def rows(data, routines):
    table = {name: dict.fromkeys(COLUMNS, 0) for name in [OUTSIDE_MAIN, *routines]}
    live_at_exit = 0
    try:
        for point in data["pps"]:
            frames = [data["ftbl"][index] for index in point["fs"]]
            row = table.setdefault(routine_of(frames, routines), dict.fromkeys(COLUMNS, 0))
            row["blocks"] += point["tbk"]
            row["bytes"] += point["tb"]
            # Exact while a routine has one allocation point; an upper bound otherwise.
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


def report(arguments, program_and_arguments):
    if arguments.dhat:
        return rows(load(arguments.dhat), arguments.routines)
    program, *program_arguments = program_and_arguments
    missing = [name for name in arguments.routines if name not in functions_of(program)]
    if missing:
        raise ReportError(f"{program} has no routine named {', '.join(missing)}")
    descriptor, output = tempfile.mkstemp(suffix=".dhat.json")
    os.close(descriptor)
    try:
        run_under_dhat(program, program_arguments, output)
        return rows(load(output), arguments.routines)
    finally:
        os.remove(output)


def main():
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(
        prog="heap-report", description=__doc__.splitlines()[0],
        usage="%(prog)s [--check --expect ROUTINE=BLOCKS...] ROUTINE... "
              "(-- PROGRAM [ARGUMENT...] | --dhat DHAT_FILE)",
    )
    parser.add_argument("routines", nargs="+", metavar="ROUTINE",
                        help="the routines to charge allocations to")
    parser.add_argument("--dhat", metavar="DHAT_FILE", help="read a DHAT file instead of running")
    parser.add_argument("--check", action="store_true", help="exit 1 if the report differs")
    parser.add_argument("--expect", action="append", default=[], type=expectation,
                        metavar="ROUTINE=BLOCKS")
    arguments = parser.parse_args(argv[:split])
    program_and_arguments = argv[split + 1:]
    if bool(arguments.dhat) == bool(program_and_arguments):
        parser.error("give either -- PROGRAM [ARGUMENT...] or --dhat DHAT_FILE")
    if arguments.check and not arguments.expect:
        parser.error("--check needs at least one --expect")

    try:
        table, live_at_exit = report(arguments, program_and_arguments)
    except ReportError as error:
        print(f"heap-report: {error}", file=sys.stderr)
        return 2
    print_table(table)
    if not arguments.check:
        return 0
    failures = check(table, live_at_exit, arguments.expect)
    for failure in failures:
        print(f"heap-report: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
