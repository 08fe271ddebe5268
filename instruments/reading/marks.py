"""Reads the marks a program's source leaves for the gate (optimize_demo/no_heap.h): a routine
to check, or a call of a routine's vouched for, each a record of 64 bytes in the section
optimize_demo_marks. The records hold the functions' addresses, which the dynamic linker fills in
a position-independent program, so each word is read through its relocation: by the symbol it
names, or by the address it adds to the program's base; in a program built without PIE, a
library function's address is its PLT entry, which names the function it jumps to.
"""

import dataclasses

from reading.errors import ReportError

SECTION = "optimize_demo_marks"
RECORD = 64
# Where each field of a record lies: its kind and line, the strings of its file and its
# callee's spelling, and the routine's and the callee's addresses (16 bytes each, room for a
# member function pointer: its address, or for a virtual function one more than its slot's
# offset in the vtable, then the adjustment of `this`).
KIND, LINE, FILE, SPELLING, ROUTINE, CALLEE = 0, 4, 8, 16, 32, 48
KINDS = {1: "check", 2: "vouch"}
# A member function pointer to a virtual function holds its slot's offset plus one: an odd
# number no larger than a vtable, never an address of code.
LARGEST_SLOT = 1 << 16


@dataclasses.dataclass(frozen=True)
class Code:
    """What a mark's address names: a function of the binary, a symbol's name (a function
    another binary defines), or a virtual function's offset in its class's vtable."""

    function: object = None
    name: str | None = None
    slot: int | None = None


@dataclasses.dataclass(frozen=True)
class Mark:
    """One mark: "check" its routine, or "vouch" for the routine's calls of its callee (as
    written, `spelling`); where it was written, `file`:`line`."""

    kind: str
    file: str
    line: int
    routine: Code
    callee: Code | None
    spelling: str | None


def marks_of(binary):
    """The binary's marks, each once (a mark in a header is compiled into each unit that
    includes it), in the order of their files and lines."""
    section = binary.elf.get_section_by_name(SECTION)
    if section is None:
        return []
    base, data = section["sh_addr"], section.data()
    if len(data) % RECORD:
        raise ReportError(
            f"{binary.label}: its {SECTION} section is {len(data)} bytes, not records of "
            f"{RECORD}: marks from another version of optimize_demo/no_heap.h"
        )
    added = binary.relocated_words(base, base + len(data))
    marks = {}
    for start in range(0, len(data), RECORD):
        record = data[start : start + RECORD]
        kind = KINDS.get(int.from_bytes(record[KIND : KIND + 4], "little"))
        if kind is None:
            raise ReportError(f"{binary.label}: a mark of no kind known at {base + start:#x}")
        at = base + start

        def word(offset, at=at, record=record):
            return added.get(at + offset, int.from_bytes(record[offset : offset + 8], "little"))

        file = binary.string_at(word(FILE)) or "?"
        spelling = binary.string_at(word(SPELLING)) if kind == "vouch" else None
        routine = code_at(binary, at + ROUTINE, word(ROUTINE))
        callee = code_at(binary, at + CALLEE, word(CALLEE)) if kind == "vouch" else None
        line = int.from_bytes(record[LINE : LINE + 4], "little")
        mark = Mark(kind, file, line, routine, callee, spelling)
        marks.setdefault((kind, routine, callee), mark)
    return sorted(marks.values(), key=lambda mark: (mark.file, mark.line))


def code_at(binary, where, value):
    """What the address word at `where`, holding `value` once loaded, names."""
    if where in binary.slots:
        return Code(name=binary.slots[where])
    function = binary.function_at(value)
    if function is not None and function.start == value:
        return Code(function=function)
    jumps_to = binary.plt_target(value) if binary.code_section(value) else None
    if jumps_to:
        return Code(name=jumps_to)
    if value % 2 == 1 and value < LARGEST_SLOT:
        return Code(slot=value - 1)
    raise ReportError(f"{binary.label}: a mark's address {value:#x} names no function")
