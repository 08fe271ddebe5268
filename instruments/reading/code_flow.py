"""How an x86-64 function's instructions move control and values: the cases of a switch's jump
table, the slot a call through memory reads, and what each register holds, followed through the
function's blocks, so that a call through a slot of a vtable can be told from any other call
through a pointer, and an object in the frame that a call is made on can be named.

Instructions come decoded by capstone (Debian's python3-capstone), function by function, from the
storage report's reader of ELF code.
"""

import collections

import capstone
from capstone import x86

from reading.landing_pads import landing_pads
from reading.registers import DWARF_REGISTERS, full_register
from reading.switches import table_jump


def rip_slot(instruction):
    """The address of the memory an instruction's one operand reads relative to rip, or None."""
    operands = instruction.operands
    if len(operands) == 1 and operands[0].type == x86.X86_OP_MEM:
        memory = operands[0].mem
        if memory.base == x86.X86_REG_RIP and memory.index == 0:
            return instruction.address + instruction.size + memory.disp
    return None


# A call through a slot of a vtable: the slot's offset from where the object's vtable pointer
# points, and the load of that pointer: its address, the register that held the object there (by
# its number in the debug information), and the offset of the pointer in the object; and how the
# object's own pointer was loaded, if it was ((address, register, offset) of that load, or None),
# and the load before it, of the pointer to the object that held it (the same, or None); or the
# return address of the call that returned it, if one did (or None).
VirtualSlot = collections.namedtuple(
    "VirtualSlot", "offset load register displacement source returned holder", defaults=(None,)
)


def virtual_slots(function):
    """The calls and tail calls of a function that go through a slot of a vtable, by address:
    an indirect call through memory at a fixed offset from a register that holds 8 bytes loaded
    from an object (call *0x10(%rax) after mov (%rdi),%rax), or through a register loaded so
    (GCC's form when it guesses the target first). Whether the loaded pointer really is a vtable's
    is for the debug information to say, from the type of what the object register held. Read
    by what the registers hold (followed) along every way into each call.
    """
    instructions = function.instructions()
    if not any(through_pointer(instruction) for instruction in instructions):
        return {}  # most functions call only by address: nothing to follow

    def slot_at(instruction, state):
        slot, _ = slot_called(instruction, state)
        return slot

    # A jump through a slot is a tail call: it leaves the function, whatever it looks like.
    found = followed(function, step_registers, slot_at, leaves=slot_at)
    # Never settled: no call is taken as through a vtable.
    return {} if found is None else {address: slot for address, slot in found.items() if slot}


def followed(function, step, observe, leaves=None, await_jumps=False):
    """What observe(instruction, state) says of each instruction, given what the registers hold
    on every way into it, {address: what it says}, where step(instruction, state) gives what they
    hold after it; None where that never settles. A state is a dict from a register's name to a
    fact that step knows, and where ways meet a register keeps only the fact all of them give.

    The ways are followed along the function's jumps, a switch's to each case its table lists
    (reading.switches). Any other jump through a register leaves the function (a tail call
    through a pointer), unless it may stay inside: one that looks like a switch's and is not
    proved one, or any in a function that loads the address of its own code (a computed goto's
    labels), and leaves(instruction, state), where given, does not say it leaves. Such a jump may
    reach any instruction: what the registers hold there is met with what they hold at the jump.
    Where the unwinder resumes the function (its landing pads), and at an instruction no known way
    reaches, the registers may hold anything, so nothing is known there; where the landing pads
    cannot be read, nothing is known anywhere. With `await_jumps`, an instruction that only jumps
    not yet walked go to (the head of a loop entered from below) waits for them, and so does the
    code that runs on from it, instead of starting with nothing known, so that what a loop keeps
    is known inside it; code that no way from the function's start reaches is then not read.
    """
    ways = ways_of(function)
    if ways.pads is None:
        return None  # any instruction may be where the unwinder resumes: nothing is known
    targets, inside = ways.targets, ways.inside
    at_jumps = {}  # a jump's address -> what the registers held there
    anywhere = {}  # the same, for each jump whose targets the code does not say
    for _ in range(64):  # until what meets at each target no longer changes
        before = (dict(at_jumps), dict(anywhere))
        found = {}
        state = {}
        awaiting = False
        for instruction in ways.instructions:
            pad = instruction.address in ways.pads
            fallthrough = None if awaiting else state
            reaching = ways_in(instruction, targets, at_jumps, fallthrough)
            awaiting = (
                await_jumps
                and not reaching
                and not pad
                and (awaiting or instruction.address in targets)
            )
            if awaiting:
                state = None  # reached, if at all, by jumps this pass has not walked yet
                continue
            if not reaching and not pad and padding(instruction):
                continue  # the filler after a jump or a return, never run
            # Where the unwinder resumes, what the registers hold is whatever the call that threw
            # left: nothing is known.
            state = meet([*reaching, *anywhere.values()]) if reaching and not pad else {}
            found[instruction.address] = observe(instruction, state)
            if instruction.address in inside and not (leaves and leaves(instruction, state)):
                anywhere[instruction.address] = step(instruction, state)
            state = onward(instruction, step(instruction, state), at_jumps)
        if (at_jumps, anywhere) == before:
            return found
    return None


