"""What a reader vouches never reaches the heap, and which routes each vouch leaves out of the
gate: a function on every route through it, one call by its caller and callee, or the call at a
line of the reader's by its callee.

A vouch is the one way to make the gate pass a route it read, so each is held as narrowly as it was
written and must be used: a vouch for a callee from one caller leaves every other caller's call of
it checked; a vouch for a line holds only while that line still calls the callee it names, so
code moved onto the line is checked again; and a vouch that leaves no route out is an error, since
it vouches for nothing the reader can see and may be one misspelt or gone stale.
"""

import collections
import dataclasses
import re

from reading.errors import ReportError
from reading.names import as_written, spelt_as

# CALLER->CALLEE, or CALLER→CALLEE, as a route prints it; "operator->" is a name, not a separator.
SEPARATOR = re.compile(r"(?<!operator)->|→")
LINE = re.compile(r"(?P<file>.+):(?P<line>[0-9]+)")


@dataclasses.dataclass(frozen=True)
class Vouch:
    """One vouch, as written (`text`, where from: `origin`): for `callee` on every route through
    it, or only where `caller` calls it directly, or only at the call of the reader's line
    `file`:`line` when that call is to it."""

    text: str
    callee: str
    caller: str | None = None
    file: str | None = None
    line: int | None = None
    origin: str = "--trust"
    # The caller's code, (binary's path, start), where a mark gave it by its address.
    caller_code: tuple | None = None

    @property
    def spelled(self):
        """The vouch as a reader would write it again, where it came from."""
        if self.origin == "--trust":
            return f"--trust {self.text}"
        return f"{self.origin}, {self.text}"


def parse(text, origin="--trust"):
    """A vouch from its spelling: CALLEE, CALLER->CALLEE, or FILE:LINE->CALLEE."""
    parts = SEPARATOR.split(text.strip())
    if len(parts) > 2 or not all(part.strip() for part in parts):
        raise ReportError(f"{origin} {text}: not CALLEE, CALLER->CALLEE or FILE:LINE->CALLEE")
    callee = parts[-1].strip()
    if LINE.fullmatch(callee):
        raise ReportError(
            f"{origin} {text}: a line is vouched for with the callee its call must be to, "
            f"{callee}->CALLEE, so that the vouch holds only while the line calls it"
        )
    if len(parts) == 1:
        if callee.startswith("("):
            # What a route calls through a pointer is not one function: only the call is.
            raise ReportError(
                f"{origin} {text}: a call through a pointer is vouched for at its caller or its "
                f"line, CALLER->{callee} or FILE:LINE->{callee}"
            )
        return Vouch(text, callee, origin=origin)
    caller = parts[0].strip()
    at_line = LINE.fullmatch(caller)
    if at_line:
        return Vouch(text, callee, file=at_line["file"], line=int(at_line["line"]), origin=origin)
    return Vouch(text, callee, caller=caller, origin=origin)


def named(name, wanted, derives=None):
    """Whether a route's name is the function a vouch names: by its qualified name; bare, by
    the last part of its name; and, qualified by a class, the class's overriders too, by
    `derives(class, base)`."""
    name, wanted = as_written(name.split(" [")[0]), as_written(wanted)
    if name == wanted or ("::" not in wanted and name.endswith("::" + wanted)):
        return True
    scope, _, member = name.rpartition("::")
    base, _, virtual = wanted.rpartition("::")
    return bool(base and scope and virtual == member and derives and derives(scope, base))


def on_the_line(place, vouch):
    """Whether a route's place, (file, line) relative to the source root, is the vouch's line:
    the same file, or one whose path ends with the vouch's after a slash."""
    if place is None or vouch.line != place[1]:
        return False
    return place[0] == vouch.file or place[0].endswith("/" + vouch.file)


class Vouches:
    """The vouches of one run of the gate, and what each left out: the one owner of which were
    used, so that a vouch that matched nothing is said at the end."""

    def __init__(self, vouches, derives=None):
        self.vouches = list(vouches)
        self.derives = derives
        self.left_out = collections.defaultdict(dict)  # vouch -> the routes it left out, each once
        # (file, line) of a vouched line -> what the routes that leave there call: said when the
        # line's vouch matched none, since the line then calls something else.
        self._called_at = collections.defaultdict(set)

    def needs_places(self):
        """Whether a vouch is for a line, which every route's place is then needed for."""
        return any(vouch.line is not None for vouch in self.vouches)

    def covering(self, route, place=None, called=None):
        """The first vouch that leaves a route out (a walk's Route: its calls, and its function
        names, the routine's first; the line it leaves the reader's code at; what is called
        there), or None. A callee is never the routine checked itself: a routine is not vouched
        for by its own name."""
        names = route.names
        for vouch in self.vouches:
            if vouch.line is not None:
                if not on_the_line(place, vouch):
                    continue
                if called is not None:
                    self._called_at[vouch].add(as_written(called))
                if called is None or not named(called, vouch.callee, self.derives):
                    continue
            elif vouch.caller is not None or vouch.caller_code is not None:
                callees = [*route.calls[1:], None]
                if not any(
                    self.calls_from(vouch, call, caller) and self.is_callee(vouch, into, callee)
                    for call, into, caller, callee in zip(route.calls, callees, names, names[1:])
                ):
                    continue
            elif not any(named(name, vouch.callee, self.derives) for name in names[1:]):
                continue
            return vouch
        return None

    def calls_from(self, vouch, call, name):
        """Whether a route's call instruction, (binary, address), in the function the route
        names `name`, lies in the caller a vouch names: the code a mark gave, or the function
        its name spells, with its parameters where it gives them."""
        binary, address = call
        code = binary.function_at(address)
        if vouch.caller_code is not None:
            return code is not None and (binary.path, code.start) == vouch.caller_code
        if code is not None and spelt_as(code.name, vouch.caller):
            return True
        return named(name, vouch.caller, self.derives)

    def is_callee(self, vouch, call, name):
        """Whether the function a route's call reaches is a vouch's callee: by the code of the
        route's next call, `call`, (binary, address), where it has one, by the name it spells,
        with its parameters where the vouch gives them; or by the name the route gives it."""
        code = call[0].function_at(call[1]) if call else None
        if code is not None and spelt_as(code.name, vouch.callee):
            return True
        return named(name, vouch.callee, self.derives)

    def leave_out(self, vouch, finding):
        """Keeps a route a vouch left out, for the gate to list under the vouch."""
        self.left_out[vouch].setdefault(finding, None)

    def check_all_used(self):
        """Stops the gate, in one line, when a vouch left no route out."""
        unused = [vouch for vouch in self.vouches if not self.left_out[vouch]]
        if not unused:
            return
        said = []
        for vouch in unused:
            calls = self._called_at.get(vouch)
            if calls:
                said.append(
                    f"{vouch.spelled}: the call at that line is to {', '.join(sorted(calls))} "
                    f"now, not to {vouch.callee}"
                )
            else:
                said.append(f"{vouch.spelled}: no route of the routines checked passes it")
        raise ReportError("; ".join(said) + "; a vouch must leave out a route the gate reads")

    def used(self):
        """Each vouch that left routes out, with the routes, in the order given."""
        return [
            (vouch, list(self.left_out[vouch])) for vouch in self.vouches if self.left_out[vouch]
        ]
