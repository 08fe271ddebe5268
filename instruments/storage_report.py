#!/usr/bin/env python3
"""Reads back from built programs where each named routine keeps its values: its frame, and the
calls to the heap left in its optimised code; with --notes, the source lines those calls lie under.

    storage_report.py [OPTION...] [ROUTINE...] -- PROGRAM...

For each routine, found in the first PROGRAM that has it, one row:
- frame: its frame in bytes, as the compiler wrote it down (GCC's .su files beside the program,
  PROGRAM.ltransN.ltrans.su after a link-time-optimised link, beside each object under the
  directories given with --stack-usage-under (by default CMakeFiles/ beside the program, where
  CMake writes a build's objects), or given with --stack-usage; Clang's .stack_sizes
  section in the program), "?" where it recorded none the report can vouch for, with why;
- allocates: the calls to operator new, and to malloc and its family (calloc, realloc,
  reallocarray, aligned_alloc, posix_memalign, memalign, valloc, pvalloc), its code can reach,
  directly or through the functions it calls, in the program or in the shared libraries the
  program loads (followed there by symbol);
- frees: the same for operator delete and free;
- unknown: calls through a pointer, whose target the code does not say (a call through a slot of
  a vtable is followed instead into each function the slot holds for the object's static type and
  the classes derived from it, where the debug information gives that type);
- throwing: sites reached only on the way to throwing, catching or aborting, counted apart;
- unread: calls into code the report cannot follow: a library's that no symbol, detached debug
  information or unwind table describes, an indirect function's choice whose resolver no symbol
  names, or a name no binary has code for.
Each site is one call instruction, shown with one call path that reaches it. The code only says
what can happen; --measured-by names a program that prints what a run does, one "ROUTINE COUNT"
line per routine, shown beside it. --json FILE also writes each row, its sites counted by kind, to
FILE as JSON.

--notes prints, instead of the paths, one note per source line in the form compilers print them
("FILE:LINE: note: ..."), for an editor's list of messages: the line of the source tree
(--source-root, the current directory by default) that each site lies under, through every call
the compiler inlined, what it can call, and from which routines; and, at its first line, each
routine with no heap call left. With --run PROGRAM, a run of PROGRAM under valgrind's DHAT adds,
per line that can allocate, the blocks and bytes allocated there under each routine, or "not
reached". The notes need the programs' debug information (-g). --notes-json FILE also writes
them to FILE as JSON.

With --no-heap, the report is a gate instead of a table: it exits 0 when no routine can reach the
heap on any path its code keeps, and otherwise 1, printing a compiler's error at each line of the
source root where a route to the heap leaves it (for a virtual call, the overrider's line, not
the call's; a call through a pointer or not followed counts as a route): one per line, in the
order of the files and lines, naming the shortest route to each heap function reached from there
and how many other routes lead to it, the routes on lines of their own where they are long;
--every-route prints an error for each route instead. A routine is named as it is written, with
its parameters to pick one overload, as nm -C prints a lambda's function, or by its mangled
name; in the programs, or else in a shared library they load; one the compiler inlined into
every caller is checked in each function that holds a copy. --marked checks each routine the
programs' marks name (optimize_demo/no_heap.h), with the vouches the marks make.
--trust vouches for a function, never the routine checked: CALLEE on every route through it (a
qualified name, and for a class's virtual function each overrider; or a name only one function
of the programs and their libraries has), CALLER->CALLEE only where CALLER calls it, and
FILE:LINE->CALLEE only at that line of the source root, while its call is to CALLEE; a vouch
that leaves out no route stops the gate, and each one used is listed with the routes it left
out. Routes only on the way to throwing are named after the others, and fail too unless
--allow-throwing, which also leaves them out of the lines that fail for other routes. The gate
warns of what hides the lines: a program without debug information (its errors stand at the
program, one per call site), a routine none of whose lines lies under the source root, and one
built without optimisation. A program that calls dlopen can load classes that
derive from its own, so its virtual calls are routes through a pointer unless --closed-world says
it loads none. --sarif FILE also writes the notes and the gate's findings to FILE as SARIF 2.1.0,
a result per line with every route as a code flow, and the routes each vouch left out as results
it suppresses. --transfers FILE writes, as JSON, each
indirect call and jump the walk read (through a pointer, a vtable's slot, a switch's table, or
bound by the dynamic linker) and the code it was taken to reach, or that it is unknown: what
witness.py holds a run of the program to.

With --check, the report is also checked, and exits 1 when anything differs: each routine that a
run measured allocating has an allocation site or an unknown call (code cannot allocate less than
a run of it shows), each line where --run allocated has an allocation site or is reached through
a pointer or a call not followed, and each --expect-sites ROUTINE=N has N allocation sites
(--compiler names the build in the failure). Any other failure (a missing program or tool, a
routine no program has code for, a program without debug information for --notes, a measuring
program that fails, output that cannot be read) is one line on standard error and exit status
2, with nothing on standard output. ELF is read with pyelftools and instructions with capstone
(Debian's python3-pyelftools and python3-capstone); c++filt and ldd come from binutils and
libc-bin.
"""

