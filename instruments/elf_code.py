"""Reads the code of an x86-64 ELF program or shared library: its functions by name and address,
and the calls each one makes, for the storage report to follow.

ELF is read with pyelftools and instructions with capstone (Debian's python3-pyelftools and
python3-capstone); names are demangled by c++filt.
"""

import bisect
import collections
import io
import os
import re
import shutil
import subprocess
import sys

# The reports' one kind of error, which the heap report (installed alone too) defines.
from heap_report import ReportError

try:
    import capstone
    from capstone import x86
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
    from elftools.elf.relocation import RelocationSection
except ImportError as missing:
    # Said as the report says what stops it: one line, and exit status 2.
    print(
        f"storage_report: {missing.name} is not installed for {sys.executable} "
        "(apt-get install python3-pyelftools python3-capstone)",
        file=sys.stderr,
    )
    sys.exit(2)


# The bit of a symbol's version index that marks an older version, not the one a name binds to.
HIDDEN_VERSION = 0x8000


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
    return elf


def demangled(names):
    """Each name demangled, in one run of c++filt; a name that is not mangled stays as it is."""
    if not names:
        return []
    if shutil.which("c++filt") is None:
        raise ReportError("c++filt is not installed (apt-get install binutils)")
    result = subprocess.run(
        ["c++filt"], input="\n".join(names) + "\n", capture_output=True, text=True, check=True
    )
    lines = result.stdout.splitlines()
    if len(lines) != len(names):
        raise ReportError("c++filt gave back a different number of names")
    return lines


class Function:
    """A function of a binary: its name, demangled, and where its code starts and ends."""

    def __init__(self, binary, name, start, end):
        self.binary = binary
        self.name = name
        self.start = start
        self.end = end

    def __contains__(self, address):
        return self.start <= address < self.end

    def instructions(self):
        return self.binary.instructions_between(self.start, self.end)


class Binary:
    """A program or shared library: its functions by address and name, the names of the slots
    that the dynamic linker fills, and its instructions, decoded function by function."""

    def __init__(self, path):
        self.path = path
        self.label = os.path.basename(path)
        self.elf = open_elf(path)
        # A shared library on this system is stripped: what it exports is all it names.
        table = self.elf.get_section_by_name(".symtab") or self.elf.get_section_by_name(".dynsym")
        # The versions of .dynsym's symbols, index for index.
        versions = (
            self.elf.get_section_by_name(".gnu.version")
            if table is not None and table.name == ".dynsym"
            else None
        )
        symbols, hidden = [], []
        for index, symbol in enumerate(table.iter_symbols() if table else []):
            # pyelftools names an indirect function (STT_GNU_IFUNC) by the range it lies in.
            if (
                symbol["st_info"]["type"] in ("STT_FUNC", "STT_GNU_IFUNC", "STT_LOOS")
                and symbol["st_shndx"] != "SHN_UNDEF"
                and symbol["st_size"] > 0
            ):
                symbols.append(symbol)
                version = versions.get_symbol(index)["ndx"] if versions else 0
                hidden.append(isinstance(version, int) and bool(version & HIDDEN_VERSION))
        names = demangled([symbol.name for symbol in symbols])
        self.functions = sorted(
            (
                Function(self, name, symbol["st_value"], symbol["st_value"] + symbol["st_size"])
                for name, symbol in zip(names, symbols)
            ),
            key=lambda function: function.start,
        )
        self._starts = [function.start for function in self.functions]
        # A name is bound to its default version (memcpy@@GLIBC_2.14), never to an older one
        # kept for old programs (memcpy@GLIBC_2.2.5), which can be different code.
        self.by_name = {}
        for name, symbol, old in zip(names, symbols, hidden):
            if not old and name not in self.by_name:
                start = symbol["st_value"]
                self.by_name[name] = Function(self, name, start, start + symbol["st_size"])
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

    def _slot_names(self):
        """The function each slot of the global offset table is filled with, by its relocation:
        what a call through the PLT, or through the slot itself, reaches."""
        slots = {}
        for section in self.elf.iter_sections():
            if not isinstance(section, RelocationSection) or section["sh_link"] == 0:
                continue
            symbols = self.elf.get_section(section["sh_link"])
            wanted = [
                (relocation["r_offset"], symbols.get_symbol(relocation["r_info_sym"]).name)
                for relocation in section.iter_relocations()
                if relocation["r_info_sym"] != 0
            ]
            for (slot, _), name in zip(wanted, demangled([name for _, name in wanted])):
                slots[slot] = name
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
        for section in self.elf.iter_sections():
            start = section["sh_addr"]
            if (
                section["sh_type"] == "SHT_PROGBITS"
                and section["sh_flags"] & 0x2  # allocated: loaded with the program
                and start <= address
                and address + 8 <= start + section["sh_size"]
            ):
                return int.from_bytes(
                    section.data()[address - start : address - start + 8], "little"
                )
        return None

    def instructions_between(self, start, end):
        """The instructions from start to end, decoded once."""
        if (start, end) not in self._decoded:
            section = self.code_section(start)
            if section is None or end > section["sh_addr"] + section["sh_size"]:
                raise ReportError(f"{self.path}: no code at {start:#x}")
            base = section["sh_addr"]
            code = section.data()[start - base : end - base]
            self._decoded[start, end] = list(self._decoder.disasm(code, start))
        return self._decoded[start, end]

    def plt_target(self, address):
        """The name of the function a PLT entry at address jumps to, or None if it is not one:
        the entry jumps through a slot of the global offset table (after an endbr64 with
        indirect-branch tracking)."""
        section = self.code_section(address)
        if section is None:
            return None
        end = min(address + 16, section["sh_addr"] + section["sh_size"])
        for instruction in self.instructions_between(address, end)[:2]:
            if instruction.group(capstone.CS_GRP_JUMP):
                slot = rip_slot(instruction)
                return self.slots.get(slot) if slot is not None else None
        return None


