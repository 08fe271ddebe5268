#!/usr/bin/env python3
"""Checks the witness (instruments/witness.py): a run that takes every case of a switch's table
and both overriders of a virtual call lies inside what the gate read; with a case or an overrider
dropped from the gate's resolver, the same run names the site; callgrind's lines are read as it
writes them, and the witness's own failures exit 2 in one line.

    witness_test.py
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

# The tests folder, whose fixtures these programs are built from.
TESTS = Path(__file__).resolve().parents[1]
INSTRUMENTS = TESTS.parent / "instruments"
sys.path.insert(0, str(INSTRUMENTS))

import witness  # noqa: E402
from calls.transfers import Target, Transfer  # noqa: E402
from reading import callgrind  # noqa: E402

GATE = INSTRUMENTS / "storage_report.py"
WITNESS = INSTRUMENTS / "witness.py"
FAULTY_GATE = TESTS / "witness" / "faulty_gate.py"
FIXTURE = [TESTS / "witness" / name for name in ("taken.cpp", "shapes.cpp")]
COMPILERS = [compiler for compiler in ("g++", "clang++") if shutil.which(compiler)]
CHECKED = re.compile(r"^witness: (\d+) transfer\(s\) from the (\d+) site", re.MULTILINE)


def run(command):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True)


class Fixture:
    """The fixture built with one compiler, and the gate's reading of its two routines."""

    def __init__(self, compiler, directory, gate=(sys.executable, GATE)):
        Path(directory).mkdir(parents=True)
        self.program = Path(directory) / "taken"
        # DWARF 4, which valgrind 3.19 reads from clang 14 too.
        flags = ["-std=c++20", "-O2", "-g", "-gdwarf-4"]
        built = run([compiler, *flags, *FIXTURE, "-o", self.program])
        assert built.returncode == 0, built.stderr
        self.transfers = Path(directory) / "transfers.json"
        self.gate = run(
            [*gate, "--no-heap", "--transfers", self.transfers, "step", "measure", "--"]
            + [self.program]
        )

    def records(self):
        return json.loads(self.transfers.read_text())["transfers"]

    def witness(self):
        return run([sys.executable, WITNESS, self.transfers, "--", self.program])


class WitnessTest(unittest.TestCase):
    def setUp(self):
        if not COMPILERS or not shutil.which("valgrind"):
            self.skipTest("needs a C++ compiler and valgrind")
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def test_a_run_inside_the_reading_passes(self):
        for compiler in COMPILERS:
            with self.subTest(compiler=compiler):
                fixture = Fixture(compiler, Path(self.directory.name) / compiler)
                self.assertEqual(fixture.gate.returncode, 0, fixture.gate.stdout)
                kinds = {record["kind"] for record in fixture.records()}
                self.assertLessEqual({"switch", "virtual"}, kinds)
                witnessed = fixture.witness()
                self.assertEqual(witnessed.returncode, 0, witnessed.stdout + witnessed.stderr)
                # The seven cases the table lists, each run once, and the two virtual calls, at
                # the least (a compiler may send the default through the table too).
                checked = CHECKED.search(witnessed.stdout)
                self.assertGreaterEqual(int(checked.group(1)), 9, witnessed.stdout)

    def test_a_target_dropped_from_the_resolver_is_named(self):
        for fault, kind in (("case", "switch"), ("candidate", "virtual")):
            for compiler in COMPILERS:
                with self.subTest(fault=fault, compiler=compiler):
                    directory = Path(self.directory.name) / f"{fault}-{compiler}"
                    fixture = Fixture(compiler, directory, (sys.executable, FAULTY_GATE, fault))
                    self.assertIn(fixture.gate.returncode, (0, 1), fixture.gate.stderr)
                    sites = [
                        record["site"] for record in fixture.records() if record["kind"] == kind
                    ]
                    witnessed = fixture.witness()
                    self.assertEqual(witnessed.returncode, 1, witnessed.stdout)
                    named = re.findall(r"^witness: (0x[0-9a-f]+) in taken ", witnessed.stdout, re.M)
                    self.assertTrue(named, witnessed.stdout)
                    self.assertLessEqual(set(named), set(sites), witnessed.stdout)

    def test_its_own_failures_exit_2_in_one_line(self):
        broken = Path(self.directory.name) / "broken.json"
        broken.write_text('{"transfers": [{"site": "0x10"}]}')
        for command in (
            [sys.executable, WITNESS, broken, "--", "/bin/true"],
            [sys.executable, WITNESS, Path(self.directory.name) / "absent.json", "--", "/bin/true"],
        ):
            with self.subTest(command=command[2]):
                result = run(command)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("witness: "), result.stderr)


