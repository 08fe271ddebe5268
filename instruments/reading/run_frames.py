"""Names the frames of a run under valgrind's DHAT from the program's own debug information: where
the run loaded the program, and, at each of its addresses, the functions inlined there.

Valgrind 3.19 cannot name a function that link-time optimisation inlined from another unit: it
calls the frame UnknownInlinedFun. The inline records of the debug information name it.
"""

import collections
import re

from reading.errors import ReportError

# "0x10A824: demo::sliceEscape() (sequences.cpp:10)": an address, a name, and where it is.
FRAME = re.compile(r"^0x(?P<address>[0-9A-Fa-f]+): (?P<name>.+) \([^()]*\)$")
PAGE = 0x1000


def load_base(binary, frames):
    """Where the run loaded the program: the one page-aligned offset that puts every frame named
    after a function of the program inside a function of that name.

    Valgrind lists the functions inlined at an address first and the function that holds it last,
    named by its symbol: only that last frame is read, since an inlined function's code lies inside
    another. A name that several functions have (a static function of two units) allows each of
    them, so every constraint holds for the true offset and the answer is exact or refused."""
    by_name = collections.defaultdict(list)
    for function in binary.functions:
        by_name[function.name].append(function)
    outermost = {}
    for frame in frames:
        found = FRAME.match(frame)
        if found:
            outermost[int(found.group("address"), 16)] = found.group("name")
    candidates = None
    for address, name in outermost.items():
        if name not in by_name:
            continue
        fits = set()
        for function in by_name[name]:
            low = (address - function.end) // PAGE + 1
            high = (address - function.start) // PAGE
            fits.update(page * PAGE for page in range(low, high + 1))
        candidates = fits if candidates is None else candidates & fits
    if candidates is None:
        raise ReportError(
            f"{binary.path}: no frame of the run names a function of the program "
            f"(a stripped program? the report needs its symbol table)"
        )
    if len(candidates) != 1:
        raise ReportError(f"{binary.path}: cannot tell where the run loaded it")
    return candidates.pop()


class RunFrames:
    """The frames of one run, read against the program's debug information."""

    def __init__(self, binary, frames):
        self.binary = binary
        self.lines = binary.source_lines()
        self.base = load_base(binary, frames)
        self.frames = frames

    def address(self, index):
        """The program's own address of a frame, or None for a frame in another binary."""
        found = FRAME.match(self.frames[index])
        if not found:
            return None
        address = int(found.group("address"), 16) - self.base
        return address if self.binary.function_at(address) else None

    def stack(self, indices):
        """A stack's frames as (address, places), innermost first, each address once: places
        is what the debug information says is there, innermost inlined function first, or None
        for a frame outside the program."""
        stack = []
        previous = None
        for index in indices:
            found = FRAME.match(self.frames[index])
            if not found or found.group("address") == previous:
                continue
            previous = found.group("address")
            address = self.address(index)
            stack.append((address, self.lines.places(address) if address is not None else None))
        return stack
