#!/usr/bin/env python3
"""Checks calls/virtual_calls.py where a program holds a copy of a library's vtable."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import built  # noqa: E402  (found through the path above)
from calls import virtual_calls  # noqa: E402
from reading import elf_code  # noqa: E402


class CopiedObjectTest(unittest.TestCase):
    def test_a_programs_copy_of_a_librarys_vtable_is_read_in_the_library(self):
        # Code that makes a std::bad_alloc has the program hold a copy of its vtable and type
        # information (copy relocations): zeros in the file, filled from libstdc++'s as it loads.
        source = (
            "#include <new>\n"
            "int main(int argc, char**) {\n"
            "  try { if (argc > 5) throw std::bad_alloc(); } catch (...) { return 1; }\n"
            "  return 0;\n"
            "}\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            program = str(built(directory, {"copy.cpp": (source, ())}, "g++", "-O2"))
            binary = elf_code.Binary(program)
            table = binary.elf.get_section_by_name(".symtab")
            copied = [
                symbol.name
                for symbol in elf_code.symbols_of(binary.elf, table)
                if symbol.name.startswith("_ZTVSt9bad_alloc") and symbol.defined
            ]
            libraries = [elf_code.Binary(path) for path in elf_code.shared_libraries(program)]
            hierarchy = virtual_calls.Hierarchy([binary, *libraries])
        self.assertTrue(copied, "the program holds no copy: the case shows nothing")
        self.assertEqual([], [name for _, name, _, _ in hierarchy.untold])
        self.assertEqual(("St9exception",), hierarchy.bases["St9bad_alloc"])


if __name__ == "__main__":
    unittest.main()