import argparse
import collections
import gc
import json
import os
import subprocess
import sys
import warnings

from reading.errors import ReadingWarning, ReportError, say_warnings_as

# What the command calls itself in what it prints.
NAME = "storage_report"

try:
    from calls import transfers
    from calls.program import Program
    from calls.walk import Walk, routine_in
    from findings import heap_notes, no_heap, sarif, vouches
    from elftools.common.exceptions import DWARFError, ELFError
    from reading.frame_sizes import Frames
    from reading.marks import marks_of
    from reading.names import CLONE, COLD, short_name, spelt_as
except ReportError as missing:
    # A library that programs are read with is not installed: said in one line, as any error.
    print(f"{NAME}: {missing}", file=sys.stderr)
    sys.exit(2)


def measured_by(program):
    try:
        result = subprocess.run([program], capture_output=True, text=True, check=False)
    except OSError as error:
        raise ReportError(f"cannot run {program}: {error.strerror}") from None
    if result.returncode != 0:
        raise ReportError(f"{program} exited with status {result.returncode}")
    counts = {}
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) != 2 or not fields[1].isdigit():
            raise ReportError(f"{program}: not a line of counts: {line!r}")
        counts[fields[0]] = int(fields[1])
    return counts


# A routine's row: where it is, its frame (None where the build recorded none the report can vouch
# for, and why), the heap calls its code can reach, and what a run measured.
Row = collections.namedtuple("Row", "routine program function frame unrecorded sites measured")
KINDS = ("allocates", "frees", "unknown", "throwing", "unread")


def vouched_for(trust, programs, marked=(), root="."):
    """The vouches of --trust, each checked: a name without scopes must name one function of the
    programs and the libraries they load, or it could vouch for a namesake (or an overload) the
    reader never meant; a qualified one is looked for, as a class's virtual function, in the
    class tree, for its overriders."""
    read = [vouches.parse(text) for text in trust]
    marked = [mark_vouch(mark, binary, os.path.abspath(root)) for mark, binary in marked]
    # Each binary once, however many of the programs load it.
    searched = list({each.path: each for program in programs for each in program.binaries}.values())
    for vouch in read:
        for wanted in (vouch.caller, vouch.callee):
            if wanted is None or "::" in wanted:
                continue
            named = {
                (binary.label, function.start): function.name
                for binary in searched
                for function in binary.functions
                if COLD not in function.name and spelt_as(function.name, wanted)
            }
            if len(named) > 1:
                raise ReportError(
                    f"{vouch.spelled}: more than one function is named {wanted} "
                    f"({'; '.join(sorted(set(named.values())))}); name the one you vouch for "
                    f"with its scope or its parameters"
                )
    derives = None
    spelt = [*read, *marked]
    if any("::" in wanted for vouch in spelt for wanted in (vouch.caller or "", vouch.callee)):

        def derives(derived, base):
            return any(program.classes.derives(derived, base) for program in programs)

    return vouches.Vouches([*read, *marked], derives)


