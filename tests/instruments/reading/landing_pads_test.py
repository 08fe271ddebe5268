#!/usr/bin/env python3
"""Checks reading/landing_pads.py: where the unwinder resumes a function, read from its LSDA, with
each compiler; and that what follows a function's jumps knows nothing there."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import assembled, function  # noqa: E402  (found through the path above)
from reading import code_flow, elf_code  # noqa: E402
from reading.kernel_entries import system_call_number  # noqa: E402
from reading.landing_pads import landing_pads  # noqa: E402

# A catch, whose landing pad takes the exception and calls __cxa_begin_catch (GCC moves that to
# the function's cold part), and a function without one.
SOURCE = """\
void g();
void h();
void caught() {
  try {
    g();
  } catch (...) {
    h();
  }
}
int plain(int n) { return n + 1; }
"""


class LandingPadsTest(unittest.TestCase):
    def test_a_catch_is_resumed_where_its_landing_pad_is(self):
        for compiler in ("g++", "clang++"):
            with self.subTest(compiler=compiler), tempfile.TemporaryDirectory() as directory:
                (Path(directory) / "f.cpp").write_text(SOURCE, "utf-8")
                command = [compiler, "-O2", "-fPIC", "-shared", "f.cpp", "-o", "f.so"]
                subprocess.run(command, cwd=directory, check=True)
                binary = elf_code.Binary(str(Path(directory) / "f.so"))
                caught = binary.by_name["caught()"]
                # The catch's, and with clang++ the cleanup's and the terminate handler's too.
                pads = landing_pads(binary, caught)
                self.assertTrue(pads)
                instructions = caught.instructions()
                starts = {each.address for each in instructions}
                self.assertLessEqual(pads, starts, "each pad starts an instruction")
                # No way but the unwinder's goes to the first: it follows the function's return.
                before = [each for each in instructions if each.address < min(pads)][-1]
                self.assertIn(before.mnemonic, ("ret", "jmp"))
                self.assertEqual(landing_pads(binary, binary.by_name["plain(int)"]), set())

    def test_what_holds_on_every_jump_is_not_known_where_the_unwinder_resumes(self):
        code = ["mov $39, %eax", "test %edi, %edi", "jne 1f", "nop", "1: syscall", "ret"]
        with tempfile.TemporaryDirectory() as directory:
            binary = assembled(directory, function("_Z1Rv", *code))
            routine = binary.by_name["R()"]
            instructions = routine.instructions()
            (index,) = [i for i, each in enumerate(instructions) if each.mnemonic == "syscall"]
            self.assertEqual(system_call_number(routine, instructions, index), 39)
            # The same code, with the unwinder resuming it at the system call.
            ways = code_flow.ways_of(routine)
            pads = {instructions[index].address}
            binary.flow_ways[routine.start, routine.end] = ways._replace(pads=pads)
            binary.system_call_numbers.clear()
            self.assertIsNone(system_call_number(routine, instructions, index))
            # And where the landing pads cannot be read, nothing is known anywhere.
            binary.flow_ways[routine.start, routine.end] = ways._replace(pads=None)
            binary.system_call_numbers.clear()
            self.assertIsNone(system_call_number(routine, instructions, index))


if __name__ == "__main__":
    unittest.main()
