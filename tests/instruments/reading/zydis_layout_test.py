#!/usr/bin/env python3
"""Checks the reader's use of libzydis: each offset and constant it reads Zydis 4.0's records by
is the one Zydis's own headers give (compiled here against libzydis-dev), and the instructions
it decodes are read as they are: their length, whether they can branch, the registers written.

    zydis_layout_test.py
"""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "instruments"))

from reading import zydis  # noqa: E402

# Each constant of reading/zydis.py, and the C expression Zydis's headers give it by.
LAYOUT = {
    "INSTRUCTION_SIZE": "sizeof(ZydisDecodedInstruction)",
    "MNEMONIC": "offsetof(ZydisDecodedInstruction, mnemonic)",
    "LENGTH": "offsetof(ZydisDecodedInstruction, length)",
    "OPERAND_COUNT": "offsetof(ZydisDecodedInstruction, operand_count)",
    "CATEGORY": "offsetof(ZydisDecodedInstruction, meta.category)",
    "BRANCH_TYPE": "offsetof(ZydisDecodedInstruction, meta.branch_type)",
    "OPERAND_SIZE": "sizeof(ZydisDecodedOperand)",
    "MAX_OPERANDS": "ZYDIS_MAX_OPERAND_COUNT",
    "OPERAND_ACTIONS": "offsetof(ZydisDecodedOperand, actions)",
    "OPERAND_TYPE": "offsetof(ZydisDecodedOperand, type)",
    "OPERAND_REGISTER": "offsetof(ZydisDecodedOperand, reg.value)",
    "DECODER_SIZE": "sizeof(ZydisDecoder)",
    "MACHINE_MODE_LONG_64": "ZYDIS_MACHINE_MODE_LONG_64",
    "STACK_WIDTH_64": "ZYDIS_STACK_WIDTH_64",
    "OPERAND_TYPE_REGISTER": "ZYDIS_OPERAND_TYPE_REGISTER",
    "WRITES": "ZYDIS_OPERAND_ACTION_WRITE | ZYDIS_OPERAND_ACTION_CONDWRITE",
    "BRANCH_TYPE_NONE": "ZYDIS_BRANCH_TYPE_NONE",
}
CATEGORIES = ["CALL", "COND_BR", "RET", "UNCOND_BR"]


class LayoutTest(unittest.TestCase):
    def test_each_offset_is_the_headers(self):
        if not Path("/usr/include/Zydis/Zydis.h").exists() or not shutil.which("cc"):
            self.skipTest("needs libzydis-dev and a C compiler")
        lines = [f'printf("{name} %lu\\n", (unsigned long)({c}));' for name, c in LAYOUT.items()]
        lines += [
            f'printf("{name} %lu\\n", (unsigned long)ZYDIS_CATEGORY_{name});' for name in CATEGORIES
        ]
        source = (
            "#include <Zydis/Zydis.h>\n#include <stddef.h>\n#include <stdio.h>\n"
            "int main(void) {\n" + "\n".join(lines) + "\nreturn 0;\n}\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            (Path(directory) / "layout.c").write_text(source)
            subprocess.run(["cc", "layout.c", "-o", "layout"], cwd=directory, check=True)
            said = subprocess.run(
                ["./layout"], cwd=directory, capture_output=True, text=True, check=True
            ).stdout
        values = {name: int(value) for name, value in (line.split() for line in said.splitlines())}
        for name in LAYOUT:
            with self.subTest(name):
                self.assertEqual(getattr(zydis, name), values[name])
        self.assertEqual(zydis.BRANCHING_CATEGORIES, {values[name] for name in CATEGORIES})


class DecodeTest(unittest.TestCase):
    def setUp(self):
        if not zydis.available():
            self.skipTest(f"needs {zydis.LIBRARY} (apt-get install libzydis4.0)")

    def test_an_instruction_is_read_as_it_is(self):
        # (case, its bytes, its length, the registers it writes), None for one that branches
        cases = [
            ("AVX-512's broadcast vxorps (%rdi){1to4}", "62f174185707", 6, ["xmm0"]),
            ("mov %rax, %rdi", "4889c7", 3, ["rdi"]),
            ("add %rax, %rbx: the flags too", "4801c3", 3, ["rbx", "rflags"]),
            ("a call", "e8f5ffffff", None, None),
            ("a jump through a register", "ffe0", None, None),
            ("bytes that are no instruction (push %es)", "06", None, None),
        ]
        for case, code, length, written in cases:
            with self.subTest(case):
                decoded = zydis.decode(bytes.fromhex(code), 0x1000)
                if length is None:
                    self.assertIsNone(decoded)
                    continue
                self.assertEqual(decoded.size, length)
                self.assertFalse(decoded.group(1))
                names = [decoded.reg_name(each) for each in decoded.regs_access()[1]]
                self.assertEqual(names, written)


if __name__ == "__main__":
    unittest.main()