# What the programs were read for: the table's rows, the programs read, the binaries the rows lie
# in (the programs, then any library a routine was found in), the indirect transfers walked, and
# the vouches the programs' marks make.
Reading = collections.namedtuple("Reading", "table programs binaries transfers vouches")


def rows(
    routines,
    programs,
    stack_usage,
    objects_under,
    measured,
    closed_world=False,
    marked=False,
    preload=(),
):
    """Reads the programs for each routine named, and with `marked` for each routine their
    marks name, and the vouches of those marks: a Reading. `preload` are the libraries the
    programs are read as LD_PRELOAD maps them with."""
    read = [Program.load(path, closed_world, preload) for path in programs]
    binaries = [program.executable for program in read]
    frames = [
        Frames(binary, stack_usage, objects_under, binary.debug_information) for binary in binaries
    ]
    walks = [Walk(program) for program in read]
    programs_read = list(zip(binaries, walks, frames))
    table = []
    checked, vouched = marks_in(programs_read) if marked else ([], [])
    for routine in [*routines, *checked]:
        if isinstance(routine, Marked):
            found = [routine]
        else:
            found = routine_in_programs(routine, programs_read)
        if not found:
            # A routine of a shared library the program loads, walked as the program would
            # call it, its calls bound as the loader binds them.
            found = library_routine(routine, read, walks, (stack_usage, objects_under))
        if not found:
            raise ReportError(no_function(routine, binaries))
        for label, function, walk, frame in found:
            size, unrecorded = frame.of(function)
            sites = walk.sites(function)
            table.append(
                Row(
                    label,
                    function.binary.label,
                    function,
                    size,
                    unrecorded,
                    sites,
                    measured.get(label if isinstance(routine, Marked) else routine),
                )
            )
    transferred = [transfer for walk in walks for transfer in walk.transfers]
    libraries = {row.function.binary.path: row.function.binary for row in table}
    described = [*binaries, *(each for path, each in libraries.items() if path not in programs)]
    return Reading(table, read, described, transferred, vouched)


# A routine a mark names, found by the mark's address: its label, its function, and the walk and
# frames of the program whose mark it is.
Marked = collections.namedtuple("Marked", "label function walk frame")


def marks_in(programs_read):
    """The routines the programs' marks check, as Marked, and their vouch marks, each with its
    binary; stops the report where no program marks a routine, since a gate that checks nothing
    passes."""
    checked, vouched = [], []
    for binary, walk, frame in programs_read:
        for mark in marks_of(binary):
            if mark.kind == "check":
                checked.append(marked_routine(mark, binary, walk, frame))
            else:
                vouched.append((mark, binary))
    if not checked:
        names = ", ".join(binary.label for binary, _, _ in programs_read)
        raise ReportError(
            f"--marked: no routine of {names} is marked to be checked; mark one with "
            f"OPTIMIZE_DEMO_NO_HEAP (optimize_demo/no_heap.h), in code linked into the program"
        )
    return checked, vouched


def marked_routine(mark, binary, walk, frame):
    """The routine of a check mark, labelled by its name with its parameters."""
    function = mark.routine.function
    if function is None:
        raise ReportError(
            f"{mark.file}:{mark.line}: the routine marked is not the program's own code; mark "
            f"a routine where it is defined"
        )
    return Marked(CLONE.sub("", function.name), function, walk, frame)


def mark_vouch(mark, binary, root):
    """The vouch a vouch mark of the binary makes: for the calls its routine's code makes of its
    callee, by the callee's name, or for a virtual one by its class and slot, as the mark spells
    it; the mark's file named from the source root, where it lies under it."""
    caller = mark.routine.function
    if caller is None:
        raise ReportError(
            f"{mark.file}:{mark.line}: the caller vouched for is not the program's own code"
        )
    callee = mark.callee
    if callee.function is not None:
        name = CLONE.sub("", callee.function.name)
    elif callee.name is not None:
        name = callee.name
    else:
        # A virtual function, by the slot's class as the mark names it, and each override.
        name = "".join(mark.spelling.split())
    text = f"{short_name(caller.name)}->{name}"
    return vouches.Vouch(
        text,
        name,
        origin=f"the mark at {heap_notes.relative_to(mark.file, root)}:{mark.line}",
        caller_code=(binary.path, caller.start),
    )