# How control moves in a function's code: its instructions, each jump target inside it with the
# jumps that go there (a proved switch's to each case), each proved switch's table by its jump
# (reading.switches.TableJump), the jumps through a register that may stay inside it, and where
# the unwinder may resume it (reading.landing_pads; None where that cannot be read).
Ways = collections.namedtuple("Ways", "instructions targets tables inside pads")


def ways_of(function):
    """The function's Ways, recovered once for every analysis that follows them."""
    key = (function.start, function.end)
    recovered = function.binary.flow_ways
    if key not in recovered:
        recovered[key] = _recovered_ways(function)
    return recovered[key]


def _recovered_ways(function):
    instructions = function.instructions()
    targets = collections.defaultdict(list)
    inside, tables = set(), {}
    recent = collections.deque(maxlen=6)
    labels = any(
        instruction.mnemonic == "lea"
        and instruction.operands[1].mem.base == x86.X86_REG_RIP
        and instruction.address + instruction.size + instruction.operands[1].mem.disp in function
        for instruction in instructions
    )
    for index, instruction in enumerate(instructions):
        if instruction.group(capstone.CS_GRP_JUMP):
            operand = instruction.operands[0] if instruction.operands else None
            if operand is not None and operand.type == x86.X86_OP_IMM:
                if operand.imm in function:
                    targets[operand.imm].append(instruction.address)
            else:
                table = table_jump(function, instructions, index)
                if table is not None:
                    tables[instruction.address] = table
                for case in table.cases if table else ():
                    targets[case].append(instruction.address)
                looks = offsets_table(recent) or switch_table(function, operand)
                if labels or (table is None and looks):
                    inside.add(instruction.address)
        recent.append(instruction)
    return Ways(
        instructions, dict(targets), tables, inside, landing_pads(function.binary, function)
    )


def through_pointer(instruction):
    """Whether an instruction calls or jumps through a register or memory."""
    if not (instruction.group(capstone.CS_GRP_CALL) or instruction.group(capstone.CS_GRP_JUMP)):
        return False
    return bool(instruction.operands) and instruction.operands[0].type != x86.X86_OP_IMM


def padding(instruction):
    """Whether an instruction is only filler, which compilers put after a jump to align what
    follows."""
    return instruction.mnemonic in ("nop", "int3") or (
        instruction.mnemonic == "xchg" and instruction.op_str == "ax, ax"
    )


def ways_in(instruction, targets, at_jumps, state):
    """What the registers hold on each way into an instruction: from each jump to it walked so
    far, and from the instruction before, unless that one leaves (state None)."""
    reaching = [
        at_jumps[source] for source in targets.get(instruction.address, ()) if source in at_jumps
    ]
    return reaching if state is None else [*reaching, state]


def onward(instruction, state, at_jumps):
    """What the registers hold on the way to the next instruction, given what they hold after
    this one: a jump also carries it to its target (recorded in at_jumps); after a jmp or a
    return, nothing comes that way (None)."""
    if instruction.group(capstone.CS_GRP_JUMP):
        at_jumps[instruction.address] = state
        return None if instruction.mnemonic == "jmp" else state
    return None if instruction.group(capstone.CS_GRP_RET) else state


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
        if memory.index == 0 and base in state and state[base][1] is not None:
            return as_slot(memory.disp, state[base]), True
        return None, True
    held = state.get(full_register(instruction, operand.reg))
    # The register holds an entry loaded through a pointer that was itself loaded from an object:
    # not where a call returned it (no register), whose field may be any callback.
    if held and held[3] is not None and held[3][1] is not None:
        return as_slot(held[2], held[3]), True
    return None, True