def called_at(binary, address):
    """The name of the function the call instruction at address calls, when the code says."""
    function = binary.function_at(address)
    if function is None:
        return None
    decoded = binary.instructions_between(address, min(address + 16, function.end))
    return target_name(binary, decoded[0]) if decoded else None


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


def rip_slot(instruction):
    """The address of the memory an instruction's one operand reads relative to rip, or None."""
    operands = instruction.operands
    if len(operands) == 1 and operands[0].type == x86.X86_OP_MEM:
        memory = operands[0].mem
        if memory.base == x86.X86_REG_RIP and memory.index == 0:
            return instruction.address + instruction.size + memory.disp
    return None


Call = collections.namedtuple("Call", "kind target name")

# A call through a slot of a vtable: the slot's offset from where the object's vtable pointer
# points, and the load of that pointer: its address, the register that held the object there (by
# its number in the debug information), and the offset of the pointer in the object; and how the
# object's own pointer was loaded, if it was ((address, register, offset) of that load, or None).
VirtualSlot = collections.namedtuple("VirtualSlot", "offset load register displacement source")

# The general-purpose registers by their 64-bit names, numbered as the debug information numbers
# them; a write to any part of one (eax, ax, al) is a write to it.
DWARF_REGISTERS = {
    name: number
    for number, name in enumerate(
        "rax rdx rcx rbx rsi rdi rbp rsp r8 r9 r10 r11 r12 r13 r14 r15".split()
    )
}
PART_OF = {
    **{
        f"{size}{name}{end}": f"r{name}x"
        for name in "abcd"
        for size, end in (("e", "x"), ("", "x"))
    },
    **{f"{name}l": f"r{name}x" for name in "abcd"},
    **{f"{name}h": f"r{name}x" for name in "abcd"},
    **{
        part: f"r{name}"
        for name in ("si", "di", "bp", "sp")
        for part in (f"e{name}", name, f"{name}l")
    },
    **{f"r{n}{end}": f"r{n}" for n in range(8, 16) for end in ("d", "w", "b")},
}


