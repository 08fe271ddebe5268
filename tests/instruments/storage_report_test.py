#!/usr/bin/env python3
"""Checks the storage report as a command: given a program built with frame sizes, that it fails
as a check on a wrong count and stops with one line on anything it cannot read; and, on a small
program whose heap calls are known by line, the notes it prints for them and for a run, and the
gate's verdicts on it.

    storage_report_test.py PROGRAM NOTES_FIXTURE [PROGRAM_OBJECTS FIXTURE_OBJECTS]

The two folders, given by a build without link-time optimisation, hold the objects of each
program, beside which GCC writes their frame sizes.
"""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402
from calls import walk  # noqa: E402
from reading import elf_code  # noqa: E402
from support import FIXTURE_SOURCES, built, line_of  # noqa: E402

PROGRAM = None
# {program: the folder where a build without link-time optimisation left its frame sizes}
FRAME_SIZES_UNDER = {}
NOTES_FIXTURE = None


def frame_sizes(program):
    """The option that tells the report where a build without link-time optimisation left the
    frame sizes of `program` (PROGRAM or NOTES_FIXTURE); none where they are inside the program
    or beside it."""
    directory = FRAME_SIZES_UNDER.get(program)
    return ["--stack-usage-under", directory] if directory else []


def report(*arguments, timeout=None):
    """The report's run on `arguments`, told where the frame sizes of the programs they name are;
    stopped after `timeout` seconds, where given."""
    options = [
        option
        for program in (PROGRAM, NOTES_FIXTURE)
        if program in arguments
        for option in frame_sizes(program)
    ]
    return support.report(*arguments, options=options, timeout=timeout)


def measurer(directory, text):
    """A program that prints `text` as its counts."""
    path = Path(directory) / "measure"
    path.write_text(f"#!/bin/sh\nprintf '{text}'\n", "utf-8")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


