"""Finds the functions a call through a slot of a vtable can reach, from the vtables the program
and its libraries hold and the class hierarchy their type information records.

In the C++ ABI on x86-64, an object of a class with virtual functions starts with a pointer into
its class's vtable, and a virtual call loads that pointer and calls through a slot at a fixed
offset from it. Which functions the call can reach is therefore knowable: the entries at that
offset of the vtables of every class that can be the object's, that is, of the object's static
type and every class derived from it. The vtables (symbols _ZTV and _ZTC) and the type
information (_ZTI) that records each class's bases are data of the program, their pointers
filled in by relocations; all of it is read here without debug information, so that a library's
classes count as much as the program's.

Sound before precise: the candidates may be more than a run takes, never fewer. A stripped
library (as installed) names only the vtables it exports; the ones it keeps hidden are found by
what they hold, a pointer to a class's type information (which, where it too is hidden, is known
by the mangled name it holds). A class whose bases cannot be told counts as derived from every
class. Code built without type information (-fno-rtti) holds no such pointer: a vtable a symbol
names is told by the symbol, with the bases the debug information gives, and a stripped C++
library is searched for hidden ones by their shape, since any of its units may have been built so.
"""

import bisect
import collections
import functools

from reading import elf_code
from reading.kept import kept
from reading.source_lines import spelling
from elftools.elf.relocation import RelocationSection

# The classes of the runtime whose objects are class type information: without bases, with one
# base at offset 16, and with a count of bases at offset 20 and (base, offset and flags) pairs
# from offset 24.
CLASS_INFO = "_ZTVN10__cxxabiv117__class_type_infoE"
SINGLE_BASE_INFO = "_ZTVN10__cxxabiv120__si_class_type_infoE"
BASES_INFO = "_ZTVN10__cxxabiv121__vmi_class_type_infoE"

# The vtables of the runtime's classes of type information: what the first pointer of any type
# information points into.
TYPE_INFO_VTABLES = "_ZTVN10__cxxabiv1"

# What the type information of a type other than a class says of its bases.
NOT_A_CLASS = "not a class"

# Relocation types of x86-64 that fill a pointer of data.
R_X86_64_64 = 1
R_X86_64_GLOB_DAT = 6
R_X86_64_RELATIVE = 8
# And the one that copies a library's object into the program.
R_X86_64_COPY = 5

# What a relocation names when it names data other than the ABI's classes'.
DATA = "(data)"

# What a slot of a vtable can reach: the functions found, the entries that name a function no
# binary has code for, the entries that point at code no symbol names ((binary, address): a
# stripped library's hidden function), and whether the set can be trusted to hold every target.
Resolution = collections.namedtuple("Resolution", "functions unfound unnamed complete")


