#!/usr/bin/env python3
"""Checks the instruments on programs built against libraries no one here wrote, where a fixture
written beside the code cannot show what they miss.

    invariants.py --source-root DIR [--json FILE] [--jobs N]
        [--never-allocates ROUTINE --trust NAME... --unvouched PROGRAM...] PROGRAM...

Each PROGRAM runs its routines once and prints "ROUTINE BLOCKS BYTES" for each, as the counting
operator new saw the call. On each, with the routines by their qualified names:
- the heap report finds every routine, and its blocks and bytes per routine, counted over the
  blocks made through operator new, equal the counter's (what the C library's malloc or calloc
  made directly, which no operator new sees, is counted apart and said);
- the storage report's notes, with a run of the program under DHAT, leave no line where the run
  allocated unexplained: each lies under a note's heap call, or under a call through a pointer
  or not followed (the routines whose code the optimiser kept, and main, which holds the rest);
- each function a note says can call operator new reaches it, walked on its own, on a path that
  is not only throwing;
- each routine with code of its own has a frame size, namesakes or not;
- each indirect call or jump that a run under valgrind's callgrind took, from a site the storage
  report's walk of the routines and main read, landed where the walk took that site to go (the
  witness: a vtable's slot on a function among those it was resolved to, a PLT entry on the
  definition the walk bound it to, a switch on a case its table lists);
- no routine whose run allocated passes the no-heap gate, even with throwing routes allowed;
- each routine given as --never-allocates fails it only on calls through a pointer, and passes
  it with the functions given as --trust vouched for: the library code the gate cannot see
  through; in a program named by --unvouched, whose libraries keep their debug information, it
  passes with nothing vouched for.
The calls through a pointer left unknown are counted with the vtables read and without.
The gate is also run as a reader runs it, on all the routines at once: it gives a verdict, never
stopping, and passes no routine whose run allocated.
Prints what it compared per program, and the seconds each instrument took beside the program's own
run; --json FILE writes the same to FILE; --jobs N checks N programs at once. Exits 1 on any
difference.
"""

import argparse
import collections
import concurrent.futures
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "instruments"))

import heap_report  # noqa: E402
import storage_report  # noqa: E402
import witness  # noqa: E402
from calls import walk  # noqa: E402
from calls.program import Program  # noqa: E402
from findings import heap_notes, no_heap  # noqa: E402
from reading import callgrind, dhat, elf_code, names, run_frames  # noqa: E402
from reading.errors import ReportError  # noqa: E402


COUNTER_SOURCE = "allocation_counter.cpp:"


def counted(program):
    """The counter's blocks and bytes per routine, from a plain run, and the run's seconds."""
    started = time.perf_counter()
    output = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    seconds = time.perf_counter() - started
    counts = {}
    for line in output.splitlines():
        routine, blocks, size = line.split()
        counts[routine] = (int(blocks), int(size))
    return counts, seconds


def dhat_run(program):
    descriptor, output = tempfile.mkstemp(suffix=".dhat.json")
    os.close(descriptor)
    try:
        dhat.run_under_dhat(program, [], output)
        return dhat.load(output)
    finally:
        os.unlink(output)


def check_heap_report(program, counts, failures):
    """The heap report's rows against the counter's counts."""
    routines = list(counts)
    data = dhat_run(program)
    known = heap_report.functions_of(program) | heap_report.inlined_functions(program)
    namer = heap_report.debug_information_namer(program, data)
    table, _ = heap_report.rows(data, routines, program, known, namer)
    stacks = heap_report.stacks_of(data, namer)
    resolved = heap_report.resolve(
        routines, {name for stack in stacks for name in stack if name} | known, program
    )
    # The blocks the counter saw are those asked for through operator new: an operator new frame
    # on the stack, or a frame of the counter's own source, where clang's operator new tail-calls
    # the function that counts, leaving no frame of its own.
    binary = elf_code.Binary(program)
    frames = run_frames.RunFrames(binary, data["ftbl"])
    through_new = collections.defaultdict(lambda: [0, 0])
    for point, stack in zip(data["pps"], stacks):
        if through_operator_new(point, stack, data["ftbl"], binary, frames):
            row = through_new[heap_report.routine_of(stack, resolved)]
            row[0] += point["tbk"]
            row[1] += point["tb"]
    direct = 0
    for routine, (blocks, size) in counts.items():
        reported = tuple(through_new[routine])
        if reported != (blocks, size):
            failures.append(
                f"{routine}: the heap report gives {reported[0]} blocks, {reported[1]} bytes "
                f"through operator new; the counter {blocks} blocks, {size} bytes"
            )
        direct += table[routine]["blocks"] - reported[0]
    return {"routines": len(counts), "blocks made by malloc directly": direct}