def as_slot(offset, pointer):
    """A slot at offset from a pointer loaded from an object."""
    load, register, displacement, source = pointer
    returned = holder = None
    if source is not None and source[1] is None:
        returned, source = source[0], None
    elif source is not None:
        before = source[3]
        if before is not None and before[1] is not None:
            holder = (before[0], DWARF_REGISTERS[before[1]], before[2])
        source = (source[0], DWARF_REGISTERS[source[1]], source[2])
    return VirtualSlot(
        offset, load, DWARF_REGISTERS[register], displacement, source, returned, holder
    )


def step_registers(instruction, state):
    """What the registers hold after an instruction: a call may change any of them; a load of 8
    bytes from memory at a fixed offset from a register is recorded as (its address, that
    register, the offset, and how that register was itself loaded, or None), which is an object's
    vtable pointer or, loaded through one, an entry of the vtable. What a direct call returns, in
    rax, is recorded as (the call's return address, None, None, None): the debug information's
    call site there gives the callee, whose declared return type is the object's."""
    if instruction.group(capstone.CS_GRP_CALL):
        operand = instruction.operands[0] if instruction.operands else None
        if operand is not None and operand.type == x86.X86_OP_IMM:
            return {"rax": (instruction.address + instruction.size, None, None, None)}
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
            # From the stack too: a pointer spilled there and reloaded.
            if base is not None:
                # Three loads back are kept: a vtable's entry, its vtable pointer, the object's,
                # and the pointer to the object that held the object's.
                fact = (instruction.address, base, source.mem.disp, loads(state.get(base), 3))
    _, written = instruction.regs_access()
    state = {
        register: held
        for register, held in state.items()
        if register not in {full_register(instruction, each) for each in written}
    }
    if target is not None and fact is not None:
        state[target] = fact
    return state


def loads(fact, depth):
    """A register's fact, with the loads it came from, `depth` loads back at most: a bound, so
    that a loop that follows a list settles."""
    if fact is None or depth == 0:
        return None
    return (*fact[:3], loads(fact[3], depth - 1) if fact[1] is not None else None)