class Pointers:
    """The pointers of one binary's data, as its relocations fill them, and its data symbols by
    their mangled names."""

    def __init__(self, binary):
        self.binary = binary
        elf = binary.elf
        self.full = elf.get_section_by_name(".symtab") is not None
        self.sections = [
            (section["sh_addr"], section.data())
            for section in elf.iter_sections()
            if section["sh_type"] == "SHT_PROGBITS" and section["sh_flags"] & 0x2  # loaded
        ]
        self.sections.sort(key=lambda pair: pair[0])
        self._starts = [start for start, _ in self.sections]
        # address -> (symbol name or None, addend)
        self.relocations = {}
        # Where the program holds its copy of a library's object (a copy relocation): bytes the
        # program fills from the library's as it loads, which the library's own object gives.
        copies = set()
        for section in elf.iter_sections():
            if not isinstance(section, RelocationSection) or section["sh_link"] == 0:
                continue
            symbols = elf_code.symbols_of(elf, elf.get_section(section["sh_link"]))
            for relocation in section.iter_relocations():
                kind = relocation["r_info_type"]
                if kind == R_X86_64_COPY:
                    copies.add(relocation["r_offset"])
                if kind not in (R_X86_64_64, R_X86_64_GLOB_DAT, R_X86_64_RELATIVE):
                    continue
                symbol = symbols[relocation["r_info_sym"]]
                # A pointer to data by name (type information, another vtable) is kept apart
                # from one to a function, which a slot may hold.
                named = symbol.name if relocation["r_info_sym"] else None
                if named and symbol.type == elf_code.STT_OBJECT:
                    named = named if named.startswith(("_ZTI", "_ZTV")) else DATA
                addend = relocation["r_addend"] if relocation.is_RELA() else 0
                self.relocations[relocation["r_offset"]] = (named, addend)
        # The data symbols of the ABI's classes: (name, start, size), and start -> name. A name
        # can repeat: each unit's class of one name in an anonymous namespace has its own.
        self.objects = []
        self.named_at = {}
        # A copy is read in the library that defines it, but known here by its name (without
        # the version GNU ld writes into a copy's symbol): a program not built
        # position-independent holds its classes' type information with their words pointing
        # at its copies of the C++ runtime's vtables, with no relocation left to name them.
        self.copied_at = {}
        table = elf.get_section_by_name(".symtab") or elf.get_section_by_name(".dynsym")
        for symbol in elf_code.symbols_of(elf, table):
            if (
                symbol.name.startswith(("_ZTV", "_ZTI", "_ZTC"))
                and symbol.defined
                and symbol.type == elf_code.STT_OBJECT
            ):
                if symbol.value in copies:
                    self.copied_at[symbol.value] = symbol.name.split("@")[0]
                    continue
                self.objects.append((symbol.name, symbol.value, symbol.size))
                self.named_at[symbol.value] = symbol.name

    def word(self, address, size=8):
        """The bytes of data at address as a little-endian number, or None."""
        index = bisect.bisect_right(self._starts, address) - 1
        if index < 0:
            return None
        start, data = self.sections[index]
        if address + size > start + len(data):
            return None
        return int.from_bytes(data[address - start : address - start + size], "little")

    def target(self, address):
        """Where the pointer at address points: ("symbol", name, addend) for a pointer the
        dynamic linker fills by name, ("address", address) for one into this binary, or None
        where no pointer is."""
        if address in self.relocations:
            name, addend = self.relocations[address]
            return ("symbol", name, addend) if name else ("address", addend)
        value = self.word(address)
        # A program linked without relocations for its own data holds the addresses themselves.
        return ("address", value) if value else None

    def symbol_of(self, target):
        """The mangled name a pointer's target is known by, when it points at the start of a
        data symbol of the ABI's classes, or 16 bytes into a vtable, where an object's pointer
        to it points."""
        if target is None:
            return None
        if target[0] == "symbol":
            return target[1] if target[2] in (0, 16) else None
        named = self.named_at.get(target[1]) or self.copied_at.get(target[1])
        vtable = self.named_at.get(target[1] - 16) or self.copied_at.get(target[1] - 16)
        return named or (vtable if vtable and vtable.startswith("_ZTV") else None)

    def class_of(self, target):
        """The mangled name of the class whose type information a pointer points at, or None
        when it points at none. Type information the binary does not name is known by the name
        it holds: the ABI compares types by that string."""
        named = self.symbol_of(target)
        if named:
            return named[4:] if named.startswith("_ZTI") else None
        if target is None or target[0] != "address":
            return None
        kind = self.symbol_of(self.target(target[1]))
        if not (kind and kind.startswith(TYPE_INFO_VTABLES)):
            return None
        text = self.target(target[1] + 8)
        return self.string(text[1]) if text and text[0] == "address" else None

    def in_named_object(self, address):
        """Whether address lies in a data symbol of the ABI's classes (outside the global offset
        table, where a symbol is only a slot): what is read as that symbol says."""
        index = bisect.bisect_right(self._covered_starts, address) - 1
        return index >= 0 and address < self._covered[index][1]

    @functools.cached_property
    def _covered(self):
        return sorted(
            (start, start + size)
            for _, start, size in self.objects
            if not self.binary.in_got(start)
        )

    @functools.cached_property
    def _covered_starts(self):
        return [start for start, _ in self._covered]

    def section_end(self, address):
        index = bisect.bisect_right(self._starts, address) - 1
        start, data = self.sections[index]
        return start + len(data)

    def string(self, address):
        """The NUL-terminated text at address, or None."""
        index = bisect.bisect_right(self._starts, address) - 1
        if index < 0:
            return None
        start, data = self.sections[index]
        end = data.find(b"\0", address - start)
        return data[address - start : end].decode("ascii", "replace") if end >= 0 else None