def through_operator_new(point, stack, texts, binary, frames):
    """Whether a block was asked for through operator new: an operator new frame on its stack, or
    one of the counter's source, or, where valgrind replaced a library's operator new[] and lists
    no frame for it, a call of operator new by the program's innermost frame."""
    if any(COUNTER_SOURCE in texts[index] for index in point["fs"]) or any(
        name and name[-1].startswith("operator new") for name in stack
    ):
        return True
    for address, _ in frames.stack(point["fs"]):
        if address is not None:
            # Valgrind names a caller's frame by its return address less one: a byte of the call.
            return (elf_code.called_before(binary, address + 1) or "").startswith("operator new")
    return False


def kept_routines(program, counts):
    """The routines of a program's run that kept code of their own."""
    binary = elf_code.Binary(program)
    return [routine for routine in counts if walk.routine_in(binary, routine)]


def check_notes(program, counts, kept, source_root, failures):
    """The storage report's notes, with a run, on the routines that kept code, and main."""
    # GCC writes each object's frame sizes beside it, under the target's directory of objects.
    build = os.path.dirname(os.path.dirname(program))
    objects = os.path.join(build, "CMakeFiles", os.path.basename(program) + ".dir")
    started = time.perf_counter()
    reading = storage_report.rows([*kept, "main"], [program], [], [objects], {})
    table, binaries = reading.table, reading.binaries
    notes, unexplained = heap_notes.notes_of(table, binaries, source_root, program)
    seconds = time.perf_counter() - started
    for file, line in unexplained:
        failures.append(f"{file}:{line}: the run allocated here, and no note explains it")
    unframed = [row.routine for row in table if row.frame is None and row.routine != "main"]
    failures += [f"{routine}: no frame size" for routine in unframed]
    passed = check_gate(table, counts, failures)
    ran = [note for note in notes if note.text.startswith("in the run: ")]
    code = [note for note in notes if not note.text.startswith("in the run: ")]
    return {
        "routines with code": len(kept),
        "frames": len(kept) - len(unframed),
        "lines": len(code),
        "lines the run allocated at": sum(" block" in note.text for note in ran),
        "through a pointer": sum("a call through a pointer" in note.text for note in code),
        "not followed": sum("not followed" in note.text for note in code),
        "callees walked": check_callees(table, reading.programs[0], failures),
        "gate passes": passed,
        "seconds": seconds,
    }


def check_gate(table, counts, failures):
    """The routines the gate passes with throwing routes allowed; one whose run allocated is a
    miss. Returns how many passed."""
    found = no_heap.findings(table, lambda row, route: (None, None))
    found = no_heap.failing(found, allow_throwing=True)
    failed = {finding.routine for finding in found}
    passed = [row.routine for row in table if row.routine != "main" and row.routine not in failed]
    for routine in passed:
        blocks = counts[routine][0]
        if blocks:
            failures.append(f"{routine}: the gate passes it, and its run allocated {blocks} blocks")
    return len(passed)


def gate_command(program, routines, source_root, options=()):
    """The gate run as a reader runs it, with throwing routes allowed, on the routines at once."""
    return subprocess.run(
        [
            *(sys.executable, storage_report.__file__, "--no-heap", "--allow-throwing", *options),
            *("--source-root", source_root, *routines, "--", program),
        ],
        capture_output=True,
        text=True,
        check=False,
    )


