"""Reads from a program's DWARF debug information which source lines an instruction came from:
its own line, and the line of each call that the compiler inlined on the way to it.

Read with pyelftools (Debian's python3-pyelftools). Only the compile units that hold the asked
addresses are parsed, so a large program costs what its few interesting routines cost.
"""

import bisect
import collections
import functools
import os
import re
import warnings

from reading import code_flow
from reading.elf_code import Demangler
from reading.errors import ReadingWarning, ReportError
from reading.kept import kept
from reading.names import spelt_as, without_parameters

# After elf_code, which says which of the libraries is missing.
from reading import dwarf_compat  # noqa: F401 (mends pyelftools 0.29's reading of DWARF 5)
from elftools.dwarf.locationlists import BaseAddressEntry as LocationBase
from elftools.dwarf.locationlists import LocationEntry, LocationExpr, LocationParser
from elftools.dwarf.ranges import BaseAddressEntry, RangeEntry

# One place in the source: the file, the line, and the function whose code is there.
# `implicit` says the function is one the compiler wrote, such as a class's implicit destructor,
# whose code the debug information puts at the class's first line.
Place = collections.namedtuple("Place", "file line function implicit", defaults=(False,))

CODE = ("DW_TAG_subprogram", "DW_TAG_inlined_subroutine", "DW_TAG_lexical_block")
VALUES = ("DW_TAG_variable", "DW_TAG_formal_parameter")
# What a type can be wrapped in on the way to the class a pointer or reference names.
QUALIFIERS = ("DW_TAG_const_type", "DW_TAG_volatile_type", "DW_TAG_typedef", "DW_TAG_restrict_type")
REFERENCES = ("DW_TAG_pointer_type", "DW_TAG_reference_type", "DW_TAG_rvalue_reference_type")
CLASSES = ("DW_TAG_class_type", "DW_TAG_structure_type")
SCOPES = ("DW_TAG_namespace", "DW_TAG_class_type", "DW_TAG_structure_type", "DW_TAG_union_type")
# What a class defined inside a function lies in.
FUNCTION_SCOPES = ("DW_TAG_subprogram", "DW_TAG_lexical_block")
ANONYMOUS_NAMESPACE = "(anonymous namespace)"
# A call of the code, as DWARF 5 and the GNU extension before it describe one.
CALL_SITES = ("DW_TAG_call_site", "DW_TAG_GNU_call_site")
CALL_SITE_PARAMETERS = ("DW_TAG_call_site_parameter", "DW_TAG_GNU_call_site_parameter")
# Where a call's first argument, a member function's object, is passed: rdi, by its number,
# and as a location (DW_OP_reg5).
FIRST_ARGUMENT = 5
FIRST_ARGUMENT_LOCATION = bytes([0x50 + FIRST_ARGUMENT])

# A class that a register's value points or refers to: the ways its name may be spelled, whether
# it has a vtable (None where the unit does not say), and the spelling that a member function's
# linkage name demangles to, which the class's type information would demangle to as well, or
# None where the class declares no member with one.
HeldClass = collections.namedtuple("HeldClass", "spellings dynamic linkage_spelling")


# The unit types of split DWARF 5: a skeleton in the program, and the unit in a .dwo it names.
SPLIT_UNITS = (4, 5, "DW_UT_skeleton", "DW_UT_split_compile")
# Before DWARF 5, GCC's extension: a skeleton's entry names its .dwo (DW_AT_GNU_dwo_name, 0x2130),
# which pyelftools 0.29 gives by its number.
GNU_DWO_NAMES = {"DW_AT_GNU_dwo_name", 0x2130}