def offsets_table(recent):
    """Whether, among the instructions before an indirect jump, an lea loads an address of the
    program's into a register, and a later load of 4 bytes indexes memory based on that register:
    what a switch's table of offsets looks like. Only a guess, used only to widen: a jump that
    looks so and is not proved a switch (reading.switches) may stay inside the function."""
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
    whose first entry lies inside the function: what a switch's table of addresses looks like,
    a guess used only to widen, as offsets_table."""
    if operand is None or operand.type != x86.X86_OP_MEM:
        return False
    memory = operand.mem
    if memory.base != 0 or memory.index == 0 or memory.disp == 0:
        return False
    first = function.binary.quad_at(memory.disp & 0xFFFFFFFFFFFFFFFF)
    return first is not None and first in function


def calls_before_an_end(function, ends, name_of):
    """The call instructions of a function after which every path reaches a call that ends the
    routine abnormally (`ends(name)`: a throw, an unwind's resumption, an abort), never a
    return: the calls of a cold path that builds an exception, or of a landing pad's cleanup.

    Decided by the code, not by the section it sits in: GCC moves to a cold part both what leads
    to a throw and an ordinary call it was told is unlikely ([[gnu::cold]], [[unlikely]]), and the
    latter runs in a routine's ordinary work. The answer is the least one that holds: a path that
    leaves the function (a return, a tail call, a jump the code does not resolve), runs off its
    end, or loops back on itself is taken to go on normally, so a call is never put on the way to
    throwing on a guess. A proved switch goes on to its cases (code_flow.ways_of), and leaves
    where any entry of its table lies outside the function. `name_of(instruction)` names what a
    call or jump goes to, or None.
    """
    ways = ways_of(function)
    instructions = ways.instructions
    index_of = {instruction.address: index for index, instruction in enumerate(instructions)}
    ends_here = [False] * len(instructions)

    def successors(index):
        """The instructions control can go to next, or None where it leaves the function or its
        way is not known; an empty list where the instruction ends the routine abnormally."""
        instruction = instructions[index]
        following = [index + 1] if index + 1 < len(instructions) else None
        if instruction.group(capstone.CS_GRP_RET) or instruction.group(capstone.CS_GRP_IRET):
            return None
        call = instruction.group(capstone.CS_GRP_CALL)
        jump = instruction.group(capstone.CS_GRP_JUMP)
        if call or jump:
            name = name_of(instruction)
            if name is not None and ends(name):
                return []
        if not jump:
            return following
        operand = instruction.operands[0] if instruction.operands else None
        table = ways.tables.get(instruction.address)
        if table is not None and not table.elsewhere:
            return [index_of[case] for case in table.cases]
        if operand is None or operand.type != x86.X86_OP_IMM or operand.imm not in index_of:
            return None  # a tail call, or a jump through a register or memory
        taken = [index_of[operand.imm]]
        if instruction.id == x86.X86_INS_JMP:
            return taken
        return None if following is None else [*taken, *following]

    ways = [successors(index) for index in range(len(instructions))]
    # Grown from nothing: a loop with no way out is never taken as ending abnormally.
    changed = True
    while changed:
        changed = False
        for index in reversed(range(len(instructions))):
            if ends_here[index] or ways[index] is None:
                continue
            if all(ends_here[each] for each in ways[index]):
                ends_here[index] = True
                changed = True
    # A jump that leaves the function (a tail call) returns to the caller: never on the way.
    return {
        instruction.address
        for index, instruction in enumerate(instructions)
        if instruction.group(capstone.CS_GRP_CALL)
        if index + 1 < len(instructions) and ends_here[index + 1]
    }


def addresses_taken(function):
    """The addresses a function's code computes relative to rip (lea): where an indirect
    function's resolver names the code it can pick."""
    found = []
    for instruction in function.instructions():
        if instruction.id == x86.X86_INS_LEA and len(instruction.operands) == 2:
            memory = instruction.operands[1].mem
            if memory.base == x86.X86_REG_RIP and memory.index == 0:
                found.append(instruction.address + instruction.size + memory.disp)
    return found


# The registers a call leaves as they were, in the x86-64 System V ABI, by their numbers.
CALLEE_SAVED = {DWARF_REGISTERS[name] for name in ("rbx", "rbp", "r12", "r13", "r14", "r15")}


def frame_addresses(function, cfa_at):
    """What the registers hold before each instruction of the function that is an address in
    its frame: {instruction's address: {register's number in the debug information: its offset
    from the canonical frame address (the CFA, the stack pointer before the call that entered
    the function)}}, every instruction read at once, since a function's calls ask of many. The
    stack or frame pointer's own offset comes from the unwind tables' rule at each instruction
    (cfa_at(address) -> (the rule's register's number, its offset), or None); a register keeps
    an address loaded from them (lea 8(%rsp),%rbx) until it is written, and across calls where
    the ABI has calls keep it.

    Followed along every way into each instruction (followed): where ways meet, a register keeps
    only what all of them say; where the unwinder resumes the function, and past a jump that may
    land anywhere in it, nothing is known but what the unwind tables' rule says; {} where that
    never settles or the landing pads cannot be read."""

    def before(instruction, state):
        rule = cfa_at(instruction.address)
        state = {number: offset for number, offset in state.items() if number != STACK_POINTER}
        if rule is not None and rule[0] in (STACK_POINTER, FRAME_POINTER):
            state[rule[0]] = -rule[1]
        return state

    def step(instruction, state):
        return step_frame(instruction, before(instruction, state))

    held = followed(function, step, before)
    return {} if held is None else held


STACK_POINTER, FRAME_POINTER = DWARF_REGISTERS["rsp"], DWARF_REGISTERS["rbp"]


def step_frame(instruction, state):
    """What the registers hold of the frame's addresses after an instruction (frame_addresses)."""
    if instruction.group(capstone.CS_GRP_CALL):
        return {number: offset for number, offset in state.items() if number in CALLEE_SAVED}
    target, fact = None, None
    if instruction.mnemonic in ("lea", "mov") and len(instruction.operands) == 2:
        destination, source = instruction.operands
        if destination.type == x86.X86_OP_REG and destination.size == 8:
            target = DWARF_REGISTERS.get(full_register(instruction, destination.reg))
        if instruction.mnemonic == "mov" and source.type == x86.X86_OP_REG:
            fact = state.get(DWARF_REGISTERS.get(full_register(instruction, source.reg)))
        elif instruction.mnemonic == "lea" and source.mem.index == 0 and source.mem.base:
            base = DWARF_REGISTERS.get(full_register(instruction, source.mem.base))
            if base in state:
                fact = state[base] + source.mem.disp
    _, written = instruction.regs_access()
    written = {DWARF_REGISTERS.get(full_register(instruction, each)) for each in written}
    state = {number: offset for number, offset in state.items() if number not in written}
    if target is not None and fact is not None:
        state[target] = fact
    return state
