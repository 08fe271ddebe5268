"""Reads from a program's DWARF debug information which source lines an instruction came from:
its own line, and the line of each call that the compiler inlined on the way to it.

Read with pyelftools (Debian's python3-pyelftools). Only the compile units that hold the asked
addresses are parsed, so a large program costs what its few interesting routines cost.
"""

import bisect
import collections
import functools
import os

from elf_code import ReportError, demangled
from elftools.dwarf.ranges import BaseAddressEntry, RangeEntry

# One place in the source: the file, the line, and the function whose code is there.
Place = collections.namedtuple("Place", "file line function")

CODE = ("DW_TAG_subprogram", "DW_TAG_inlined_subroutine", "DW_TAG_lexical_block")
SCOPES = ("DW_TAG_namespace", "DW_TAG_class_type", "DW_TAG_structure_type", "DW_TAG_union_type")


class SourceLines:
    """The debug information of one program, asked address by address."""

    def __init__(self, elf, path):
        if not elf.has_dwarf_info() or elf.get_section_by_name(".debug_info") is None:
            raise ReportError(
                f"{path}: no debug information; the notes need a build with -g "
                "(CMAKE_BUILD_TYPE=RelWithDebInfo)"
            )
        self.path = path
        self.dwarf = elf.get_dwarf_info()
        self.aranges = self.dwarf.get_aranges()
        # Routes share their calls and frames their addresses: each is read once.
        self._places = {}
        self._die_ranges = {}

    def places(self, address):
        """Where the instruction at address comes from, innermost first: its own line, in the
        function inlined deepest there, then each inlined call's line, out to the function the
        instruction belongs to. Empty when no compile unit describes the address."""
        if address not in self._places:
            self._places[address] = self._read_places(address)
        return self._places[address]

    def _read_places(self, address):
        unit = self._unit_at(address)
        if unit is None:
            return []
        chain = self._chain_at(unit, address)
        row = self._row_at(unit, address)
        if not chain or row is None:
            return []
        places = [Place(*row, self._name(chain[-1]))]
        for inner, outer in zip(reversed(chain), reversed(chain[:-1])):
            call_file = inner.attributes.get("DW_AT_call_file")
            call_line = inner.attributes.get("DW_AT_call_line")
            if call_file is None or call_line is None:
                break
            places.append(
                Place(self._file(unit, call_file.value), call_line.value, self._name(outer))
            )
        return places

    def first_line(self, address):
        """Where the function that starts at address is declared: (file, line), or None."""
        unit = self._unit_at(address)
        chain = self._chain_at(unit, address) if unit else []
        die = chain[0] if chain else None
        for _ in range(4):
            if die is None:
                return None
            attributes = die.attributes
            if "DW_AT_decl_file" in attributes and "DW_AT_decl_line" in attributes:
                file = self._file(die.cu, attributes["DW_AT_decl_file"].value)
                return file, attributes["DW_AT_decl_line"].value
            die = self._origin(die)
        return None

    def _unit_at(self, address):
        offset = self.aranges.cu_offset_at_addr(address) if self.aranges else None
        if offset is not None:
            return self.dwarf.get_CU_at(offset)
        # Clang writes no address ranges table by default, and a table need not list every
        # unit: then each unit's own ranges are asked.
        for unit in self.dwarf.iter_CUs():
            if self._covers(unit, unit.get_top_DIE(), address):
                return unit
        return None

    def _chain_at(self, unit, address):
        """The subprogram and the inlined calls that hold address, outermost first."""
        starts, functions = self._functions(unit.cu_offset)
        index = bisect.bisect_right(starts, address) - 1
        if index < 0 or not address < functions[index][1]:
            return []
        die = functions[index][2]
        return [die, *self._chain(unit, die, address)]

    @functools.cache
    def _functions(self, unit_offset):
        """The unit's functions with code, as (start, end, DIE) sorted by start, one per range:
        found once, so that each address asked costs a search, not a walk of the whole unit."""
        unit = self.dwarf.get_CU_at(unit_offset)
        found = []
        pending = [unit.get_top_DIE()]
        while pending:
            for child in pending.pop().iter_children():
                if child.tag == "DW_TAG_subprogram":
                    found += [(start, end, child) for start, end in self._ranges(unit, child)]
                elif child.tag in SCOPES and child.has_children:
                    pending.append(child)
        found.sort(key=lambda entry: entry[0])
        return [entry[0] for entry in found], found

    def _chain(self, unit, die, address):
        """The inlined calls inside a function's DIE that hold address, outermost first."""
        for child in die.iter_children():
            if child.tag in CODE and self._covers(unit, child, address):
                inner = self._chain(unit, child, address)
                return inner if child.tag == "DW_TAG_lexical_block" else [child, *inner]
        return []

    def _covers(self, unit, die, address):
        return any(start <= address < end for start, end in self._ranges(unit, die))

    def _ranges(self, unit, die):
        """The address ranges of a DIE's code: [start, end) pairs."""
        if die.offset not in self._die_ranges:
            self._die_ranges[die.offset] = self._read_ranges(unit, die)
        return self._die_ranges[die.offset]

    def _read_ranges(self, unit, die):
        attributes = die.attributes
        if "DW_AT_low_pc" in attributes and "DW_AT_high_pc" in attributes:
            low = attributes["DW_AT_low_pc"].value
            high = attributes["DW_AT_high_pc"]
            return [(low, high.value if high.form == "DW_FORM_addr" else low + high.value)]
        if "DW_AT_ranges" not in attributes:
            return []
        ranges = self.dwarf.range_lists()
        entries = ranges.get_range_list_at_offset(attributes["DW_AT_ranges"].value, cu=unit)
        top = unit.get_top_DIE().attributes.get("DW_AT_low_pc")
        base = top.value if top else 0
        found = []
        for entry in entries:
            if isinstance(entry, BaseAddressEntry):
                base = entry.base_address
            elif isinstance(entry, RangeEntry):
                start = entry.begin_offset + (0 if entry.is_absolute else base)
                found.append((start, entry.end_offset + (0 if entry.is_absolute else base)))
        return found

    @functools.cache
    def _rows(self, unit_offset):
        """The unit's line table as sorted (address, file, line), with None rows ending each
        sequence."""
        unit = self.dwarf.get_CU_at(unit_offset)
        program = self.dwarf.line_program_for_CU(unit)
        rows = []
        for entry in program.get_entries():
            state = entry.state
            if state is None:
                continue
            if state.end_sequence:
                rows.append((state.address, None, None))
            else:
                rows.append((state.address, self._file(unit, state.file), state.line))
        rows.sort(key=lambda row: (row[0], row[1] is not None))
        return rows

    def _row_at(self, unit, address):
        rows = self._rows(unit.cu_offset)
        index = bisect.bisect_right(rows, address, key=lambda row: row[0]) - 1
        if index < 0 or rows[index][1] is None:
            return None
        return rows[index][1], rows[index][2]

    @functools.cache
    def _file_table(self, unit_offset):
        unit = self.dwarf.get_CU_at(unit_offset)
        program = self.dwarf.line_program_for_CU(unit)
        header = program.header
        top = unit.get_top_DIE().attributes
        root = top["DW_AT_comp_dir"].value.decode() if "DW_AT_comp_dir" in top else ""
        directories = [entry.decode() for entry in header["include_directory"]]
        version = header["version"]
        files = []
        for entry in header["file_entry"]:
            # Before version 5, directory 0 is the unit's own, and the table lists the others.
            index = entry.dir_index
            directory = (
                directories[index]
                if version >= 5
                else (root if index == 0 else directories[index - 1])
            )
            files.append(os.path.normpath(os.path.join(root, directory, entry.name.decode())))
        return files, version

    def _file(self, unit, index):
        files, version = self._file_table(unit.cu_offset)
        # Before version 5, files count from 1.
        position = index if version >= 5 else index - 1
        return files[position] if 0 <= position < len(files) else "??"

    def _name(self, die):
        """The function's name, demangled, without parameters."""
        for _ in range(4):
            if die is None:
                break
            attributes = die.attributes
            for key in ("DW_AT_linkage_name", "DW_AT_MIPS_linkage_name", "DW_AT_name"):
                if key in attributes:
                    return _demangle(attributes[key].value.decode())
            die = self._origin(die)
        return "??"

    @staticmethod
    def _origin(die):
        for key in ("DW_AT_abstract_origin", "DW_AT_specification"):
            if key in die.attributes:
                return die.get_DIE_from_attribute(key)
        return None


@functools.cache
def source_lines_of(binary):
    """A binary's debug information, read once however many parts of the report ask."""
    return SourceLines(binary.elf, binary.path)


@functools.cache
def _demangle(name):
    return demangled([name])[0]
