#!/usr/bin/env python3
"""Reads back from built programs where each named routine keeps its values: its frame, and the
calls to the heap left in its optimised code; with --notes, the source lines those calls lie under.

    storage_report.py [OPTION...] ROUTINE... -- PROGRAM...

For each routine, found in the first PROGRAM that has it, one row:
- frame: its frame in bytes, as the compiler wrote it down (GCC's .su files beside the program,
  PROGRAM.ltransN.ltrans.su after a link-time-optimised link, beside each object under the
  directories given with --stack-usage-under, or given with --stack-usage; Clang's .stack_sizes
  section in the program), "?" where it recorded none the report can vouch for, with why;
- allocates: the calls to operator new, malloc, calloc, realloc or aligned_alloc its code can
  reach, directly or through the functions it calls, in the program or in the shared libraries
  the program loads (followed there by symbol);
- frees: the same for operator delete and free;
- unknown: calls through a pointer, whose target the code does not say (a call through a slot of
  a vtable is followed instead into each function the slot holds for the object's static type and
  the classes derived from it, where the debug information gives that type);
- throwing: sites reached only on the way to throwing, catching or aborting, counted apart;
- unread: calls into code of a library that has no name to follow it by.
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
heap on any path its code keeps, and otherwise 1, printing each route as a compiler's error at
the line of the source root it leaves from (a call through a pointer or not followed counts as a
route, unless it lies in a function named by --trust NAME; routes only on the way to throwing are
printed after the others, and fail too unless --allow-throwing). --sarif FILE also writes the
notes and the gate's findings to FILE as SARIF 2.1.0.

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
import functools
import glob
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

import heap_notes
import heap_report
import no_heap
import sarif
import virtual_calls
from elf_code import Binary, Call, Function, ReportError, calls_of, demangled, shared_libraries
from source_lines import leb128, source_lines_of

ALLOCATING = re.compile(r"^(?:operator new(?:\[\])?\(|(?:malloc|calloc|realloc|aligned_alloc)$)")
FREEING = re.compile(r"^(?:operator delete(?:\[\])?\(|free$)")
# What runs only to throw, to catch, to unwind or to give up: what it allocates (an exception
# object, the runtime's record of exceptions caught, an assertion's message) is not the routine's
# ordinary work.
THROWING = re.compile(
    r"^(?:(?:__cxa_allocate_exception|__cxa_throw|__cxa_rethrow|__cxa_begin_catch|"
    r"__cxa_end_catch|_Unwind_Resume|__assert_fail|abort|__libc_fatal|__stack_chk_fail)$|"
    r"std::terminate\(|std::(?:__1::)?__throw_\w+[\[(])"
)
# GCC moves the code it expects never to run (throwing, unwinding) into a part of its own.
COLD = " [clone .cold"
# Several thousand functions means the walk has gone somewhere it should not: better no table
# than a half-read one.
MOST_FUNCTIONS = 5000


def unversioned(name):
    """A symbol's name without its version or PLT suffix: "malloc@plt" is malloc."""
    return name.split("@", 1)[0]


# The anonymous namespace's name, without the brackets that a name's reader takes for parameters.
ANONYMOUS = "anonymous_namespace_"


def short_name(name):
    """A name as a reader wants it in a path: no return type, parameters or template arguments."""
    cold = COLD in name
    text = re.sub(r" \[clone [^]]*\]", "", unversioned(name))
    if text.startswith("operator new") or text.startswith("operator delete"):
        text = text.split("(", 1)[0]
    else:
        # Read bracket by bracket, since parameters hold brackets of their own ("char const (&)
        # [6]"); the anonymous namespace's name is kept, under a name without brackets.
        parts = heap_report.name_of(text.replace("(anonymous namespace)", ANONYMOUS))
        text = "::".join(parts).replace(ANONYMOUS, "{anonymous}") if parts else text
    return text + (" (cold)" if cold else "")


