"""Reads the code of an x86-64 ELF program or shared library: its functions by name and address,
and the calls each one makes, for the storage report to follow.

ELF is read with pyelftools and instructions with capstone (Debian's python3-pyelftools and
python3-capstone); names are demangled by c++filt.
"""

import bisect
import collections
import functools
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from reading import zydis
from reading.errors import ReportError
from reading.names import name_of

try:
    import capstone
    from capstone import x86
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
except ImportError as missing:
    # Raised, not printed: the command that imported this module says it under its own name.
    raise ReportError(
        f"{missing.name.split('.')[0]} is not installed for {sys.executable} "
        "(apt-get install python3-pyelftools python3-capstone)"
    ) from None

from reading.code_flow import rip_slot, virtual_slots, ways_of  # noqa: E402
from reading.kernel_entries import kernel_entry  # noqa: E402
from reading.unwind_extents import FrameRules, UnwindExtents  # noqa: E402


# The bit of a symbol's version index that marks an older version, not the one a name binds to.
HIDDEN_VERSION = 0x8000
# The symbol types of code, as an ELF symbol's st_info holds them: a function, and an indirect
# function (STT_GNU_IFUNC).
STT_OBJECT = 1
STT_FUNC = 2
STT_GNU_IFUNC = 10
FUNCTION_TYPES = (STT_FUNC, STT_GNU_IFUNC)
# The bindings and visibilities under which a definition in .dynsym is one that the dynamic
# linker binds another binary's reference to: global, weak or GNU-unique, and default or protected.
EXPORTED_BINDINGS = (1, 2, 10)
EXPORTED_VISIBILITIES = (0, 3)
# The relocation that fills a slot with what an indirect function's resolver, at its addend, picks,
# and the one that fills it with the binary's base plus its addend.
R_X86_64_IRELATIVE = 37
R_X86_64_JUMP_SLOT = 7
# A call or jump by a 32-bit displacement (e8, e9), or through memory at rip (ff 15, ff 25).
BRANCH_BYTES = re.compile(rb"[\xe8\xe9]|\xff[\x15\x25]", re.DOTALL)
R_X86_64_RELATIVE = 8


class Symbol(
    collections.namedtuple(
        "Symbol", "name value size type defined binding visibility", defaults=(0, 0)
    )
):
    """An ELF symbol: its mangled name, address, size, type (STT_FUNC, ...), whether the
    binary defines it (it is not SHN_UNDEF), its binding (STB_LOCAL 0, STB_GLOBAL 1, STB_WEAK 2)
    and its visibility (STV_DEFAULT 0, STV_HIDDEN 2, STV_PROTECTED 3)."""

    __slots__ = ()


def symbols_of(elf, section):
    """The symbols of a symbol table section (.symtab or .dynsym), index for index, or none where
    the section is None."""
    if section is None:
        return []
    # Each table is read once, kept by the file's own object and freed with it: pyelftools parses
    # a symbol at a time, which cost most of a gate's seconds on a program of some thousand
    # functions.
    tables = elf.__dict__.setdefault("_optimize_demo_symbol_tables", {})
    index = elf.get_section_index(section.name)
    if index not in tables:
        strings = elf.get_section(section["sh_link"]).data()
        # Elf64_Sym and Elf32_Sym, little-endian as x86-64's are; the fields in file order.
        wide = elf.elfclass == 64
        layout = "<IBBHQQ" if wide else "<IIIBBH"

        def symbol(fields):
            if wide:
                name, info, other, shndx, value, size = fields
            else:
                name, value, size, info, other, shndx = fields
            end = strings.find(b"\0", name)
            text = strings[name : end if end >= 0 else None].decode("utf-8", "replace")
            return Symbol(text, value, size, info & 0xF, shndx != 0, info >> 4, other & 0x3)

        data = section.data()
        usable = len(data) - len(data) % struct.calcsize(layout)
        tables[index] = [symbol(fields) for fields in struct.iter_unpack(layout, data[:usable])]
    return tables[index]


