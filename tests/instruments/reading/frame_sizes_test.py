#!/usr/bin/env python3
"""Checks reading/frame_sizes.py: GCC's .su files, with and without link-time optimisation, and
those beside the objects CMake writes."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402,F401  (puts the instruments on the path)
from reading import elf_code  # noqa: E402
from reading.frame_sizes import AMBIGUOUS, Frames, frames_of_objects  # noqa: E402


class FrameFilesTest(unittest.TestCase):
    """GCC's .su files: one per unit of a link-time-optimised link, functions named bare; or one
    beside each object without it, functions named with their signatures."""

    def frames(self, files):
        with tempfile.TemporaryDirectory() as directory:
            for name, text in files.items():
                path = Path(directory) / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, "utf-8")
            return frames_of_objects(directory).by_name

    def test_each_object_names_its_functions_once(self):
        # (case, {file: its lines}, the sizes found)
        cases = [
            (
                "a signature, and code the compiler made",
                {
                    "a.dir/pool.cpp.su": "/src/pool.cpp:16:6:void demo::releasePerson("
                    "std::unique_ptr<Person>)\t32\tstatic\n<built-in>:_sub_I_65535_0\t8\tstatic\n"
                },
                {"releasePerson": 32, "_sub_I_65535_0": 8},
            ),
            (
                "one function in two objects, the same size",
                {
                    "a.dir/x.cpp.su": "/src/x.h:3:5:int demo::twice(int)\t16\tstatic\n",
                    "b.dir/y.cpp.su": "/src/x.h:3:5:int demo::twice(int)\t16\tstatic\n",
                },
                {"twice": 16},
            ),
            (
                "two functions of one name in two objects",
                {
                    "a.dir/x.cpp.su": "/src/x.cpp:3:5:void fill(long)\t16\tstatic\n",
                    "b.dir/y.cpp.su": "/src/y.cpp:9:5:void shop::fill(int)\t96\tstatic\n",
                },
                {"fill": AMBIGUOUS},
            ),
        ]
        for case, files, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.frames(files), expected)


class CMakeObjectsTest(unittest.TestCase):
    def test_the_objects_cmake_writes_are_read_without_being_named(self):
        # An out-of-tree build without link-time optimisation: each .su beside its object, in
        # CMakeFiles/ of the program's directory, where CMake puts them.
        source = (
            "[[gnu::noinline]] int twice(int x) { return 2 * x; }\n"
            "int main() { return twice(3); }\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            objects = Path(directory) / "CMakeFiles" / "program.dir"
            objects.mkdir(parents=True)
            (objects / "main.cpp").write_text(source, "utf-8")
            for command in (
                ["g++", "-O2", "-g", "-fstack-usage", "-c", "main.cpp", "-o", "main.cpp.o"],
                ["g++", "main.cpp.o", "-o", str(Path(directory) / "program")],
            ):
                subprocess.run(command, cwd=objects, check=True)
            binary = elf_code.Binary(str(Path(directory) / "program"))
            size, why = Frames(binary, [], []).of(binary.by_name["twice(int)"])
        self.assertIsNone(why)
        self.assertIsNotNone(size)


if __name__ == "__main__":
    unittest.main()