def routine_in_programs(routine, programs_read):
    """Where a routine is checked, as (its label, its function, the walk and frames of its
    program): its own code in the first program that has it; or, where the compiler inlined
    every call of it, each function that holds a copy of it, checked whole, so that what lies
    outside the copy is kept too, never dropped. Empty where no program has it."""
    for binary, walk, frame in programs_read:
        function = routine_in(binary, routine)
        if function:
            return [(routine, function, walk, frame)]
    for binary, walk, frame in programs_read:
        lines = binary.debug_information
        holders = lines.inlined_into(routine) if lines else {}
        functions = {binary.function_at(start) for start in holders.values()} - {None}
        functions = {function for function in functions if COLD not in function.name}
        if functions:
            names = sorted(short_name(function.name) for function in functions)
            warnings.warn(
                f"{routine}: no code of its own in {binary.label}: the compiler inlined every "
                f"call of it, into {heap_notes.spoken_list(names)}, each checked whole in its "
                f"place; [[gnu::noinline]] gives it code of its own to check alone",
                ReadingWarning,
            )
            ordered = sorted(functions, key=lambda function: function.start)
            return [
                (f"{routine} (inlined into {short_name(function.name)})", function, walk, frame)
                for function in ordered
            ]
    return []


def library_routine(routine, programs, walks, frame_files):
    """The routine in the first shared library of the programs that has code for it, with its
    program's walk and its own frames (read from `frame_files`, the .su files and folders
    given), as routine_in_programs gives it; empty where none has."""
    for program, walk in zip(programs, walks):
        for holder in program.libraries:
            function = routine_in(holder, routine)
            if function:
                frames = Frames(holder, *frame_files, holder.debug_information)
                return [(routine, function, walk, frames)]
    return []


def no_function(routine, binaries):
    """Why no program has code for a routine: none has it, or a program is stripped."""
    names = ", ".join(binary.label for binary in binaries)
    for binary in binaries:
        if binary.elf.get_section_by_name(".symtab") is None:
            return (
                f"{binary.label} is stripped: only the symbols it exports are left, and routines "
                f"are found by theirs; read the program as the build left it, before strip"
            )
    return f"{routine}: no function of that name in {names}"


def print_notes(notes):
    print()
    for note in notes:
        print(f"{note.file}:{note.line}: note: {note.text}")


def print_report(table, with_paths=True):
    headings = ("routine", "program", "frame", *KINDS, "measured")
    lines = []
    for row in table:
        counts = [sum(site.kind == kind for site in row.sites) for kind in KINDS]
        lines.append(
            (
                row.routine,
                row.program,
                "?" if row.frame is None else str(row.frame),
                *map(str, counts),
                "" if row.measured is None else str(row.measured),
            )
        )
    widths = [
        max(len(line[column]) for line in [headings, *lines]) for column in range(len(headings))
    ]
    for line in [headings, *lines]:
        cells = [line[0].ljust(widths[0]), line[1].ljust(widths[1])]
        cells += [cell.rjust(width) for cell, width in zip(line[2:], widths[2:])]
        print("  ".join(cells).rstrip())
    print(
        "\nframe: bytes; then calls left in the code: to the heap, through a pointer (unknown), "
        "only on the way to an exception or an abort (throwing), into code the report cannot "
        "follow (unread); measured: allocations in one call"
    )
    for row in table:
        if row.frame is None:
            print(f"{row.routine}'s frame (?): {row.unrecorded}")
    for row in table if with_paths else []:
        if row.sites:
            print(f"\n{row.routine}:")
        for site in row.sites:
            print(f"  {site.kind:<9} {' → '.join(site.path)}")