def full_register(instruction, register):
    """The 64-bit register a register id is part of, by name, or None for any other register."""
    name = instruction.reg_name(register)
    name = PART_OF.get(name, name)
    return name if name in DWARF_REGISTERS else None


def virtual_slots(function):
    """The calls and tail calls of a function that go through a slot of a vtable, by address:
    an indirect call through memory at a fixed offset from a register that holds 8 bytes loaded
    from an object (call *0x10(%rax) after mov (%rdi),%rax), or through a register loaded so
    (GCC's form when it guesses the target first). Whether the loaded pointer really is a vtable's
    is for the debug information to say, from the type of what the object register held.

    What each register holds is followed through the function's blocks, along its jumps, a
    switch's to each case its table lists: where two paths meet, a register keeps only what both
    say. Any other jump through a register leaves the function (a tail call through a pointer),
    unless it may stay inside: a switch's whose table cannot be read, or any in a function that
    loads the address of its own code (a computed goto's labels). Such a jump may reach any
    instruction: what the registers hold there is met with what they hold at the jump.
    """
    instructions = function.instructions()
    targets = collections.defaultdict(list)  # a jump target inside the function -> its jumps
    inside = set()  # the jumps through a register that may stay inside the function
    recent = collections.deque(maxlen=6)
    labels = any(
        instruction.mnemonic == "lea"
        and instruction.operands[1].mem.base == x86.X86_REG_RIP
        and instruction.address + instruction.size + instruction.operands[1].mem.disp in function
        for instruction in instructions
    )
    for instruction in instructions:
        if instruction.group(capstone.CS_GRP_JUMP):
            operand = instruction.operands[0] if instruction.operands else None
            if operand is not None and operand.type == x86.X86_OP_IMM:
                if operand.imm in function:
                    targets[operand.imm].append(instruction.address)
            else:
                cases = switch_cases(function, operand, recent)
                for case in cases or ():
                    targets[case].append(instruction.address)
                table = offsets_table(recent) or switch_table(function, operand)
                if labels or (cases is None and table):
                    inside.add(instruction.address)
        recent.append(instruction)
    at_jumps = {}  # a jump's address -> what the registers held there
    anywhere = {}  # the same, for each jump whose targets the code does not say
    for _ in range(64):  # until what meets at each target no longer changes
        before = (dict(at_jumps), dict(anywhere))
        found = {}
        state = {}
        for instruction in instructions:
            incoming = list(anywhere.values())
            if instruction.address in targets:
                incoming += [
                    at_jumps[source]
                    for source in targets[instruction.address]
                    if source in at_jumps
                ]
            if state is not None:
                incoming.append(state)
            # After a jump or a return, an instruction no known jump reaches is a switch's
            # target, or is never run: nothing is known of the registers there.
            state = meet(incoming) if state is not None or len(incoming) > len(anywhere) else {}
            slot, indirect = slot_called(instruction, state)
            if slot is not None:
                found[instruction.address] = slot
            elif instruction.address in inside:
                anywhere[instruction.address] = step_registers(instruction, state)
            state = step_registers(instruction, state)
            if instruction.group(capstone.CS_GRP_JUMP):
                at_jumps[instruction.address] = state
                if instruction.mnemonic == "jmp":
                    state = None
            elif instruction.group(capstone.CS_GRP_RET):
                state = None
        if (at_jumps, anywhere) == before:
            return found
    return {}  # never settled: no call is taken as through a vtable


