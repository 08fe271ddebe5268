"""The x86-64 general-purpose registers as the readers of code name them: by their 64-bit names,
numbered as the debug information numbers them, a write to any part of one being a write to it."""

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
