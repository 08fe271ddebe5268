"""Turns the storage report's heap calls into notes on the source lines that reach them, in the
form compilers print, beside what a run under valgrind's DHAT allocated at each of those lines.

    escape/sequences.cpp:14: note: push_back on s can call operator new and operator delete, in
        growSequence and reserveSequence
    escape/sequences.cpp:14: note: in the run: growSequence 8 blocks, 2,040 bytes;
        reserveSequence not reached

(each note one line). A site's line is the innermost place, on the calls that lead to it, that
lies in the source root: the line of the reader's own code, however deep the library code
inlined beneath it; the value named is the one the call inlined at that line is made on, where
the debug information tells it, down to the member (meter.overflow) its object is.
"""

import collections
import os
import tempfile

from calls.walk import kind_of
from reading.dhat import load, run_under_dhat
from reading.kept import kept
from reading.elf_code import Binary, called_at, called_before, calls_through_pointer
from reading.elf_code import return_address
from reading.run_frames import RunFrames
from reading.names import short_name

Note = collections.namedtuple("Note", "file line text")


def inside(path, root):
    return os.path.commonpath([os.path.abspath(path), root]) == root


def relative_to(path, root):
    """A path under root relative to it; any other as it is."""
    return os.path.relpath(path, root) if inside(path, root) else path


def spoken_list(names, sort=True):
    names = sorted(names) if sort else list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


class Notes:
    """The notes of a report's rows, each site placed by the debug information of its program."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        # (file, line) -> the routines whose allocation sites lie there.
        self.allocating = collections.defaultdict(set)
        # Whether a file of a unit is under the root: (binary, the unit's offset) -> it, and
        # (binary, an address) -> its unit's, since routes share their calls.
        self._units_under_root = {}
        self._code_under_root = {}

    def lines_of(self, binary):
        """A program's debug information, which the binary reads once."""
        return binary.source_lines()

    @kept
    def relative(self, path):
        """A path as the notes name it: relative to the root where it lies under it."""
        return relative_to(path, self.root)

    def place_of(self, route, programs):
        """The place in the source root of one route to a site, the name of what is called
        there, and the functions out of line between it and the site, on that route; None for
        each when no call of the route lies under the root."""
        placed = self._placed(route, programs)
        if placed is None:
            return None, None, None
        depth, places, index = placed
        callee = self.called(route, depth, places, index)
        return places[index], callee, route.names[depth + 1 : -1]

    def gate_place_of(self, route, programs):
        """The place in the source root of one route to a site, and the function called there
        by its short name (the one inlined at that line, or the one the call instruction
        calls), as a vouch for the line names it; (None, None) off the root."""
        placed = self._placed(route, programs)
        if placed is None:
            return None, None
        depth, places, index = placed
        called = places[index - 1].function if index else route.names[depth + 1]
        return places[index], short_name(called) if index else called

    def _placed(self, route, programs):
        """Where a route leaves the source root: the depth of its call there, the places of that
        call's instruction, innermost first, and the index of the root's; None off the root."""
        for depth in reversed(range(len(route.calls))):
            binary, address = route.calls[depth]
            if binary.path not in programs or not self.may_be_under_root(binary, address):
                continue
            places = self.lines_of(binary).places(address)
            for index, place in enumerate(places):
                # Line 0 is code the compiler made that no line is responsible for.
                if place.line and inside(place.file, self.root):
                    return depth, places, index
        return None

    def may_be_under_root(self, binary, address):
        """Whether any file the unit of that code can place it in lies under the root: a
        library's units, built from sources elsewhere, then have their lines left unread."""
        if (binary, address) not in self._code_under_root:
            unit, files = self.lines_of(binary).unit_files(address)
            if (binary, unit) not in self._units_under_root:
                under = any(inside(file, self.root) for file in files)
                self._units_under_root[binary, unit] = under
            under = self._units_under_root[binary, unit]
            self._code_under_root[binary, address] = under
        return self._code_under_root[binary, address]

    def called(self, route, depth, places, index):
        """What a route's call at `depth` calls at the place `index` of its places: the function
        inlined there, or the one its call instruction calls, unless that is the heap itself."""
        binary, address = route.calls[depth]
        place = places[index]
        called = places[index - 1].function if index else called_at(binary, address)
        if place.implicit:
            # The line is the class's: what runs there is the function the compiler wrote for
            # it, which the reader never wrote out.
            return f"the implicit {bare(short_name(place.function))}"
        if called and not kind_of(called):
            lines = self.lines_of(binary)
            if index:
                value = lines.value_called_on(address, index)
            else:
                value = lines.object_passed(address, return_address(binary, address))
            return bare(short_name(called)) + (f" on {value}" if value else "")
        if not index and calls_through_pointer(binary, address):
            # A call through a vtable, followed on this route into one overrider.
            return overrider(route.names[depth + 1 : -1])
        return None

    def of_rows(self, table, binaries):
        """One note per source line that the routines' sites lie under, and one at the first
        line of each routine with no heap call left."""
        programs = {binary.path for binary in binaries}
        by_label = {binary.label: binary for binary in binaries}
        lines = collections.defaultdict(Line)
        notes = []
        for row in table:
            unplaced = 0
            for site in row.sites:
                for route in site.routes:
                    kind = "throwing" if route.throwing else site.kind
                    place, callee, via = self.place_of(route, programs)
                    if place is None:
                        unplaced += kind != "throwing"
                        continue
                    file = self.relative(place.file)
                    lines[file, place.line].add(row.routine, kind, site.path[-1], callee, via)
                    if kind == "allocates":
                        self.allocating[file, place.line].add(row.routine)
            # A call the notes cannot place is still said, so that they never show less than
            # the code can do.
            texts = []
            if unplaced:
                texts.append(
                    f"{row.routine}: {unplaced} path(s) to the heap under no line of the source "
                    f"tree (without --notes the report prints each path)"
                )
            if all(site.kind == "throwing" for site in row.sites):
                texts.append(f"{row.routine}: no heap call left in the optimised code")
            if texts:
                binary = by_label[row.program]
                file, line = self.lines_of(binary).first_line(row.function.start) or ("??", 0)
                notes += [Note(self.relative(file), line, text) for text in texts]
        notes += [Note(file, line, facts.text()) for (file, line), facts in lines.items()]
        return sorted(notes, key=lambda note: (note.file, note.line, note.text))


