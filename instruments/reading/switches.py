"""Where an indirect jump through a table goes, read only where the code proves it, as a switch's
jump is compiled: the jumped register (or memory) comes from an entry of a table whose address
the block loads, at an index that an unsigned compare before the block, or a mask in it, bounds;
the bound gives the table's length, and the table lies in memory no one writes after the program
is loaded. A jump that does not prove each of these is no switch: its targets are unknown.

What a proved table's entries reach decides the rest: inside the function, or in GCC's cold part
of it, a case; at a function's start, a tail call through a table of functions; anywhere else,
the whole jump is unknown. Instructions come decoded by capstone, as the reader of ELF code gives
them.
"""

import dataclasses
import re

import capstone
from capstone import x86

from reading.landing_pads import landing_pads
from reading.names import CLONE, COLD
from reading.registers import full_register

# A table larger than this is no switch a compiler writes.
MOST_ENTRIES = 4096
SHF_WRITE = 0x1


@dataclasses.dataclass(frozen=True)
class Value:
    """What a register or a cell of memory holds, as far as the straight code read says: the low
    `width` bits of the value numbered `number`, zero-extended (all 64 of them: the value itself).
    A move to a 32-bit register, a movzx, a compare of part of a register each read so."""

    number: int
    width: int = 64


@dataclasses.dataclass(frozen=True)
class Table:
    """A register that holds the address of a table."""

    address: int


@dataclasses.dataclass(frozen=True)
class Entry:
    """A register loaded from one of `count` entries of `size` bytes of the table at `table`,
    sign-extended where they are 4-byte offsets."""

    table: int
    size: int
    count: int


@dataclasses.dataclass(frozen=True)
class Target:
    """A register that holds a table's address plus one of its 4-byte offsets."""

    table: int
    count: int


@dataclasses.dataclass(frozen=True)
class TableJump:
    """A jump through a table proved: the entries that are cases inside the function, and those
    outside it (cases in its cold part, and the starts of the functions it tail-calls), each in
    the table's order, once."""

    cases: tuple
    elsewhere: tuple


def table_jump(function, instructions, index):
    """The table that the indirect jump at `index` of the function's instructions goes through,
    as a TableJump, or None where the code does not prove one."""
    targets = jump_targets(function)
    reading = Straight()
    # A table's address loaded once, before every way to the jump, into a register nothing else
    # writes: a switch in a loop, its table's address kept out of the loop.
    reading.held.update(tables_held_at(function, instructions, index))
    for instruction in instructions[region_start(instructions, index, targets) : index]:
        reading.step(instruction)
    table = reading.jumped_table(instructions[index])
    if table is None:
        return None
    entries = read_entries(function.binary, *table)
    return classified(function, entries) if entries is not None else None


def tables_held_at(function, instructions, index):
    """{a register's name: Table} of each table address (lea from rip) that the function loads
    into a register the ABI has calls keep, at an instruction every way from the function's start
    to the one at `index` runs, where nothing else writes that register but the epilogue that
    restores the caller's value on the way out: a switch in a loop, its table's address kept
    out of the loop."""
    held, ways = {}, None
    for at, instruction in enumerate(instructions):
        operands = instruction.operands
        if instruction.mnemonic != "lea" or operands[0].size != 8:
            continue
        memory = operands[1].mem
        name = full_register(instruction, operands[0].reg)
        if memory.base != x86.X86_REG_RIP or memory.index != 0 or name not in KEPT_BY_CALLS:
            continue
        writes = [
            other
            for other, each in enumerate(instructions)
            if other != at and name in {full_register(each, one) for one in each.regs_access()[1]}
        ]
        if not all(restores_on_the_way_out(function, instructions, other) for other in writes):
            continue
        ways = ways or successors(function, instructions)
        reached = reached_without(ways, at)
        if reached is not None and index not in reached:
            held[name] = Table(instruction.address + instruction.size + memory.disp)
    return held