def write_json(table, path, found):
    """The table, for a script to read: per routine, its program, frame, its sites counted by
    kind, what one call measured, and the lines the gate gives an error at: those with a route
    that is not only on the way to throwing, and apart those with no other."""
    lines = no_heap.by_line(found)

    def gate_lines(routine, throwing):
        return sum(
            line.routine == routine and throwing == no_heap.only_throwing(line) for line in lines
        )

    data = {
        row.routine: {
            "program": row.program,
            "frame": row.frame,
            **{kind: sum(site.kind == kind for site in row.sites) for kind in KINDS},
            "measured": row.measured,
            "gate lines": gate_lines(row.routine, throwing=False),
            "gate lines when throwing": gate_lines(row.routine, throwing=True),
        }
        for row in table
    }
    with open(path, "w", encoding="utf-8") as file:
        json.dump(data, file, indent=1)
        file.write("\n")


def write_notes_json(notes, path):
    """The notes, for a script to read: each one's file, line and text, in printed order."""
    with open(path, "w", encoding="utf-8") as file:
        json.dump([note._asdict() for note in notes], file, indent=1, ensure_ascii=False)
        file.write("\n")


def check(table, expected_sites, compiler, unexplained=()):
    failures = [
        f"{file}:{line}: the run allocated here, and the code shows no allocation that can"
        for file, line in unexplained
    ]
    for row in table:
        counts = collections.Counter(site.kind for site in row.sites)
        if row.measured and counts["allocates"] + counts["unknown"] == 0:
            failures.append(
                f"{row.routine}: a run makes {row.measured} allocation(s), but its "
                f"code has no allocation site and no call through a pointer"
            )
        if row.routine in expected_sites and counts["allocates"] != expected_sites[row.routine]:
            failures.append(
                f"{row.routine}: {counts['allocates']} allocation site(s) with "
                f"{compiler}, expected {expected_sites[row.routine]}"
            )
    missing = sorted(set(expected_sites) - {row.routine for row in table})
    failures += [f"{routine}: expected, but not reported" for routine in missing]
    for failure in failures:
        print(f"{NAME}: {failure}", file=sys.stderr)
    return 1 if failures else 0


def gate(table, found, allow_throwing, every_route=False, vouched=()):
    """Prints an error for each line a routine's routes to the heap leave its code at (a warning
    where only routes on the way to throwing leave it, and those are allowed), or, with
    `every_route`, one for each route; then each vouch used, with the routes it left out, and a
    line per routine. 1 when any fails the gate."""
    failing = set(no_heap.failing(found, allow_throwing))
    program = table[0].program
    lines = no_heap.by_line(found)
    if every_route:
        for finding in found:
            severity = "error" if finding in failing else "warning"
            print(no_heap.diagnostic(finding, program, severity))
    else:
        for line in lines:
            severity = no_heap.severity(line, failing)
            print(no_heap.line_diagnostic(line, program, severity, allow_throwing))
    for vouch, routes in vouched:
        print(f"{NAME}: vouched: {vouch.spelled}: leaves out {plural(len(routes), 'route')}")
    for row in table:
        print(f"{NAME}: {row.routine}: {verdict(row.routine, lines, failing)}")
    return 1 if failing else 0


def plural(count, word):
    return f"{count} {word}{'s' * (count != 1)}"


def verdict(routine, lines, failing):
    """What the gate says of a routine: the lines of its code that fail it (the call sites,
    in a program without lines), and the routes that leave from them."""
    failed = [
        line
        for line in lines
        if line.routine == routine and no_heap.severity(line, failing) == "error"
    ]
    if not failed:
        return "never reaches the heap"
    routes = sum(finding in failing for line in failed for finding in line.findings)
    placed = "line" if any(line.place for line in failed) else "call site"
    reach = "reaches" if len(failed) == 1 else "reach"
    said = f"{plural(len(failed), placed)} {reach} the heap, by {plural(routes, 'route')}"
    throwing = sum(no_heap.only_throwing(line) for line in failed)
    if throwing:
        said += f"; {throwing} of the {placed}s only on the way to throwing"
    return said