def kind_of(name):
    """What calling the function of that name is, if it ends a path: "allocates", "frees" or
    "throwing"; None for a function whose calls are followed."""
    for kind, pattern in (("throwing", THROWING), ("allocates", ALLOCATING), ("frees", FREEING)):
        if pattern.match(name):
            return kind
    return None


# One call instruction that ends a path, the first (shortest) path found to it, and its routes: of
# that path and of every path that reaches it from another call in the program, the first path's
# first, the call instructions ((binary, address), from the routine's own outwards), the names of
# the functions they lie in, with the function the site calls last, and whether the route runs only
# on the way to throwing (a site an ordinary path reaches may be reached by throwing ones too).
Site = collections.namedtuple("Site", "kind path routes")
Route = collections.namedtuple("Route", "calls names throwing")


class Walk:
    """Every site a routine's code can reach, walked breadth first, so that the first path found
    to a site is a shortest one."""

    def __init__(self, program, libraries, resolve_virtual=True):
        self.program = program
        self.libraries = libraries
        self.resolve_virtual = resolve_virtual
        self._virtual = None
        # (binary's path, call's address) -> the names of the functions a call through a vtable
        # resolved to, for each such call walked.
        self.resolved = {}

    def virtual_targets(self, binary, slot):
        """What a call through a vtable's slot can reach, from the type the debug information
        gives the object's register where its vtable pointer is loaded."""
        lines = debug_information(binary) if self.resolve_virtual else None
        if lines is None or slot.displacement != 0:
            return virtual_calls.UNKNOWN
        if self._virtual is None:
            self._virtual = virtual_calls.VirtualCalls([self.program, *self.libraries], self.find)
        classes = lines.classes_held(slot.load, slot.register)
        if not classes and slot.source is not None:
            # The object's pointer was itself loaded, from a field of an object described.
            load, register, offset = slot.source
            classes = lines.classes_held(load, register, offset)
        return self._virtual.resolve(frozenset(classes), slot.offset)

    def find(self, name):
        """The function a name resolves to, as the dynamic linker would: the program first."""
        for binary in [self.program, *self.libraries]:
            function = binary.by_name.get(name)
            if function:
                return function
        return None

    def sites(self, routine):
        found = {}
        # A function is walked once on an ordinary path and once on a throwing one: reached first
        # from a cold part, it must still be walked when an ordinary path reaches it, or its sites
        # would show as throwing only.
        # A function is walked again for each call in the program that reaches it, the last on
        # its path, so that each of those calls, and the source line it lies under, reaches its
        # sites; the sites themselves are counted once.
        seen = {(routine.binary.path, routine.start, False, None)}
        queue = collections.deque([(routine, [self.step(routine)], (), False)])
        while queue:
            function, path, calls, throwing = queue.popleft()
            for address, call in calls_of(function):
                here = (*calls, (function.binary, address))
                self.visit(function, call, path, here, throwing, found, seen, queue)
            if len({key[:2] for key in seen}) > MOST_FUNCTIONS:
                raise ReportError(
                    f"{short_name(routine.name)}: its calls reach more than "
                    f"{MOST_FUNCTIONS} functions; the walk is lost"
                )
        return sorted(found.values(), key=lambda site: (site.kind, len(site.path)))

    @staticmethod
    def keep(found, key, site):
        """The first path to a site, unless it was a throwing one and this one is not; and the
        calls of every path to it."""
        if key not in found or (found[key].kind == "throwing" and site.kind != "throwing"):
            routes = found[key].routes if key in found else []
            found[key] = site._replace(routes=[*site.routes, *routes])
        elif site.routes[0] not in found[key].routes:
            found[key].routes.append(site.routes[0])

    def entry(self, calls):
        """The last call in the program on a path: which of its calls a function is walked
        for."""
        return next((call for call in reversed(calls) if call[0] is self.program), None)

    def visit(self, function, call, path, calls, throwing, found, seen, queue):
        binary, address = calls[-1]
        key = (binary.path, address)
        if call.kind == "virtual":
            resolved = self.virtual_targets(binary, call.target)
            if resolved.complete:
                self.resolved[key] = {target.name for target in resolved.functions}
                self.resolved[key] |= set(resolved.unfound)
                followed = [Call("direct", target, None) for target in resolved.functions]
                followed += [Call("named", None, name) for name in resolved.unfound]
                for each in followed:
                    self.visit(function, each, path, calls, throwing, found, seen, queue)
                return
            call = call._replace(kind="unknown")
        if call.kind == "unknown":
            kind = "throwing" if throwing else "unknown"
            names = [*path, "(a call through a pointer)"]
            self.keep(found, key, Site(kind, names, [Route(calls, names, throwing)]))
            return
        if call.kind == "undecoded":
            undecoded = f"code at {call.target:#x} in {binary.label} that the decoder cannot read"
            names = [*path, undecoded]
            self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
            return
        target = None
        if call.kind == "direct" and isinstance(call.target, Function):
            target = call.target
            name = target.name
        elif call.kind == "direct":
            target = binary.function_at(call.target)
            if target is None:
                # Code no symbol covers, in a stripped library. Its unwinding tables would say
                # where it ends, but not what it is for, and without a name an assertion's or an
                # unwinder's path cannot be told from an ordinary one: followed, glibc's locks
                # alone reach dozens of allocations on such paths. So it is shown, once however
                # many calls reach it, and not followed.
                key = (binary.path, "unread", call.target)
                unnamed = f"code at {call.target:#x} in {binary.label}, which has no name"
                names = [*path, unnamed]
                self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
                return
            name = target.name
        else:
            name = call.name
        kind = kind_of(name)
        if kind and throwing:
            kind = "throwing"
        if kind:
            names = [*path, short_name(name)]
            self.keep(found, key, Site(kind, names, [Route(calls, names, throwing)]))
            return
        if target is None:
            target = self.find(name)
        if target is None:
            key = ("unread", name)
            unfound = f"{short_name(name)} (no code found for it)"
            names = [*path, unfound]
            self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
            return
        throwing = throwing or COLD in target.name
        entry = self.entry(calls)
        if (target.binary.path, target.start, throwing, entry) in seen:
            return
        seen.add((target.binary.path, target.start, throwing, entry))
        queue.append((target, [*path, self.step(target)], calls, throwing))

    def step(self, function):
        name = short_name(function.name)
        if function.binary is not self.program:
            name += f" [{function.binary.label}]"
        return name