def successors(function, instructions):
    """For each instruction of the function, by index, the indexes control may go to next, its
    cold part's ways back into the function among them; None for a jump the code does not
    resolve, which may go anywhere; where the unwinder resumes the function (its landing pads)
    is a way on from every call. None for the whole where the landing pads cannot be read."""
    pads = landing_pads(function.binary, function)
    if pads is None:
        return None
    index_of = {instruction.address: index for index, instruction in enumerate(instructions)}
    cold = function.binary.by_name.get(function.name + COLD + "]")
    back = []
    if cold is not None and cold is not function:
        for instruction in cold.instructions():
            operand = instruction.operands[0] if instruction.operands else None
            jump = instruction.group(capstone.CS_GRP_JUMP)
            if jump and operand is not None and operand.type == x86.X86_OP_IMM:
                if operand.imm in function:
                    back.append(index_of.get(operand.imm))
    if None in back:
        return None  # a way back into the middle of an instruction
    found = []
    for index, instruction in enumerate(instructions):
        following = [index + 1] if index + 1 < len(instructions) else []
        operand = instruction.operands[0] if instruction.operands else None
        if instruction.group(capstone.CS_GRP_RET):
            found.append([])
        elif instruction.group(capstone.CS_GRP_JUMP):
            if operand is None or operand.type != x86.X86_OP_IMM:
                found.append(None)
                continue
            taken = []
            if operand.imm in function:
                if operand.imm not in index_of:
                    return None
                taken = [index_of[operand.imm]]
            elif cold is not None and operand.imm in cold:
                taken = back
            found.append([*taken, *(following if conditional(instruction) else [])])
        elif instruction.group(capstone.CS_GRP_CALL):
            found.append([*following, *(index_of[pad] for pad in pads if pad in index_of)])
        else:
            found.append(following)
    return found


def reached_without(ways, avoided):
    """The indexes of the instructions some way from the function's start reaches without
    running the one at `avoided`, by the successors given; None where a jump that may go
    anywhere is among them, or where the ways are not known."""
    if ways is None:
        return None
    reached, pending = set(), [0]
    while pending:
        index = pending.pop()
        if index == avoided or index in reached:
            continue
        if ways[index] is None:
            return None
        reached.add(index)
        pending += ways[index]
    return reached


# The registers a call leaves as they were, in the x86-64 System V ABI.
KEPT_BY_CALLS = {"rbx", "rbp", "r12", "r13", "r14", "r15"}


def restores_on_the_way_out(function, instructions, index):
    """Whether the instruction at index is a pop of an epilogue: from it, only pops and the stack
    pointer's adjustment lead to a return or a jump out of the function."""
    if instructions[index].mnemonic != "pop":
        return False
    for instruction in instructions[index + 1 :]:
        if instruction.group(capstone.CS_GRP_RET):
            return True
        if instruction.mnemonic == "jmp":
            operand = instruction.operands[0] if instruction.operands else None
            return (
                operand is not None
                and operand.type == x86.X86_OP_IMM
                and (operand.imm not in function)
            )
        if instruction.mnemonic == "pop":
            continue
        if instruction.mnemonic in ("add", "lea") and instruction.op_str.startswith("rsp"):
            continue
        return False
    return False


def jump_targets(function):
    """The addresses inside the function that a jump goes to by address: one of its own, or one
    of its cold part's, which GCC has jump back into the code it was split from."""
    targets = set()
    cold = function.binary.by_name.get(function.name + COLD + "]")
    for part in (function, *([cold] if cold is not None and cold is not function else [])):
        for instruction in part.instructions():
            if instruction.group(capstone.CS_GRP_JUMP) and instruction.operands:
                operand = instruction.operands[0]
                if operand.type == x86.X86_OP_IMM and operand.imm in function:
                    targets.add(operand.imm)
    return targets