def gate_warnings(table, binaries, root):
    """What makes a gate's errors harder to act on, each said once: a program without debug
    information (its errors stand at the program, one per call site), a routine none of whose
    lines lies under the source root (its errors stand at its first line), and routines built
    without optimisation (whose code keeps calls an optimised build removes)."""
    by_label = {binary.label: binary for binary in binaries}
    said, unoptimised = [], []
    for row in table:
        lines = by_label[row.program].debug_information
        if lines is None:
            said.append(
                f"{row.program} has no debug information: each error stands at the program, "
                f"one for each call site; build it with -g for the lines"
            )
            continue
        first = lines.first_line(row.function.start)
        if first and not heap_notes.inside(first[0], root):
            said.append(
                f"{row.routine}: no line of it lies under the source root {root}: its errors "
                f"stand at its first line, {first[0]}:{first[1]}; give --source-root the tree "
                f"its sources are in"
            )
        if lines.optimised(row.function.start) is False:
            unoptimised.append(row.routine)
    if unoptimised:
        were = "was" if len(unoptimised) == 1 else "were"
        said.append(
            f"{heap_notes.spoken_list(unoptimised, sort=False)} {were} built without "
            f"optimisation: the code keeps calls that an optimised build inlines or removes; "
            f"check the build you ship"
        )
    return list(dict.fromkeys(said))


def expectation(text):
    routine, _, count = text.partition("=")
    if not routine or not count.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not ROUTINE=SITES")
    return routine, int(count)