def symbol_versions(elf):
    """The version index of each of .dynsym's symbols, index for index, or None where the binary
    has no versions."""
    section = elf.get_section_by_name(".gnu.version")
    if section is None:
        return None
    data = section.data()
    return struct.unpack(f"<{len(data) // 2}H", data[: len(data) // 2 * 2])


def version_names(elf):
    """The names of the versions a binary defines and those it needs of others, by the index
    .gnu.version gives its symbols (0 and 1 are no version: local and global)."""
    names = {}
    defined = elf.get_section_by_name(".gnu.version_d")
    if defined is not None:
        for version, auxiliaries in defined.iter_versions():
            first = next(iter(auxiliaries), None)
            if first is not None:
                names[version["vd_ndx"]] = first.name
    needed = elf.get_section_by_name(".gnu.version_r")
    if needed is not None:
        for _, auxiliaries in needed.iter_versions():
            for auxiliary in auxiliaries:
                names[auxiliary["vna_other"]] = auxiliary.name
    return names


def defined_versions(elf):
    """The names of the symbol versions a binary defines (GLIBC_2.36, say)."""
    defined = elf.get_section_by_name(".gnu.version_d")
    if defined is None:
        return set()
    return {
        auxiliary.name
        for _, auxiliaries in defined.iter_versions()
        for auxiliary in list(auxiliaries)[:1]
    }


def is_code(symbol):
    """Whether a symbol defines code of some size: what the walk can name and follow."""
    return symbol.type in FUNCTION_TYPES and symbol.defined and symbol.size > 0


def open_elf(path):
    """The ELF file at path, refused unless its code is x86-64's: calls, jumps and jump tables
    are read as x86-64's, and another processor's code would be misread."""
    try:
        with open(path, "rb") as file:
            # Held in memory: pyelftools reads sections as they are asked for, long after.
            elf = ELFFile(io.BytesIO(file.read()))
    except (ELFError, OSError) as error:
        raise ReportError(f"{path}: not an ELF file ({error})") from None
    if elf["e_machine"] != "EM_X86_64":
        raise ReportError(f"{path}: code for {elf['e_machine']}, and only x86-64 code can be read")
    if any(zstd_compressed(elf, section) for section in elf.iter_sections()):
        return ELFFile(io.BytesIO(decompressed(path)))
    return elf


# How a compressed section's header says it was compressed with zstd (-gz=zstd), which
# pyelftools 0.29 cannot read: only zlib.
ELFCOMPRESS_ZSTD = 2
SHF_COMPRESSED = 0x800


def zstd_compressed(elf, section):
    """Whether a section is compressed with zstd: its bytes start with a compression header
    (Elf64_Chdr) whose first word, ch_type, says which."""
    if not section["sh_flags"] & SHF_COMPRESSED:
        return False
    elf.stream.seek(section["sh_offset"])
    return int.from_bytes(elf.stream.read(4), "little") == ELFCOMPRESS_ZSTD


def decompressed(path):
    """The bytes of the ELF file at path with its debug sections decompressed, by objcopy
    (binutils 2.40 reads zstd), through a temporary copy."""
    if shutil.which("objcopy") is None:
        raise ReportError(f"{path}: its debug sections are zstd-compressed; objcopy decompresses "
                          f"them (apt-get install binutils)")  # fmt: skip
    with tempfile.TemporaryDirectory() as directory:
        copy = os.path.join(directory, os.path.basename(path))
        result = subprocess.run(
            ["objcopy", "--decompress-debug-sections", path, copy],
            capture_output=True,
            text=True,
            check=False,
        )
        if result.returncode != 0:
            raise ReportError(f"{path}: cannot decompress its debug sections: {result.stderr}")
        with open(copy, "rb") as file:
            return file.read()


# Where Debian's -dbg packages install each binary's detached debug information, by its build ID.
DEBUG_FILES = "/usr/lib/debug/.build-id"


def build_id(elf):
    """The binary's build ID, as hex, or None."""
    for section in elf.iter_sections():
        if section["sh_type"] != "SHT_NOTE":
            continue
        for note in section.iter_notes():
            if note["n_type"] == "NT_GNU_BUILD_ID":
                return note["n_desc"]
    return None


def detached_symbols(elf):
    """The functions of a stripped binary's detached debug information (libc6-dbg's, say):
    those of its symbol table that the binary itself names nowhere. Empty where the binary
    keeps its own symbol table, has no build ID, or the system holds no such file."""
    if elf.get_section_by_name(".symtab") is not None:
        return []
    identity = build_id(elf)
    path = identity and os.path.join(DEBUG_FILES, identity[:2], identity[2:] + ".debug")
    if not path or not os.path.isfile(path):
        return []
    debug = open_elf(path)
    return [
        symbol
        for symbol in symbols_of(debug, debug.get_section_by_name(".symtab"))
        if is_code(symbol)
    ]


class Demangler:
    """Demangles names through c++filt, keeping each it gave: a walk asks for the same vtable
    entries again. One serves every binary of a program, so a library's names are demangled
    once however many parts of a reading ask."""

    def __init__(self):
        self._demangled = {}

    def __call__(self, names):
        """Each name demangled, those not yet seen in one run of c++filt; a name that is not
        mangled stays as it is."""
        wanted = list(dict.fromkeys(name for name in names if name not in self._demangled))
        if wanted:
            if shutil.which("c++filt") is None:
                raise ReportError("c++filt is not installed (apt-get install binutils)")
            result = subprocess.run(
                ["c++filt"],
                input="\n".join(wanted) + "\n",
                capture_output=True,
                text=True,
                check=True,
            )
            lines = result.stdout.splitlines()
            if len(lines) != len(wanted):
                raise ReportError("c++filt gave back a different number of names")
            self._demangled.update(zip(wanted, lines))
        return [self._demangled[name] for name in names]


class Function:
    """A function of a binary: its name, demangled, and where its code starts and ends."""

    def __init__(self, binary, name, start, end):
        self.binary = binary
        self.name = name
        self.start = start
        self.end = end
        # Every name the binary gives this code (malloc is __libc_malloc too), this one first.
        self.names = (name,)

    def __contains__(self, address):
        return self.start <= address < self.end

    def instructions(self):
        return self.binary.instructions_between(self.start, self.end)


class Binary:
    """A program or shared library: its functions by address and name, the names of the slots
    that the dynamic linker fills, and its instructions, decoded function by function."""

    def __init__(self, path, demangled=None):
        self.path = path
        self.label = os.path.basename(path)
        # The program's demangler, shared by its binaries; a binary read alone has its own.
        self.demangled = demangled or Demangler()
        # The file itself, links resolved: what a run's records name it by.
        self.real_path = os.path.realpath(path)
        self.elf = open_elf(path)
        # A shared library on this system is stripped: what it exports is all it names.
        table = self.elf.get_section_by_name(".symtab") or self.elf.get_section_by_name(".dynsym")
        # The versions of .dynsym's symbols, index for index.
        versions = (
            symbol_versions(self.elf) if table is not None and table.name == ".dynsym" else None
        )
        symbols, hidden = [], []
        for index, symbol in enumerate(symbols_of(self.elf, table)):
            if is_code(symbol):
                symbols.append(symbol)
                version = versions[index] if versions and index < len(versions) else 0
                hidden.append(bool(version & HIDDEN_VERSION))
        # A stripped library's own functions that it does not export, named where the
        # system holds its detached debug information: code the walk can then follow.
        covered = {symbol.value for symbol in symbols}
        unexported = [
            symbol for symbol in detached_symbols(self.elf) if symbol.value not in covered
        ]
        symbols += unexported
        hidden += [True] * len(unexported)
        # Where an indirect function starts: its code is a resolver, which picks the code that
        # calls of it run as the program loads.
        self.indirect = {symbol.value for symbol in symbols if symbol.type == STT_GNU_IFUNC}
        names = self.demangled([symbol.name for symbol in symbols])
        self.functions = sorted(
            (
                Function(self, name, symbol.value, symbol.value + symbol.size)
                for name, symbol in zip(names, symbols)
            ),
            key=lambda function: function.start,
        )
        self._starts = [function.start for function in self.functions]
        names_at = collections.defaultdict(list)
        for function in self.functions:
            names_at[function.start].append(function.name)
        # A name is bound to its default version (memcpy@@GLIBC_2.14), never to an older one
        # kept for old programs (memcpy@GLIBC_2.2.5), which can be different code.
        self.by_name = {}
        # The same by the symbol's own, mangled, name: a class's constructors, and its complete,
        # base and deleting destructors, are as many functions of one demangled name, and only
        # the deleting one frees.
        self.by_symbol = {}
        for name, symbol, old in zip(names, symbols, hidden):
            start = symbol.value
            if not old and name not in self.by_name:
                self.by_name[name] = Function(self, name, start, start + symbol.size)
            if not old and symbol.name not in self.by_symbol:
                self.by_symbol[symbol.name] = Function(self, name, start, start + symbol.size)
        for function in [*self.functions, *self.by_name.values(), *self.by_symbol.values()]:
            function.names = tuple(dict.fromkeys([function.name, *names_at[function.start]]))
        # The slots by the demangled name of what fills them, and by its symbol; and those an
        # indirect function's choice fills, by its resolver's address.
        self.slot_symbols = {}
        self.slot_resolvers = {}
        self.slots = self._slot_names()
        self.got = [
            (section["sh_addr"], section["sh_addr"] + section["sh_size"])
            for section in self.elf.iter_sections()
            if section.name in (".got", ".got.plt")
        ]
        self._code = [
            section
            for section in self.elf.iter_sections()
            if section["sh_flags"] & 0x4 and section["sh_type"] == "SHT_PROGBITS"  # executable
        ]
        self._decoder = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64)
        self._decoder.detail = True
        self._decoded = {}
        # (start, end) -> the calls in that code, as calls_of reads them.
        self.calls_read = {}
        # (start, end) -> the ways control moves in that stretch of code (code_flow.Ways)
        self.flow_ways = {}
        # (start, end) -> {a syscall's address: the number it makes, where the code proves it}
        self.system_call_numbers = {}
        self._extents = None
        self._loaded = None  # (address, size, bytes) of each section loaded with the binary
        self._relative = None  # address -> addend, of each R_X86_64_RELATIVE relocation

    def described_code(self, address, name):
        """The function, given the name `name`, whose code starts at address as the unwind tables
        describe it, or None where they describe no code starting there."""
        extent = self._unwind_extents().extent_at(address)
        return Function(self, name, *extent) if extent else None

    def code_from(self, address, name):
        """The code, given the name `name`, that runs on from address to the end of the code the
        unwind tables describe around it, or None where they describe none there: what a jump
        into the middle of a function's part reaches (GCC's cold parts are entered so, at the
        landing pad a hot part's exception resumes at)."""
        extent = self._unwind_extents().extent_holding(address)
        return Function(self, name, address, extent[1]) if extent else None

    def _unwind_extents(self):
        if self._extents is None:
            self._extents = UnwindExtents(self.elf)
        return self._extents

    @property
    def unwind_extents(self):
        """The functions the unwind tables describe, and where their landing pads are listed."""
        return self._unwind_extents()

    @functools.cached_property
    def frame_rules(self):
        """Where the canonical frame address is at each instruction, by the unwind tables."""
        return FrameRules(self.elf, self._unwind_extents())

    def _slot_names(self):
        """The function each slot of the global offset table is filled with, by its relocation:
        what a call through the PLT, or through the slot itself, reaches."""
        slots = {}
        for section in self.elf.iter_sections():
            if not isinstance(section, RelocationSection) or section["sh_link"] == 0:
                continue
            table = self.elf.get_section(section["sh_link"])
            symbols = symbols_of(self.elf, table)
            # A reference to a symbol of a given version binds to that version alone: its
            # symbol is named with it, as name@VERSION.
            dynamic = table.name == ".dynsym"
            versions = symbol_versions(self.elf) if dynamic else None
            named = version_names(self.elf) if versions else {}
            wanted = []
            for relocation in section.iter_relocations():
                index = relocation["r_info_sym"]
                if index != 0:
                    symbol = symbols[index]
                    version = versions[index] & ~HIDDEN_VERSION if versions else 0
                    at = f"@{named[version]}" if version > 1 and version in named else ""
                    wanted.append((relocation["r_offset"], symbol.name, at))
                elif relocation["r_info_type"] == R_X86_64_IRELATIVE and relocation.is_RELA():
                    self.slot_resolvers[relocation["r_offset"]] = relocation["r_addend"]
            for (slot, symbol, at), name in zip(
                wanted, self.demangled([name for _, name, _ in wanted])
            ):
                slots[slot] = name
                self.slot_symbols[slot] = symbol + at
        return slots

    def in_got(self, address):
        return any(start <= address < end for start, end in self.got)

    def function_at(self, address):
        index = bisect.bisect_right(self._starts, address) - 1
        if index >= 0 and address in self.functions[index]:
            return self.functions[index]
        return None

    def code_section(self, address):
        """The section of code that holds address, or None."""
        return next(
            (
                section
                for section in self._code
                if section["sh_addr"] <= address < section["sh_addr"] + section["sh_size"]
            ),
            None,
        )

    def quad_at(self, address):
        """The 8 bytes of the program's own data at address, as a little-endian number, or None
        where no section of it holds them."""
        data = self.bytes_from(address)
        return int.from_bytes(data[:8], "little") if data is not None and len(data) >= 8 else None

    @functools.cached_property
    def exported(self):
        """The functions this binary gives the dynamic linker to bind references to, by their
        symbols: its .dynsym's global and weak definitions of code, of default or protected
        visibility, in their default versions. A program's hidden or local functions (which
        .symtab names too) are not among them: the loader never binds a library's call to
        those."""
        return {symbol: function for symbol, (function, _) in self._exports.items()}

    @functools.cached_property
    def unversioned(self):
        """The same, of those defined without a version: what a reference of any version binds
        to as well, as the loader's check of versions allows (a program's own operator new,
        which the C++ library's versioned calls reach)."""
        return {
            symbol: function
            for symbol, (function, version) in self._exports.items()
            if version in (0, 1)
        }

    @functools.cached_property
    def _exports(self):
        """{symbol: (function, its version's index)} of the exported functions."""
        table = self.elf.get_section_by_name(".dynsym")
        versions = symbol_versions(self.elf) if table is not None else None
        found = {}
        for index, symbol in enumerate(symbols_of(self.elf, table)):
            version = versions[index] if versions and index < len(versions) else 0
            if (
                is_code(symbol)
                and symbol.binding in EXPORTED_BINDINGS
                and symbol.visibility in EXPORTED_VISIBILITIES
                and not version & HIDDEN_VERSION
                and symbol.name not in found
            ):
                function = self.function_at(symbol.value)
                if function is not None and function.start == symbol.value:
                    found[symbol.name] = (function, version)
        return found

    @functools.cached_property
    def versioned(self):
        """The same, by name@VERSION, for each version of each exported function: the default
        one and the older ones kept for programs built against them, which a reference of that
        version binds to."""
        table = self.elf.get_section_by_name(".dynsym")
        versions = symbol_versions(self.elf) if table is not None else None
        if not versions:
            return {}
        named = version_names(self.elf)
        found = {}
        for index, symbol in enumerate(symbols_of(self.elf, table)):
            version = versions[index] & ~HIDDEN_VERSION if index < len(versions) else 0
            if (
                version > 1
                and version in named
                and is_code(symbol)
                and symbol.binding in EXPORTED_BINDINGS
                and symbol.visibility in EXPORTED_VISIBILITIES
            ):
                function = self.function_at(symbol.value)
                if function is not None and function.start == symbol.value:
                    found.setdefault(f"{symbol.name}@{named[version]}", function)
        return found

    @functools.cached_property
    def _debug_information(self):
        """The binary's debug information and None, or None and why it cannot be read; read
        once, when first asked."""
        # Imported here: reading debug information reads the binary's code too.
        from reading.source_lines import SourceLines

        try:
            return SourceLines(self.elf, self.path, self), None
        except ReportError as error:
            return None, error

    def source_lines(self):
        """The binary's debug information, or a ReportError that says why there is none."""
        lines, error = self._debug_information
        if error is not None:
            raise error
        return lines

    @property
    def debug_information(self):
        """The binary's debug information, or None without it."""
        return self._debug_information[0]

    @functools.cached_property
    def exported_by_name(self):
        """The same, by each function's demangled name, the first of each name."""
        found = {}
        for symbol, function in self.exported.items():
            found.setdefault(self.demangled([symbol])[0], function)
        return found

    def relocated_words(self, start, end):
        """The words between start and end that the dynamic linker fills with the program's base
        plus an addend (R_X86_64_RELATIVE), {address: addend}: a position-independent program's
        pointers to its own code and data, which lld leaves zero in the file."""
        if self._relative is None:
            self._relative = {}
            for section in self.elf.iter_sections():
                if section["sh_type"] != "SHT_RELA":
                    continue
                for relocation in section.iter_relocations():
                    if relocation["r_info_type"] == R_X86_64_RELATIVE:
                        self._relative[relocation["r_offset"]] = relocation["r_addend"]
        return {
            address: addend for address, addend in self._relative.items() if start <= address < end
        }

    def in_relro(self, start, size):
        """Whether the bytes from start lie in memory the loader makes read-only once it has
        relocated it (a PT_GNU_RELRO segment)."""
        return any(
            segment["p_type"] == "PT_GNU_RELRO"
            and segment["p_vaddr"] <= start
            and start + size <= segment["p_vaddr"] + segment["p_memsz"]
            for segment in self.elf.iter_segments()
        )

    def string_at(self, address):
        """The NUL-terminated string of the program's own data at address, or None where no
        section of it holds one."""
        data = self.bytes_from(address)
        data = bytes(data[:4096]) if data is not None else b""
        if b"\0" not in data:
            return None
        return data[: data.index(b"\0")].decode(errors="replace")

    def bytes_from(self, address):
        """The bytes of the program's own data from address to the end of its section, or None
        where no section loaded with the program holds address."""
        if self._loaded is None:
            # pyelftools makes a section's object anew each time it is asked for: read once.
            self._loaded = [
                (section["sh_addr"], section["sh_size"], section.data())
                for section in self.elf.iter_sections()
                if section["sh_type"] == "SHT_PROGBITS"
                and section["sh_flags"] & 0x2  # allocated: loaded with the program
            ]
        for start, size, data in self._loaded:
            if start <= address < start + size:
                return memoryview(data)[address - start :]
        return None

    def instructions_between(self, start, end):
        """The instructions from start to end, decoded once."""
        if (start, end) not in self._decoded:
            section = self.code_section(start)
            if section is None or end > section["sh_addr"] + section["sh_size"]:
                raise ReportError(f"{self.path}: no code at {start:#x}")
            base = section["sh_addr"]
            code = section.data()[start - base : end - base]
            self._decoded[start, end] = self._decode(code, start)
        return self._decoded[start, end]

    def _decode(self, code, start):
        """Capstone's instructions, and where it stops at one it does not know, Zydis's reading
        of that one, until neither can go on: the rest is then left undecoded."""
        decoded, at = [], 0
        while at < len(code):
            decoded += self._decoder.disasm(code[at:], start + at)
            at = decoded[-1].address + decoded[-1].size - start if decoded else at
            if at >= len(code):
                break
            unknown = zydis.decode(code[at:], start + at)
            if unknown is None:
                break
            decoded.append(unknown)
            at += unknown.size
        return decoded

    def plt_slot(self, address):
        """The slot of the global offset table a PLT entry at address jumps through, or None if
        it is not one (the entry's jump comes after an endbr64 with indirect-branch tracking)."""
        section = self.code_section(address)
        if section is None:
            return None
        end = min(address + 16, section["sh_addr"] + section["sh_size"])
        for instruction in self.instructions_between(address, end)[:2]:
            if instruction.group(capstone.CS_GRP_JUMP):
                return rip_slot(instruction)
        return None

    @functools.cached_property
    def plt_entries(self):
        """{a PLT entry's address: the name of the function its slot is filled with}."""
        entries = {}
        for section in self._code:
            if section.name in (".plt", ".plt.sec", ".plt.got"):
                start, size = section["sh_addr"], section["sh_size"]
                for address in range(start, start + size, 16):
                    name = self.plt_target(address)
                    if name is not None:
                        entries[address] = name
        return entries

    def branches_to(self, names):
        """Every call or jump of the binary's code to a function of those names, by its PLT
        entry or through its slot, found in the bytes of the code (call, jmp, and their forms
        through memory at rip) without decoding it all: (the address, the name). An address
        where such bytes lie need not start an instruction: the caller decodes to make sure."""
        entries = {address for address, name in self.plt_entries.items() if name in names}
        slots = {slot for slot, name in self.slots.items() if name in names}
        found = []
        for section in self._code:
            if section.name.startswith(".plt"):
                continue  # the entries' own jumps through their slots
            data, base = section.data(), section["sh_addr"]
            for match in BRANCH_BYTES.finditer(data):
                at = match.start()
                size = 5 if data[at] in (0xE8, 0xE9) else 6
                if at + size > len(data):
                    continue
                displacement = int.from_bytes(
                    data[at + size - 4 : at + size], "little", signed=True
                )
                target = base + at + size + displacement
                if target in entries or target in slots:
                    name = self.plt_entries.get(target) or self.slots[target]
                    found.append((base + at, name))
        return found

    def code_bytes_at(self, pattern):
        """The addresses in the binary's code where the bytes of `pattern` lie."""
        return [
            section["sh_addr"] + match.start()
            for section in self._code
            for match in re.finditer(re.escape(pattern), section.data())
        ]

    def plt_target(self, address):
        """The name of the function a PLT entry at address jumps to, or None if it is not one."""
        return self.slots.get(self.plt_slot(address))


def instruction_at(binary, address):
    """The instruction at address, decoded, or None where no function's code holds one."""
    function = binary.function_at(address)
    if function is None:
        return None
    decoded = binary.instructions_between(address, min(address + 16, function.end))
    return decoded[0] if decoded else None


def called_at(binary, address):
    """The name of the function the call instruction at address calls, when the code says."""
    instruction = instruction_at(binary, address)
    return target_name(binary, instruction) if instruction else None


def return_address(binary, address):
    """Where the call instruction at address returns to, or None where no instruction is read
    there."""
    instruction = instruction_at(binary, address)
    return address + instruction.size if instruction else None


def calls_through_pointer(binary, address):
    """Whether the call instruction at address calls through a register or memory."""
    instruction = instruction_at(binary, address)
    operands = instruction.operands if instruction else []
    return bool(operands) and operands[0].type != x86.X86_OP_IMM


def target_name(binary, instruction):
    """The name of the function a call or jump instruction goes to, when the code says: a
    direct one (through the PLT or not), or one through a slot that a relocation names."""
    if not (instruction.group(capstone.CS_GRP_CALL) or instruction.group(capstone.CS_GRP_JUMP)):
        return None
    operand = instruction.operands[0] if instruction.operands else None
    if operand is not None and operand.type == x86.X86_OP_IMM:
        target = binary.function_at(operand.imm)
        return target.name if target else binary.plt_target(operand.imm)
    return binary.slots.get(rip_slot(instruction))


def called_before(binary, return_address):
    """The name of the function that the call ending at return_address calls, when the code
    says."""
    for length in (5, 6):
        start = return_address - length
        function = binary.function_at(start)
        if function is None:
            continue
        decoded = binary.instructions_between(start, return_address)
        if len(decoded) == 1 and decoded[0].group(capstone.CS_GRP_CALL):
            return target_name(binary, decoded[0])
    return None


# A call: its kind, its target (an address, the Function a vtable's slot resolved to, for a
# call by name the symbol it is bound to, where known, or a switch's cases) and the name it is
# made by.
Call = collections.namedtuple("Call", "kind target name")


def calls_of(function):
    """The calls in a function's code, tail calls included: a list of (site address, Call), read
    once for each stretch of code, since a walk comes back to the same function along every path
    that reaches it, and reading its registers' contents is the dearest part of a walk.

    A call or jump to an address outside the function is a call; a jump to GCC's cold part of
    the same function is one too, into code that holds both what runs only on the way to a throw
    and calls the source marks as unlikely, told apart where they are walked. A
    call to a PLT entry is followed to the function the entry's slot is filled with, by name. A
    call through a pointer is unknown, unless it reads a slot of the global offset table that a
    relocation names: the dynamic linker fills that with the one named function, or goes through
    a slot of a vtable (code_flow.virtual_slots), which is given as a "virtual" call for the walk to
    resolve. (A pointer in a variable, such as a pool's factory, stays unknown.) An indirect jump
    is the same, except that one through a table the code proves (reading.switches: a bound's
    check or a mask on the index, a table that stays read-only) is a "switch", with every entry
    of its table, for the record of what the walk took each site to reach; the entries outside
    the function (its cold part, a function tail-called through a table of functions) are given
    too, each as a direct call from the same site. Any other indirect jump is unknown. A call to a
    PLT entry whose slot an indirect function's choice fills, by a relocation that names no
    symbol (the C library's calls of its own string functions), is "picked", with the resolver's
    address.

    Code neither decoder knows (capstone, then Zydis for what capstone does not, or an
    instruction Zydis reads as one that can branch) ends the decoding: the rest of the function is
    given as one "undecoded" call, at the first byte not read, since any call may lie beyond it.

    An instruction that enters the kernel (reading.kernel_entries: a system call, with its number
    where the code proves it, or a trap) is a "kernel" call, since the kernel may run a signal's
    handler as it returns.
    """
    found = function.binary.calls_read
    if (function.start, function.end) not in found:
        found[function.start, function.end] = list(_read_calls(function))
    return found[function.start, function.end]


def _read_calls(function):
    binary = function.binary
    slots = virtual_slots(function)
    decoded_to = function.start
    ways = ways_of(function)
    instructions, tables = ways.instructions, ways.tables
    for index, instruction in enumerate(instructions):
        decoded_to = instruction.address + instruction.size
        entry = kernel_entry(function, instructions, index)
        if entry is not None:
            yield instruction.address, Call("kernel", entry, instruction.mnemonic)
            continue
        jump = instruction.group(capstone.CS_GRP_JUMP)
        if instruction.group(capstone.CS_GRP_CALL) or jump:
            operand = instruction.operands[0] if instruction.operands else None
            if operand is not None and operand.type == x86.X86_OP_IMM:
                target = operand.imm
                if not (jump and target in function):
                    slot = None if binary.function_at(target) else binary.plt_slot(target)
                    name = binary.slots.get(slot)
                    if name is not None:
                        symbol = binary.slot_symbols.get(slot)
                        yield instruction.address, Call("named", symbol, name)
                    elif slot in binary.slot_resolvers:
                        resolver = binary.slot_resolvers[slot]
                        yield instruction.address, Call("picked", resolver, None)
                    else:
                        yield instruction.address, Call("direct", target, None)
            elif instruction.address in slots:
                yield instruction.address, Call("virtual", slots[instruction.address], None)
            else:
                slot = rip_slot(instruction)
                if slot is not None and binary.in_got(slot) and slot in binary.slots:
                    symbol = binary.slot_symbols.get(slot)
                    yield instruction.address, Call("named", symbol, binary.slots[slot])
                elif jump and (table := tables.get(instruction.address)):
                    # Every entry is a target of the jump; those outside the function (its cold
                    # part, or the functions it tail-calls) are walked as calls.
                    targets = (*table.cases, *table.elsewhere)
                    yield instruction.address, Call("switch", targets, None)
                    for target in table.elsewhere:
                        yield instruction.address, Call("direct", target, None)
                else:
                    yield instruction.address, Call("unknown", None, None)
    if decoded_to < function.end:
        yield decoded_to, Call("undecoded", decoded_to, None)


def dynamic_names(binary):
    """The names of the symbols in a binary's dynamic table, without versions: those it takes
    from others as it loads and those it gives them. A variable a program takes from a library
    may be copied into the program as it loads (a copy relocation), and so is among the ones it
    gives."""
    table = binary.elf.get_section_by_name(".dynsym")
    return {symbol.name.split("@")[0] for symbol in symbols_of(binary.elf, table)}


def address_taken(binary, names):
    """Whether the binary may take the address of a function of one of the names, defined
    elsewhere, rather than only call it: a relocation of it other than a PLT slot's (a pointer
    loaded from the global offset table, or written into data), or, in a program not built
    position-independent, a value the dynamic table gives it (the PLT entry that stands for its
    address there)."""
    for section in binary.elf.iter_sections():
        if not isinstance(section, RelocationSection) or section["sh_link"] == 0:
            continue
        symbols = symbols_of(binary.elf, binary.elf.get_section(section["sh_link"]))
        for relocation in section.iter_relocations():
            index = relocation["r_info_sym"]
            if index == 0 or relocation["r_info_type"] == R_X86_64_JUMP_SLOT:
                continue
            if symbols[index].name.split("@")[0] in names:
                return True
    table = binary.elf.get_section_by_name(".dynsym")
    return any(
        symbol.name.split("@")[0] in names and not symbol.defined and symbol.value != 0
        for symbol in symbols_of(binary.elf, table)
    )


def shared_libraries(program, preload=()):
    """The libraries the program loads, in the order the dynamic linker searches them, as ldd
    lists them: `preload` first, then each needed library, found by name (name => path) or named
    by its path (path alone, as the dynamic linker itself is). The program's environment's
    LD_PRELOAD is not asked: a verdict holds for what this machine maps without it."""
    if shutil.which("ldd") is None:
        raise ReportError("ldd is not installed (apt-get install libc-bin)")
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    if preload:
        environment["LD_PRELOAD"] = ":".join(preload)
    result = subprocess.run(
        ["ldd", program], capture_output=True, text=True, check=False, env=environment
    )
    listing = result.stdout
    # A library left out would hide every call into it: no list is better than a short one.
    missing = re.findall(r"^\s*(\S+) => not found", listing, flags=re.MULTILINE)
    if missing:
        raise ReportError(f"{program}: the dynamic linker cannot find {', '.join(missing)}")
    return re.findall(r"^\s*(?:\S+ => )?(/\S+) \(0x", listing, flags=re.MULTILINE)


def inlined_functions(program):
    """The functions the debug information names by their mangled names, those inlined into
    every caller among them, which leave no symbol; an empty set without debug information."""
    section = open_elf(program).get_section_by_name(".debug_str")
    if section is None:
        return set()
    mangled = [text.decode() for text in section.data().split(b"\0") if text.startswith(b"_Z")]
    return {name_of(name) for name in Demangler()(mangled)}