class Hierarchy:
    """The classes that the type information of a program and its libraries records, with their
    bases, and every vtable and the class it is for, in each binary; a vtable without type
    information is told by its symbol and the debug information of its binary. Read whole when
    it is made, and not changed afterwards."""

    def __init__(self, binaries):
        self.binaries = binaries
        self.demangled = binaries[0].demangled
        self.pointers = [Pointers(binary) for binary in binaries]
        # A class's mangled name -> its bases' names; None for a base not known. Classes of one
        # name (in anonymous namespaces of several units) are taken together: their bases and
        # vtables joined, so that each is a candidate wherever any of them could be.
        self.bases = {}
        # A class's mangled name -> the names of its non-virtual bases at offset 0.
        self.first_bases = collections.defaultdict(set)
        for pointers in self.pointers:
            for name, start, _ in pointers.objects:
                if name.startswith("_ZTI"):
                    self._add_class(pointers, start, name[4:])
        # (pointers, address point, the class whose vtable it is, or None if not told)
        self.vtables = []
        # The vtables without type information that a symbol names: (pointers, name, start, size).
        self.untold = []
        for pointers in self.pointers:
            for name, start, size in pointers.objects:
                if name.startswith(("_ZTV", "_ZTC")):
                    found = self._address_points(pointers, start, size)
                    if found[0][2] is None and name.startswith("_ZTV"):
                        self.untold.append((pointers, name, start, size))
                    self.vtables += found
        for pointers in self.pointers:
            if not pointers.full:
                self.vtables += self._unnamed_vtables(pointers)
        # A stripped C++ binary may keep vtables that nothing names or points from: those of
        # its units built without type information, though its others have it.
        for pointers in self.pointers:
            if not pointers.full and is_cplusplus(pointers.binary):
                self.vtables += self._untyped_vtables(pointers)
        # A vtable's class whose type information no symbol names (a stripped library's hidden
        # class) is read from the type information the vtable points at; where that cannot be
        # read, the class may derive from anything.
        for pointers, point, owner, _ in self.vtables:
            if owner is not None and owner not in self.bases:
                target = pointers.target(point - 8)
                if target is not None and target[0] == "address":
                    self._add_class(pointers, target[1], owner)
                self.bases.setdefault(owner, None)
        self.with_vtable = {owner for _, _, owner, _ in self.vtables}
        # Each class by its name as the debug information spells it: spaces dropped and letters
        # folded, so that "500UL" and "500ul" agree; names that then meet keep both classes.
        self.by_spelling = collections.defaultdict(set)
        names = sorted(self.bases)
        for name, readable in zip(names, self.demangled(["_ZTI" + name for name in names])):
            self.by_spelling[spelling(readable.removeprefix("typeinfo for "))].add(name)
        self._single = {}  # a class told by the debug information -> whether its vtables are one
        if self.untold:
            self._tell_untold()

    def _tell_untold(self):
        """Tells each vtable without type information that a symbol names (a class built with
        -fno-rtti) by its class, the symbol's, with the bases that the debug information of
        its binary gives a class it spells as the symbol demangles, and their bases in turn.
        The class is then a candidate only of calls on the classes it derives from, at the
        slot of its one vtable, or of each that its group may hold. A base the debug
        information does not describe leaves the class's bases not told, so that it may derive
        from any class, as a class the debug information does not describe does."""
        classes = [name[4:] for _, name, _, _ in self.untold]
        readable = self.demangled(["_ZTI" + name for name in classes])
        for (pointers, _, start, size), name, spelled in zip(self.untold, classes, readable):
            lines = pointers.binary.debug_information
            spelled = spelled.removeprefix("typeinfo for ")
            told = self._told_by_debug(lines, name, spelled) if lines is not None else None
            if told is None:
                continue
            self.by_spelling[spelling(spelled)].add(name)
            # One vtable where the class has one chain of bases, none virtual; otherwise each
            # entry may start one of the group's vtables.
            points = [start + 16] if told else range(start + 16, start + size, 8)
            self.vtables.remove((pointers, start, None, start + size))
            self.vtables += [(pointers, point, name, start + size) for point in points]
        self.with_vtable = {owner for _, _, owner, _ in self.vtables}

    def _told_by_debug(self, lines, name, spelled, depth=0):
        """Records a class's bases as the debug information gives them, under `name`: whether
        its vtables are one (True) or may be several (False); None where no definition is
        spelled so."""
        definitions = lines.bases_spelled(spelled)
        if not definitions or depth > 16:
            return None
        bases, single = [], len(definitions) == 1
        for each in definitions:
            single = single and len([base for base in each if base[3] is not False]) <= 1
            for spellings, offset, virtual, dynamic in each:
                single = single and not virtual
                keys = set().union(
                    *(
                        self.by_spelling.get(spelling(spelled_as), ())
                        for spelled_as in spellings or ()
                    )
                )
                if spellings and not keys:
                    # A base no vtable or type information names: told by the debug
                    # information alone, under its spellings.
                    key = "(spelled) " + min(spellings)
                    if self._told_by_debug(lines, key, min(spellings), depth + 1) is not None:
                        for each_spelling in spellings:
                            self.by_spelling[spelling(each_spelling)].add(key)
                        keys = {key}
                if dynamic is not False:
                    single = single and bool(keys) and all(map(self._one_vtable, keys))
                bases += sorted(keys) if keys else [None]
                if keys and offset == 0 and not virtual:
                    self.first_bases[name] |= keys
        self.bases[name] = None if None in bases else tuple(dict.fromkeys(bases))
        self._single[name] = single
        return single

    def _one_vtable(self, name):
        """Whether a class's vtables are one: it has at most one base, not virtual and at offset
        0, whose vtables are one in turn."""
        if name in self._single:
            return self._single[name]
        bases = self.bases.get(name)
        if bases is None or len(bases) > 1:
            return False
        return not bases or (bases[0] in self.first_bases[name] and self._one_vtable(bases[0]))

    def _add_class(self, pointers, start, name):
        """A class's bases, from its type information at start, and theirs, found by the
        pointers to them where their type information is not named."""
        bases = self._bases_of(pointers, start)
        if bases is NOT_A_CLASS:
            return
        if name in self.bases:
            known = self.bases[name]
            if known is None or (bases is not None and set(bases) <= set(known)):
                return  # nothing new: a namesake already read, or one whose bases are not known
            bases = None if bases is None else tuple(dict.fromkeys((*known, *bases)))
        self.bases[name] = bases
        single = pointers.symbol_of(pointers.target(start)) == SINGLE_BASE_INFO
        for place in self._base_places(pointers, start):
            target = pointers.target(place)
            base = pointers.class_of(target)
            # A single public base is at offset 0; each of several has its offset and whether
            # it is virtual (the low bit) in the word after its pointer.
            flags = 0 if single else pointers.word(place + 8)
            if base is not None and flags is not None and flags >> 8 == 0 and not flags & 1:
                self.first_bases[name].add(base)
            if base is not None and target[0] == "address":
                self._add_class(pointers, target[1], base)

    @staticmethod
    def _base_places(pointers, start):
        """Where a class's type information holds its bases' pointers."""
        kind = pointers.symbol_of(pointers.target(start))
        if kind == SINGLE_BASE_INFO:
            return [start + 16]
        if kind == BASES_INFO:
            return [start + 24 + 16 * index for index in range(pointers.word(start + 20, 4) or 0)]
        return []

    def _bases_of(self, pointers, start):
        kind = pointers.symbol_of(pointers.target(start))
        if kind in (CLASS_INFO, SINGLE_BASE_INFO, BASES_INFO):
            return tuple(
                pointers.class_of(pointers.target(place))
                for place in self._base_places(pointers, start)
            )
        if kind is not None and kind.startswith("_ZTVN10__cxxabiv1"):
            return NOT_A_CLASS  # a pointer's, a function's, a fundamental type's
        return None  # not readable: its bases cannot be told

    @staticmethod
    def _address_points(pointers, start, size):
        """Each vtable in a group: where an object's pointer points (the entry after the type
        information's), and the class the type information names. A group without type
        information (a class built without it) is one vtable of a class not told, whose every
        entry is taken as a slot."""
        found = []
        for address in range(start, start + size, 8):
            owner = pointers.class_of(pointers.target(address))
            if owner is not None:
                found.append((pointers, address + 8, owner, start + size))
        if not found:
            found = [(pointers, start, None, start + size)]
        return found

    @staticmethod
    def _unnamed_vtables(pointers):
        """The vtables a stripped binary does not name (a class it keeps hidden): wherever its
        data points at a class's type information from a place no symbol of the ABI's classes
        covers, the next entry is taken as a vtable's address point, for that class, running to
        the end of its section. Type information that is not a vtable's (a hidden class's bases,
        an exception table's entry) adds entries that are not slots, so more candidates, never
        fewer."""
        found = []
        for address, (name, addend) in pointers.relocations.items():
            if pointers.binary.in_got(address) or pointers.in_named_object(address):
                continue
            owner = pointers.class_of(("symbol", name, addend) if name else ("address", addend))
            if owner is not None:
                found.append((pointers, address + 8, owner, pointers.section_end(address)))
        return found

    @staticmethod
    def _untyped_vtables(pointers):
        """The vtables that a stripped binary's units built without type information (-fno-rtti)
        may keep hidden: nothing in them points at a class's type information, so they are found
        by their shape in the binary's writable and read-only data, a word that points at no
        code (the offset to the top of the object) and an empty one that no relocation fills
        (the type information's slot), then pointers to code. Each such run of pointers is taken
        as a vtable of a class not told, a candidate of every call. Other data of that shape (a
        table of callbacks after two plain words, as the C library's stdio keeps) adds
        candidates, never takes one away."""
        binary, found = pointers.binary, []
        for start, data in pointers.sections:
            if binary.code_section(start) is not None:
                continue
            first = start + (-start % 8)
            code = [
                _points_at_code(pointers, pointers.target(address))
                for address in range(first, start + len(data) - 7, 8)
            ]
            for index in range(2, len(code)):
                if not code[index] or code[index - 1] or code[index - 2]:
                    continue
                address = first + 8 * index
                # Empty: a pointer to type information the dynamic linker fills holds nothing in
                # the file either, and makes the vtable one told by it.
                if pointers.target(address - 8) is not None or binary.in_got(address):
                    continue
                if pointers.in_named_object(address):
                    continue  # a vtable a symbol names, read as such
                end = index
                while end < len(code) and code[end]:
                    end += 1
                entries = range(address, first + 8 * end, 8)
                # An abstract class's, every entry the runtime's handler that aborts: no object
                # is of it but while a derived one is made or unmade, and its entries reach no
                # heap. libstdc++ 12 keeps four such without type information.
                if all(_aborts(pointers, pointers.target(entry)) for entry in entries):
                    continue
                found.append((pointers, address, None, first + 8 * end))
        return found

    @kept
    def ancestors(self, name):
        """Every class a class derives from, itself included; None among them where a base
        cannot be told."""
        found = {name}
        bases = self.bases.get(name)
        for base in (None,) if bases is None else bases:
            found |= {None} if base is None else self.ancestors(base)
        return frozenset(found)

    @functools.cached_property
    def dynamic_by_layout(self):
        """The classes whose objects start with a vtable pointer, by where the classes with a
        vtable hold them: in the C++ ABI a class with a vtable has its pointer at offset 0, and
        a base there is one whose pointer it shares, or an empty one, with nothing at offset 0
        to load. So a base at offset 0 of a class with a vtable, or of such a base, is a class
        a load from offset 0 of can only read a vtable pointer from, even where the program
        holds no vtable of its own for it (every object of it was made where the compiler saw
        its type), and the debug information describes it nowhere."""
        found, queue = set(), list(self.with_vtable - {None})
        while queue:
            for base in self.first_bases.get(queue.pop(), ()):
                if base not in found:
                    found.add(base)
                    queue.append(base)
        return found

    @functools.cached_property
    def told_nothing_of_bases(self):
        """The classes whose bases cannot be told, which may derive from any class."""
        return {name for name in self.bases if None in self.ancestors(name)}

    def descendants(self, name):
        """The classes an object whose static type is the named class can be of: the classes
        derived from it, itself, and any whose bases cannot be told."""
        return {other for other in self.bases if name in self.ancestors(other)} | (
            self.told_nothing_of_bases | {name}
        )

    def entries(self, classes, offset):
        """The pointers at offset from each address point of the classes' vtables, and of every
        vtable whose class is not told: (pointers, target)."""
        found = []
        for pointers, point, owner, end in self.vtables:
            if owner is not None and owner not in classes:
                continue
            places = range(point, end, 8) if owner is None else [point + offset]
            for place in places:
                if place < end:
                    target = pointers.target(place)
                    if target is not None:
                        found.append((pointers, target))
        return found