class SourceLines:
    """The debug information of one program, asked address by address."""

    def __init__(self, elf, path, binary=None):
        if not elf.has_dwarf_info() or elf.get_section_by_name(".debug_info") is None:
            raise ReportError(
                f"{path}: no debug information; the notes need a build with -g "
                "(CMAKE_BUILD_TYPE=RelWithDebInfo)"
            )
        self.path = path
        self.binary = binary  # its code, where the frame's addresses are asked
        self.demangled = binary.demangled if binary is not None else Demangler()
        self.dwarf = elf.get_dwarf_info()
        self.aranges = self.dwarf.get_aranges()
        # Routes share their calls and frames their addresses: each is read once.
        self._places = {}
        self._die_ranges = {}
        self._locations = LocationParser(self.dwarf.location_lists())
        self._parsed_locations = {}  # a DIE's offset -> its location, as parsed
        self._values_called_on = {}  # (address, depth) -> the value's name, or None
        self._frames = {}  # a function's start -> the frame's addresses at its instructions
        self._definitions = {}  # a class's qualified name -> its definition, or None
        self._scope_index = {}  # a scope's offset -> the scopes in it, by name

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
        places = [Place(*row, self._name(chain[-1]), self._implicit(chain[-1]))]
        for inner, outer in zip(reversed(chain), reversed(chain[:-1])):
            call_file = inner.attributes.get("DW_AT_call_file")
            call_line = inner.attributes.get("DW_AT_call_line")
            if call_file is None or call_line is None:
                break
            places.append(
                Place(
                    self._file(unit, call_file.value),
                    call_line.value,
                    self._name(outer),
                    self._implicit(outer),
                )
            )
        return places

    def functions_at(self, address):
        """The names of the functions whose code holds the instruction at address, innermost
        first: each inlined there, then the one it belongs to. Unlike places, the line table is
        not read."""
        unit = self._unit_at(address)
        chain = self._chain_at(unit, address) if unit else []
        return [self._name(die) for die in reversed(chain)]

    def unit_files(self, address):
        """The unit that describes the instruction at address, by its offset, and every file its
        places can name (its line table's: a line, and each inlined call's, is an index into
        it); (None, ()) where no unit describes it."""
        unit = self._unit_at(address)
        if unit is None:
            return None, ()
        return unit.cu_offset, self._file_table(unit.cu_offset)[0]

    def optimised(self, address):
        """Whether the function that starts at address was compiled with optimisation: GCC
        writes its options into the unit's producer; Clang writes none, but marks each function
        whose calls it describes (DW_AT_call_all_calls), which it does only when optimising.
        None where no unit describes the function."""
        unit = self._unit_at(address)
        chain = self._chain_at(unit, address) if unit else []
        if not chain:
            return None
        producer = unit.get_top_DIE().attributes.get("DW_AT_producer")
        producer = producer.value.decode(errors="replace") if producer else ""
        if producer.startswith("GNU "):
            return re.search(r"\s-O(?!0\b)", producer) is not None
        attributes = chain[0].attributes
        return "DW_AT_call_all_calls" in attributes or "DW_AT_GNU_all_call_sites" in attributes

    def inlined_into(self, routine):
        """The functions with code that hold an inlined copy of the function a routine's name
        spells (names.spelt_as): {name, demangled: where its code starts}, read from every unit,
        for a routine no symbol is left of."""
        holders = {}
        for unit in self._units:
            for start, _, function in self._functions(unit.cu_offset)[1]:
                pending = [function]
                while pending:
                    for child in pending.pop().iter_children():
                        if child.tag == "DW_TAG_inlined_subroutine" and spelt_as(
                            self._name(child), routine
                        ):
                            holders.setdefault(self._name(function), start)
                        if child.has_children:
                            pending.append(child)
        return holders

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

    def classes_held(self, address, register, offset=None):
        """The classes that the variables and parameters in scope at address, whose value is the
        register (numbered as the debug information numbers registers) there, point or refer to,
        each a HeldClass. With an offset, the classes that the pointer at that offset in those
        objects points to. Empty when nothing the debug information describes is in the
        register."""
        unit = self._unit_at(address)
        found = set()
        # Where several functions' code was folded into one, what each says may be held there.
        for chain in self._chains_at(unit, address) if unit else []:
            for scope in [chain[0], *self._scopes(unit, chain[0], address)]:
                for child in scope.iter_children():
                    if child.tag in VALUES and self._held_in(child, address) == register:
                        pointed = self._class_pointed_at(child)
                        if pointed is not None and offset is not None:
                            pointed = self._pointer_field(pointed, offset)
                        found |= self._class_entry(pointed)
        return found

    def classes_stored(self, address, register, offset, field=None):
        """The classes that the variables and parameters whose value is kept in memory at the
        register's value plus offset at address (a pointer spilled to the stack) point or refer
        to, each a HeldClass; memory in the frame is compared by its offset from the frame's
        canonical address, however each side reaches it. With a field, the classes that the
        pointer at that offset in those objects points to. Where several functions' code was
        folded into one, what each says may be kept there."""
        unit = self._unit_at(address)
        found = set()
        for chain in self._chains_at(unit, address) if unit else []:
            found |= self._classes_stored_in(unit, chain, address, register, offset, field)
        return found

    def _classes_stored_in(self, unit, chain, address, register, offset, field):
        in_memory = [
            (child, value)
            for scope in [chain[0], *self._scopes(unit, chain[0], address)]
            for child in scope.iter_children()
            if child.tag in VALUES and self._refers(child)
            for value in [self._value_at(child, address)]
            if value is not None and value[0] == "memory"
        ]
        if not in_memory:
            return set()  # the frame is not read for nothing
        key = self._frame_key(chain[0], address) or (lambda value: value)
        stored = key(("memory", register, offset))
        found = set()
        for child, value in in_memory:
            if key(value) == stored:
                pointed = self._class_pointed_at(child)
                if pointed is not None and field is not None:
                    pointed = self._pointer_field(pointed, field)
                found |= self._class_entry(pointed)
        return found

    def classes_returned(self, return_address):
        """The class that the pointer or reference returned by the call that returns to
        return_address points or refers to, as its callee is declared where the debug
        information describes the call (a call site): the same entries as classes_held's, or
        none. Where several functions' code was folded into one, each one's call there counts."""
        unit = self._unit_at(return_address - 1)
        chains = self._chains_at(unit, return_address - 1) if unit else []
        pending = [chain[0] for chain in chains]
        found = set()
        while pending:
            for child in pending.pop().iter_children():
                if child.tag in CALL_SITES and self._returns_to(child) == return_address:
                    callee = self._callee(child)
                    kind = self._type_of(callee) if callee is not None else None
                    found |= self._class_entry(self._class_of_pointer(kind))
                elif child.tag in CODE:
                    pending.append(child)
        return found

    def _class_entry(self, pointed):
        """{the HeldClass of the class a pointer points to}, or none where it points to no
        class."""
        if pointed is not None and not self._dynamic(pointed):
            # A class without a vtable whose first field or base has one: the pointer loaded
            # from the object is that one's.
            pointed = self._first_dynamic(pointed)
        if pointed is None:
            return set()
        spellings, linkage_spelling = self._spellings(pointed)
        return {HeldClass(spellings, self._dynamic(pointed), linkage_spelling)}

    @staticmethod
    def _returns_to(call_site):
        """Where a call site's call returns to: DWARF 5's attribute, or the GNU extension's low
        address, which DWARF 4 writers put there."""
        attributes = call_site.attributes
        for name in ("DW_AT_call_return_pc", "DW_AT_low_pc"):
            if name in attributes:
                return attributes[name].value
        return None

    @staticmethod
    def _callee(call_site):
        """The DIE of the function a call site calls directly, or None."""
        return referred_to(call_site, ("DW_AT_call_origin", "DW_AT_abstract_origin"))

    def _first_dynamic(self, die, depth=0):
        """The class with a vtable that a class without one holds at its start, or the class
        itself where none does."""
        for child in die.iter_children():
            location = child.attributes.get("DW_AT_data_member_location")
            if child.tag not in ("DW_TAG_member", "DW_TAG_inheritance") or location is None:
                continue
            if location.value != 0:
                continue
            kind = self._unqualified(child.get_DIE_from_attribute("DW_AT_type"))
            if kind is not None and kind.tag in CLASSES and depth < 16:
                if self._dynamic(kind):
                    return kind
                inner = self._first_dynamic(kind, depth + 1)
                if inner is not kind:
                    return inner
        return die

    def _spellings(self, die):
        """How a class's name may be spelled: from its scopes in the debug information, and, as
        the type information's name demangles, from the linkage name of a member function, which
        spells template arguments the same way (clang++ writes an enumerator's name where the
        mangled name holds its value); and that last spelling on its own, or None."""
        found = {self._class_spelling(die)} - {None}
        for child in die.iter_children():
            linkage = child.attributes.get("DW_AT_linkage_name") or child.attributes.get(
                "DW_AT_MIPS_linkage_name"
            )
            if child.tag == "DW_TAG_subprogram" and linkage is not None:
                scope = enclosing_scope(self.demangled([linkage.value.decode()])[0])
                if scope:
                    found.add(scope)
                    return frozenset(found), scope
                break
        return frozenset(found), None

    def _class_spelling(self, die):
        """A class's name with its namespaces and enclosing classes, as its type information's
        demangles; for a class defined inside a function, after that function's name as its
        linkage name demangles ("recover(int)::Reporter"), or None where that cannot be told:
        the scopes the debug information gives such a class leave the function out, and would
        take it for a namesake outside."""
        parts = []
        while die is not None and die.tag != "DW_TAG_compile_unit":
            if die.tag == "DW_TAG_subprogram":
                function = self._function_spelling(die)
                return None if function is None else "::".join([function, *parts[::-1]])
            if die.tag in SCOPES:
                parts.append(die_name(die))
            die = die.get_parent()
        return "::".join(parts[::-1])

    def _function_spelling(self, die):
        """A function's name as its linkage name demangles, read through the declaration or the
        abstract instance a definition refers to; a function without one (main, a C function)
        by its own name where it lies in no scope; otherwise None."""
        for _ in range(8):
            linkage = die.attributes.get("DW_AT_linkage_name") or die.attributes.get(
                "DW_AT_MIPS_linkage_name"
            )
            if linkage is not None:
                return self.demangled([linkage.value.decode()])[0]
            origin = next(
                (
                    attribute
                    for attribute in ("DW_AT_abstract_origin", "DW_AT_specification")
                    if attribute in die.attributes
                ),
                None,
            )
            if origin is None:
                break
            die = die.get_DIE_from_attribute(origin)
        name = die.attributes.get("DW_AT_name")
        parent = die.get_parent()
        if name is not None and parent is not None and parent.tag == "DW_TAG_compile_unit":
            return name.value.decode()
        return None

    def _pointer_field(self, die, offset, depth=0):
        """The class that the pointer or reference at offset in an object of a class points to:
        a member's, or a base's or a member's member's; None when no such field is there."""
        for child in die.iter_children():
            if child.tag not in ("DW_TAG_member", "DW_TAG_inheritance"):
                continue
            location = child.attributes.get("DW_AT_data_member_location")
            if location is None or not isinstance(location.value, int):
                continue
            kind = self._unqualified(child.get_DIE_from_attribute("DW_AT_type"))
            if kind is None:
                continue
            if location.value == offset and kind.tag in REFERENCES:
                return self._class_of_pointer(kind)
            size = kind.attributes.get("DW_AT_byte_size")
            if (
                kind.tag in CLASSES
                and size
                and location.value <= offset < location.value + size.value
                and depth < 16
            ):
                # An empty base shares its offset with the field after it: look on past it.
                inner = self._pointer_field(kind, offset - location.value, depth + 1)
                if inner is not None:
                    return inner
        return None

    def value_called_on(self, address, depth):
        """The name of the variable or parameter whose object the call inlined at address
        `depth` calls out from the innermost is made on (places(address)[depth - 1]'s function,
        called at places(address)[depth]), from where its `this` points there; None when that
        is a temporary, or the debug information does not say. Asked once per call: every route
        through a call asks it again."""
        if (address, depth) not in self._values_called_on:
            self._values_called_on[address, depth] = self._read_value_called_on(address, depth)
        return self._values_called_on[address, depth]

    def _read_value_called_on(self, address, depth):
        unit = self._unit_at(address)
        chain = self._chain_at(unit, address) if unit else []
        if not 1 <= depth < len(chain):
            return None
        callee = chain[len(chain) - depth]
        this = next(
            (
                child
                for child in callee.iter_children()
                if child.tag == "DW_TAG_formal_parameter" and self._named(child) == "this"
            ),
            None,
        )
        if this is None:
            return None
        # Where the debug information lost track of `this` by the heap call, the inlined call's
        # first instruction still says what the object is; both are asked there then.
        pointed = self._value_at(this, address)
        if pointed is None:
            entry = callee.attributes.get("DW_AT_entry_pc")
            ranges = self._ranges(unit, callee)
            if entry is not None and entry.form == "DW_FORM_addr":
                address = entry.value
            elif ranges:
                address = min(start for start, _ in ranges)
            pointed = self._value_at(this, address)
        if pointed is None:
            return None
        # The caller's own scopes: the function and every inlined call and block out from the
        # callee.
        scopes = [chain[0], *self._scopes(unit, chain[0], address)]
        scopes = scopes[: scopes.index(callee)] if callee in scopes else scopes
        return self._named_object(scopes, address, pointed, self._class_pointed_at(this), this)

    def object_passed(self, address, return_address):
        """The name of the variable or parameter whose object the member function that the call
        or tail call at address (returning to return_address) calls out of line is made on:
        what the first argument's register holds there, or what the call's site in the debug
        information says it passes; None where no site says the callee is a member function,
        or the object is a temporary."""
        if (address, None) not in self._values_called_on:
            self._values_called_on[address, None] = self._read_object_passed(
                address, return_address
            )
        return self._values_called_on[address, None]

    def _read_object_passed(self, address, return_address):
        unit = self._unit_at(address)
        chain = self._chain_at(unit, address) if unit else []
        if not chain:
            return None
        scopes = [chain[0], *self._scopes(unit, chain[0], address)]
        site = next(
            (
                child
                for scope in reversed(scopes)
                for child in scope.iter_children()
                if child.tag in CALL_SITES
                and (
                    self._returns_to(child) == return_address
                    or getattr(child.attributes.get("DW_AT_call_pc"), "value", None) == address
                )
            ),
            None,
        )
        this = self._object_parameter(self._callee(site)) if site is not None else None
        if this is None:
            return None
        # At the call, the first argument's register already holds the object; and the site
        # may say how the caller computed it.
        passed = [("value", FIRST_ARGUMENT, 0)]
        passed += [
            call_value(parameter)
            for parameter in site.iter_children()
            if parameter.tag in CALL_SITE_PARAMETERS
            and expression_bytes(parameter, "DW_AT_location") == FIRST_ARGUMENT_LOCATION
        ]
        wanted = self._class_pointed_at(this)
        # As the debug information writes them, then, where that names nothing (an object's
        # address kept in one register, the object placed by the frame's base), as addresses in
        # the frame.
        for key in (None, self._frame_key(chain[0], address)):
            for pointed in passed:
                name = pointed and self._named_object(scopes, address, pointed, wanted, None, key)
                if name:
                    return name
        return None

    def _frame_key(self, subprogram, address):
        """A function that writes a key of _value_at's or call_value's that is an address in
        the frame of the function at address (`subprogram`'s) as its offset from the canonical
        frame address, ("value", "cfa", offset), or what memory there holds, ("memory", "cfa",
        offset), and leaves any other as it is; None where the code is not at hand."""
        function = self.binary.function_at(address) if self.binary is not None else None
        if function is None:
            return None
        if function.start not in self._frames:
            rules = self.binary.frame_rules
            self._frames[function.start] = code_flow.frame_addresses(function, rules.cfa_at)
        held = self._frames[function.start].get(address, {})
        base = expression_bytes(subprogram, "DW_AT_frame_base")
        frame = None
        if base == bytes([0x9C]):  # DW_OP_call_frame_cfa
            frame = 0
        elif len(base) == 1 and 0x50 <= base[0] <= 0x6F:  # DW_OP_regN
            frame = held.get(base[0] - 0x50)
        elif base and 0x70 <= base[0] <= 0x8F:  # DW_OP_bregN
            offset, end = leb128(base, 1, signed=True)
            register = held.get(base[0] - 0x70)
            frame = register + offset if register is not None and end == len(base) else None

        def key(value):
            if value is None or value[0] not in ("value", "memory"):
                return value
            kind, register, offset = value
            start = frame if register is None else held.get(register)
            return value if start is None else (kind, "cfa", start + offset)

        return key

    def _object_parameter(self, function):
        """A member function's `this` parameter, as its declaration or definition has it, or
        None for a function that is no class's member."""
        for _ in range(4):
            if function is None:
                return None
            pointer = referred_to(function, ("DW_AT_object_pointer",))
            if pointer is not None:
                return pointer
            for child in function.iter_children():
                if child.tag == "DW_TAG_formal_parameter":
                    artificial = "DW_AT_artificial" in child.attributes
                    if artificial or self._named(child) == "this":
                        return child
                    break
            function = referred_to(function, ("DW_AT_specification", "DW_AT_abstract_origin"))
        return None

    def _named_object(self, scopes, address, pointed, wanted, this, key=None):
        """The name, with its member path, of the variable or parameter in the scopes (outermost
        first) whose object, or whose member of the class `wanted`, is at `pointed` at address;
        `this` is the callee's own parameter, which names nothing of the caller's. With a key,
        the values are compared as it writes them."""
        key = key or (lambda value: value)
        pointed = key(pointed)
        for scope in reversed(scopes):
            for child in scope.iter_children():
                if child.tag not in VALUES or child is this:
                    continue
                if pointed == ("die", child.offset):
                    path = []
                else:
                    held = key(self._value_at(child, address, address_of=True))
                    path = self._path_to(child, held, pointed, wanted)
                if path is None:
                    continue
                name = self._named(child)
                # A member function's own object is no value the reader names; its members are.
                return ".".join([name, *path] if name != "this" else path) or None
        return None

    def _path_to(self, die, held, pointed, wanted):
        """The members that lead from the object a variable is (or points to), whose address is
        `held`, to the object at `pointed`, of the class `wanted`: [] for the object itself,
        ["samples"] for its member, None where `pointed` lies in no object of it."""
        if held is None or pointed is None:
            return None
        if held == pointed:
            delta = 0
        elif held[0] == pointed[0] == "value" and held[1] == pointed[1] and pointed[2] > held[2]:
            delta = pointed[2] - held[2]
        else:
            return None
        kind = self._class_pointed_at(die) if self._refers(die) else self._type_of(die)
        path = None
        if kind is not None and kind.tag in CLASSES and wanted is not None:
            path = self._member_path(kind, delta, qualified_name(wanted))
        # At the object's own address with no member of that class: the object, as it was named.
        return [] if path is None and delta == 0 else path

    def _member_path(self, die, offset, wanted, depth=0):
        """The names of the members that lead from a class to the object of the class named
        `wanted` at offset in it (through bases, which add no name): [] where the class is that
        one, None where no such object is there."""
        if offset == 0 and qualified_name(die) == wanted:
            return []
        for child in die.iter_children():
            location = child.attributes.get("DW_AT_data_member_location")
            if child.tag not in ("DW_TAG_member", "DW_TAG_inheritance") or location is None:
                continue
            if not isinstance(location.value, int) or "DW_AT_type" not in child.attributes:
                continue
            kind = self._unqualified(child.get_DIE_from_attribute("DW_AT_type"))
            size = kind.attributes.get("DW_AT_byte_size") if kind is not None else None
            if kind is None or kind.tag not in CLASSES or size is None or depth >= 16:
                continue
            if location.value <= offset < location.value + size.value:
                inner = self._member_path(kind, offset - location.value, wanted, depth + 1)
                if inner is not None:
                    named = child.tag == "DW_TAG_member" and self._named(child)
                    return [named, *inner] if named else inner
        return None

    def _named(self, die):
        for _ in range(4):
            if die is None:
                return None
            if "DW_AT_name" in die.attributes:
                return die.attributes["DW_AT_name"].value.decode()
            die = self._origin(die)
        return None

    def _value_at(self, die, address, address_of=False):
        """A pointer's value at address, as a key two values agree on: ("value", register, offset)
        for a register's value plus an offset (register None: the frame's base), ("memory",
        register, offset) for what memory there holds, ("die", offset) for the address of the
        variable the debug information gives at that offset. With address_of, the address of the
        object a variable is, for a variable that is no pointer or reference: ("value", ...)
        where it lies in memory. None where the location is any other."""
        expression = self._expression_at(die, address)
        if not expression:
            return None
        operation = expression[0]
        refers = self._refers(die)
        if 0x50 <= operation <= 0x6F and len(expression) == 1:  # DW_OP_regN
            return ("value", operation - 0x50, 0) if refers or not address_of else None
        if operation in (0xA0, 0xF2):  # DW_OP_implicit_pointer, and GNU's before it
            size = 8 if die.cu.structs.dwarf_format == 64 else 4
            target = int.from_bytes(expression[1 : 1 + size], "little")
            offset, _ = leb128(expression, 1 + size, signed=True)
            return ("die", target) if offset == 0 and not address_of else None
        if 0x70 <= operation <= 0x8F or operation == 0x91:  # DW_OP_bregN, DW_OP_fbreg
            offset, end = leb128(expression, 1, signed=True)
            base = None if operation == 0x91 else operation - 0x70
            if expression[end:] == bytes([0x9F]):  # DW_OP_stack_value: the value computed
                return ("value", base, offset) if not address_of or refers else None
            if end == len(expression):  # the variable lies in memory there
                if refers or not address_of:
                    return ("memory", base, offset)
                return ("value", base, offset)
        return None

    def _expression_at(self, die, address):
        """The bytes of a DIE's location expression that holds at address, or None."""
        attribute = die.attributes.get("DW_AT_location")
        if attribute is None:
            return None
        # Read once a DIE: the notes ask of the same variables at every call they place.
        if die.offset not in self._parsed_locations:
            self._parsed_locations[die.offset] = self._locations.parse_from_attribute(
                attribute, die.cu["version"], die
            )
        parsed = self._parsed_locations[die.offset]
        if isinstance(parsed, LocationExpr):
            return bytes(parsed.loc_expr)
        base = die.cu.get_top_DIE().attributes.get("DW_AT_low_pc")
        base = base.value if base else 0
        for entry in parsed:
            if isinstance(entry, LocationBase):
                base = entry.base_address
            elif isinstance(entry, LocationEntry):
                offset = 0 if entry.is_absolute else base
                if entry.begin_offset + offset <= address < entry.end_offset + offset:
                    return bytes(entry.loc_expr)
        return None

    def _scopes(self, unit, die, address):
        """The inlined calls and blocks inside a function's DIE that hold address, outermost
        first."""
        for child in die.iter_children():
            if child.tag in CODE and self._covers(unit, child, address):
                return [child, *self._scopes(unit, child, address)]
        return []

    def _held_in(self, die, address):
        """The register whose value a variable or parameter is at address, or None."""
        expression = self._expression_at(die, address)
        # One operation, DW_OP_reg0 to DW_OP_reg31 (0x50 to 0x6f): the value is that register.
        if expression and len(expression) == 1 and 0x50 <= expression[0] <= 0x6F:
            return expression[0] - 0x50
        return None

    def _type_of(self, die):
        """A variable's or parameter's type, without qualifiers or typedefs (an inlined copy's
        from its origin), or None."""
        for _ in range(4):
            if die is None or "DW_AT_type" in die.attributes:
                break
            die = self._origin(die)
        if die is None or "DW_AT_type" not in die.attributes:
            return None
        return self._unqualified(die.get_DIE_from_attribute("DW_AT_type"))

    def _refers(self, die):
        """Whether a variable's or parameter's type is a pointer or a reference."""
        kind = self._type_of(die)
        return kind is not None and kind.tag in REFERENCES

    def _class_pointed_at(self, die):
        """The class DIE a pointer- or reference-typed value points or refers to, or None."""
        return self._class_of_pointer(self._type_of(die))

    def _class_of_pointer(self, kind):
        """The class DIE a pointer or reference type points to, or None: its definition, where
        the pointer's unit only declares it."""
        if kind is None or kind.tag not in REFERENCES or "DW_AT_type" not in kind.attributes:
            return None
        target = self._unqualified(kind.get_DIE_from_attribute("DW_AT_type"))
        if target is None or target.tag not in CLASSES:
            return None
        return self._defined(target)

    def _defined(self, die):
        """A class's definition, where a unit declares it and another defines it: g++ and
        clang++ describe a class with a vtable in full only in the unit that holds its vtable,
        and where no unit does (the compiler saw every object's class), only in the units that
        need it in full, as one that defines a class derived from it. The name says which: one
        class of a qualified name is the whole program's, save in an anonymous namespace, where
        a unit's declaration is of its own class."""
        parts = scope_names(die)
        name = "::".join(parts)
        # A template argument's class may be a unit's own too.
        if "DW_AT_declaration" not in die.attributes or ANONYMOUS_NAMESPACE in name:
            return die
        if name not in self._definitions:
            self._definitions[name] = self._definition_named(parts)
        return self._definitions[name] or die

    def _definition_named(self, parts):
        """The first unit's definition of the class of that qualified name, outside functions,
        or None. Each unit is searched down the scopes the name gives, so that only those
        scopes' entries are read, not every class of every unit."""
        for unit in self._units:
            scopes = [unit.get_top_DIE()]
            for part in parts:
                scopes = [
                    child for scope in scopes for child in self._scopes_in(scope).get(part, ())
                ]
            for die in scopes:
                if die.tag in CLASSES and "DW_AT_declaration" not in die.attributes:
                    return die
        return None

    def _scopes_in(self, scope):
        """The namespaces, classes and unions directly in a scope, by name: each scope's are read
        once, however many names are looked for in it."""
        if scope.offset not in self._scope_index:
            found = collections.defaultdict(list)
            for child in scope.iter_children():
                if child.tag in SCOPES:
                    found[die_name(child)].append(child)
            self._scope_index[scope.offset] = found
        return self._scope_index[scope.offset]

    @functools.cached_property
    def _classes_by_spelling(self):
        """Every definition of a class in every unit, under each way its name may be spelled,
        those defined inside functions too."""
        found = collections.defaultdict(dict)
        pending = [unit.get_top_DIE() for unit in self._units]
        while pending:
            for die in pending.pop().iter_children():
                if die.tag in FUNCTION_SCOPES:
                    pending.append(die)
                elif die.tag in SCOPES:
                    pending.append(die)
                    if die.tag in CLASSES and "DW_AT_declaration" not in die.attributes:
                        for spelled in self._spellings(die)[0]:
                            found[spelling(spelled)][die.offset] = die
        return {spelled: list(dies.values()) for spelled, dies in found.items()}

    def bases_spelled(self, spelled):
        """The bases of the classes defined that are spelled `spelled`, by their scopes or by a
        member function's linkage name: for each definition (one per unit's anonymous
        namespace, or one in all), [(the ways the base is spelled, or None where it is not
        described; its offset; whether it is virtual; whether it has a vtable, or None where not
        told)]; [] where no class is so spelled."""
        found = []
        for die in self._classes_by_spelling.get(spelling(spelled), ()):
            bases = []
            for child in die.iter_children():
                if child.tag != "DW_TAG_inheritance" or "DW_AT_type" not in child.attributes:
                    continue
                base = self._unqualified(child.get_DIE_from_attribute("DW_AT_type"))
                base = self._defined(base) if base is not None else None
                told = base is not None and "DW_AT_declaration" not in base.attributes
                location = child.attributes.get("DW_AT_data_member_location")
                offset = location.value if location and isinstance(location.value, int) else None
                bases.append(
                    (
                        self._spellings(base)[0] if told else None,
                        offset,
                        "DW_AT_virtuality" in child.attributes,
                        self._dynamic(base) if base is not None else None,
                    )
                )
            found.append(bases)
        return found

    @staticmethod
    def _unqualified(die):
        while die is not None and die.tag in QUALIFIERS:
            if "DW_AT_type" not in die.attributes:
                return None
            die = die.get_DIE_from_attribute("DW_AT_type")
        return die

    def _dynamic(self, die, depth=0):
        """Whether a class has a vtable: it declares a virtual function, or derives from a class
        that has one or virtually from any; None where the unit only declares the class, or a
        base of it, and says nothing of a vtable."""
        if "DW_AT_containing_type" in die.attributes:
            return True
        # A declaration may still list the virtual functions it is known to have.
        told = "DW_AT_declaration" not in die.attributes
        for child in die.iter_children():
            if "DW_AT_virtuality" in child.attributes:
                return True
            if child.tag == "DW_TAG_inheritance":
                base = self._unqualified(child.get_DIE_from_attribute("DW_AT_type"))
                dynamic = (
                    self._dynamic(base, depth + 1) if base is not None and depth < 32 else None
                )
                if dynamic:
                    return True
                told = told and dynamic is not None
        return False if told else None

    def _unit_at(self, address):
        offset = self.aranges.cu_offset_at_addr(address) if self.aranges else None
        if offset is not None:
            return self._readable.get(offset)
        # Clang writes no address ranges table by default, and a table need not list every
        # unit: then each unit's own ranges are asked.
        for unit in self._units:
            if self._covers(unit, unit.get_top_DIE(), address):
                return unit
        return None

    @functools.cached_property
    def _readable(self):
        """The units whose entries are read, by offset: every unit but split DWARF's skeletons
        (-gsplit-dwarf), whose entries are in a .dwo file beside the program that pyelftools
        cannot join to them (and whose DWARF 5 header it misreads). Their code is read as code
        without debug information, with one warning naming them."""
        readable, skeletons = {}, []
        for unit in self.dwarf.iter_CUs():
            if unit.header.get("unit_type") in SPLIT_UNITS or (
                unit["version"] < 5 and GNU_DWO_NAMES & set(unit.get_top_DIE().attributes)
            ):
                skeletons.append(unit.cu_offset)
            else:
                readable[unit.cu_offset] = unit
        if skeletons:
            at = ", ".join(f"{offset:#x}" for offset in skeletons[:3])
            more = f" and {len(skeletons) - 3} more" if len(skeletons) > 3 else ""
            warnings.warn(
                f"{self.path}: {len(skeletons)} unit(s) built with -gsplit-dwarf (at "
                f"{at}{more} in .debug_info), whose .dwo files are not read: their code is read as "
                f"code without debug information",
                ReadingWarning,
            )
        return readable

    @property
    def _units(self):
        return self._readable.values()

    def _chain_at(self, unit, address):
        """The subprogram and the inlined calls that hold address, outermost first."""
        chains = self._chains_at(unit, address)
        return chains[0] if chains else []

    def _chains_at(self, unit, address):
        """The same for each subprogram that holds address: more than one where several
        functions' code was folded into one and the debug information describes each."""
        starts, functions = self._functions(unit.cu_offset)
        index = bisect.bisect_right(starts, address) - 1
        chains = []
        first = starts[index] if index >= 0 else None
        while index >= 0 and starts[index] == first:
            if address < functions[index][1]:
                die = functions[index][2]
                chains.append([die, *self._chain(unit, die, address)])
            index -= 1
        return chains[::-1]

    def described_functions(self, address):
        """The names of the functions whose code the debug information says holds address,
        the subprograms', demangled: one, unless several were folded into that code."""
        unit = self._unit_at(address)
        return {self._name(chain[0]) for chain in self._chains_at(unit, address)} if unit else set()

    @kept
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

    @kept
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

    @kept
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
                    return self.demangled([attributes[key].value.decode()])[0]
            die = self._origin(die)
        return "??"

    def _implicit(self, die):
        """Whether the function is one the compiler wrote (DW_AT_artificial), on it or on the
        declaration it stands for."""
        for _ in range(4):
            if die is None:
                return False
            if "DW_AT_artificial" in die.attributes:
                return bool(die.attributes["DW_AT_artificial"].value)
            die = self._origin(die)
        return False

    @staticmethod
    def _origin(die):
        return referred_to(die, ("DW_AT_abstract_origin", "DW_AT_specification"))


