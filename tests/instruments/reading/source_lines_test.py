#!/usr/bin/env python3
"""Checks the reading of debug information (reading/source_lines.py, reading/dwarf_compat.py) on
programs built here: formats pyelftools cannot read as written, a one-file program's lines, and a
class named as its namespace."""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import TESTS, built, report  # noqa: E402  (found through the path above)


class DebugFormatsTest(unittest.TestCase):
    """A verdict on programs whose debug information pyelftools 0.29 cannot read as written."""

    SOURCES = TESTS / "witness"

    def verdict(self, compiler, *flags):
        with tempfile.TemporaryDirectory() as directory:
            units = {
                name: ((self.SOURCES / name).read_text("utf-8"), ())
                for name in ("taken.cpp", "shapes.cpp")
            }
            (Path(directory) / "shapes.h").write_text((self.SOURCES / "shapes.h").read_text())
            program = built(directory, units, compiler, "-O2", *flags)
            return report("--no-heap", "measure", "--", program)

    def test_each_is_read_or_said_to_be_left_unread(self):
        # (compiler, flags, whether the debug information is read: measure's one virtual call
        # is then resolved to two overriders that do not allocate, and passes)
        cases = [
            ("g++", ["-g", "-gsplit-dwarf"], False),
            ("g++", ["-g", "-gdwarf-4", "-gsplit-dwarf"], False),
            ("clang++", ["-g", "-gsplit-dwarf"], False),
            ("clang++-22", ["-g", "-gz=zstd"], True),
        ]
        for compiler, flags, read in cases:
            if not shutil.which(compiler):
                continue
            with self.subTest(compiler=compiler, flags=flags):
                result = self.verdict(compiler, *flags)
                self.assertEqual(result.returncode, 0 if read else 1, result.stderr)
                warned = [line for line in result.stderr.splitlines() if "-gsplit-dwarf" in line]
                self.assertEqual(len(warned), 0 if read else 1, result.stderr)
                if not read:
                    self.assertIn("measure makes a call through a pointer", result.stdout)


class OneFileTest(unittest.TestCase):
    """The line an error stands at in a program of one file, whose line table lists that file
    first, and once only with DWARF 4 or with clang 22, which a reading that skips the first
    entry would lose (every error then falls on the routine's first line)."""

    SOURCE = """\
#include <cstdio>
#include <vector>

[[gnu::noinline]] int fill(int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(i);  // the allocation
  return static_cast<int>(values.size());
}

int main(int argc, char**) { std::printf("%d\\n", fill(argc + 3)); }
"""

    def test_the_error_stands_at_the_allocating_line(self):
        for compiler, flags in (("g++", ["-gdwarf-4"]), ("g++", []), ("clang++-22", [])):
            if not shutil.which(compiler):
                continue
            with self.subTest(compiler=compiler, flags=flags), tempfile.TemporaryDirectory() as d:
                program = built(d, {"one.cpp": (self.SOURCE, ())}, compiler, "-O2", "-g", *flags)
                result = report("--no-heap", "--source-root", d, "fill", "--", program)
                self.assertIn("one.cpp:6: error: fill can reach operator new", result.stdout)


class ScopeNamesTest(unittest.TestCase):
    SOURCE = """\
namespace cfg {
struct cfg {
  virtual ~cfg() = default;
  virtual int get(int key) const = 0;
};
struct fixed final : cfg {
  int get(int key) const override { return key + 1; }
};
}  // namespace cfg

[[gnu::noinline]] int lookup(const cfg::cfg& settings, int key) { return settings.get(key); }

int main(int argc, char**) {
  cfg::fixed settings;
  const cfg::cfg* volatile used = &settings;
  return lookup(*used, argc);
}
"""

    def test_a_class_named_as_its_namespace_is_read_in_seconds(self):
        # Without type information the classes are read by their scopes: a scope that shares
        # its name with the one it is in is another scope all the same.
        with tempfile.TemporaryDirectory() as directory:
            units = {"cfg.cpp": (self.SOURCE, ())}
            program = built(directory, units, "g++", "-O2", "-g", "-fno-rtti")
            result = report("--no-heap", "lookup", "--", program, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("lookup: never reaches the heap", result.stdout)


if __name__ == "__main__":
    unittest.main()
