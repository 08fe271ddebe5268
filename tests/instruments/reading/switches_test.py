#!/usr/bin/env python3
"""Checks instruments/reading/switches.py on functions assembled and linked here: an indirect jump
is read as a jump through a table only where the code proves the table, its bound and what its
entries reach, and is otherwise left unknown.

    switches_test.py
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "instruments"))
from reading import elf_code, switches  # noqa: E402

# A switch as GCC compiles it: the bound's check, then the table's offsets from its own address.
CHECKED = ["cmp $2, %edi", "ja 9f"]
OFFSETS = ["lea table(%rip), %rdx", "movslq (%rdx,%rdi,4), %rax", "add %rdx, %rax", "jmp *%rax"]
CASES = ["0: mov $1, %eax", "ret", "1: mov $2, %eax", "ret", "2: mov $3, %eax", "ret", "9: ret"]
READ_ONLY = '.section .rodata,"a"'


def LOOP_WITH(base):  # noqa: N802 (spelt as the constants it sits among)
    """A loop's head that jumps through the table whose address `base` holds, under a mask."""
    return ["4: mov %edi, %eax", "and $1, %eax", f"movslq (%{base},%rax,4), %rax",
            f"add %{base}, %rax", "jmp *%rax"]  # fmt: skip


LOOP = LOOP_WITH("rbx")
LOOP_CASES = ["0: dec %edi", "jne 4b", "pop %rbx", "ret",
              "1: dec %edi", "jne 4b", "pop %rbx", "ret",
              "2: pop %rbx", "ret"]  # fmt: skip
OFFSET_TABLE = [".balign 4", "table: .long 0b-table, 1b-table, 2b-table"]


def program(body, data=(READ_ONLY, *OFFSET_TABLE), others=()):
    """A program holding the function `f`, of the lines `body`, the data lines `data`, and the
    other functions `others`, each (name, lines)."""
    text = [".text"]
    for name, lines in [("f", body), *others]:
        text += [f".globl {name}", f".type {name},@function", f"{name}:", *lines]
        text += [f".size {name}, .-{name}"]
    return "\n".join([*text, *data, ""])


def read(source):
    """What the jump through a register or memory in `f` is read as: (the number of cases, the
    names of the functions its entries start), or None where it is unknown."""
    with tempfile.TemporaryDirectory() as directory:
        (Path(directory) / "code.s").write_text(source, "utf-8")
        for command in (
            ["as", "--64", "-o", "code.o", "code.s"],
            ["ld", "-o", "code", "--entry=0", "code.o"],
        ):
            subprocess.run(command, cwd=directory, check=True, capture_output=True)
        binary = elf_code.Binary(str(Path(directory) / "code"))
        function = binary.by_name["f"]
        instructions = function.instructions()
        jumps = [
            index
            for index, instruction in enumerate(instructions)
            if instruction.mnemonic == "jmp" and instruction.operands[0].type != 2  # not by address
        ]
        table = switches.table_jump(function, instructions, jumps[0])
        if table is None:
            return None
        names = [binary.function_at(entry).name for entry in table.elsewhere]
        return len(table.cases), names


