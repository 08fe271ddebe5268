#!/usr/bin/env python3
"""Checks that tools/install-dependencies lists, for each preset, the Debian package of every
Python module that the preset's scripts import beyond the standard library: a package left out
would skip or break those scripts on a fresh machine only."""

import ast
import re
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INSTALL = ROOT / "tools" / "install-dependencies"
BUILDING = ROOT / "docs" / "building.md"

# The Debian package of each module imported from outside the standard library.
PACKAGES = {
    "elftools": "python3-pyelftools",
    "capstone": "python3-capstone",
    "matplotlib": "python3-matplotlib",
    # Brought by python3-matplotlib, which depends on it.
    "numpy": "python3-matplotlib",
}

# The scripts each preset runs, by pattern under the project's root.
SCRIPTS = {
    "dev": [
        "instruments/**/*.py",
        "tools/figures/table.py",
        "tools/figures/build_tables.py",
        "tools/figures/comparisons.py",
        "tools/figures/machine.py",
        "bench/instructions.py",
        "tests/instruments/**/*.py",
        "tests/bench_table_test.py",
    ],
    "charts": ["tools/figures/charts.py", "tests/charts_test.py"],
    "startup": ["startup/startup.py"],
}


def imported(path):
    """The top-level names of the modules a script imports."""
    names = set()
    for node in ast.walk(ast.parse(path.read_text("utf-8"))):
        if isinstance(node, ast.Import):
            names |= {alias.name.partition(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.partition(".")[0])
    return names


def outside_modules(path):
    """The modules a script imports that are neither the standard library's nor the project's."""
    local = {script.stem for script in path.parent.glob("*.py")}
    local |= {
        script.stem
        for folder in ("instruments", "bench", "tools/figures", "tests/instruments")
        for script in (ROOT / folder).glob("*.py")
    }
    # The instruments' folders of modules, imported as packages.
    local |= {folder.name for folder in (ROOT / "instruments").iterdir() if folder.is_dir()}
    return imported(path) - set(sys.stdlib_module_names) - local


class InstalledPackagesTest(unittest.TestCase):
    def test_each_preset_lists_the_package_of_every_module_its_scripts_import(self):
        for preset, patterns in SCRIPTS.items():
            listed = subprocess.run(
                ["bash", str(INSTALL), "--list", preset], capture_output=True, text=True, check=True
            ).stdout.split()
            for path in sorted(p for pattern in patterns for p in ROOT.glob(pattern)):
                for module in sorted(outside_modules(path)):
                    with self.subTest(preset=preset, script=path.name, module=module):
                        self.assertIn(module, PACKAGES, "no Debian package known for it")
                        self.assertIn(PACKAGES[module], listed)

    def test_the_table_of_packages_in_the_docs_names_every_preset(self):
        presets = set(re.findall(r"^needs\[([\w-]+)\]=", INSTALL.read_text("utf-8"), re.MULTILINE))
        table = (
            BUILDING.read_text("utf-8").partition("| preset | packages,")[2].partition("\n\n")[0]
        )
        named = set(
            re.findall(r"`([\w-]+)`", "".join(row.split("|")[1] for row in table.splitlines()[2:]))
        )
        self.assertEqual(presets - {"format"}, named, "docs/building.md's table of packages")


if __name__ == "__main__":
    unittest.main()