def region_start(instructions, index, targets):
    """Where the straight code that ends at the jump `index` begins: after the last jump, call or
    return before it, or at the last address another jump goes to (one of `targets`). A
    conditional jump is passed over: what holds before it holds on the way that falls through,
    and the code after a bound's check (ja or jae) is entered only when the check holds, unless
    another jump enters it there too."""
    start = index
    while start > 0:
        if instructions[start].address in targets:
            break
        before = instructions[start - 1]
        if ends_a_block(before) and not conditional(before):
            break
        start -= 1
    return start


def ends_a_block(instruction):
    return any(
        instruction.group(group)
        for group in (capstone.CS_GRP_JUMP, capstone.CS_GRP_CALL, capstone.CS_GRP_RET)
    )


def conditional(instruction):
    """Whether a jump goes on, when its condition fails, to the instruction after it."""
    return (
        instruction.group(capstone.CS_GRP_JUMP)
        and instruction.mnemonic.startswith("j")
        and instruction.mnemonic != "jmp"
    )


# What leaves the flags as they were: a bound's check may stand between its compare and its jump.
KEEPS_FLAGS = re.compile(r"^(?:mov\w*|lea|push|pop|nop\w*|xchg|bswap|cmov\w+|set\w+|not)$")


class Straight:
    """What straight code makes known of the registers and of memory, read one instruction at a
    time: the values they share (a register and the cell of memory it was stored to or loaded
    from), the values a bound's check or a mask bounds, and the tables loaded and indexed."""

    def __init__(self):
        self.held = {}  # a register's name -> a Value or a fact about a table
        # (the base and index registers' Values, scale, offset) -> (Value, bytes stored)
        self.cells = {}
        self.bounded = {}  # a Value -> the largest it can be, unsigned
        self.numbers = 0
        self.compared = None  # (Value, bound) of the compare that set the flags, if one did

    def fresh(self, width=64):
        self.numbers += 1
        return Value(self.numbers, width)

    def register(self, name):
        return self.held.setdefault(name, self.fresh())

    def cell(self, instruction, operand):
        """The cell of memory an operand names, by the values of its base and index registers,
        its scale and its offset; None for one relative to rip or at a fixed address."""
        memory = operand.mem
        if memory.segment != 0 or memory.base in (0, x86.X86_REG_RIP):
            return None
        registers = [memory.base, *([memory.index] if memory.index else [])]
        values = []
        for register in registers:
            name = full_register(instruction, register)
            held = self.register(name) if name is not None else None
            if not isinstance(held, Value):
                return None
            values.append(held)
        return (*values, memory.scale if memory.index else 0, memory.disp)

    def value_of(self, instruction, operand):
        """What a register or a cell of memory holds, read at the operand's size, numbered anew
        the first time it is read; None for anything else."""
        bits = operand.size * 8
        if operand.type == x86.X86_OP_REG:
            name = full_register(instruction, operand.reg)
            held = self.register(name) if name is not None else None
        elif operand.type == x86.X86_OP_MEM:
            key = self.cell(instruction, operand)
            if key is None:
                return None
            held, size = self.cells.setdefault(key, (self.fresh(), 8))
            if operand.size > size:
                return None  # wider than what was stored there
        else:
            return None
        if not isinstance(held, Value):
            return held if bits == 64 else None
        return Value(held.number, min(bits, held.width))

    def step(self, instruction):
        operands = instruction.operands
        mnemonic = instruction.mnemonic
        if mnemonic in ("ja", "jae"):
            self.bound_from_check(mnemonic)
        if ends_a_block(instruction):
            return
        compared = None
        if mnemonic in ("cmp", "sub") and len(operands) == 2:
            checked, limit = operands
            if limit.type == x86.X86_OP_IMM and limit.imm >= 0:
                value = self.value_of(instruction, checked)
                compared = (value, limit.imm) if isinstance(value, Value) else None
        made = self.made_by(instruction, operands, mnemonic)
        written = self.forget_written(instruction)
        if made is not None:
            where, what = made
            if isinstance(where, tuple):
                self.cells[where] = what
            else:
                self.held[where] = what
        elif operands and operands[0].type == x86.X86_OP_REG and operands[0].size == 4:
            # A value not known, but written to a 32-bit register, which clears the upper half.
            name = full_register(instruction, operands[0].reg)
            if name in written:
                self.held[name] = self.fresh(32)
        if mnemonic in ("cmp", "sub"):
            self.compared = compared
        elif not KEEPS_FLAGS.match(mnemonic):
            self.compared = None

    def bound_from_check(self, mnemonic):
        """On the way a bound's check lets through: the value compared is at most its bound
        (below it, for jae)."""
        if self.compared is None:
            return
        value, limit = self.compared
        limit = limit if mnemonic == "ja" else limit - 1
        if limit >= 0:
            self.bounded[value] = min(limit, self.bounded.get(value, limit))

    def made_by(self, instruction, operands, mnemonic):
        """(where, what) an instruction writes that is known, or None: where is a register's
        name or a cell's key; what, for a cell, is (Value, bytes)."""
        if len(operands) != 2:
            return None
        destination, source = operands
        if destination.type == x86.X86_OP_MEM:
            key = self.cell(instruction, destination)
            value = self.value_of(instruction, source) if mnemonic == "mov" else None
            if key is None or not isinstance(value, Value):
                return None
            return key, (value, destination.size)
        if destination.type != x86.X86_OP_REG or destination.size not in (4, 8):
            return None
        where = full_register(instruction, destination.reg)
        if where is None:
            return None
        if mnemonic == "lea":
            memory = source.mem
            if destination.size == 8 and memory.base == x86.X86_REG_RIP and memory.index == 0:
                return where, Table(instruction.address + instruction.size + memory.disp)
            return None
        if mnemonic in ("mov", "movzx"):
            if source.type == x86.X86_OP_MEM and source.mem.index != 0:
                loaded = self.table_load(instruction, where, destination, source, 8)
                if loaded is not None:
                    return loaded
            value = self.value_of(instruction, source)
            if mnemonic == "mov" and destination.size != source.size:
                return None
            return (where, value) if value is not None else None
        if mnemonic == "movsxd" and source.type == x86.X86_OP_MEM:
            return self.table_load(instruction, where, destination, source, 4)
        if mnemonic == "and" and source.type == x86.X86_OP_IMM and source.imm >= 0:
            value = self.fresh()
            self.bounded[value] = source.imm
            return where, value
        if mnemonic == "add" and source.type == x86.X86_OP_REG and destination.size == 8:
            pair = (self.held.get(where), self.held.get(full_register(instruction, source.reg)))
            for offsets, table in (pair, pair[::-1]):
                if (
                    isinstance(offsets, Entry)
                    and offsets.size == 4
                    and isinstance(table, Table)
                    and table.address == offsets.table
                ):
                    return where, Target(offsets.table, offsets.count)
        return None

    def table_load(self, instruction, where, destination, source, size):
        """What a load of an entry of a table makes of its register: the entry, where the load
        indexes a table's address (held, or fixed) by a bounded value."""
        table = self.indexed_table(instruction, source)
        if table is None:
            return None
        address, scale, count = table
        if scale == size == source.size and destination.size == 8:
            return where, Entry(address, size, count)
        return None

    def indexed_table(self, instruction, operand):
        """The (table's address, scale, entries) that an indexed memory operand reads, where its
        base holds a table's address (or it has no base and a fixed address) and its index is a
        bounded value; None otherwise."""
        memory = operand.mem
        if memory.index == 0 or memory.scale not in (4, 8):
            return None
        limit = self.limit_of(self.held.get(full_register(instruction, memory.index)))
        if limit is None or limit >= MOST_ENTRIES:
            return None
        if memory.base == 0:
            address = memory.disp & 0xFFFFFFFFFFFFFFFF
        else:
            base = self.held.get(full_register(instruction, memory.base))
            if not isinstance(base, Table):
                return None
            address = base.address + memory.disp
        return address, memory.scale, limit + 1

    def limit_of(self, value):
        """The largest a held value can be, where a check or a mask bounds it, or bounds a
        wider part of the same value (its low bits are no larger)."""
        if not isinstance(value, Value):
            return None
        limits = [
            min(limit, (1 << value.width) - 1)
            for bounded, limit in self.bounded.items()
            if bounded.number == value.number and value.width <= bounded.width
        ]
        return min(limits) if limits else None

    def forget_written(self, instruction):
        """Forgets what each register the instruction writes held, and every cell of memory
        where it writes memory (it may be any of them); gives the names of the registers
        written."""
        _, written = instruction.regs_access()
        names = {full_register(instruction, each) for each in written}
        for name in names:
            self.held.pop(name, None)
        if writes_memory(instruction):
            self.cells = {}
        return names

    def jumped_table(self, jump):
        """(table, entry size, entries) of what the jump goes through, or None."""
        operand = jump.operands[0] if jump.operands else None
        if operand is None:
            return None
        if operand.type == x86.X86_OP_REG:
            fact = self.held.get(full_register(jump, operand.reg))
            if isinstance(fact, Target):
                return fact.table, 4, fact.count
            if isinstance(fact, Entry) and fact.size == 8:
                return fact.table, 8, fact.count
            return None
        if operand.type == x86.X86_OP_MEM and operand.size == 8:
            table = self.indexed_table(jump, operand)
            if table is not None and table[1] == 8:
                return table[0], 8, table[2]
        return None


