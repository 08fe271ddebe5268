"""The storage report's question asked the other way round, as a check a build can fail on: can
this routine ever reach the heap, on any path its optimised code keeps?

Code with a deadline (an audio callback, a frame of a game, an interrupt's handler) must not
allocate or free: the allocator can take a lock or a page fault. A run shows only the paths it
took; the code shows them all. Each route from a routine to operator new or delete, malloc or its
family, is a finding, and so is each call whose target the code does not say (through a pointer)
or that the report does not follow (code nothing describes): it may reach the heap, and a gate that
let it pass would under-report. A route a vouch covers (findings.vouches: a function, one call by
its caller and callee, or the call at a line) is left out; routes that run only on the way to
throwing are listed apart, and fail too unless --allow-throwing.

A line of the reader's code is what the reader changes, so the gate says each once: one error per
line a routine's routes leave its code at, naming the shortest route to each heap function reached
from there and how many other routes lead to it. A call into a large library can reach one heap
function along dozens of routes; an error for each would bury the line among copies of itself.
"""

import collections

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


def findings(table, place_of, vouches=None):
    """Every route of the rows' routines to the heap, each once, in a stable order, less those a
    vouch (a `vouches.Vouches`) leaves out; `place_of(row, route)` gives a route's line in the
    reader's source, or None, and what is called there."""
    found = {}
    for row in table:
        for site in row.sites:
            for route in site.routes:
                kind = "throwing" if route.throwing or site.kind == "throwing" else site.kind
                place, called = place_of(row, route)
                call = route.calls[0][1] if route.calls else None
                finding = Finding(row.routine, kind, tuple(route.names), place, call)
                vouch = vouches and vouches.covering(route, place, called)
                if vouch:
                    vouches.leave_out(vouch, finding)
                    continue
                # The same names from two lines are two findings: each line is the reader's.
                found.setdefault((row.routine, kind, finding.names, place or call), finding)
    return sorted(found.values(), key=order)


def order(finding):
    """The order findings are listed in: by file and line, as a compiler lists its errors, then
    by routine and kind; a finding without a line after those with one, by its call."""
    place = finding.place or ("\uffff", finding.call or 0)
    return (place, finding.routine, KIND_ORDER[finding.kind])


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


def shown(line, allow_throwing=False):
    """The findings a line's message names: under --allow-throwing, a line with other routes
    leaves out those only on the way to throwing, which pass."""
    if allow_throwing and not only_throwing(line):
        return [finding for finding in line.findings if finding.kind != "throwing"]
    return line.findings


def line_parts(line, allow_throwing=False):
    """Each heap function reached from a line: what the line does to reach it, its shortest
    route, and how many other routes lead there."""
    routes = collections.defaultdict(list)
    for finding in shown(line, allow_throwing):
        routes[reached(finding)].append(finding)
    parts = []
    for (kind, target), each in sorted(routes.items(), key=lambda item: KIND_ORDER[item[0][0]]):
        shortest = min(each, key=lambda finding: len(finding.names))
        others = len(each) - 1
        more = f" (and {others} other route{'s' * (others > 1)})" if others else ""
        parts.append((SAYS[kind].format(target=target), shortest.names, more))
    return parts


def line_message(line, allow_throwing=False):
    """What a line says, in one line: "fill can reach operator new: fill → grow → operator new
    (and 2 other routes); can reach operator delete: ..."."""
    parts = line_parts(line, allow_throwing)
    said = "; ".join(f"{says}: {' → '.join(names)}{more}" for says, names, more in parts)
    return f"{line.routine} {said}"


# Past this many characters a diagnostic's routes go on lines of their own, as a compiler's notes
# do: one route through a library's templates can run to hundreds.
LONGEST_LINE = 160
INDENT = "    "


def route_lines(names):
    """A route on lines of its own, indented under its diagnostic: on one where it fits, and
    otherwise a function a line."""
    one = INDENT + " → ".join(names)
    if len(one) <= LONGEST_LINE:
        return [one]
    return [INDENT + names[0], *(f"{INDENT}  → {name}" for name in names[1:])]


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


def line_diagnostic(line, program, severity, allow_throwing=False):
    """A line's findings as one error (or warning) of a compiler's: on one line where it fits;
    otherwise what the line reaches, then each route under it; and where even what it reaches
    does not fit, the first of those, then each route under it beside what it reaches."""
    head = f"{where(line.place, program)}: {severity}: "
    one = head + line_message(line, allow_throwing)
    if len(one) <= LONGEST_LINE:
        return one
    parts = line_parts(line, allow_throwing)
    reaches = head + f"{line.routine} " + "; ".join(says + more for says, _, more in parts)
    if len(reaches) <= LONGEST_LINE:
        lines = [reaches]
        for _, names, _ in parts:
            lines += route_lines(names)
        return "\n".join(lines)
    says, _, more = parts[0]
    others = len(parts) - 1
    lines = [head + f"{line.routine} {says}{more}; and {others} more, each below"]
    for says, names, more in parts:
        lines.append(f"{INDENT}{says}{more}:")
        lines += [INDENT + each for each in route_lines(names)]
    return "\n".join(lines)


def gate_places(binaries, root):
    """The line in the source root where a route leaves the reader's code, and what is called
    there; or the routine's own first line, or None in a program without debug information, and
    no callee."""
    notes = heap_notes.Notes(root)
    described = {binary.path: binary for binary in binaries if binary.debug_information}
    by_label = {binary.label: binary for binary in binaries}

    first_lines = {}  # a routine's start -> its first line, asked once for all its routes

    def place_of(row, route):
        place, called = notes.gate_place_of(route, described)
        if place:
            return (notes.relative(place.file), place.line), called
        if row.function.start not in first_lines:
            binary = by_label[row.program]
            lines = described.get(binary.path) and binary.debug_information
            first = lines.first_line(row.function.start) if lines else None
            first_lines[row.function.start] = (
                (notes.relative(first[0]), first[1]) if first else None
            )
        return first_lines[row.function.start], None

    return place_of