UNKNOWN = Resolution([], [], [], False)


def _points_at_code(pointers, target):
    """Whether a pointer's target (Pointers.target's) is a function: this binary's code, or a
    symbol other than the ABI's data."""
    if target is None:
        return False
    if target[0] == "address":
        return pointers.binary.code_section(target[1]) is not None
    return target[1] != DATA and not target[1].startswith(("_ZTI", "_ZTV"))


def _aborts(pointers, target):
    """Whether a pointer's target is the C++ runtime's handler of a pure or deleted virtual
    function's call."""
    if target is None:
        return False
    if target[0] == "symbol":
        return target[1] in ABORTING_ENTRIES
    function = pointers.binary.function_at(target[1])
    return function is not None and function.name in ABORTING_ENTRIES


class VirtualCalls:
    """Resolves calls through vtables for a walk of a program and its libraries.

    The classes the program and its libraries hold are all the classes there are only in a
    program that cannot load code as it runs: one that calls dlopen can load a class that
    derives from any of its own, so there every virtual call is unknown unless the reader says
    the world is closed (`closed_world`); and even then a call that finds no class to reach is
    unknown there, since it can only run on a loaded one."""

    def __init__(self, binaries, find, closed_world=False):
        self.hierarchy = Hierarchy(binaries)
        self.demangled = binaries[0].demangled
        self.loads_code = any(loads_code(binary, binary is binaries[0]) for binary in binaries)
        self.closed_world = closed_world
        # (a function's name, its symbol) -> its code, as the dynamic linker would bind it
        self.find = find
        self.by_spelling = self.hierarchy.by_spelling

    def derives(self, derived, base):
        """Whether the class spelled `derived` derives from the one spelled `base`, as the type
        information records it."""
        bases = self.by_spelling.get(spelling(base), set())
        return any(
            found in self.hierarchy.ancestors(name)
            for name in self.by_spelling.get(spelling(derived), ())
            for found in bases
        )

    @kept
    def resolve(self, classes, offset):
        """What the slot at offset of an object can reach, given the classes the debug
        information says the object's register points at, as a frozenset of HeldClass. Every
        value in the register points at the same object, so the classes with a vtable say whose
        pointer was loaded; with none, the pointer was no vtable's after all, and nothing is
        known.

        A class with a vtable that no type information records was built without it, or is
        spelled otherwise than the type information spells it, or no object of it or of a class
        derived from it is ever made: where the compiler saw every object's class and called
        its functions directly, the program holds no vtable for it. Only the last can be proved,
        and only by the class's own linkage spelling, which its type information shares: where
        that spelling is told, and every vtable's class is told too, the call reaches only the
        classes whose bases cannot be told, and, with none of those, cannot run. Otherwise the
        call is unknown; a slot of every vtable there is would be a guess."""
        if self.loads_code and not self.closed_world:
            return UNKNOWN
        wanted, dynamic_classes = set(), []
        for held in classes:
            known = set().union(
                *(self.by_spelling.get(spelling(each), ()) for each in held.spellings)
            )
            # A class the debug information describes without a vtable never borrows one from
            # a namesake (in another unit's anonymous namespace): only one it merely declares.
            if held.dynamic or (
                held.dynamic is None
                and any(
                    name in self.hierarchy.with_vtable or name in self.hierarchy.dynamic_by_layout
                    for name in known
                )
            ):
                dynamic_classes.append((held, known))
        if not dynamic_classes:
            return UNKNOWN
        for held, known in dynamic_classes:
            if known:
                for name in known:
                    wanted |= self.hierarchy.descendants(name)
            elif held.linkage_spelling is not None and None not in self.hierarchy.with_vtable:
                wanted |= self.hierarchy.told_nothing_of_bases
            else:
                return UNKNOWN
        functions, unfound, unnamed = {}, set(), set()
        for pointers, target in self.hierarchy.entries(wanted, offset):
            function, name = self._function(pointers, target)
            if function is not None:
                functions[function.binary.path, function.start] = function
            elif name is not None:
                unfound.add(name)
            elif target[0] == "address" and pointers.binary.code_section(target[1]) is not None:
                unnamed.add((pointers.binary, target[1]))
        if self.loads_code and not (functions or unfound or unnamed):
            return UNKNOWN
        return Resolution(
            list(functions.values()),
            sorted(unfound),
            sorted(unnamed, key=lambda pair: (pair[0].path, pair[1])),
            True,
        )

    def _function(self, pointers, target):
        """The function an entry points at, or the name of one no binary has; (None, None) for
        an entry that is not a function's (an offset, type information, a pointer into data) or
        that points at code no symbol names."""
        if target[0] == "symbol":
            name = target[1]
            if name == DATA or name.startswith(("_ZTI", "_ZTV")):
                return None, None
            # Found by the symbol itself, as the dynamic linker binds it: a class's complete,
            # base and deleting destructors share one demangled name, and only the deleting one
            # frees.
            readable = self.demangled([name])[0]
            return self.find(readable, name), readable
        binary = pointers.binary
        if binary.code_section(target[1]) is None:
            return None, None
        return binary.function_at(target[1]), None