def frames_from_section(contents):
    """Clang's .stack_sizes: per function, its address (8 bytes) and its frame (ULEB128)."""
    frames = {}
    position = 0
    while position < len(contents):
        (address,) = struct.unpack_from("<Q", contents, position)
        frames[address], position = leb128(contents, position + 8)
    return frames


# A name (or a name at one place) that one .su file gives more than one size.
AMBIGUOUS = -1


# A .su line's place and function: "file:line:column:function" from GCC, the function named bare
# after a link-time-optimised link ("fill") and with its signature otherwise ("void
# demo::fill(long)"); "file:line:function" from Clang, the function's name mangled; and
# "<built-in>:function" for code the compiler made up.
USAGE_PLACE = re.compile(r"^(?:(?P<file>.*?):(?P<line>\d+)(?::\d+)?|<built-in>):(?P<name>.+)$")


class FrameTable:
    """Frame sizes from .su files, by a function's own name (without scope or parameters, so that
    namesakes share it) and by that name at the place the function is defined (its file's name and
    line), which tells namesakes apart. A key given two sizes is AMBIGUOUS."""

    def __init__(self):
        self.by_name = {}
        self.by_place = {}

    def add(self, name, place, size):
        self.by_name[name] = size if self.by_name.get(name, size) == size else AMBIGUOUS
        if place is not None:
            key = (place, name)
            self.by_place[key] = size if self.by_place.get(key, size) == size else AMBIGUOUS

    def replace_with(self, newer):
        """Takes every key of a newer table: a later link's sizes replace an earlier link's."""
        self.by_name.update(newer.by_name)
        self.by_place.update(newer.by_place)

    def merge(self, other):
        """Takes every key of another object's table; two sizes for one key are two functions."""
        for table, theirs in ((self.by_name, other.by_name), (self.by_place, other.by_place)):
            for key, size in theirs.items():
                table[key] = size if table.get(key, size) == size else AMBIGUOUS


