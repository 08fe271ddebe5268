#!/usr/bin/env python3
"""Runs a program once under valgrind's DHAT and reports its heap use, routine by routine.

    heap_report.py [--check --expect ROUTINE=BLOCKS...] [--json FILE] ROUTINE... -- PROGRAM [ARG...]
    heap_report.py [--check --expect ROUTINE=BLOCKS...] [--json FILE] ROUTINE... --dhat DHAT_FILE

Each allocation is charged to the outermost of the named routines on its stack, whatever deeper
frame (a library function, a pool's factory) made the call. One that happened under main but in
none of them is charged to "(elsewhere in main)", shown when there is any; one with no main on its
stack at all, such as the C++ runtime's own before main, to "(outside main)". Columns: blocks,
bytes, and the bytes read from and written to those blocks, each access counted, so a byte
written twice counts twice. No peak: DHAT keeps each point's maximum only at the moments the whole
program reaches a new high, so a routine that runs after the program's peak would show less than
it held at once, down to nothing; the counter's recording (HeapRecording) gives a routine's peak
exactly.

A routine is matched by its demangled name, without parameters, return type, ABI tags or
template arguments: a qualified name (shop::makeLabels) matches that function exactly; a bare
name (makeLabels) matches the one function of the program with that name in any scope, and is
refused as ambiguous when there are several (a routine called fill and std::fill, say). Frames
of a routine inlined into its caller count as its own. Each routine must be a function of the
program: one of its symbols (read with nm), a frame that DHAT saw, or, for one inlined into every
caller, a function the debug information names. With --check the report is
also checked: each routine named by --expect for its number of blocks, and nothing still
allocated at exit; it exits 1 when anything differs. Any other failure (no valgrind, a routine
the program does not have, a program that fails or crashes, debug information valgrind cannot
read, DHAT output that cannot be read) is one line on standard error and exit status 2.

Python's standard library does all of it but one thing: under link-time optimisation valgrind
names a function inlined from another unit UnknownInlinedFun, and the names at such an address
are read from the program's debug information, which needs python3-pyelftools and
python3-capstone (the storage report's modules, installed beside this script).

--json FILE also writes the table, and the bytes still allocated at exit, to FILE as JSON.

The program may link its own counting operator new: valgrind is told to leave a program's own
operator new alone, and sees the malloc beneath it instead, so the program's counts stay true.
"""

import argparse
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from reading.dhat import load, run_under_dhat
from reading.errors import ReportError, say_warnings_as
from reading.names import functions_named, name_of

OUTSIDE_MAIN = "(outside main)"
UNKNOWN_INLINED = ": UnknownInlinedFun ("
ELSEWHERE = "(elsewhere in main)"
COLUMNS = ("blocks", "bytes", "read", "written")
# A DHAT frame reads "0x10A824: demo::sliceEscape() (sequences.cpp:10)", or, for code inlined
# into its caller, "0x10A824: demo::sliceEscape (sequences.cpp:10)": an address, a function, and
# where it is, in parentheses that hold no others.
FRAME = re.compile(r"^0x[0-9A-Fa-f]+: (?P<function>.+) \((?:in )?[^()]*\)$")


def function_of_frame(frame):
    found = FRAME.match(frame)
    return name_of(found.group("function")) if found else None


def resolve(routines, known, where):
    """Each routine's name as given, keyed by the one function of `known` it stands for."""
    resolved = {}
    for routine in routines:
        matches = functions_named(routine, known)
        if not matches:
            raise ReportError(f"{where} has no routine named {routine}")
        if len(matches) > 1:
            spelled = ", ".join(sorted("::".join(name) for name in matches))
            raise ReportError(f"{routine} is ambiguous in {where} ({spelled}): qualify it")
        resolved[matches.pop()] = routine
    return resolved