def overrider(via):
    """The function a call through a vtable reached on a route, as "write of FileLogger"; None
    where the route goes no further than the call."""
    if not via:
        return None
    parts = via[0].split(" [")[0].split("::")
    return f"{parts[-1]} of {parts[-2]}" if len(parts) > 1 else parts[-1]


def bare(name):
    """A function's name without its scopes: push_back, operator()."""
    head, _, operator = name.partition("operator")
    return ("operator" + operator) if operator else head.rsplit("::", 1)[-1]


class Line:
    """What the sites under one source line call, and from which routines."""

    def __init__(self):
        self.routines = set()
        self.callees = collections.defaultdict(set)  # kind -> what the line calls
        self.targets = collections.defaultdict(set)  # kind -> what is called
        self.via = set()

    def add(self, routine, kind, target, callee, via):
        """A route of `kind` from the line to `target`, through the callee the line names."""
        self.routines.add(routine)
        if callee:
            self.callees[kind].add(callee)
        self.targets[kind].add(target)
        if via and kind == "allocates":
            self.via.add(bare(via[0]))

    def text(self):
        parts = []
        heap = sorted(self.targets["allocates"]) + sorted(self.targets["frees"])
        if heap:
            parts.append("can call " + spoken_list(heap, sort=False))
        if self.targets["unknown"]:
            parts.append("makes a call through a pointer, whose target the code does not say")
        if self.targets["unread"]:
            count = len(self.targets["unread"])
            parts.append(f"calls {count} function{'s' * (count > 1)} not followed")
        # What a line calls only on the way to throwing is said only when that is all it does,
        # and so are the functions it calls only on that way.
        kinds = [kind for kind in self.callees if kind != "throwing"]
        if not parts:
            parts.append(
                "can call " + spoken_list(self.targets["throwing"]) + " only when throwing"
            )
            kinds = ["throwing"]
        callees = set().union(*(self.callees[kind] for kind in kinds))
        # A call one route names the value of is the same call on another route that cannot.
        callees = {
            callee
            for callee in callees
            if not any(other.startswith(callee + " on ") for other in callees)
        }
        who = spoken_list(callees) + " " if callees else ""
        # The functions out of line that allocate, less the ones the line calls by name.
        called = {callee.split(" on ")[0].split(" of ")[0] for callee in callees}
        elsewhere = {name for name in self.via if name.split(" [")[0] not in called}
        via = f" (allocating in {spoken_list(elsewhere)})" if elsewhere else ""
        return f"{who}{'; '.join(parts)}{via}, in {spoken_list(self.routines)}"