def main():
    # A walk makes millions of small tuples that live until the report is written and refer to
    # nothing that refers back: the cyclic collector scanned them again and again, half of the
    # seconds on a large program, and the peak memory is the same without it.
    gc.disable()
    say_warnings_as(NAME)
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(
        prog=NAME,
        description=" ".join(__doc__.split("\n\n")[0].split()),
        usage="%(prog)s [OPTION...] [ROUTINE...] -- PROGRAM...",
    )
    parser.add_argument("routines", nargs="*", metavar="ROUTINE")
    parser.add_argument(
        "--stack-usage",
        action="append",
        default=[],
        metavar="FILE",
        help="a .su file of GCC's, besides those found beside each program",
    )
    parser.add_argument(
        "--stack-usage-under",
        action="append",
        default=[],
        metavar="DIR",
        help="the .su files of GCC's beside each object under DIR (a build without LTO; by "
        "default CMakeFiles/ beside the program)",
    )
    parser.add_argument(
        "--measured-by",
        metavar="PROGRAM",
        help="a program printing 'ROUTINE COUNT' lines of allocations per call",
    )
    parser.add_argument("--check", action="store_true", help="check the report; exit 1 if wrong")
    parser.add_argument(
        "--expect-sites",
        action="append",
        type=expectation,
        default=[],
        metavar="ROUTINE=SITES",
        help="with --check: allocation sites expected",
    )
    parser.add_argument("--compiler", default="this build", help="names the build in failures")
    parser.add_argument("--json", metavar="FILE", help="also write the table to FILE as JSON")
    parser.add_argument(
        "--notes",
        action="store_true",
        help="name the source lines that reach the heap, as compiler notes (needs -g)",
    )
    parser.add_argument(
        "--notes-json", metavar="FILE", help="with --notes: also write the notes to FILE as JSON"
    )
    parser.add_argument(
        "--source-root",
        default=".",
        metavar="DIR",
        help="with --notes or --no-heap: the tree whose lines are named (default: the current "
        "directory)",
    )
    parser.add_argument(
        "--run",
        metavar="PROGRAM",
        help="with --notes: run PROGRAM under DHAT and say what it allocated at each line",
    )
    parser.add_argument(
        "--no-heap",
        action="store_true",
        help="a gate: exit 1, with an error at each line it leaves from, when a routine can reach "
        "the heap",
    )
    parser.add_argument(
        "--trust",
        action="append",
        default=[],
        metavar="VOUCH",
        help="with --no-heap: leave out the routes through a function, CALLEE (qualified, with its "
        "overriders, or a name only one function has), only where CALLER calls it, "
        "CALLER->CALLEE, or only at a line of the source root while its call is to it, "
        "FILE:LINE->CALLEE; a vouch that leaves out no route is an error",
    )
    parser.add_argument(
        "--marked",
        action="store_true",
        help="with --no-heap: check each routine the programs' marks name "
        "(optimize_demo/no_heap.h), with the vouches their marks make; no mark is an error",
    )
    parser.add_argument(
        "--allow-throwing",
        action="store_true",
        help="with --no-heap: let routes that run only on the way to throwing pass",
    )
    parser.add_argument(
        "--every-route",
        action="store_true",
        help="with --no-heap: an error for every route to the heap, not one for each line",
    )
    parser.add_argument(
        "--closed-world",
        action="store_true",
        help="in a program that calls dlopen: take the classes it and its libraries hold as all "
        "there are, so that its virtual calls are followed (one that reaches none stays unknown)",
    )
    parser.add_argument(
        "--preload",
        action="append",
        default=[],
        metavar="LIB",
        help="read the programs as LD_PRELOAD=LIB maps them, LIB (an allocator, say) first among "
        "their libraries; without it, as this machine maps them with LD_PRELOAD unset",
    )
    parser.add_argument(
        "--sarif", metavar="FILE", help="also write the notes and the gate's findings as SARIF"
    )
    parser.add_argument(
        "--transfers",
        metavar="FILE",
        help="also write, as JSON, each indirect call or jump walked and what it was taken to "
        "reach, for a run to be checked against (witness.py)",
    )
    arguments = parser.parse_args(argv[:split])
    programs = argv[split + 1 :]
    if not programs or not (arguments.routines or arguments.marked):
        parser.error("give the routines (or --marked), then -- and the programs to read them in")
    try:
        for path in programs:
            if not os.path.isfile(path):
                raise ReportError(f"{path}: no such program")
        measured = measured_by(arguments.measured_by) if arguments.measured_by else {}
        table, read_programs, binaries, read, marked = rows(
            arguments.routines,
            programs,
            arguments.stack_usage,
            arguments.stack_usage_under,
            measured,
            arguments.closed_world,
            arguments.marked,
            arguments.preload,
        )
        notes, unexplained = [], []
        if arguments.notes:
            notes, unexplained = heap_notes.notes_of(
                table, binaries, arguments.source_root, arguments.run
            )
        if arguments.notes_json:
            write_notes_json(notes, arguments.notes_json)
        found, vouched = [], vouches.Vouches([])
        if arguments.no_heap or arguments.sarif or arguments.json:
            place_of = no_heap.gate_places(binaries, arguments.source_root)
            vouched = vouched_for(arguments.trust, read_programs, marked, arguments.source_root)
            found = no_heap.findings(table, place_of, vouched)
            vouched.check_all_used()
        if arguments.json:
            write_json(table, arguments.json, found)
        if arguments.transfers:
            transfers.write(arguments.transfers, read)
        if arguments.sarif:
            sarif.write(
                arguments.sarif,
                notes,
                found,
                arguments.allow_throwing,
                arguments.source_root,
                programs[0],
                vouched.used(),
            )
    except (ReportError, OSError) as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return 2
    except (ELFError, DWARFError) as error:
        print(
            f"{NAME}: a program's code or debug information cannot be read: {error}",
            file=sys.stderr,
        )
        return 2
    except Exception as error:  # noqa: BLE001 (what no branch above foresaw)
        # Exit status 1 means routes found; a traceback's 1 would be read as that.
        print(
            f"{NAME}: stopped by an error of its own: {type(error).__name__}: {error}",
            file=sys.stderr,
        )
        return 2
    if arguments.no_heap:
        for warning in gate_warnings(table, binaries, os.path.abspath(arguments.source_root)):
            print(f"{NAME}: warning: {warning}", file=sys.stderr)
        return gate(table, found, arguments.allow_throwing, arguments.every_route, vouched.used())
    print_report(table, with_paths=not arguments.notes)
    if arguments.notes:
        print_notes(notes)
    if arguments.check:
        return check(table, dict(arguments.expect_sites), arguments.compiler, unexplained)
    return 0


if __name__ == "__main__":
    sys.exit(main())