def functions_of(program):
    """The names of the functions `program` defines, as name_of gives them."""
    if shutil.which("nm") is None:
        raise ReportError("nm is not installed (apt-get install binutils)")
    result = subprocess.run(
        ["nm", "--demangle", "--defined-only", program], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        raise ReportError(f"cannot read the symbols of {program}: {result.stderr.strip()}")
    names = set()
    for line in result.stdout.splitlines():
        fields = line.split(" ", 2)
        if len(fields) == 3 and fields[1] in "TtWw":
            names.add(name_of(fields[2]))
    return names


def routine_of(functions, resolved):
    """The outermost named routine on a stack of functions listed innermost first."""
    for function in reversed(functions):
        if function in resolved:
            return resolved[function]
    return ELSEWHERE if ("main",) in functions else OUTSIDE_MAIN


def stacks_of(data, inlined=None):
    """Each allocation point's stack as function names, innermost first. Where valgrind could not
    name an inlined function, `inlined` (an address's frames to the names the program's debug
    information gives them, or None) names every function at that address."""
    frames = data["ftbl"]
    stacks = []
    for point in data["pps"]:
        stack = []
        # Valgrind lists the functions inlined at one address as frames of that address.
        for _, group in itertools.groupby(
            point["fs"], key=lambda index: frames[index].split(":")[0]
        ):
            group = list(group)
            names = inlined(group) if inlined else None
            stack += names or [function_of_frame(frames[index]) for index in group]
        stacks.append(stack)
    return stacks


def debug_information_namer(program, data):
    """Names, from the program's debug information, the frames at an address where valgrind named
    a function UnknownInlinedFun (link-time optimisation inlines across units, whose records it
    cannot follow); None when no frame needs it. Needs python3-pyelftools and python3-capstone."""
    if not any(UNKNOWN_INLINED in frame for frame in data["ftbl"]):
        return None
    # Imported here: without them the report still reads programs that need no such names.
    try:
        from reading.elf_code import Binary
        from reading.run_frames import RunFrames
    except ReportError:
        raise ReportError(
            f"{program}: valgrind could not name the functions inlined across units "
            f"(UnknownInlinedFun, a link-time-optimised build), and reading them from the debug "
            f"information needs python3-pyelftools and python3-capstone"
        ) from None

    frames = RunFrames(Binary(program), data["ftbl"])

    def names(group):
        if not any(UNKNOWN_INLINED in data["ftbl"][index] for index in group):
            return None
        address = frames.address(group[0])
        places = frames.lines.places(address) if address is not None else []
        return [name_of(place.function) for place in places] or None

    return names


def inlined_functions(program):
    """The functions the debug information names by their mangled names, those inlined into
    every caller among them, which leave no symbol; an empty set without python3-pyelftools and
    python3-capstone, which the report then does without."""
    try:
        from reading.elf_code import inlined_functions as named_in_debug_information
    except ReportError:
        return set()
    return named_in_debug_information(program)


def rows(data, routines, where, known=frozenset(), inlined=None):
    try:
        stacks = stacks_of(data, inlined)
        named = [function_of_frame(frame) for frame in data["ftbl"]]
        resolved = resolve(
            routines, {name for name in [*known, *named, *itertools.chain(*stacks)] if name}, where
        )
        table = {name: dict.fromkeys(COLUMNS, 0) for name in [OUTSIDE_MAIN, *routines]}
        live_at_exit = 0
        for point, stack in zip(data["pps"], stacks):
            row = table.setdefault(routine_of(stack, resolved), dict.fromkeys(COLUMNS, 0))
            row["blocks"] += point["tbk"]
            row["bytes"] += point["tb"]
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
            said = f"{made} allocation{'s' * (made != 1)}"
            failures.append(f"{name} made {said}, {blocks} expected")
    if live_at_exit:
        failures.append(f"{live_at_exit} bytes still allocated at exit")
    return failures


def report(arguments, program_and_arguments):
    if arguments.dhat:
        return rows(load(arguments.dhat), arguments.routines, arguments.dhat)
    program, *program_arguments = program_and_arguments
    known = functions_of(program)
    if not known:
        raise ReportError(
            f"{program} has no symbols (a stripped program): routines are found by name; "
            f"profile the program as the build left it, before strip"
        )
    if any(not functions_named(routine, known) for routine in arguments.routines):
        known |= inlined_functions(program)
    descriptor, output = tempfile.mkstemp(suffix=".dhat.json")
    os.close(descriptor)
    try:
        run_under_dhat(program, program_arguments, output)
        data = load(output)
        return rows(
            data, arguments.routines, program, known, debug_information_namer(program, data)
        )
    finally:
        os.remove(output)


def main():
    say_warnings_as("heap-report")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(
        prog="heap-report",
        description=" ".join(__doc__.split("\n\n")[0].split()),
        usage="%(prog)s [--check --expect ROUTINE=BLOCKS...] [--json FILE] ROUTINE... "
        "(-- PROGRAM [ARGUMENT...] | --dhat DHAT_FILE)",
    )
    parser.add_argument(
        "routines", nargs="+", metavar="ROUTINE", help="the routines to charge allocations to"
    )
    parser.add_argument("--dhat", metavar="DHAT_FILE", help="read a DHAT file instead of running")
    parser.add_argument("--check", action="store_true", help="exit 1 if the report differs")
    parser.add_argument("--json", metavar="FILE", help="also write the table to FILE as JSON")
    parser.add_argument(
        "--expect", action="append", default=[], type=expectation, metavar="ROUTINE=BLOCKS"
    )
    arguments = parser.parse_args(argv[:split])
    program_and_arguments = argv[split + 1 :]
    if bool(arguments.dhat) == bool(program_and_arguments):
        parser.error("give either -- PROGRAM [ARGUMENT...] or --dhat DHAT_FILE")
    if arguments.check and not arguments.expect:
        parser.error("--check needs at least one --expect")

    try:
        table, live_at_exit = report(arguments, program_and_arguments)
        if arguments.json:
            with open(arguments.json, "w", encoding="utf-8") as file:
                json.dump({"routines": table, "live_at_exit": live_at_exit}, file, indent=1)
                file.write("\n")
    except (ReportError, OSError) as error:
        print(f"heap-report: {error}", file=sys.stderr)
        return 2
    except Exception as error:  # noqa: BLE001 (what no branch above foresaw)
        # Exit status 1 means the check found a difference; a traceback's 1 would be read as that.
        print(
            f"heap-report: stopped by an error of its own: {type(error).__name__}: {error}",
            file=sys.stderr,
        )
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
