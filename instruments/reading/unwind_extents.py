"""Where code that no symbol names starts and ends, from the unwind tables (.eh_frame) every
x86-64 binary keeps, stripped or not: each frame description covers one function's code, so that
the code an indirect function picks in a stripped C library can be followed though it has no name;
and, description by description, where a function's frame is at each of its instructions.

The descriptions' address ranges are read by hand: pyelftools reads every instruction of every
description too, which takes many seconds on the C library.
"""

import bisect
import io

from elftools.common.exceptions import DWARFError, ELFError
from elftools.dwarf.callframe import CallFrameInfo

# The pointer encodings of the unwind tables (DW_EH_PE_*): the format in the low bits, whether it
# is relative to where it is read in the high ones.
FORMATS = {0x00: (8, False), 0x02: (2, False), 0x03: (4, False), 0x04: (8, False),
           0x0A: (2, True), 0x0B: (4, True), 0x0C: (8, True)}  # fmt: skip
PC_RELATIVE = 0x10
INDIRECT = 0x80
OMIT = 0xFF
# Where a description's LSDA is, by an encoding this does not read: its landing pads are not known.
UNREADABLE = -1


class UnwindExtents:
    """The start and end of each function the unwind tables describe, in one binary, and where
    its table of landing pads is (its LSDA), if it has one."""

    def __init__(self, elf):
        self.extents = []
        self.offsets = {}  # a description's start -> its offset in the section
        self.lsda = {}  # a description's start -> the address of its LSDA
        section = elf.get_section_by_name(".eh_frame")
        if section is not None:
            descriptions = sorted(read_extents(section.data(), section["sh_addr"]))
            self.extents = [(start, end) for start, end, _, _ in descriptions]
            self.offsets = {start: offset for start, _, offset, _ in descriptions}
            self.lsda = {start: lsda for start, _, _, lsda in descriptions if lsda}
        self._starts = [start for start, _ in self.extents]

    def extent_at(self, address):
        """(start, end) of the described code that starts at address, or None."""
        index = bisect.bisect_left(self._starts, address)
        if index < len(self.extents) and self.extents[index][0] == address:
            return self.extents[index]
        return None

    def extent_holding(self, address):
        """(start, end) of the described code that address lies in, or None."""
        index = bisect.bisect_right(self._starts, address) - 1
        if index >= 0 and address < self.extents[index][1]:
            return self.extents[index]
        return None


def read_extents(data, base):
    """Each frame description's (start, end, offset in the table, its LSDA's address or None); a
    table this cannot read gives what it read so far, never a guess."""
    extents, encodings = [], {}
    offset = 0
    while offset + 8 <= len(data):
        length = int.from_bytes(data[offset : offset + 4], "little")
        if length == 0 or length == 0xFFFFFFFF:  # the end, or a 64-bit table, not written here
            break
        identifier = int.from_bytes(data[offset + 4 : offset + 8], "little")
        body = offset + 8
        if identifier == 0:
            encodings[offset] = pointer_encodings(data, body, offset + 4 + length)
        else:
            encoding, lsda_encoding = encodings.get(offset + 4 - identifier) or (None, None)
            if encoding is None or (encoding & 0x0F) not in FORMATS:
                break
            start, read = pointer(data, body, base, encoding)
            size, more = pointer(data, body + read, base, encoding & 0x0F)
            lsda = None
            if lsda_encoding is not None and lsda_encoding != OMIT:
                lsda = UNREADABLE
                if (lsda_encoding & 0x0F) in FORMATS and not lsda_encoding & INDIRECT:
                    # After the augmentation data's length: the LSDA's pointer, first of it.
                    _, at = uleb128(data, body + read + more)
                    lsda, _ = pointer(data, at, base, lsda_encoding)
            if size:
                extents.append((start, start + size, offset, lsda or None))
        offset += 4 + length
    return extents


def pointer_encodings(data, at, end):
    """The encodings a common information entry gives its descriptions' addresses ('R' in its
    augmentation; absolute 8-byte pointers where it gives none) and their LSDAs' pointers ('L';
    None where they have none); None where the entry cannot be read."""
    version = data[at]
    text_end = data.index(b"\0", at + 1)
    augmentation = data[at + 1 : text_end].decode("ascii", "replace")
    at = text_end + 1
    _, at = uleb128(data, at)  # code alignment
    _, at = uleb128(data, at)  # data alignment (signed; its value is not needed)
    at = at + 1 if version == 1 else uleb128(data, at)[1]  # return address register
    if not augmentation.startswith("z"):
        return 0x00, None
    _, at = uleb128(data, at)
    encoding, lsda = 0x00, None
    for letter in augmentation[1:]:
        if letter == "R":
            encoding = data[at]
            at += 1
        elif letter == "P":
            personality = data[at]
            at += 1 + FORMATS.get(personality & 0x0F, (8, False))[0]
        elif letter == "L":
            lsda = data[at]
            at += 1
        elif letter == "B":
            at += 1
        elif letter != "S":
            break
    return (encoding, lsda) if at <= end else None


def pointer(data, at, base, encoding):
    """The pointer at offset `at`, decoded, and how many bytes it took."""
    size, signed = FORMATS[encoding & 0x0F]
    value = int.from_bytes(data[at : at + size], "little", signed=signed)
    if encoding & 0x70 == PC_RELATIVE:
        value += base + at
    return value, size


def uleb128(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


class FrameRules:
    """Where each instruction's canonical frame address is (the stack pointer before the call
    that entered its function), as the unwind tables' rules say. Only the description that
    covers an asked address is decoded, by pyelftools: decoding them all (its public way) takes
    9 to 19 seconds on the C and C++ libraries, and one takes a millisecond."""

    def __init__(self, elf, extents):
        self.extents = extents  # the binary's UnwindExtents
        section = elf.get_section_by_name(".eh_frame")
        self.table = None
        if section is not None and elf.has_dwarf_info():
            dwarf = elf.get_dwarf_info()
            self.table = CallFrameInfo(
                stream=io.BytesIO(section.data()),  # offsets are the section's
                size=section["sh_size"],
                address=section["sh_addr"],
                base_structs=dwarf.structs,
                for_eh_frame=True,
            )
        self._rows = {}  # a description's offset -> its decoded rows, or None

    def cfa_at(self, address):
        """(the register's number in the debug information, the offset) that the canonical
        frame address is from at address, or None where no rule is read or it is an
        expression."""
        extent = self.extents.extent_holding(address)
        if extent is None or self.table is None:
            return None
        offset = self.extents.offsets[extent[0]]
        if offset not in self._rows:
            self._rows[offset] = self._decoded(offset)
        rule = None
        for row in self._rows[offset] or ():
            if row["pc"] > address:
                break
            rule = row.get("cfa")
        if rule is None or rule.expr is not None:
            return None
        return rule.reg, rule.offset

    def _decoded(self, offset):
        # pyelftools reads one entry by its offset only through a method it keeps private
        # (unchanged since 0.24); a table it cannot read there gives no rule, never a guess.
        try:
            return self.table._parse_entry_at(offset).get_decoded().table
        except (ELFError, DWARFError):
            return None