class TableJumpTest(unittest.TestCase):
    def test_a_table_is_read_only_where_the_code_proves_it(self):
        # (case, the function's lines, its data and other functions, what the jump is read as)
        cases = [
            ("a switch, bounded by its check", [*CHECKED, "mov %edi, %edi", *OFFSETS, *CASES],
             {}, (3, [])),
            ("the check after a 32-bit write, which clears the upper half",
             ["lea -1(%rsi), %edi", *CHECKED, *OFFSETS, *CASES], {}, (3, [])),
            ("no check of the index", ["mov %edi, %edi", *OFFSETS, *CASES], {}, None),
            ("a 32-bit check of an index whose upper half is not known",
             [*CHECKED, *OFFSETS, *CASES], {}, None),
            ("a check that jae makes one entry shorter",
             ["cmp $2, %edi", "jae 9f", "mov %edi, %edi", *OFFSETS, *CASES], {}, (2, [])),
            ("another way into the code after the check",
             ["test %esi, %esi", "jne 5f", *CHECKED, "5: mov %edi, %edi", *OFFSETS, *CASES],
             {}, None),
            # Unoptimised, clang keeps the index in the frame, and compares by subtracting.
            ("an index kept in the frame, its check a subtraction",
             ["mov %edi, %eax", "mov %eax, %ecx", "mov %rcx, -0x18(%rbp)", "sub $2, %eax",
              "ja 9f", "mov -0x18(%rbp), %rax", "lea table(%rip), %rcx",
              "movslq (%rcx,%rax,4), %rax", "add %rcx, %rax", "jmp *%rax", *CASES], {}, (3, [])),
            ("the frame's slot written through another pointer after the check",
             ["mov %edi, %eax", "mov %rax, -0x18(%rbp)", *CHECKED, "mov %esi, (%r8)",
              "mov -0x18(%rbp), %rax", "lea table(%rip), %rcx", "movslq (%rcx,%rax,4), %rax",
              "add %rcx, %rax", "jmp *%rax", *CASES], {}, None),
            ("a table the program can write",
             [*CHECKED, "mov %edi, %edi", *OFFSETS, *CASES],
             {"data": (".data", *OFFSET_TABLE)}, None),
            # A function pointer called right after a load from a table of constants: the jump
            # goes through the pointer, not through what the load read.
            ("a pointer called after a table's load",
             ["and $1, %esi", "lea table(%rip), %rdx", "mov %rdi, %rax",
              "mov (%rdx,%rsi,4), %edi", "jmp *%rax"],
             {"data": (READ_ONLY, ".balign 4", "table: .long 3, 1")}, None),
            # A table of functions, under a mask: a tail call to each; the function's own start is
            # a jump inside it.
            ("a table of functions under a mask",
             ["and $1, %edi", "jmp *functions(,%rdi,8)"],
             {"data": (READ_ONLY, ".balign 8", "functions: .quad f, g"),
              "others": [("g", ["ret"])]}, (1, ["g"])),
            ("an entry in the middle of another function",
             ["and $1, %edi", "jmp *functions(,%rdi,8)"],
             {"data": (READ_ONLY, ".balign 8", "functions: .quad f, g+1"),
              "others": [("g", ["nop", "ret"])]}, None),
            ("a mask too wide for the table to be a switch's",
             ["and $0x7fffffff, %edi", "jmp *functions(,%rdi,8)"],
             {"data": (READ_ONLY, ".balign 8", "functions: .quad f")}, None),
            # A switch in a loop, its table's address loaded once, before the loop.
            ("a table's address kept out of the loop",
             ["push %rbx", "lea table(%rip), %rbx", *LOOP, *LOOP_CASES], {}, (2, [])),
            ("the register written again in the loop",
             ["push %rbx", "lea table(%rip), %rbx", *LOOP, "0: add $8, %rbx", *LOOP_CASES[1:]],
             {}, None),
            ("a way into the loop that does not load the table's address",
             ["push %rbx", "test %esi, %esi", "jne 4f", "lea table(%rip), %rbx", *LOOP,
              *LOOP_CASES], {}, None),
            ("a table's address in a register calls need not keep",
             ["lea table(%rip), %rsi", *LOOP_WITH("rsi"), *LOOP_CASES], {}, None),
            # clang++'s shape: an unlikely call on the way, which comes back before the load.
            ("a table's address loaded after a call that comes back before it",
             ["push %rbx", "test %esi, %esi", "jne 5f", "3: lea table(%rip), %rbx", *LOOP,
              *LOOP_CASES, "5: call g", "jmp 3b"], {"others": [("g", ["ret"])]}, (2, [])),
            ("a way back into the loop around the table's load",
             ["push %rbx", "test %esi, %esi", "jne 5f", "lea table(%rip), %rbx", *LOOP,
              *LOOP_CASES, "5: call g", "jmp 4b"], {"others": [("g", ["ret"])]}, None),
        ]  # fmt: skip
        for case, body, parts, expected in cases:
            with self.subTest(case):
                self.assertEqual(read(program(body, **parts)), expected)


if __name__ == "__main__":
    unittest.main()