def passes(said, routine):
    """Whether the gate's lines say that the routine passed."""
    return f"{storage_report.NAME}: {routine}: never reaches the heap" in said


def check_gate_command(program, counts, kept, source_root, failures):
    """The gate as a reader runs it, on every routine with code of its own at once, with throwing
    routes allowed: it gives a verdict (never stops), and no routine whose run allocated passes
    it. Returns the seconds it took."""
    # main, which holds what the optimiser inlined into it, is read too, and not checked.
    result, seconds = timed(gate_command, program, [*kept, "main"], source_root)
    if result.returncode not in (0, 1):
        failures.append(f"the gate stopped (exit {result.returncode}): {result.stderr.strip()}")
    said = result.stdout.splitlines()
    failures += [
        f"{routine}: the gate command passes it, and its run allocated"
        for routine in kept
        if counts[routine][0] and passes(said, routine)
    ]
    return seconds


def check_vouched(program, kept, source_root, clean, trusted, failures):
    """The routines known never to allocate (`clean`, by reading the libraries' sources) pass the
    gate, with throwing routes allowed, once the library functions whose code cannot be read
    through are vouched for (`trusted`: none where the libraries keep their debug information),
    and without fail it only on calls through a pointer. Returns how many were checked."""
    routines = [routine for routine in kept if routine in clean]
    if not routines:
        return 0
    vouched = [option for name in trusted for option in ("--trust", name)]
    for options in ([], vouched) if vouched else ([],):
        said = gate_command(program, routines, source_root, options).stdout.splitlines()
        for routine in routines:
            errors = [line for line in said if f": error: {routine} " in line]
            if options == vouched and not passes(said, routine):
                failures.append(
                    f"{routine}: never allocates, and fails the gate "
                    + ("vouched for" if vouched else "with nothing vouched for")
                )
            elif any(f"{routine} makes a call through a pointer" not in line for line in errors):
                failures.append(f"{routine}: never allocates, and the gate finds a heap call")
    return len(routines)


def check_callees(table, program, failures):
    """Each function a routine calls on an ordinary route to an allocation reaches operator new
    when walked on its own, on a path that is not only throwing."""
    walker = walk.Walk(program)
    checked = set()
    for row in table:
        for site in row.sites:
            for route in site.routes if site.kind == "allocates" else []:
                if route.throwing or len(route.calls) < 2:
                    continue
                binary, address = route.calls[1]
                callee = binary.function_at(address)
                if callee is None or (binary.path, callee.start) in checked:
                    continue
                checked.add((binary.path, callee.start))
                if not any(found.kind == "allocates" for found in walker.sites(callee)):
                    failures.append(
                        f"{row.routine}: {names.short_name(callee.name)} is on an "
                        f"ordinary route to the heap, but reaches it only when throwing"
                    )
    return len(checked)


def check_transfers(program, routines, failures):
    """Every indirect call and jump a run under callgrind took from a site the walk read landed
    where the walk took that site to go (the witness); and the calls left unknown, counted with
    and without reading the vtables."""
    read = Program.load(program)
    binary = read.executable
    unknown = {}
    for resolve in (False, True):
        walker = walk.Walk(read, resolve_virtual=resolve)
        sites = set()
        for routine in [*routines, "main"]:
            function = walk.routine_in(binary, routine)
            for site in walker.sites(function) if function else []:
                sites |= {route.calls[-1] for route in site.routes if site.kind == "unknown"}
        unknown[resolve] = sites
    records = walker.transfers.by_site()
    taken = callgrind.taken_in_run(program)
    outside, checked, _ = witness.witness(records, taken)
    failures += [witness.message(records[each.binary, each.site], each) for each in outside]
    # Each call through a vtable resolved that the run took, to each function it reached.
    virtual = {
        (each.binary, each.site, each.target)
        for each in taken
        if (each.binary, each.site) in records
        and records[each.binary, each.site].kind == "virtual"
        and records[each.binary, each.site].targets is not None
    }
    if not virtual:
        # Each program here makes virtual calls its run takes: a check that compared none has
        # stopped checking, and must not pass as one that held.
        failures.append(
            f"{os.path.basename(program)}: no call through a vtable that a run took was compared "
            f"({len(walker.resolved)} resolved, {len(taken)} transfers taken in the run)"
        )
    in_program = [{site for site in unknown[resolve] if site[0] is binary} for resolve in (0, 1)]
    return {
        "unknown calls before": len(unknown[False]),
        "unknown calls": len(unknown[True]),
        "unknown calls in the program before": len(in_program[0]),
        "unknown calls in the program": len(in_program[1]),
        "virtual calls resolved": len(walker.resolved),
        "resolved calls the run took": len(virtual),
        "sites read": len(records),
        "transfers witnessed": checked,
    }