class StorageReportTest(unittest.TestCase):
    def run_case(self, arguments, status, error):
        result = report(*arguments)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(error, result.stderr)
        if status == 2:
            self.assertEqual(result.stdout, "", "no table when the report stops")
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_a_check_passes_only_when_the_code_agrees(self):
        with tempfile.TemporaryDirectory() as directory:
            cases = [
                ("as the code is", ["--check", "--expect-sites=releasePerson=0"], 0, ""),
                (
                    "a wrong count of sites",
                    ["--check", "--compiler=a compiler", "--expect-sites=releasePerson=1"],
                    1,
                    "releasePerson: 0 allocation site(s) with a compiler, expected 1",
                ),
                (
                    "a run that allocates more than the code can",
                    ["--check", "--measured-by", measurer(directory, "releasePerson 1\\n")],
                    1,
                    "releasePerson: a run makes 1 allocation(s), but its code has no allocation",
                ),
            ]
            for case, arguments, status, error in cases:
                with self.subTest(case):
                    self.run_case([*arguments, "releasePerson", "--", PROGRAM], status, error)

    def test_what_cannot_be_read_stops_the_report(self):
        with tempfile.TemporaryDirectory() as directory:
            bad_usage = Path(directory) / "bad.su"
            bad_usage.write_text("not stack usage\n", "utf-8")
            # The program as if built for 64-bit ARM (e_machine 183).
            foreign = Path(directory) / "arm64_program"
            code = bytearray(Path(PROGRAM).read_bytes())
            code[0x12:0x14] = (183).to_bytes(2, "little")
            foreign.write_bytes(code)
            stripped = Path(directory) / "stripped_program"
            subprocess.run(["strip", "-o", str(stripped), PROGRAM], check=True)
            # The fixture with every seventh byte of its debug information's units scrambled.
            garbled = Path(directory) / "garbled_program"
            units = Path(directory) / "debug_info"
            subprocess.run(
                ["objcopy", f"--dump-section=.debug_info={units}", NOTES_FIXTURE], check=True
            )
            scrambled = bytearray(units.read_bytes())
            for index in range(40, len(scrambled), 7):
                scrambled[index] ^= 0x5A
            units.write_bytes(scrambled)
            subprocess.run(
                ["objcopy", f"--update-section=.debug_info={units}", NOTES_FIXTURE, str(garbled)],
                check=True,
            )
            cases = [
                (
                    "debug information that cannot be read",
                    ["--notes", "fill", "--", str(garbled)],
                    "code or debug information cannot be read",
                ),
                (
                    "a stripped program",
                    ["releasePerson", "--", str(stripped)],
                    "stripped_program is stripped: only the symbols it exports are left",
                ),
                (
                    "another processor's code",
                    ["releasePerson", "--", str(foreign)],
                    "code for EM_AARCH64, and only x86-64 code can be read",
                ),
                (
                    "no such program",
                    ["releasePerson", "--", f"{directory}/missing"],
                    "missing: no such program",
                ),
                (
                    "a program without the routine",
                    ["releasePerson", "--", NOTES_FIXTURE],
                    "releasePerson: no function of that name in storage_notes_fixture",
                ),
                (
                    "no such routine",
                    ["noSuchRoutine", "--", PROGRAM],
                    "noSuchRoutine: no function of that name",
                ),
                (
                    "a measurer that fails",
                    ["--measured-by", "false", "releasePerson", "--", PROGRAM],
                    "false exited with status 1",
                ),
                (
                    "a measurer that prints something else",
                    [
                        "--measured-by",
                        measurer(directory, "releasePerson none\\n"),
                        "releasePerson",
                        "--",
                        PROGRAM,
                    ],
                    "not a line of counts",
                ),
                (
                    "a stack usage file that is not one",
                    ["--stack-usage", str(bad_usage), "releasePerson", "--", PROGRAM],
                    "not a line of stack usage",
                ),
            ]
            for case, arguments, error in cases:
                with self.subTest(case):
                    self.run_case(arguments, 2, error)

    def test_frame_sizes_are_read_by_where_the_function_is_defined(self):
        if elf_code.Binary(PROGRAM).elf.get_section_by_name(".stack_sizes") is not None:
            self.skipTest("this program carries its frame sizes inside it, for every function")
        binary = elf_code.Binary(PROGRAM)
        lines = binary.debug_information
        if lines is None:
            self.skipTest("the program has no debug information to say where a function is defined")
        release = walk.routine_in(binary, "releasePerson")
        file, line = lines.first_line(release.start)
        defined = f"{file}:{line}:6:releasePerson"
        # (case, the program's .su file, the frame shown, the reason given for none). A .su file
        # names a function without its scope or parameters; where it is defined tells namesakes
        # apart, and a name no place settles is never guessed at.
        cases = [
            ("the routine left out", "main.cpp:1:5:main\t16\tstatic\n", "?", "recorded none"),
            (
                "a namesake defined elsewhere",
                f"other.cpp:9:6:releasePerson\t96\tstatic\n{defined}\t16\tstatic\n",
                "16",
                None,
            ),
            (
                "Clang's lines: no column, the name mangled",
                "other.cpp:9:_ZN4shop13releasePersonEv\t96\tstatic\n"
                f"{file}:{line}:_ZN4demo13releasePersonEv\t24\tstatic\n",
                "24",
                None,
            ),
            (
                "two sizes for the name, neither where the routine is defined",
                "person_pool.cpp:20:6:releasePerson\t16\tstatic\n"
                "other.cpp:9:6:releasePerson\t96\tstatic\n",
                "?",
                "give functions named releasePerson different sizes",
            ),
        ]
        for case, usage, frame, reason in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                program = Path(directory) / "optimize_demo"
                shutil.copy(PROGRAM, program)
                Path(f"{program}.ltrans0.ltrans.su").write_text(usage)
                result = report("releasePerson", "--", str(program))
                self.assertEqual(result.returncode, 0, result.stderr)
                row = result.stdout.splitlines()[1].split()
                self.assertEqual(row[:3], ["releasePerson", "optimize_demo", frame])
                if reason:
                    self.assertIn("releasePerson's frame (?): ", result.stdout)
                    self.assertIn(reason, result.stdout)


