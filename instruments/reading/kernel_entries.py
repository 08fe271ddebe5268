"""Where code enters the kernel in ways that can make it run a signal's handler in the calling
thread as it returns: a system call, read with the number every way into it sets, and a trap
(ud2, int3), which raises SIGILL or SIGTRAP. What the numbers mean is the walk's to decide; this
only reads them."""

import collections

import capstone
from capstone import x86

from reading.code_flow import followed, ways_of
from reading.registers import full_register

# An instruction that enters the kernel: its kind, "system call" or "trap", and for a system call
# the number it makes where the code proves one, or None.
KernelEntry = collections.namedtuple("KernelEntry", "kind number")

TRAPS = {"ud0", "ud1", "ud2", "ud2b", "int3", "into"}
SYSTEM_CALLS = {"syscall", "sysenter", "int"}


def kernel_entry(function, instructions, index):
    """The KernelEntry of the instruction at `index`, or None where it enters no kernel."""
    instruction = instructions[index]
    mnemonic = instruction.mnemonic
    if mnemonic in TRAPS or (mnemonic == "int" and immediate(instruction) == 3):
        return None if filler(function, instructions, index) else KernelEntry("trap", None)
    if mnemonic not in SYSTEM_CALLS:
        return None
    # Only the 64-bit entry takes its number from the table this reading knows; int $0x80 and
    # sysenter use the 32-bit one.
    number = system_call_number(function, instructions, index) if mnemonic == "syscall" else None
    return KernelEntry("system call", number)


def filler(function, instructions, index):
    """Whether an int3 only pads the code after a jump or a return, where no way leads."""
    if instructions[index].mnemonic != "int3" or index == 0:
        return False
    before = instructions[index - 1]
    leaves = before.group(capstone.CS_GRP_RET) or before.mnemonic == "jmp"
    return leaves and instructions[index].address not in ways_of(function).targets


def immediate(instruction):
    operands = instruction.operands
    return operands[0].imm if len(operands) == 1 and operands[0].type == x86.X86_OP_IMM else None


def system_call_number(function, instructions, index):
    """The number in rax at the syscall at `index`, where every way into it puts the same
    constant there (code_flow.followed): moved in (mov $n), made by xor of itself, or copied from
    a register that holds one, and across calls in the registers the ABI has them keep. None
    where the code does not prove one."""
    key = (function.start, function.end)
    numbers = function.binary.system_call_numbers
    if key not in numbers:
        found = followed(function, step_constants, rax_at_system_call, await_jumps=True)
        numbers[key] = found or {}
    return numbers[key].get(instructions[index].address)


def argument_at_call(function, address, register):
    """The constant a register holds at the call at `address` of the function, where every way
    into it puts the same one there (as system_call_number follows them); None otherwise."""

    def held(instruction, state):
        return state.get(register) if instruction.address == address else None

    found = followed(function, step_constants, held, await_jumps=True)
    return (found or {}).get(address)


def rax_at_system_call(instruction, state):
    return state.get("rax") if instruction.mnemonic == "syscall" else None


# The registers a call leaves as they were, in the x86-64 System V ABI, and those a system call
# writes.
CALLEE_SAVED = {"rbx", "rbp", "r12", "r13", "r14", "r15"}
SYSTEM_CALL_WRITES = {"rax", "rcx", "r11"}


def step_constants(instruction, state):
    """The constants the registers hold after an instruction, given those they held before."""
    if instruction.group(capstone.CS_GRP_CALL):
        return {name: value for name, value in state.items() if name in CALLEE_SAVED}
    if instruction.mnemonic == "syscall":
        # The kernel's answer comes back in rax, and rcx and r11 are lost; capstone 4 lists none.
        return {name: value for name, value in state.items() if name not in SYSTEM_CALL_WRITES}
    made = constant_made(instruction, state)
    _, written = instruction.regs_access()
    written = {full_register(instruction, register) for register in written}
    state = {name: value for name, value in state.items() if name not in written}
    if made is not None:
        state[made[0]] = made[1]
    return state


def constant_made(instruction, known):
    """(register, constant) where the instruction writes a whole register (or its lower half,
    which clears the upper) with a constant, an address relative to rip among them; None
    otherwise."""
    operands = instruction.operands
    if len(operands) != 2 or operands[0].type != x86.X86_OP_REG or operands[0].size < 4:
        return None
    destination = full_register(instruction, operands[0].reg)
    mask = (1 << (8 * operands[0].size)) - 1
    source = operands[1]
    if instruction.mnemonic == "mov" and source.type == x86.X86_OP_IMM:
        return destination, source.imm & mask
    if (
        instruction.mnemonic == "lea"
        and source.mem.base == x86.X86_REG_RIP
        and not source.mem.index
    ):
        # An address of the binary's own, as position-independent code makes one.
        return destination, (instruction.address + instruction.size + source.mem.disp) & mask
    if source.type != x86.X86_OP_REG:
        return None
    if instruction.mnemonic == "xor" and source.reg == operands[0].reg:
        return destination, 0
    copied = known.get(full_register(instruction, source.reg))
    if instruction.mnemonic == "mov" and copied is not None and source.size >= operands[0].size:
        return destination, copied & mask
    return None