def switch_cases(function, operand, recent):
    """The targets of a jump through a switch's table, or None where the table cannot be read:
    a table of 4-byte offsets from its own address, loaded by an lea, or of 8-byte addresses at
    a fixed address. The table's length is not written down; entries are read while they lead
    into the function, which takes in every case (a table lists all of its values, the default's
    included) and may take in more, which costs precision only."""
    binary = function.binary
    if operand is not None and switch_table(function, operand):
        start, size = operand.mem.disp & 0xFFFFFFFFFFFFFFFF, 8
    elif offsets_table(recent):
        leas = [
            instruction.address + instruction.size + instruction.operands[1].mem.disp
            for instruction in recent
            if instruction.mnemonic == "lea" and instruction.operands[1].mem.base == x86.X86_REG_RIP
        ]
        if len(leas) != 1:
            return None
        start, size = leas[0], 4
    else:
        return None
    cases = []
    while True:
        entry = binary.quad_at(start + len(cases) * size)
        if entry is None:
            break
        if size == 4:
            entry = start + int.from_bytes(
                (entry & 0xFFFFFFFF).to_bytes(4, "little"), "little", signed=True
            )
        if entry not in function:
            break
        cases.append(entry)
    return cases or None


def meet(states):
    """What every one of the states says a register holds."""
    if not states:
        return {}
    first, *others = states
    return {
        register: fact
        for register, fact in first.items()
        if all(other.get(register) == fact for other in others)
    }


def slot_called(instruction, state):
    """The vtable slot an indirect call or jump goes through, if the registers say so; and
    whether the instruction is an indirect call or jump at all."""
    if not (instruction.group(capstone.CS_GRP_CALL) or instruction.group(capstone.CS_GRP_JUMP)):
        return None, False
    operand = instruction.operands[0] if instruction.operands else None
    if operand is None or operand.type == x86.X86_OP_IMM:
        return None, False
    if operand.type == x86.X86_OP_MEM:
        memory = operand.mem
        base = full_register(instruction, memory.base) if memory.base else None
        if memory.index == 0 and base in state:
            return as_slot(memory.disp, state[base]), True
        return None, True
    held = state.get(full_register(instruction, operand.reg))
    if held and held[3] is not None:
        return as_slot(held[2], held[3]), True
    return None, True


def as_slot(offset, pointer):
    """A slot at offset from a pointer loaded from an object."""
    load, register, displacement, source = pointer
    if source is not None:
        source = (source[0], DWARF_REGISTERS[source[1]], source[2])
    return VirtualSlot(offset, load, DWARF_REGISTERS[register], displacement, source)


def step_registers(instruction, state):
    """What the registers hold after an instruction: a call may change any of them; a load of 8
    bytes from memory at a fixed offset from a register is recorded as (its address, that
    register, the offset, and how that register was itself loaded, or None), which is an object's
    vtable pointer or, loaded through one, an entry of the vtable."""
    if instruction.group(capstone.CS_GRP_CALL):
        return {}
    target, fact = None, None
    if instruction.mnemonic == "mov" and len(instruction.operands) == 2:
        destination, source = instruction.operands
        if destination.type == x86.X86_OP_REG and destination.size == 8:
            target = full_register(instruction, destination.reg)
        if source.type == x86.X86_OP_REG:
            fact = state.get(full_register(instruction, source.reg))
        elif source.type == x86.X86_OP_MEM and source.mem.index == 0 and source.mem.base:
            base = full_register(instruction, source.mem.base)
            if base is not None and base != "rsp":
                # Two loads back are kept: a vtable's entry, its vtable pointer, and the object's.
                held = state.get(base)
                loaded_from = (*held[:3], held[3] and held[3][:3]) if held else None
                fact = (instruction.address, base, source.mem.disp, loaded_from)
    _, written = instruction.regs_access()
    state = {
        register: held
        for register, held in state.items()
        if register not in {full_register(instruction, each) for each in written}
    }
    if target is not None and fact is not None:
        state[target] = fact
    return state