def referred_to(die, attributes):
    """The DIE that the first of the attributes the DIE has refers to, or None."""
    for name in attributes:
        if name in die.attributes:
            return die.get_DIE_from_attribute(name)
    return None


def expression_bytes(die, *names):
    """The bytes of the single expression that the first of the attributes the DIE has holds,
    or b"" where it holds none (a location list, say)."""
    attribute = next((die.attributes[name] for name in names if name in die.attributes), None)
    return bytes(attribute.value) if attribute and isinstance(attribute.value, list) else b""


def call_value(parameter):
    """The value a call's site says a parameter is passed, as a key _value_at's agree on:
    ("value", register, offset) for a register's value plus an offset (register None: the frame's
    base), ("memory", register, offset) for what memory there holds; None for any other."""
    expression = expression_bytes(parameter, "DW_AT_call_value", "DW_AT_GNU_call_site_value")
    if not expression or not (0x70 <= expression[0] <= 0x8F or expression[0] == 0x91):
        return None  # not DW_OP_bregN or DW_OP_fbreg
    offset, end = leb128(expression, 1, signed=True)
    base = None if expression[0] == 0x91 else expression[0] - 0x70
    if end == len(expression):
        return ("value", base, offset)
    if expression[end:] == bytes([0x06]):  # DW_OP_deref: what memory there holds
        return ("memory", base, offset)
    return None


