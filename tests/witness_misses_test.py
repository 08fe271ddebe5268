#!/usr/bin/env python3
"""Checks that the witness names each shape of program on which the gate's reading of an indirect
call or jump is known to miss a target the machine takes: for each, a run under callgrind lands
outside what the gate recorded for that site. These are the gate's open misses, kept so that the
witness is seen to catch every one; once the gate reads a shape soundly, it leaves this table
for the oracle's hand cases, which the gate must fail and the witness must pass.

    witness_misses_test.py

A signal handler, another known miss, is no transfer from a site the gate read (the kernel
calls it), so the witness cannot see it.
"""

import collections
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
INSTRUMENTS = HERE.parent / "instruments"
GATE = INSTRUMENTS / "storage_report.py"
WITNESS = INSTRUMENTS / "witness.py"
SOURCES = HERE / "witness" / "misses"
FLAGS = ["-std=c++20", "-O2", "-g", "-gdwarf-4"]

# A shape: its name, the commands that build it (in its own directory, where {s} stands for the
# sources' directory), the routines the gate reads, and the tools it needs.
Shape = collections.namedtuple("Shape", "name commands routines needs", defaults=((),))
SHAPES = [
    Shape("a program bound to an older symbol version",
          [["g++", *FLAGS, "-fPIC", "-shared", "{s}/codec_1.cpp",
            "-Wl,--version-script={s}/codec_1.map", "-Wl,-soname,libcodec.so", "-o", "libcodec.so"],
           ["g++", *FLAGS, "{s}/codec.cpp", "-L.", "-lcodec", "-Wl,-rpath,{d}", "-o", "program"],
           ["g++", *FLAGS, "-fPIC", "-shared", "{s}/codec_2.cpp",
            "-Wl,--version-script={s}/codec_2.map", "-Wl,-soname,libcodec.so", "-o", "libcodec.so"],
           ["strip", "libcodec.so"]], ["decodeFrame"]),
    Shape("two functions folded into one address by the linker",
          [["clang++", *FLAGS, "-ffunction-sections", "-fuse-ld=lld", "-Wl,--icf=all",
            "{s}/folded.cpp", "-o", "program"]], ["logSample"], ("clang++", "ld.lld")),
]  # fmt: skip


def run(command, directory):
    return subprocess.run(
        [str(part) for part in command], capture_output=True, text=True, cwd=directory
    )


class WitnessMissesTest(unittest.TestCase):
    def test_each_known_miss_is_a_target_outside_the_reading(self):
        if not shutil.which("g++") or not shutil.which("valgrind"):
            self.skipTest("needs g++ and valgrind")
        for shape in SHAPES:
            with self.subTest(shape=shape.name), tempfile.TemporaryDirectory() as directory:
                if not all(shutil.which(tool) for tool in shape.needs):
                    self.skipTest(f"needs {', '.join(shape.needs)}")
                for command in shape.commands:
                    command = [part.format(s=SOURCES, d=directory) for part in command]
                    built = run(command, directory)
                    self.assertEqual(built.returncode, 0, built.stderr)
                transfers = Path(directory) / "transfers.json"
                gate = run(
                    [sys.executable, GATE, "--no-heap", "--allow-throwing", "--transfers"]
                    + [transfers, *shape.routines, "--", "program"],
                    directory,
                )
                self.assertIn(gate.returncode, (0, 1), gate.stderr)
                witnessed = run([sys.executable, WITNESS, transfers, "--", "./program"], directory)
                self.assertEqual(witnessed.returncode, 1, witnessed.stdout + witnessed.stderr)
                self.assertIn("outside the gate's reading of that site", witnessed.stdout)


if __name__ == "__main__":
    unittest.main()