# What writes memory without naming it as an operand: the stack's pushes, and string moves.
WRITES_IMPLICITLY = re.compile(r"^(?:push\w*|stos\w*|movs[bwdq]?|rep\w*)$")


def writes_memory(instruction):
    """Whether an instruction may write memory: an operand it writes, or where it writes
    without naming it; and any that only Zydis decoded, whose operands are not read."""
    if instruction.id == 0:
        return True
    return WRITES_IMPLICITLY.match(instruction.mnemonic) is not None or any(
        operand.type == x86.X86_OP_MEM and operand.access & capstone.CS_AC_WRITE
        for operand in instruction.operands
    )


def read_entries(binary, table, size, count):
    """The addresses a table's entries lead to, read as the program runs them: 4-byte offsets
    from the table, or 8-byte addresses, through the relocation that fills each where one does;
    None where the table is not wholly in memory that stays read-only once relocated, or an
    entry is filled by a symbol."""
    if not read_only(binary, table, size * count):
        return None
    relocated = binary.relocated_words(table, table + size * count)
    entries = []
    for at in range(table, table + size * count, size):
        if size == 8:
            if at in binary.slots:
                return None  # filled with what a symbol names: no address the table holds
            value = relocated.get(at, binary.quad_at(at))
            if value is None:
                return None
            entries.append(value)
        else:
            data = binary.bytes_from(at)
            if data is None or len(data) < 4:
                return None
            entries.append(table + int.from_bytes(data[:4], "little", signed=True))
    return entries


def read_only(binary, start, size):
    """Whether the bytes from start lie in one section the program cannot write once loaded:
    one not writable, or one the loader makes read-only after relocating it (PT_GNU_RELRO)."""
    for section in binary.elf.iter_sections():
        low, high = section["sh_addr"], section["sh_addr"] + section["sh_size"]
        if section["sh_flags"] & 0x2 and low <= start and start + size <= high:
            return not section["sh_flags"] & SHF_WRITE or binary.in_relro(start, size)
    return False


def classified(function, entries):
    """The entries as cases inside the function and targets elsewhere, or None where one leads
    to code that is neither the function's, its cold part's, nor a function's start."""
    cases, elsewhere = [], []
    whole = CLONE.sub("", function.name)
    for entry in entries:
        if entry in function:
            cases.append(entry)
            continue
        holder = function.binary.function_at(entry)
        if holder is None:
            return None
        cold_part = COLD in holder.name and CLONE.sub("", holder.name) == whole
        if not (cold_part or holder.start == entry):
            return None
        elsewhere.append(entry)
    return TableJump(tuple(dict.fromkeys(cases)), tuple(dict.fromkeys(elsewhere)))
