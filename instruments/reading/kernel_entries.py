"""Where code enters the kernel in ways that can make it run a signal's handler in the calling
thread as it returns: a system call, read with the number the straight code before it sets, and a
trap (ud2, int3), which raises SIGILL or SIGTRAP. What the numbers mean is the walk's to decide;
this only reads them."""

import collections

from reading.registers import full_register
from reading.switches import jump_targets, region_start

from capstone import x86

# An instruction that enters the kernel: its kind, "system call" or "trap", and for a system call
# the number it makes where straight code before it proves one, or None.
KernelEntry = collections.namedtuple("KernelEntry", "kind number")

TRAPS = {"ud0", "ud1", "ud2", "ud2b", "int3", "into"}
SYSTEM_CALLS = {"syscall", "sysenter", "int"}


def kernel_entry(function, instructions, index):
    """The KernelEntry of the instruction at `index`, or None where it enters no kernel."""
    instruction = instructions[index]
    mnemonic = instruction.mnemonic
    if mnemonic in TRAPS or (mnemonic == "int" and immediate(instruction) == 3):
        return KernelEntry("trap", None)
    if mnemonic not in SYSTEM_CALLS:
        return None
    # Only the 64-bit entry takes its number from the table this reading knows; int $0x80 and
    # sysenter use the 32-bit one.
    number = system_call_number(function, instructions, index) if mnemonic == "syscall" else None
    return KernelEntry("system call", number)


def immediate(instruction):
    operands = instruction.operands
    return operands[0].imm if len(operands) == 1 and operands[0].type == x86.X86_OP_IMM else None


def system_call_number(function, instructions, index):
    """The number in rax at the syscall at `index`, where the straight code before it, which no
    other jump enters, last writes rax (or a part of it) with a constant: mov $n or xor of itself.
    None where anything else writes it, or nothing in that code does."""
    start = region_start(instructions, index, jump_targets(function))
    for instruction in reversed(instructions[start:index]):
        _, written = instruction.regs_access()
        if "rax" not in {full_register(instruction, register) for register in written}:
            continue
        operands = instruction.operands
        if len(operands) != 2 or operands[0].type != x86.X86_OP_REG:
            return None
        if full_register(instruction, operands[0].reg) != "rax" or operands[0].size < 4:
            return None
        if instruction.mnemonic == "mov" and operands[1].type == x86.X86_OP_IMM:
            return operands[1].imm
        if instruction.mnemonic == "xor" and operands[1].type == x86.X86_OP_REG:
            if operands[1].reg == operands[0].reg:
                return 0
        return None
    return None