# What a vtable's slot holds for a pure virtual function, and for a deleted one.
ABORTING_ENTRIES = ("__cxa_pure_virtual", "__cxa_deleted_virtual")

# What a binary with C++ classes takes from the C++ runtime, beside mangled names: every shared
# library takes __cxa_finalize, and the C library defines __cxa_atexit, so those say nothing.
CPLUSPLUS_RUNTIME = ("__gxx_personality_v0", *ABORTING_ENTRIES)


def is_cplusplus(binary):
    """Whether a binary has a C++ face: its dynamic symbols name a mangled function or object,
    or the C++ runtime's personality or handlers of virtual functions. A library with none, as
    LLVM's unwinder, can neither take a program's class to derive from nor hand back an object
    of its own but through C."""
    table = binary.elf.get_section_by_name(".dynsym")
    return table is not None and any(
        symbol.name.startswith("_Z") or symbol.name.split("@")[0] in CPLUSPLUS_RUNTIME
        for symbol in elf_code.symbols_of(binary.elf, table)
    )


def loads_code(binary, is_program):
    """Whether a binary calls dlopen (or dlmopen), so that its program can load code as it runs:
    the program when it names either at all (a static one holds the code it calls), a library
    when it takes either from another (the C library that defines them does not count)."""
    table = binary.elf.get_section_by_name(".dynsym")
    tables = [table] if table is not None else []
    if is_program and binary.elf.get_section_by_name(".symtab") is not None:
        tables.append(binary.elf.get_section_by_name(".symtab"))
    return any(
        symbol.name.split("@")[0] in ("dlopen", "dlmopen") and (is_program or not symbol.defined)
        for table in tables
        for symbol in elf_code.symbols_of(binary.elf, table)
    )