def calls_of(function):
    """The calls in a function's code, tail calls included: (site address, Call).

    A call or jump to an address outside the function is a call; a jump to GCC's cold part of
    the same function is one too, into code that is reached only when throwing or unwinding. A
    call to a PLT entry is followed to the function the entry's slot is filled with, by name. A
    call through a pointer is unknown, unless it reads a slot of the global offset table that a
    relocation names: the dynamic linker fills that with the one named function. (A pointer in a
    variable, such as a pool's factory, stays unknown.) An indirect jump is the same, except
    that one through a switch's table is a jump within the function, not a call. A table of 4-byte
    offsets, whose address an earlier lea loads into the register that indexes or bases the load,
    is a switch's (compilers keep no function pointer so); a table of 8-byte addresses at a fixed
    address is one only where its first entry lies inside the function. A table of 8-byte
    pointers loaded through a register may hold functions (a tail call through a table of
    function pointers), and an indexed load from anywhere else (a virtual call's object in an
    array, say) may reach anything: both leave the jump unknown.

    Code the decoder does not know (an instruction newer than it) ends the decoding: the rest of
    the function is given as one "undecoded" call, at the first byte not read, since any call may
    lie beyond it.
    """
    binary = function.binary
    slots = virtual_slots(function)
    recent = collections.deque(maxlen=6)  # what the instructions before this one did
    decoded_to = function.start
    for instruction in function.instructions():
        decoded_to = instruction.address + instruction.size
        jump = instruction.group(capstone.CS_GRP_JUMP)
        if instruction.group(capstone.CS_GRP_CALL) or jump:
            operand = instruction.operands[0] if instruction.operands else None
            if operand is not None and operand.type == x86.X86_OP_IMM:
                target = operand.imm
                if not (jump and target in function):
                    name = None if binary.function_at(target) else binary.plt_target(target)
                    if name is not None:
                        yield instruction.address, Call("named", None, name)
                    else:
                        yield instruction.address, Call("direct", target, None)
            elif instruction.address in slots:
                yield instruction.address, Call("virtual", slots[instruction.address], None)
            else:
                slot = rip_slot(instruction)
                if slot is not None and binary.in_got(slot) and slot in binary.slots:
                    yield instruction.address, Call("named", None, binary.slots[slot])
                elif not (jump and (offsets_table(recent) or switch_table(function, operand))):
                    yield instruction.address, Call("unknown", None, None)
        recent.append(instruction)
    if decoded_to < function.end:
        yield decoded_to, Call("undecoded", decoded_to, None)


def offsets_table(recent):
    """Whether, among the instructions before an indirect jump, an lea loads an address of the
    program's into a register, and a later load of 4 bytes indexes memory based on that register:
    a switch's table of offsets from its own address."""
    bases = set()
    for instruction in recent:
        if instruction.mnemonic == "lea":
            destination, source = instruction.operands
            if source.mem.base == x86.X86_REG_RIP:
                bases.add(destination.reg)
            continue
        for operand in instruction.operands:
            memory = operand.mem if operand.type == x86.X86_OP_MEM else None
            indexed = memory and memory.index != 0
            if indexed and operand.size == 4 and (memory.base in bases or memory.index in bases):
                return True
    return False


def switch_table(function, operand):
    """Whether a jump's operand reads a table at a fixed address, indexed (jmp *table(,%rax,8)),
    whose first entry lies inside the function: a switch's, not a table of functions."""
    if operand is None or operand.type != x86.X86_OP_MEM:
        return False
    memory = operand.mem
    if memory.base != 0 or memory.index == 0 or memory.disp == 0:
        return False
    first = function.binary.quad_at(memory.disp & 0xFFFFFFFFFFFFFFFF)
    return first is not None and first in function


def shared_libraries(program):
    """The libraries the program loads, in the order the dynamic linker searches them, the
    dynamic linker itself (which ldd lists without an arrow) last."""
    if shutil.which("ldd") is None:
        raise ReportError("ldd is not installed (apt-get install libc-bin)")
    result = subprocess.run(["ldd", program], capture_output=True, text=True, check=False)
    listing = result.stdout
    return re.findall(r"=> (/\S+)", listing) + re.findall(
        r"^\s*(/\S+) \(0x", listing, flags=re.MULTILINE
    )
