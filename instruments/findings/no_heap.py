"""The storage report's question asked the other way round, as a check a build can fail on: can
this routine ever reach the heap, on any path its optimised code keeps?

Code with a deadline (an audio callback, a frame of a game, an interrupt's handler) must not
allocate or free: the allocator can take a lock or a page fault. A run shows only the paths it
took; the code shows them all. Each route from a routine to operator new or delete, malloc or its
family, is a finding, and so is each call whose target the code does not say (through a pointer)
or that the report does not follow (code nothing describes): it may reach the heap, and a gate that
let it pass would under-report. A route through a function the reader vouches for (--trust NAME,
never the routine itself), or leaving the reader's code at a call site vouched for (FILE:LINE), is
left out; routes that run only on the way to throwing are listed apart, and fail too unless
--allow-throwing.

A line of the reader's code is what the reader changes, so the gate says each once: one error per
line a routine's routes leave its code at, naming the shortest route to each heap function reached
from there and how many other routes lead to it. A call into a large library can reach one heap
function along dozens of routes; an error for each would bury the line among copies of itself.
"""

import collections
import re

from calls.walk import debug_information
from findings import heap_notes

# One way a routine can reach the heap: what kind of route it is, the names along it, the source
# line it leaves the routine's own code at ((file, line), or None without one), and the address of
# the call instruction in the routine that it starts from.
Finding = collections.namedtuple("Finding", "routine kind names place call")
# What the gate prints one error (or warning) for: a routine's line and the findings that leave
# its code there; where the program has no lines, a call instruction of the routine stands in.
Line = collections.namedtuple("Line", "routine place findings")

# What each kind of route says, after the routine's name.
SAYS = {
    "allocates": "can reach {target}",
    "frees": "can reach {target}",
    "unknown": "makes a call through a pointer, which may reach the heap",
    "unread": "calls code the report does not follow, which may reach the heap",
    "throwing": "can reach {target} on the way to throwing",
}
HEAP_KINDS = ("allocates", "frees", "unknown", "unread")
# The order findings are listed in: the heap's kinds, then the throwing routes.
KIND_ORDER = {kind: index for index, kind in enumerate((*HEAP_KINDS, "throwing"))}


def at_a_line(wanted):
    """Whether a --trust names a call site, FILE:LINE, rather than a function."""
    return re.fullmatch(r".+:[0-9]+", wanted) is not None


def trusted(names, trust, derives=None):
    """Whether a route passes through a function the reader vouches for, never the routine
    itself (the first name): a function by its name, qualified or, where only one function has
    it, not; and where the name is qualified by a class, that class's overriders too, by
    `derives(class, base)`."""
    if all(at_a_line(wanted) for wanted in trust):
        return False
    for name in names[1:]:
        name = name.split(" [")[0]
        scope, _, member = name.rpartition("::")
        for wanted in trust:
            if at_a_line(wanted):
                continue
            if name == wanted or ("::" not in wanted and name.endswith("::" + wanted)):
                return True
            base, _, virtual = wanted.rpartition("::")
            if base and scope and virtual == member and derives and derives(scope, base):
                return True
    return False


def trusted_place(place, trust):
    """Whether a route leaves the reader's code at a call site the reader vouches for."""
    if place is None:
        return False
    here = f"{place[0]}:{place[1]}"
    return any(
        here == wanted or here.endswith("/" + wanted) for wanted in trust if at_a_line(wanted)
    )


def findings(table, place_of, trust=(), derives=None):
    """Every route of the rows' routines to the heap, each once, in a stable order; `place_of`
    gives a route's line in the reader's source, or None."""
    found = {}
    for row in table:
        for site in row.sites:
            for route in site.routes:
                kind = "throwing" if route.throwing or site.kind == "throwing" else site.kind
                if trusted(route.names, trust, derives):
                    continue
                place = place_of(row, route)
                if trusted_place(place, trust):
                    continue
                call = route.calls[0][1] if route.calls else None
                finding = Finding(row.routine, kind, tuple(route.names), place, call)
                # The same names from two lines are two findings: each line is the reader's.
                found.setdefault((row.routine, kind, finding.names, place or call), finding)
    return sorted(found.values(), key=lambda finding: (finding.routine, KIND_ORDER[finding.kind]))


def failing(found, allow_throwing=False):
    """The findings that fail the gate."""
    return [finding for finding in found if finding.kind != "throwing" or not allow_throwing]


def message(finding):
    """What a finding says, route included: "sliceEscape can reach operator new: a → b"."""
    says = SAYS[finding.kind].format(target=finding.names[-1])
    return f"{finding.routine} {says}: {' → '.join(finding.names)}"


def by_line(found):
    """The findings gathered by the line they leave the routine's code at, in the order of
    their first finding: one Line for each."""
    lines = {}
    for finding in found:
        key = (finding.routine, finding.place or finding.call)
        lines.setdefault(key, Line(finding.routine, finding.place, []))
        lines[key].findings.append(finding)
    return list(lines.values())


def reached(finding):
    """What a finding's route is counted by: the heap function or throw it reaches, or, for a
    call through a pointer or code not followed, only its kind, whatever lies beyond."""
    return (finding.kind, None if finding.kind in ("unknown", "unread") else finding.names[-1])


def line_message(line):
    """What a line says: each heap function reached from it, by its shortest route, and how many
    other routes lead there: "fill can reach operator new: fill → grow → operator new (and 2 other
    routes); can reach operator delete: ..."."""
    routes = collections.defaultdict(list)
    for finding in line.findings:
        routes[reached(finding)].append(finding)
    parts = []
    for (kind, target), each in sorted(routes.items(), key=lambda item: KIND_ORDER[item[0][0]]):
        shortest = min(each, key=lambda finding: len(finding.names))
        others = len(each) - 1
        more = f" (and {others} other route{'s' * (others > 1)})" if others else ""
        says = SAYS[kind].format(target=target)
        parts.append(f"{says}: {' → '.join(shortest.names)}{more}")
    return f"{line.routine} {'; '.join(parts)}"


def only_throwing(line):
    """Whether every route that leaves a line runs only on the way to throwing."""
    return all(finding.kind == "throwing" for finding in line.findings)


def severity(line, failing):
    """The level of a line's diagnostic: an error where any of its findings fails the gate, a
    warning where none does."""
    return "error" if any(finding in failing for finding in line.findings) else "warning"


def where(place, program):
    """A finding's place as compilers print it: its line, or the program without one."""
    return f"{place[0]}:{place[1]}" if place else program


def diagnostic(finding, program, severity):
    """A finding as compilers print theirs, at its line, or at the program without one."""
    return f"{where(finding.place, program)}: {severity}: {message(finding)}"


def line_diagnostic(line, program, severity):
    """A line's findings as one error (or warning) of a compiler's."""
    return f"{where(line.place, program)}: {severity}: {line_message(line)}"


def gate_places(binaries, root):
    """The line in the source root where a route leaves the reader's code, or the routine's own
    first line, or None in a program without debug information."""
    notes = heap_notes.Notes(root)
    described = {binary.path: binary for binary in binaries if debug_information(binary)}
    by_label = {binary.label: binary for binary in binaries}

    def place_of(row, route):
        place, _, _ = notes.place_of(route, described, naming=False)
        if place:
            return notes.relative(place.file), place.line
        lines = described.get(by_label[row.program].path) and debug_information(
            by_label[row.program]
        )
        first = lines.first_line(row.function.start) if lines else None
        return (notes.relative(first[0]), first[1]) if first else None

    return place_of
