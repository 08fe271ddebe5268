#!/usr/bin/env python3
"""Checks calls/virtual_calls.py where a program holds a copy of a library's vtable, and where
a class defined inside a function is told only by its debug information."""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import built, report  # noqa: E402  (found through the path above)
from calls import virtual_calls  # noqa: E402
from calls.program import Program  # noqa: E402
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

    def test_a_programs_type_information_points_at_its_copies_of_the_runtimes_vtables(self):
        # Not built position-independent, a program's type information points at its copies
        # of the C++ runtime's vtables (__class_type_info's, __si_class_type_info's), with no
        # relocation to name them: the copies' symbols do.
        source = (
            "#include <vector>\n"
            "struct Meter { virtual int read() = 0; protected: ~Meter() = default; };\n"
            "struct Sink { virtual void put(int) = 0; protected: ~Sink() = default; };\n"
            "struct Fixed final : Meter { int read() override { return 7; } };\n"
            "struct Hoarder final : Sink {\n"
            "  std::vector<int> kept;\n"
            "  void put(int x) override { kept.push_back(x); }\n"
            "};\n"
            "[[gnu::noinline]] int readOnce(Meter& meter) { return meter.read(); }\n"
            "[[gnu::noinline]] void putOnce(Sink& sink, int x) { sink.put(x); }\n"
            "int main(int argc, char**) {\n"
            "  static Hoarder hoarder;\n  Fixed fixed;\n  putOnce(hoarder, argc);\n"
            "  return readOnce(fixed) - 7;\n}\n"
        )
        with tempfile.TemporaryDirectory() as directory:
            units = {"fixed.cpp": (source, ())}
            path = built(directory, units, "g++", "-O2", "-g", "-fno-pie", link=["-no-pie"])
            hierarchy = Program.load(str(path)).classes.hierarchy
            self.assertEqual(("5Meter",), hierarchy.bases["5Fixed"])
            self.assertEqual((), hierarchy.bases["5Meter"])
            self.assertNotIn("5Fixed", hierarchy.told_nothing_of_bases)
            passed = report("--no-heap", "readOnce", "--", path)
            self.assertEqual(0, passed.returncode, passed.stdout + passed.stderr)


# Built without type information, the reporter defined inside recover() has a vtable that only
# its symbol names, and bases that only the debug information gives, inside the function's.
LOCAL_CLASS = """#include <vector>
struct Sink { virtual void put(int) = 0; protected: ~Sink() = default; };
struct Quiet final : Sink { int sum = 0; void put(int x) override { sum += x; } };
struct Listener { virtual void heard(int) = 0; protected: ~Listener() = default; };
[[gnu::noinline]] void send(Sink& sink, int x) { sink.put(x); }
[[gnu::noinline]] void tell(Listener& listener, int x) { listener.heard(x); }
void recover(int x) {
  struct Reporter final : Listener {
    std::vector<int> seen;
    void heard(int y) override { seen.push_back(y); }
  } reporter;
  tell(reporter, x);
}
int main(int argc, char**) { Quiet quiet; send(quiet, argc); recover(argc); return 0; }
"""


class LocalClassTest(unittest.TestCase):
    def test_a_class_inside_a_function_is_told_by_its_debug_information(self):
        for compiler in ("g++", "clang++"):
            if not shutil.which(compiler):
                continue
            with self.subTest(compiler), tempfile.TemporaryDirectory() as directory:
                units = {"local.cpp": (LOCAL_CLASS, ())}
                path = built(directory, units, compiler, "-O2", "-g", "-fno-rtti")
                hierarchy = Program.load(str(path)).classes.hierarchy
                local = [name for name in hierarchy.bases if "8Reporter" in name]
                self.assertEqual(1, len(local), [name for _, name, _, _ in hierarchy.untold])
                self.assertEqual({local[0], "(spelled) Listener"}, hierarchy.ancestors(local[0]))
                # So the reporter's allocating overrider is a candidate of the listener's calls
                # alone, not of every call at its slot.
                sent = report("--no-heap", "send", "--", path)
                self.assertEqual(0, sent.returncode, sent.stdout + sent.stderr)
                told = report("--no-heap", "tell", "--", path)
                self.assertEqual(1, told.returncode, told.stdout + told.stderr)
                self.assertIn("error: tell can reach operator new", told.stdout)


if __name__ == "__main__":
    unittest.main()