def leb128(data, position, signed=False):
    """A LEB128 number at position, as DWARF and Clang's frame sizes write them: its value, and the
    position after it."""
    value, shift = 0, 0
    while True:
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    if signed and byte & 0x40:
        value -= 1 << shift
    return value, position


def enclosing_scope(name):
    """The scope a demangled function's name lies in: "a::b<int>::f(int) const" is "a::b<int>";
    None where the name has no scope or cannot be read."""
    text = name.strip()
    for suffix in (" const", " volatile", " &&", " &"):
        text = text.removesuffix(suffix)
    if not text.endswith(")"):
        return None
    text = without_parameters(text)
    depth, last = 0, None
    for index, character in enumerate(text):
        depth += {"<": 1, "(": 1, ">": -1, ")": -1}.get(character, 0)
        if depth == 0 and text.startswith("::", index):
            last = index
    return text[:last] if last else None


def spelling(name):
    """A class's name as spellings are compared: spaces dropped and letters folded, so that
    "500UL" and "500ul" agree."""
    return "".join(name.split()).lower()


def qualified_name(die):
    """A class's name with its namespaces and enclosing classes, as a reader writes it."""
    return "::".join(scope_names(die))


def scope_names(die):
    """The names of a class's namespaces and enclosing classes, outermost first, and its own."""
    parts = []
    while die is not None and die.tag != "DW_TAG_compile_unit":
        if die.tag in SCOPES:
            parts.append(die_name(die))
        die = die.get_parent()
    return parts[::-1]


def die_name(die):
    """A scope's name, as scope_names gives it: an anonymous namespace's is spelled so."""
    name = die.attributes.get("DW_AT_name")
    return name.value.decode() if name else ANONYMOUS_NAMESPACE
