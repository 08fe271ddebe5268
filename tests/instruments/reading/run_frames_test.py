#!/usr/bin/env python3
"""Checks reading/run_frames.py: where a run under valgrind placed the program, told from its
frames.

    run_frames_test.py PROGRAM
"""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402,F401  (puts the instruments on the path)
from calls import walk  # noqa: E402
from reading import elf_code, run_frames  # noqa: E402
from reading.errors import ReportError  # noqa: E402

PROGRAM = None


class LoadBaseTest(unittest.TestCase):
    def test_a_frame_inlined_into_another_function_does_not_place_the_program(self):
        # Valgrind lists a function inlined at an address before the function that holds it:
        # here main, inlined (as a reader's function might be) into sliceEscape. Only the last
        # frame of an address says which function's code is there.
        binary = elf_code.Binary(PROGRAM)
        holder = walk.routine_in(binary, "sliceEscape")
        main = walk.routine_in(binary, "main")
        base = 0x108000
        frames = [
            "[root]",
            f"0x{base + holder.start + 1:X}: main (main.cpp:3)",
            f"0x{base + holder.start + 1:X}: {holder.name} (sequences.cpp:10)",
            f"0x{base + main.start + 2:X}: main (main.cpp:3)",
        ]
        self.assertEqual(run_frames.load_base(binary, frames), base)
        with self.assertRaisesRegex(ReportError, "no frame of the run names"):
            run_frames.load_base(binary, ["[root]", "0x4000: ??? (in /lib/x.so)"])


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        sys.exit("usage: run_frames_test.py PROGRAM")
    PROGRAM = sys.argv.pop(1)
    unittest.main()