def frames_from_file(path):
    """GCC's or Clang's .su lines: "place:function<TAB>bytes<TAB>kind"."""
    table = FrameTable()
    entries = []
    with open(path, encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            fields = line.rstrip("\n").split("\t")
            where = USAGE_PLACE.match(fields[0]) if len(fields) == 3 else None
            if not where or not fields[1].isdigit():
                raise ReportError(f"{path}:{number}: not a line of stack usage")
            place = (os.path.basename(where["file"]), int(where["line"])) if where["file"] else None
            entries.append((where["name"], place, int(fields[1])))
    names = demangled([name for name, _, _ in entries])
    for name, (_, place, size) in zip(names, entries):
        table.add(short_name(name).rsplit("::", 1)[-1], place, size)
    return table


def frames_from_files(paths):
    """The sizes of a link-time-optimised link's files, read oldest first, so that an entry of the
    last link replaces one left by an earlier link whose units were split differently."""
    table = FrameTable()
    for path in sorted(paths, key=os.path.getmtime):
        table.replace_with(frames_from_file(path))
    return table


def frames_of_objects(directory):
    """The .su files GCC writes beside each object it compiles without link-time optimisation,
    anywhere under directory. Each object is compiled once, so two files that give one key
    different sizes name different functions: AMBIGUOUS too."""
    table = FrameTable()
    for path in glob.glob(os.path.join(glob.escape(directory), "**", "*.su"), recursive=True):
        if ".ltrans" not in path:
            table.merge(frames_from_file(path))
    return table


# Why a routine's frame is not given.
NOT_RECORDED = "the build recorded none (-fstack-usage or -fstack-size-section)"


class Frames:
    """The frame sizes the build wrote down for one program, read when first asked: a routine's
    notes need none, so files the report cannot use stop nothing until a frame is asked for."""

    def __init__(self, program, extra_files, objects_under, lines=None):
        section = program.elf.get_section_by_name(".stack_sizes")
        self.by_address = frames_from_section(section.data()) if section else {}
        self.program = program
        self.objects_under = list(objects_under)
        self.lines = lines
        # Files given by name are read at once: one that cannot be read is a mistake to say.
        self.given = frames_from_files(extra_files)
        self._table = None

    def table(self):
        if self._table is None:
            files = glob.glob(glob.escape(self.program.path) + ".ltrans*.ltrans.su")
            self._table = frames_from_files(files)
            self._table.replace_with(self.given)
            for directory in self.objects_under:
                objects = frames_of_objects(directory)
                for mine, theirs in (
                    (self._table.by_name, objects.by_name),
                    (self._table.by_place, objects.by_place),
                ):
                    for key, size in theirs.items():
                        mine.setdefault(key, size)
        return self._table

    def of(self, function):
        """The function's frame in bytes, and None, or None and why it is not given."""
        if function.start in self.by_address:
            return self.by_address[function.start], None
        table = self.table()
        name = short_name(function.name).rsplit("::", 1)[-1]
        # Where the debug information says the function is defined tells its namesakes apart.
        defined = self.lines.first_line(function.start) if self.lines else None
        if defined:
            size = table.by_place.get(((os.path.basename(defined[0]), defined[1]), name))
            if size is not None and size != AMBIGUOUS:
                return size, None
        size = table.by_name.get(name)
        if size == AMBIGUOUS:
            return None, (
                f"the frame-size files give functions named {name} different sizes, and "
                f"cannot say which is {short_name(function.name)}'s"
            )
        return (size, None) if size is not None else (None, NOT_RECORDED)


def routine_in(binary, routine):
    """The function a routine names, by its name with or without its scopes; never a cold part."""
    matches = {
        function.start: function
        for function in binary.functions
        if COLD not in function.name
        and re.search(r"(?:^|::)" + re.escape(routine) + "$", short_name(function.name))
    }
    if len(matches) > 1:
        names = ", ".join(sorted(function.name for function in matches.values()))
        raise ReportError(f"{routine}: more than one function has that name ({names})")
    return next(iter(matches.values()), None)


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


def rows(routines, programs, stack_usage, objects_under, measured):
    binaries = [Binary(path) for path in programs]
    frames = [
        Frames(binary, stack_usage, objects_under, debug_information(binary)) for binary in binaries
    ]
    # The programs load the same libraries; each is read and disassembled once.
    library = functools.cache(Binary)
    walks = [
        Walk(binary, [library(path) for path in shared_libraries(binary.path)])
        for binary in binaries
    ]
    table = []
    for routine in routines:
        for binary, walk, frame in zip(binaries, walks, frames):
            function = routine_in(binary, routine)
            if function:
                size, unrecorded = frame.of(function)
                sites = walk.sites(function)
                table.append(
                    Row(
                        routine,
                        binary.label,
                        function,
                        size,
                        unrecorded,
                        sites,
                        measured.get(routine),
                    )
                )
                break
        else:
            raise ReportError(no_function(routine, binaries))
    return table, binaries


def debug_information(binary):
    """The binary's debug information, or None without it."""
    try:
        return source_lines_of(binary)
    except ReportError:
        return None


def no_function(routine, binaries):
    """Why no program has code for a routine: none has it, each call was inlined, or a program
    is stripped."""
    names = ", ".join(binary.label for binary in binaries)
    for binary in binaries:
        if binary.elf.get_section_by_name(".symtab") is None:
            return (
                f"{binary.label} is stripped: only the symbols it exports are left, and routines "
                f"are found by theirs; read the program as the build left it, before strip"
            )
    for path in (binary.path for binary in binaries):
        if heap_report.functions_named(routine, heap_report.inlined_functions(path)):
            return (
                f"{routine}: no code of its own in {os.path.basename(path)}: the compiler inlined "
                f"every call of it; name a function it was inlined into, such as main"
            )
    return f"{routine}: no function of that name in {names}"


def notes_of(table, binaries, arguments):
    """The notes on the source lines, and, with a run, what it allocated at each; the lines
    where the run allocated and the code shows nothing that can."""
    notes = heap_notes.Notes(arguments.source_root, short_name, kind_of)
    found = notes.of_rows(table, binaries)
    if not arguments.run:
        return found, []
    descriptor, output = tempfile.mkstemp(suffix=".dhat.json")
    os.close(descriptor)
    try:
        heap_report.run_under_dhat(arguments.run, [], output)
        data = heap_report.load(output)
    finally:
        os.unlink(output)
    run = heap_notes.Run(
        arguments.run,
        data,
        arguments.source_root,
        [row.routine for row in table],
        short_name,
        kind_of,
    )
    ran, unexplained = run.notes(notes.allocating, table)
    # Each line's run note after its notes of the code.
    merged = sorted(
        [(note, 0) for note in found] + [(note, 1) for note in ran],
        key=lambda pair: (pair[0].file, pair[0].line, pair[1]),
    )
    return [note for note, _ in merged], unexplained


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
        "only on the way to an exception or an abort (throwing), into code with no name to "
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


def write_json(table, path):
    """The table, for a script to read: per routine, its program, frame, its sites counted by
    kind, and what one call measured."""
    data = {
        row.routine: {
            "program": row.program,
            "frame": row.frame,
            **{kind: sum(site.kind == kind for site in row.sites) for kind in KINDS},
            "measured": row.measured,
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
        print(f"storage_report: {failure}", file=sys.stderr)
    return 1 if failures else 0


def gate_places(binaries, root):
    """The line in the source root where a route leaves the reader's code, or the routine's own
    first line, or None in a program without debug information."""
    notes = heap_notes.Notes(root, short_name, kind_of)
    described = {binary.path: binary for binary in binaries if debug_information(binary)}
    by_label = {binary.label: binary for binary in binaries}

    def place_of(row, route):
        place, _, _ = notes.place_of(route, described)
        if place:
            return notes.relative(place.file), place.line
        lines = described.get(by_label[row.program].path) and debug_information(
            by_label[row.program]
        )
        first = lines.first_line(row.function.start) if lines else None
        return (notes.relative(first[0]), first[1]) if first else None

    return place_of


def gate(table, found, allow_throwing):
    """Prints each finding as a compiler's error (a throwing route as a warning where allowed),
    then a line per routine; 1 when any fails the gate."""
    failing = no_heap.failing(found, allow_throwing)
    for finding in found:
        severity = "error" if finding in failing else "warning"
        print(no_heap.diagnostic(finding, table[0].program, severity))
    for row in table:
        count = sum(finding.routine == row.routine for finding in failing)
        verdict = f"{count} route(s) to the heap" if count else "never reaches the heap"
        print(f"storage_report: {row.routine}: {verdict}")
    return 1 if failing else 0


def expectation(text):
    routine, _, count = text.partition("=")
    if not routine or not count.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not ROUTINE=SITES")
    return routine, int(count)


def main():
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(
        prog="storage_report",
        description=__doc__.splitlines()[0],
        usage="%(prog)s [OPTION...] ROUTINE... -- PROGRAM...",
    )
    parser.add_argument("routines", nargs="+", metavar="ROUTINE")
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
        help="the .su files of GCC's beside each object under DIR (a build without LTO)",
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
        help="with --notes: the tree whose lines are named (default: the current directory)",
    )
    parser.add_argument(
        "--run",
        metavar="PROGRAM",
        help="with --notes: run PROGRAM under DHAT and say what it allocated at each line",
    )
    parser.add_argument(
        "--no-heap",
        action="store_true",
        help="a gate: exit 1, with each route as an error, when a routine can reach the heap",
    )
    parser.add_argument(
        "--trust",
        action="append",
        default=[],
        metavar="NAME",
        help="with --no-heap: leave out routes through the function NAME",
    )
    parser.add_argument(
        "--allow-throwing",
        action="store_true",
        help="with --no-heap: let routes that run only on the way to throwing pass",
    )
    parser.add_argument(
        "--sarif", metavar="FILE", help="also write the notes and the gate's findings as SARIF"
    )
    arguments = parser.parse_args(argv[:split])
    programs = argv[split + 1 :]
    if not programs:
        parser.error("give the routines, then -- and the programs to read them in")
    try:
        for path in programs:
            if not os.path.isfile(path):
                raise ReportError(f"{path}: no such program")
        measured = measured_by(arguments.measured_by) if arguments.measured_by else {}
        table, binaries = rows(
            arguments.routines,
            programs,
            arguments.stack_usage,
            arguments.stack_usage_under,
            measured,
        )
        notes, unexplained = notes_of(table, binaries, arguments) if arguments.notes else ([], [])
        if arguments.json:
            write_json(table, arguments.json)
        if arguments.notes_json:
            write_notes_json(notes, arguments.notes_json)
        found = []
        if arguments.no_heap or arguments.sarif:
            place_of = gate_places(binaries, arguments.source_root)
            found = no_heap.findings(table, place_of, arguments.trust)
        if arguments.sarif:
            sarif.write(arguments.sarif, notes, found, arguments.allow_throwing)
    except (ReportError, OSError) as error:
        print(f"storage_report: {error}", file=sys.stderr)
        return 2
    if arguments.no_heap:
        return gate(table, found, arguments.allow_throwing)
    print_report(table, with_paths=not arguments.notes)
    if arguments.notes:
        print_notes(notes)
    if arguments.check:
        return check(table, dict(arguments.expect_sites), arguments.compiler, unexplained)
    return 0


if __name__ == "__main__":
    sys.exit(main())