class NotesTest(unittest.TestCase):
    """The notes on the fixture: fill reaches push_back through grow, inlined from grow.h; maybe
    can reach push_back but the run does not; plain has no heap call; dropped frees in an implicit
    destructor; renamed assigns a member in a member function inlined into it; measure grows
    each of two members of a record."""

    @staticmethod
    def notes_of(*routines):
        """The report's notes on the fixture's routines, with a run of the fixture."""
        return report(
            "--notes",
            "--source-root",
            str(FIXTURE_SOURCES),
            "--run",
            NOTES_FIXTURE,
            *routines,
            "--",
            NOTES_FIXTURE,
        )

    @classmethod
    def setUpClass(cls):
        cls.result = cls.notes_of("fill", "maybe", "plain", "dropped", "renamed", "measure")
        notes = [line for line in cls.result.stdout.splitlines() if ": note: " in line]
        cls.notes = {}
        for note in notes:
            place, _, text = note.partition(": note: ")
            cls.notes.setdefault(place, []).append(text)

    def test_each_line_is_named_with_what_it_can_do_and_what_the_run_did(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        grown = f"grow.h:{line_of('grow.h', 'the allocation')}"
        reached_maybe = f"main.cpp:{line_of('main.cpp', 'never reached')}"
        # (case, place, a pattern one of its notes must match)
        cases = [
            (
                "a call inlined from a header into a routine in another file, on the value its "
                "reference parameter names",
                grown,
                r"^push_back on values can call operator new.*, in fill$",
            ),
            ("what the run allocated there", grown, r"^in the run: fill 1 block, 4 bytes$"),
            ("a site the run does not reach", reached_maybe, r"^in the run: maybe not reached$"),
            (
                "a destructor the compiler wrote, at its class's line, named as such",
                f"main.cpp:{line_of('main.cpp', 'struct Samples')}",
                r"^the implicit ~Samples can call operator delete, in dropped$",
            ),
            (
                "a member assigned in a member function inlined: named as a member, never `this`",
                f"main.cpp:{line_of('main.cpp', 'the member')}",
                r"^operator= on name ",
            ),
            (
                "a reference parameter's first member, at the object's own address",
                f"main.cpp:{line_of('main.cpp', 'the first member')}",
                r"^push_back on meter\.samples can call operator new.*, in measure$",
            ),
            (
                "its second member, past the first",
                f"main.cpp:{line_of('main.cpp', 'the second member')}",
                r"^push_back on meter\.overflow can call operator new.*, in measure$",
            ),
            (
                "a routine with no heap call, at its first line",
                f"main.cpp:{line_of('main.cpp', 'no heap call')}",
                r"^plain: no heap call left in the optimised code$",
            ),
        ]
        for case, place, pattern in cases:
            with self.subTest(case):
                texts = self.notes.get(place, [])
                self.assertTrue(
                    any(re.search(pattern, text) for text in texts), (place, self.notes)
                )

    @unittest.skipUnless(shutil.which("g++"), "g++ writes what a call's site passes")
    def test_an_out_of_line_member_call_is_named_by_the_object_it_is_made_on(self):
        # std::locale's members are libstdc++'s, called out of line; g++ keeps the local's
        # address in a register the call leaves alone (lea 8(%rsp),%rbx), and its call's site
        # says the object is what that register holds, where the debug information places the
        # local by the frame's base; the parameter's member is passed in the first argument's
        # register itself. A temporary is named by nothing.
        source = (
            "#include <locale>\n"
            "struct Settings { int count; std::locale chosen; };\n"
            "[[gnu::noinline]] bool local(const char* name) {\n"
            "  std::locale chosen(name);\n"
            "  return chosen == std::locale::classic(); }\n"
            "[[gnu::noinline]] void member(Settings& settings, const char* name) {\n"
            "  settings.chosen = std::locale(name); }\n"
            "int main() { Settings settings{};\n"
            '  member(settings, "C");\n'
            '  return local("C") ? 0 : 1; }\n'
        )
        with tempfile.TemporaryDirectory() as directory:
            program = built(directory, {"calls.cpp": (source, [])}, "g++", "-O2", "-g")
            result = report(
                "--notes", "--source-root", directory, "local", "member", "--", str(program)
            )
        self.assertEqual(result.returncode, 0, result.stderr)
        for case, line, pattern in [
            ("a local, constructed", 4, r"locale on chosen can call"),
            ("a local, compared and destroyed", 5, r"operator== on chosen and ~locale on chosen"),
            ("a parameter's member", 7, r"operator= on settings\.chosen"),
            ("a temporary", 7, r"^locale, "),
        ]:
            with self.subTest(case):
                notes = [
                    said.partition(": note: ")[2]
                    for said in result.stdout.splitlines()
                    if said.startswith(f"calls.cpp:{line}: note: ")
                ]
                self.assertTrue(any(re.search(pattern, note) for note in notes), result.stdout)

    def test_naming_a_caller_too_takes_nothing_from_a_routine(self):
        # main calls fill: each is charged what the run allocated under it.
        result = self.notes_of("fill", "main")
        self.assertEqual(result.returncode, 0, result.stderr)
        grown = f"grow.h:{line_of('grow.h', 'the allocation')}"
        self.assertIn(
            f"{grown}: note: in the run: fill 1 block, 4 bytes; main 1 block, 4 bytes",
            result.stdout,
        )

    def test_a_program_without_debug_information_stops_the_notes(self):
        with tempfile.TemporaryDirectory() as directory:
            stripped = Path(directory) / "stripped"
            subprocess.run(["objcopy", "--strip-debug", NOTES_FIXTURE, str(stripped)], check=True)
            for usage in Path(NOTES_FIXTURE).parent.glob("*.su"):
                shutil.copy(
                    usage,
                    Path(directory) / usage.name.replace(Path(NOTES_FIXTURE).name, "stripped"),
                )
            result = report("--notes", *frame_sizes(NOTES_FIXTURE), "plain", "--", str(stripped))
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertEqual(result.stdout, "", "nothing half-written")
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            self.assertIn("no debug information; the notes need a build with -g", result.stderr)


class GateTest(unittest.TestCase):
    """--no-heap on the fixture: plain never reaches the heap; fill does, through the line of
    grow.h; checked only on the way to throwing; through by a call through a pointer; and the
    calls through vtables, each by what its object's type allows."""

    def gate(self, *options):
        return report(
            "--no-heap", "--source-root", str(FIXTURE_SOURCES), *options, "--", NOTES_FIXTURE
        )

    def test_each_routine_holds_or_fails_as_its_code_allows(self):
        grow = f"grow.h:{line_of('grow.h', 'the allocation')}"
        pointer_call = f"main.cpp:{line_of('main.cpp', 'the call through a pointer')}"
        # (case, routine and options, exit status, what the output says)
        cases = [
            ("no heap call", ["plain"], 0, "storage_report: plain: never reaches the heap"),
            ("an allocation", ["fill"], 1, f"{grow}: error: fill can reach operator new: fill →"),
            (
                "only on the way to throwing",
                ["checked"],
                1,
                f"main.cpp:{line_of('main.cpp', 'throws, allocating')}: error: checked can "
                "reach",
            ),
            (
                "the routes counted, those only on the way to throwing apart",
                ["checked"],
                1,
                "storage_report: checked: 1 line reaches the heap, by 1 route; 1 of the lines "
                "only on the way to throwing\n",
            ),
            ("throwing allowed", ["--allow-throwing", "checked"], 0, ": warning: checked can"),
            (
                "a call through a pointer",
                ["through"],
                1,
                f"{pointer_call}: error: through makes a call through a pointer, which may "
                "reach the heap: through →",
            ),
            (
                "a call site vouched for, by the callee its route prints",
                ["--trust", f"{pointer_call}->(a call through a pointer)", "through"],
                0,
                f"storage_report: vouched: --trust {pointer_call}->(a call through a pointer): "
                "leaves out 1 route\nstorage_report: through: never reaches the heap",
            ),
            (
                "every call through a pointer vouched for at once",
                ["--trust", "(a call through a pointer)", "through"],
                2,
                "--trust (a call through a pointer): a call through a pointer is vouched for at "
                "its caller or its line",
            ),
            (
                "a call through a pointer vouched for at its caller",
                ["--trust", "through->(a call through a pointer)", "through"],
                0,
                "through: never reaches the heap",
            ),
            (
                "a call site vouched for without its callee",
                ["--trust", pointer_call, "through"],
                2,
                f"--trust {pointer_call}: a line is vouched for with the callee its call must be "
                f"to, {pointer_call}->CALLEE",
            ),
            (
                "a line whose file name only ends the same vouches for nothing",
                ["--trust", f"{pointer_call[1:]}->(a call through a pointer)", "through"],
                2,
                f"--trust {pointer_call[1:]}->(a call through a pointer): no route of the "
                "routines checked passes it",
            ),
            (
                "a line vouched for by the callee it calls",
                ["--trust", f"{grow}->std::vector::push_back", "--allow-throwing", "fill"],
                0,
                f"storage_report: vouched: --trust {grow}->std::vector::push_back: leaves out "
                "1 route\nstorage_report: fill: never reaches the heap",
            ),
            (
                "a line that calls another callee now",
                ["--trust", f"{grow}->std::vector::reserve", "fill"],
                2,
                f"--trust {grow}->std::vector::reserve: the call at that line is to "
                "std::vector::push_back now, not to std::vector::reserve",
            ),
            (
                "the routine checked never vouched for",
                ["--trust", "through", "through"],
                2,
                "--trust through: no route of the routines checked passes it",
            ),
            (
                "part of a name vouches for nothing",
                ["--trust", "ill", "fill"],
                2,
                "--trust ill: no route of the routines checked passes it",
            ),
            (
                "a bare name several functions have",
                ["--trust", "step", "stepNoisy"],
                2,
                "--trust step: more than one function is named step (fixture::Doubler::step(int); ",
            ),
            (
                "a virtual function vouched for, with its overriders",
                ["--trust", "fixture::Noisy::step", "stepNoisy"],
                0,
                "stepNoisy: never reaches the heap",
            ),
            (
                "a name qualified short of its scope vouches for nothing",
                ["--trust", "Recorder::step", "stepNoisy"],
                2,
                "--trust Recorder::step: no route of the routines checked passes it",
            ),
            (
                "another class's function of that name vouches for nothing",
                ["--trust", "fixture::Quiet::step", "stepNoisy"],
                2,
                "--trust fixture::Quiet::step: no route of the routines checked passes it",
            ),
            # Quiet and Noisy share step's slot; only Noisy's overrider allocates.
            (
                "a virtual call whose overriders never allocate",
                ["stepQuiet"],
                0,
                "storage_report: stepQuiet: never reaches the heap",
            ),
            (
                "a virtual call with an allocating overrider",
                ["stepNoisy"],
                1,
                (
                    f"virtual_calls.cpp:{line_of('virtual_calls.cpp', 'allocation')}: error: "
                    "stepNoisy can reach operator new",
                    "fixture::stepNoisy → fixture::Recorder::step → operator new\n",
                ),
            ),
            (
                "a virtual call on a returned object whose overriders never allocate",
                ["stepChosenQuiet"],
                0,
                "storage_report: stepChosenQuiet: never reaches the heap",
            ),
            (
                "a virtual call on a returned object with an allocating overrider",
                ["stepChosenNoisy"],
                1,
                (
                    "error: stepChosenNoisy can reach operator new",
                    "fixture::stepChosenNoisy → fixture::Recorder::step → operator new\n",
                ),
            ),
            ("a final class", ["stepSealed"], 0, "stepSealed: never reaches the heap"),
            ("a call the compiler resolved", ["stepKnown"], 0, "stepKnown: never reaches the heap"),
        ]
        # A case says one text, or several (the error's start, and its route, wherever the
        # error's length puts it).
        for case, arguments, status, said in cases:
            with self.subTest(case):
                result = self.gate(*arguments)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for text in said if isinstance(said, tuple) else (said,):
                    self.assertIn(text, result.stdout if status != 2 else result.stderr)

    def test_an_object_spilled_to_the_stack_is_typed_where_it_is_reloaded(self):
        # Unoptimised, both compilers keep each parameter on the stack and reload it for each
        # call (mov -0x18(%rbp),%rax; mov (%rax),%rax; call through its slot): its type is
        # the variable's whose value the debug information places there, by the frame's base;
        # and a member's, where the object's pointer is a field of the one reloaded.
        source = (
            "#include <vector>\n"
            "struct Voice { virtual int next() = 0; protected: ~Voice() = default; };\n"
            "struct Quiet final : Voice { int next() override { return 1; } };\n"
            "struct Noisy final : Voice { std::vector<int> kept;\n"
            "  int next() override { kept.push_back(1); return 2; } };\n"
            "[[gnu::noinline]] int twice(Voice& voice) { return voice.next() + voice.next(); }\n"
            "struct Mixer { int gain; Voice* voice; };\n"
            "[[gnu::noinline]] int mix(Mixer& mixer) { return mixer.voice->next() * mixer.gain; }\n"
            "int main(int argc, char**) { Quiet quiet; Noisy noisy;\n"
            "  Voice& voice = argc > 5 ? static_cast<Voice&>(noisy) : quiet;\n"
            "  Mixer mixer{2, &voice};\n"
            "  return twice(voice) + mix(mixer); }\n"
        )
        compilers = [name for name in ("g++", "clang++") if shutil.which(name)]
        for compiler in compilers:
            with self.subTest(compiler), tempfile.TemporaryDirectory() as directory:
                program = built(directory, {"voices.cpp": (source, [])}, compiler, "-O0", "-g")
                result = report(
                    "--no-heap", "--allow-throwing", "--source-root", directory, "twice", "mix",
                    "--", str(program),
                )  # fmt: skip
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                # The one implementation that allocates, and no call left unknown.
                for routine in ("twice", "mix"):
                    self.assertRegex(result.stdout, f"error: {routine} can reach operator new")
                    self.assertRegex(result.stdout, f"\n    {routine}\n      → Noisy::next\n")
                self.assertNotIn("makes a call through a pointer", result.stdout)

    def test_a_vtable_without_type_information_is_told_by_its_symbol_and_debug_information(self):
        # Built with -fno-rtti, a vtable holds nothing that names its class; its symbol does,
        # and the debug information gives the class's bases, so that Quiet's calls stay apart
        # from Noisy's, whose slot they share.
        untold = Path(NOTES_FIXTURE).with_name("untold_fixture")
        allocation = line_of("untold.cpp", "the untold overrider's allocation")
        cases = [
            ("on Quiet, whose overriders compute", "stepUntold", 0, "never reaches the heap"),
            (
                "on Noisy, one of whose overriders allocates",
                "stepUntoldNoisy",
                1,
                (
                    f"untold.cpp:{allocation}: error: stepUntoldNoisy can reach operator new",
                    "fixture::stepUntoldNoisy → fixture::{anonymous}::Keeper::step → "
                    "operator new\n",
                ),
            ),
        ]
        for case, routine, status, said in cases:
            with self.subTest(case):
                result = report(
                    "--no-heap", "--source-root", str(FIXTURE_SOURCES), routine, "--", str(untold)
                )
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for text in said if isinstance(said, tuple) else (said,):
                    self.assertIn(text, result.stdout)

    @unittest.skipUnless(shutil.which("g++"), "the case is built with g++")
    def test_a_class_neither_type_nor_debug_information_tells_may_be_any_class(self):
        # A unit built with -fno-rtti and without -g: nothing says what its class derives from,
        # so each entry of its vtable is a candidate of every call, its allocating one too.
        interface = (
            "struct Meter { virtual int read() = 0; protected: ~Meter() = default; };\n"
            "Meter& hiddenMeter();\n"
        )
        units = {
            "main.cpp": (
                interface + "struct Fixed final : Meter { int read() override { return 7; } };\n"
                "[[gnu::noinline]] int readOnce(Meter& meter) { return meter.read(); }\n"
                "int main(int argc, char**) { Fixed fixed;\n"
                "  return readOnce(argc > 5 ? hiddenMeter() : fixed) - 7; }\n",
                ["-g"],
            ),
            "hidden.cpp": (
                "#include <vector>\n" + interface + "namespace { struct Hoarder final : Meter {\n"
                "  std::vector<int> kept;\n"
                "  int read() override { kept.push_back(1); return 1; } }; }\n"
                "Meter& hiddenMeter() { static Hoarder hoarder; return hoarder; }\n",
                ["-g0"],
            ),
        }
        with tempfile.TemporaryDirectory() as directory:
            program = built(directory, units, "g++", "-O2", "-fno-rtti")
            result = report("--no-heap", "--source-root", directory, "readOnce", "--", str(program))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"error: readOnce can reach operator new;")
        self.assertRegex(result.stdout, r"\n    readOnce → .*Hoarder::read → .*operator new\n")

    def test_each_line_is_one_error_naming_how_many_routes_leave_it(self):
        line = f"main.cpp:{line_of('main.cpp', 'the routes')}: error: "
        result = self.gate("range")
        self.assertEqual(result.returncode, 1, result.stderr)
        errors = [said for said in result.stdout.splitlines() if said.startswith(line)]
        self.assertEqual(len(errors), 1, result.stdout)
        # Each heap function once, with how many other routes lead there, and then its shortest
        # route on a line of its own, as long as the heap functions are many.
        self.assertEqual(errors[0].count("can reach operator new"), 1, errors[0])
        error = result.stdout[result.stdout.index(errors[0]) :].split("\nstorage_report:")[0]
        self.assertRegex(error, r"operator delete \(and \d+ other routes?\)")
        # So many that each is on a line of its own, its shortest route under it.
        reaches = [said for said in error.splitlines()[1:] if said.startswith("    can reach")]
        shown = [said for said in error.splitlines()[1:] if said.startswith("        range")]
        self.assertEqual(len(reaches), int(re.search(r"and (\d+) more", errors[0])[1]) + 1)
        self.assertEqual(len(shown), len(reaches), error)
        routes = re.search(
            r"range: \d+ lines? reach(?:es)? the heap, by (\d+) route", result.stdout
        )
        self.assertIsNotNone(routes, result.stdout)
        # Every route stays behind an option: an error each, all of them at that one line.
        every = self.gate("--every-route", "range")
        self.assertEqual(every.returncode, 1, every.stderr)
        errors = [said for said in every.stdout.splitlines() if said.startswith(line)]
        self.assertGreater(len(errors), 1)
        self.assertEqual(len({said.split(": error: ")[1] for said in errors}), len(errors))
        # The routes of every line, counted in the last line, are the errors printed for them.
        self.assertEqual(every.stdout.count(": error: "), int(routes.group(1)), every.stdout)

    def sarif(self, *arguments):
        """The SARIF log of the gate on `arguments`, and its exit status."""
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "findings.sarif"
            result = self.gate("--sarif", str(path), *arguments)
            return json.loads(path.read_text("utf-8")), result.returncode

    def test_a_finding_has_the_level_the_gate_gives_it(self):
        # (options, exit status, the throwing-only finding's level): an error wherever it fails
        # the gate, a warning only where --allow-throwing lets it pass.
        for options, status, level in [([], 1, "error"), (["--allow-throwing"], 0, "warning")]:
            with self.subTest(options=options):
                log, returncode = self.sarif(*options, "checked")
                self.assertEqual(returncode, status)
                levels = {
                    result["level"]
                    for result in log["runs"][0]["results"]
                    if result["ruleId"] == "no-heap"
                }
                self.assertEqual(levels, {level})

    def test_the_findings_read_back_as_sarif(self):
        log, returncode = self.sarif("fill")
        self.assertEqual(returncode, 1)
        self.assertEqual(log["version"], "2.1.0")
        run = log["runs"][0]
        self.assertEqual(
            [rule["id"] for rule in run["tool"]["driver"]["rules"]], ["heap-call", "no-heap"]
        )
        errors = [result for result in run["results"] if result["level"] == "error"]
        allocating = next(
            result for result in errors if result["message"]["text"].startswith("fill can reach")
        )
        region = allocating["locations"][0]["physicalLocation"]
        self.assertEqual(region["artifactLocation"], {"uri": "grow.h", "uriBaseId": "SRCROOT"})
        root = run["originalUriBaseIds"]["SRCROOT"]["uri"]
        self.assertEqual(root, FIXTURE_SOURCES.as_uri() + "/")
        self.assertTrue(all(result.get("locations") for result in run["results"]))
        self.assertEqual(region["region"]["startLine"], line_of("grow.h", "the allocation"))
        steps = allocating["codeFlows"][0]["threadFlows"][0]["locations"]
        self.assertEqual(steps[0]["location"]["message"]["text"], "fill")
        self.assertEqual(steps[-1]["location"]["message"]["text"], "operator new")

    def test_a_line_is_one_result_with_every_route_as_a_code_flow(self):
        log, returncode = self.sarif("range")
        self.assertEqual(returncode, 1)
        routes = line_of("main.cpp", "the routes")
        results = [
            result
            for result in log["runs"][0]["results"]
            if result["ruleId"] == "no-heap"
            and result["locations"][0]["physicalLocation"]["region"]["startLine"] == routes
        ]
        self.assertEqual(len(results), 1)
        every = self.gate("--every-route", "range")
        printed = every.stdout.count(f"main.cpp:{routes}: error: ")
        self.assertEqual(len(results[0]["codeFlows"]), printed)
        self.assertGreater(printed, 1)


if __name__ == "__main__":
    if len(sys.argv) < 3 or not all(os.path.isfile(path) for path in sys.argv[1:3]):
        sys.exit(
            "usage: storage_report_test.py PROGRAM NOTES_FIXTURE [PROGRAM_OBJECTS FIXTURE_OBJECTS]"
        )
    PROGRAM, NOTES_FIXTURE = sys.argv.pop(1), sys.argv.pop(1)
    if len(sys.argv) > 2 and not sys.argv[1].startswith("-"):
        FRAME_SIZES_UNDER = {PROGRAM: sys.argv.pop(1), NOTES_FIXTURE: sys.argv.pop(1)}
    unittest.main()