def timed(call, *arguments):
    """What the call returns, and the seconds it took."""
    started = time.perf_counter()
    result = call(*arguments)
    return result, time.perf_counter() - started


def check_program(program, source_root, clean, trusted):
    """Every check on one program: its figures, or None where an instrument stopped; the lines
    to print of it; and whether every check held."""
    # As the storage report's command does: its walks' tuples hold no cycles to collect.
    gc.disable()
    failures = []
    label = os.path.basename(program)
    try:
        counts, run = counted(program)
    except (OSError, subprocess.CalledProcessError) as error:
        return None, [f"{label}: could not be run: {error}"], False
    try:
        heap, heap_seconds = timed(check_heap_report, program, counts, failures)
        kept = kept_routines(program, counts)
        notes = check_notes(program, counts, kept, source_root, failures)
        notes.update(check_transfers(program, list(counts), failures))
        gate = check_gate_command(program, counts, kept, source_root, failures)
        notes["clean routines vouched"] = check_vouched(
            program, kept, source_root, clean, trusted, failures
        )
    except ReportError as error:
        return None, [f"{label}: stopped: {error}"], False
    found = {
        **heap,
        **notes,
        "seconds": {
            "run": run,
            "heap report": heap_seconds,
            "notes": notes.pop("seconds"),
            "gate": gate,
        },
    }
    said = [f"{label}: " + ", ".join(f"{key} {value}" for key, value in found.items())]
    return found, said + [f"  {label}: {failure}" for failure in failures], not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--json", metavar="FILE", help="also write what was compared to FILE")
    parser.add_argument(
        "--jobs", type=int, default=1, metavar="N", help="check N programs at once (default 1)"
    )
    parser.add_argument(
        "--never-allocates",
        action="append",
        default=[],
        metavar="ROUTINE",
        help="a routine that cannot allocate: it passes the gate with the --trust names vouched",
    )
    parser.add_argument(
        "--trust", action="append", default=[], metavar="NAME", help="vouched for, for those"
    )
    parser.add_argument(
        "--unvouched",
        action="append",
        default=[],
        metavar="PROGRAM",
        help="a program (by file name) whose --never-allocates routines pass with nothing vouched",
    )
    parser.add_argument("programs", nargs="+", metavar="PROGRAM")
    arguments = parser.parse_args()
    trusted = [
        () if os.path.basename(program) in arguments.unvouched else tuple(arguments.trust)
        for program in arguments.programs
    ]
    count = len(arguments.programs)
    found = {}
    failed = False
    # Each program in a process of its own: the checks share nothing across programs, and the
    # reading each caches is let go with its process.
    with concurrent.futures.ProcessPoolExecutor(max(1, arguments.jobs)) as pool:
        checked = pool.map(
            check_program,
            arguments.programs,
            [arguments.source_root] * count,
            [frozenset(arguments.never_allocates)] * count,
            trusted,
        )
        for program, (figures, said, held) in zip(arguments.programs, checked):
            print("\n".join(said), flush=True)
            failed = failed or not held
            if figures is not None:
                found[os.path.basename(program)] = figures
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as file:
            json.dump(found, file, indent=1)
            file.write("\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