# A callgrind file's lines as it writes them: a call into another binary named by cob=, a call
# after it in the caller's own binary (cob= holds for one call), and a jump and a conditional one.
CALLGRIND = """\
# callgrind format
version: 1
positions: instr line
events: Ir

ob=/opt/program
fl=main.cpp
fn=main
0x1100 16 1
cob=/opt/libc.so
cfn=printf
calls=1 0x525b0 28
0x1100 16 959
cfn=helper
calls=2 0x1200 7
0x1105 17 30
0x1229 9 6
jump=3 0x1230 9
0x1229 9
jcnd=5/6 0x10e0 14
0x10f2 14
"""


PROGRAM, LOADER = "/opt/program", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"


class HoldsTest(unittest.TestCase):
    """Which transfers the witness holds to a record, and which it leaves out and why."""

    RECORDS = {
        (PROGRAM, 0x10): Transfer(PROGRAM, 0x10, "switch", (Target(PROGRAM, 0x20, 0x21),)),
        (PROGRAM, 0x30): Transfer(PROGRAM, 0x30, "unknown", None),
        (LOADER, 0x40): Transfer(LOADER, 0x40, "bound", (Target(PROGRAM, 0x20, 0x21),)),
    }

    def test_each_transfer_is_checked_or_left_out_for_its_reason(self):
        def taken(site, target, function="f", binary=PROGRAM, target_binary=PROGRAM):
            return callgrind.Taken(binary, site, function, target_binary, target, None, 1)

        # (case, the transfer, outside the reading, checked, why left out)
        cases = [
            ("inside its record", taken(0x10, 0x20), False, 1, None),
            ("outside its record", taken(0x10, 0x28), True, 1, None),
            ("from a site read as unknown", taken(0x30, 0x99), False, 0, None),
            ("from a site the gate never read", taken(0x50, 0x99), False, 0, None),
            (
                "into code valgrind runs instead",
                taken(0x10, 0x99, target_binary="/usr/libexec/valgrind/vgpreload_core.so"),
                False,
                0,
                "code valgrind runs in place of the program's",
            ),
            (
                "from the dynamic linker",
                taken(0x40, 0x99, "_dl_fixup", binary=LOADER),
                False,
                0,
                "the dynamic linker, which binds and runs what is loaded",
            ),
            (
                "from the program's own function of a loader's name",
                taken(0x10, 0x28, "_dl_fixup"),
                True,
                1,
                None,
            ),
        ]
        for case, each, outside, checked, reason in cases:
            with self.subTest(case):
                found, counted, reasons = witness.witness(self.RECORDS, [each])
                self.assertEqual((bool(found), counted), (outside, checked))
                self.assertEqual(list(reasons), [reason] if reason else [])


class CallgrindTest(unittest.TestCase):
    def test_each_transfer_is_read_with_its_binaries(self):
        taken = callgrind.parse(CALLGRIND.splitlines())
        self.assertEqual(
            [(t.site, t.target_binary, t.target, t.target_function, t.count) for t in taken],
            [
                (0x1100, "/opt/libc.so", 0x525B0, "printf", 1),
                (0x1105, "/opt/program", 0x1200, "helper", 2),
                (0x1229, "/opt/program", 0x1230, None, 3),
                (0x10F2, "/opt/program", 0x10E0, None, 5),
            ],
        )
        self.assertEqual({(t.binary, t.function) for t in taken}, {("/opt/program", "main")})

    def test_a_transfer_without_its_source_is_refused(self):
        lines = CALLGRIND.splitlines()[:12] + ["fn=other"]
        with self.assertRaises(callgrind.ReportError):
            callgrind.parse(lines)


if __name__ == "__main__":
    unittest.main()