class Run:
    """What a run under DHAT allocated at each source line: blocks and bytes, under each named
    routine on the block's stack. A routine's figures are what its calls allocated, whichever
    other routines are named: naming its caller too (main) takes nothing from it."""

    def __init__(self, binary, data, root, routines):
        self.binary = binary
        self.frames = RunFrames(self.binary, data["ftbl"])
        self.root = os.path.abspath(root)
        self.routines = routines
        # (file, line, routine) -> [blocks, bytes]
        self.at = collections.defaultdict(lambda: [0, 0])
        for point in data["pps"]:
            place, routines = self._place(point["fs"])
            for routine in routines if place else ():
                counts = self.at[place.file, place.line, routine]
                counts[0] += point["tbk"]
                counts[1] += point["tb"]

    def _place(self, indices):
        """The innermost place in the source root on a block's stack, from the frame that
        called the allocation function on, and the named routines on it."""
        place, routines = None, set()
        for position, (address, places) in enumerate(self.frames.stack(indices)):
            if address is None or kind_of(self.binary.function_at(address).name):
                continue
            # Code beneath the call of the allocation function (a program's own counting operator
            # new, and what it calls, even by a tail call) made the block; it did not ask for it.
            # Valgrind names a caller's frame by its return address less one: a byte of the call.
            if position and kind_of(called_before(self.binary, address + 1) or ""):
                place = None
            for candidate in places:
                if place is None and candidate.line and inside(candidate.file, self.root):
                    place = candidate._replace(file=os.path.relpath(candidate.file, self.root))
                name = short_name(candidate.function)
                for wanted in self.routines:
                    if name == wanted or name.endswith("::" + wanted):
                        routines.add(wanted)
        return place, routines

    def notes(self, allocating, table):
        """For each line where the code can allocate, what the run allocated there, per routine
        that can reach it; and each line where the run allocated but no site was found, with
        whether a call through a pointer, or one not followed, can explain it. Returns the notes
        and the lines that nothing explains."""
        through_pointer, not_followed = (
            {row.routine for row in table if any(site.kind == kind for site in row.sites)}
            for kind in ("unknown", "unread")
        )
        ran = collections.defaultdict(dict)
        for (file, line, routine), counts in self.at.items():
            ran[file, line][routine] = counts
        notes, unexplained = [], []
        for key in sorted(set(allocating) | set(ran)):
            parts = []
            for routine in sorted(allocating.get(key, set()) | set(ran.get(key, {}))):
                if routine in ran.get(key, {}):
                    blocks, size = ran[key][routine]
                    parts.append(f"{routine} {blocks:,} block{'s' * (blocks != 1)}, {size:,} bytes")
                else:
                    parts.append(f"{routine} not reached")
            text = "in the run: " + "; ".join(parts)
            if key not in allocating:
                if set(ran[key]) <= through_pointer:
                    text += " (reached by a call through a pointer)"
                elif set(ran[key]) <= through_pointer | not_followed:
                    text += " (reached by a call through a pointer or one not followed)"
                else:
                    text += " (where the code shows no allocation)"
                    unexplained.append(key)
            notes.append(Note(*key, text))
        return notes, unexplained


def notes_of(table, binaries, root, run_program=None):
    """The notes on the source lines under `root`, and, with a run of `run_program`, what it
    allocated at each; the lines where the run allocated and the code shows nothing that can."""
    notes = Notes(root)
    found = notes.of_rows(table, binaries)
    if not run_program:
        return found, []
    descriptor, output = tempfile.mkstemp(suffix=".dhat.json")
    os.close(descriptor)
    try:
        run_under_dhat(run_program, [], output)
        data = load(output)
    finally:
        os.unlink(output)
    # The program run is read once: as one of those read for the table, where it is one.
    same = [binary for binary in binaries if os.path.samefile(binary.path, run_program)]
    binary = same[0] if same else Binary(run_program)
    run = Run(binary, data, root, [row.routine for row in table])
    ran, unexplained = run.notes(notes.allocating, table)
    # Each line's run note after its notes of the code.
    merged = sorted(
        [(note, 0) for note in found] + [(note, 1) for note in ran],
        key=lambda pair: (pair[0].file, pair[0].line, pair[1]),
    )
    return [note for note, _ in merged], unexplained
