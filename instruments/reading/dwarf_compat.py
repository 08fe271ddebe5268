"""Mends what pyelftools 0.29 (Debian bookworm's) cannot read in DWARF 5, so that a program built
by a newer compiler, or of units built by two, is read, not refused.

It reads DWARF 5 but not DW_FORM_data16, which clang writes for each source file's MD5 sum in
the line table, nor the 3-byte index forms: one such entry stops every read of the unit. Each is
a field of fixed size, so knowing its size is all it takes. And where a program holds location
lists of both versions (a library built by g++, DWARF 5, beside a unit built with -gdwarf-4), it
reads DWARF 4's from the DWARF 5 section, and picks the section by `die.cu.version`, which its
compile units do not have. A release that has what is added here keeps its own.
"""

import elftools
from elftools.construct import Adapter, StaticField
from elftools.dwarf.compileunit import CompileUnit
from elftools.dwarf.dwarfinfo import DWARFInfo
from elftools.dwarf.locationlists import LocationListsPair
from elftools.dwarf.structs import DWARFStructs

_create_forms = DWARFStructs._create_dw_form


def _with_newer_forms(structs):
    _create_forms(structs)
    forms = structs.Dwarf_dw_form
    forms.setdefault("DW_FORM_data16", StaticField("", 16))
    # Indices of 3 bytes: read as unsigned little-endian numbers, as their 1, 2 and 4-byte kin.
    for name in ("DW_FORM_strx3", "DW_FORM_addrx3"):
        if name not in forms:
            forms[name] = _uint24(structs)


def _uint24(structs):
    class Uint24(Adapter):
        def _decode(self, obj, context):
            return int.from_bytes(obj, "little" if structs.little_endian else "big")

        def _encode(self, obj, context):
            return obj.to_bytes(3, "little" if structs.little_endian else "big")

    return Uint24(StaticField("", 3))


DWARFStructs._create_dw_form = _with_newer_forms


if not hasattr(CompileUnit, "version"):
    CompileUnit.version = property(lambda unit: unit["version"])

# 0.29 builds the pair of both versions' location lists from the DWARF 5 section twice.
if tuple(int(part) for part in elftools.__version__.split(".")[:2]) <= (0, 29):
    _location_lists = DWARFInfo.location_lists

    def _both_sections(info):
        if info.debug_loc_sec and info.debug_loclists_sec:
            return LocationListsPair(
                info.debug_loc_sec.stream, info.debug_loclists_sec.stream, info.structs, info
            )
        return _location_lists(info)

    DWARFInfo.location_lists = _both_sections
