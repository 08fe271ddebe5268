#!/usr/bin/env python3
"""Checks the layers of instruments/: reading/ (ELF, DWARF, a run's output) below calls/ (following
calls) below findings/ (notes, the gate, SARIF), below the three commands, and no module importing
one above its own; and that a missing library stops each command with one line under its own
name, exit status 2, never a traceback.

    instruments_layers_test.py PROGRAM

PROGRAM is a program with symbols, for the heap report to look a routine up in.
"""

import ast
import subprocess
import sys
import unittest
from pathlib import Path

INSTRUMENTS = Path(__file__).resolve().parents[2] / "instruments"
# Each layer by rank: a module may import its own layer's and those below it, never above.
RANKS = {
    "reading": 0,
    "calls": 1,
    "findings": 2,
    "heap_report": 3,
    "storage_report": 3,
    "witness": 3,
}
COMMANDS = {"heap_report", "storage_report", "witness"}
PROGRAM = None


def layer_of(module):
    """The layer of a module named as imported (reading.elf_code) or as a file's path from
    instruments/ (reading/elf_code.py): its first component, which for a command is the command's
    own name."""
    return module.replace("/", ".").removesuffix(".py").split(".")[0]


def imported(path):
    """The project's modules that `path` imports, wherever the import statement sits (one inside a
    function is an import all the same)."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text("utf-8"))):
        if isinstance(node, ast.Import):
            found |= {alias.name for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.module:
            found.add(node.module)
            # "from findings import no_heap" imports a module of that folder.
            found |= {f"{node.module}.{alias.name}" for alias in node.names}
    return {name for name in found if layer_of(name) in RANKS}


def modules():
    return sorted(path for path in INSTRUMENTS.rglob("*.py") if path.name != "__init__.py")


def run_without(library, *command):
    """A command's run in a Python where `library` cannot be imported."""
    hide = (
        f"import os, runpy, sys; sys.modules[{library!r}] = None; sys.argv = {list(command)!r}; "
        "sys.path.insert(0, os.path.dirname(sys.argv[0])); "
        "runpy.run_path(sys.argv[0], run_name='__main__')"
    )
    return subprocess.run([sys.executable, "-c", hide], capture_output=True, text=True, check=False)


class LayersTest(unittest.TestCase):
    def test_no_module_imports_from_a_layer_above_its_own(self):
        checked = 0
        for path in modules():
            mine = layer_of(str(path.relative_to(INSTRUMENTS)))
            for name in imported(path):
                with self.subTest(module=str(path.relative_to(INSTRUMENTS)), imports=name):
                    checked += 1
                    theirs = layer_of(name)
                    self.assertFalse(
                        theirs in COMMANDS and theirs != mine, "a module imports a command"
                    )
                    self.assertLessEqual(RANKS[theirs], RANKS[mine])
        self.assertGreater(checked, 20, "the imports were not found")

    def test_each_module_lies_in_a_layer(self):
        for path in modules():
            with self.subTest(str(path.relative_to(INSTRUMENTS))):
                self.assertIn(layer_of(str(path.relative_to(INSTRUMENTS))), RANKS)


class HelpTest(unittest.TestCase):
    def test_each_commands_help_says_what_it_does_in_whole_sentences(self):
        for command in ("heap_report.py", "storage_report.py", "witness.py"):
            with self.subTest(command):
                said = subprocess.run(
                    [sys.executable, str(INSTRUMENTS / command), "--help"],
                    capture_output=True,
                    text=True,
                    check=True,
                ).stdout
                description = said.partition("\n\n")[2].partition("\n\n")[0]
                self.assertTrue(description.rstrip().endswith("."), description)


class MissingLibraryTest(unittest.TestCase):
    def test_a_missing_library_stops_each_command_in_one_line_of_its_own(self):
        # (library hidden, command, the line's start)
        for library, command, said in [
            ("capstone", "storage_report.py", "storage_report: capstone is not installed"),
            ("elftools", "storage_report.py", "storage_report: elftools is not installed"),
        ]:
            with self.subTest(library=library, command=command):
                result = run_without(library, str(INSTRUMENTS / command), "f", "--", sys.executable)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(said), result.stderr)

    def test_the_heap_report_says_what_it_lacks_under_its_own_name(self):
        # A routine the program's symbols do not name is looked for in the debug information, and
        # the frames of a link-time-optimised run are named from it: both need pyelftools and
        # capstone, and without them the report says so as itself, in one line.
        result = run_without(
            "capstone", str(INSTRUMENTS / "heap_report.py"), "noSuchRoutine", "--", PROGRAM
        )
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("heap-report: "), result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: instruments_layers_test.py PROGRAM")
    PROGRAM = sys.argv.pop(1)
    unittest.main()
