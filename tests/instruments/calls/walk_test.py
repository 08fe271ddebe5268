#!/usr/bin/env python3
"""Checks calls/walk.py: the routes from a routine to the heap on functions assembled and linked
here, a routine found by its name among its clones, and what kind of heap function a name is."""

import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import assembled, function  # noqa: E402  (found through the path above)
from calls import walk  # noqa: E402
from calls.program import Handler, Program  # noqa: E402
from reading import elf_code  # noqa: E402
from reading.errors import ReportError  # noqa: E402


def sites(*functions, routine="R()"):
    with tempfile.TemporaryDirectory() as directory:
        program = assembled(directory, "\n".join(functions))
        walked = walk.Walk(Program(program, [])).sites(program.by_name[routine])
        return [(site.kind, site.path) for site in walked]


READ_ONLY = '.section .rodata,"a"'


def SWITCH(section):  # noqa: N802 (spelt as the constants it sits among)
    """An allocation, then a jump through a table of offsets in `section`, bounded by its
    check, to two cases and the default, each of which throws."""
    return ["call stub", "cmp $1, %edi", "ja 8f", "mov %edi, %edi", "lea cases(%rip), %rdx",
            "movslq (%rdx,%rdi,4), %rax", "add %rdx, %rax", "jmp *%rax",
            "5: call __cxa_throw", "6: call __cxa_throw", "8: call __cxa_throw",
            section, ".balign 4", "cases: .long 5b-cases, 6b-cases", ".text"]  # fmt: skip


class WalkTest(unittest.TestCase):
    def test_an_entry_to_the_kernel_that_can_raise_a_signal_runs_an_installed_handler(self):
        # (case, R's code, whether the kernel may run a handler there)
        cases = [
            ("kill by its number", ["mov $62, %eax", "syscall"], True),
            ("a write, which can raise SIGPIPE", ["mov $1, %eax", "syscall"], True),
            ("getpid", ["mov $39, %eax", "syscall"], False),
            ("read, its number made by xor", ["xor %eax, %eax", "syscall"], False),
            ("a number the code does not prove", ["mov %edi, %eax", "syscall"], True),
            (
                "a number another way in may change",
                ["test %esi, %esi", "jne 1f", "mov $39, %eax", "1: syscall"],
                True,
            ),
            (
                "a number written after the constant",
                ["mov $39, %eax", "add %edi, %eax", "syscall"],
                True,
            ),
            ("a trap", ["ud2"], True),
            ("a breakpoint", ["int3"], True),
        ]
        for case, code, raises in cases:
            for installs in (True, False):
                with self.subTest(case, installs=installs), tempfile.TemporaryDirectory() as where:
                    binary = assembled(where, function("_Z1Rv", *code, "ret"))
                    program = Program(binary, [])
                    # As if a binary installed a handler that cannot be named, or none.
                    program.signal_handlers = None if installs else []
                    found = walk.Walk(program).sites(binary.by_name["R()"])
                    unread = [site for site in found if site.kind == "unread"]
                    self.assertEqual(len(unread), 1 if raises and installs else 0, found)
                    if unread:
                        self.assertIn("may run a signal's handler", unread[0].path[-1])
            with self.subTest(case, handler="named"), tempfile.TemporaryDirectory() as where:
                # A handler the program names, which allocates: walked from where it may run.
                handler = function("_Z1Hi", "call stub", "ret")
                binary = assembled(where, function("_Z1Rv", *code, "ret") + handler)
                program = Program(binary, [])
                program.signal_handlers = [Handler(None, binary.by_name["H(int)"])]
                found = walk.Walk(program).sites(binary.by_name["R()"])
                expected = [
                    [
                        "R",
                        f"{code[-1].split()[-1]} (which may run a signal's handler)",
                        "H",
                        "malloc",
                    ]
                ]
                self.assertEqual([site.path for site in found], expected if raises else [])

    def test_a_handler_runs_where_its_signal_may_be_raised(self):
        # A handler installed for SIGUSR1 (10), which allocates. (case, R's code, whether the
        # kernel may run it there)
        cases = [
            ("kill, of SIGUSR1", ["mov $10, %esi", "mov $62, %eax", "syscall"], True),
            ("kill, of SIGUSR2", ["mov $12, %esi", "mov $62, %eax", "syscall"], False),
            ("kill, of a signal the code does not prove", ["mov $62, %eax", "syscall"], True),
            ("tgkill, of SIGUSR1", ["mov $10, %edx", "mov $234, %eax", "syscall"], True),
            ("tgkill, SIGUSR1 in the wrong register", ["mov $10, %esi", "mov $234, %eax",
                                                       "syscall"], True),
            ("a write, which can raise SIGPIPE only", ["mov $1, %eax", "syscall"], False),
            ("a number the code does not prove", ["mov %edi, %eax", "syscall"], True),
            ("a trap, which raises SIGILL", ["ud2"], False),
            ("raise, of SIGUSR1", ["mov $10, %edi", "call raise"], True),
            ("raise, of SIGUSR2", ["mov $12, %edi", "call raise"], False),
        ]  # fmt: skip
        for case, code, runs in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as where:
                handler = function("_Z1Hi", "call stub", "ret") + function("raise", "ret")
                binary = assembled(where, function("_Z1Rv", *code, "ret") + handler)
                program = Program(binary, [])
                program.signal_handlers = [Handler(10, binary.by_name["H(int)"])]
                found = walk.Walk(program).sites(binary.by_name["R()"])
                self.assertEqual(
                    [site.path[-2:] for site in found], [["H", "malloc"]] if runs else []
                )

    def test_a_call_is_on_the_way_to_throwing_only_when_every_way_from_it_throws(self):
        # GCC moves both a throw's preparation and a call marked unlikely ([[gnu::cold]]) to a
        # cold part; a landing pad's cleanup ends in _Unwind_Resume, wherever it lies.
        throw = function("__cxa_throw", "ud2")
        resume = function("_Unwind_Resume", "ud2")
        # (case, R's code, its cold part's, the site found)
        cases = [
            ("a cold part that throws", [], ["call stub", "call __cxa_throw"], "throwing"),
            ("a cold part that goes back", [], ["call stub", "jmp 1b"], "allocates"),
            (
                "a cold part that throws on one way only",
                [],
                ["call stub", "test %eax, %eax", "jne 1b", "call __cxa_throw"],
                "allocates",
            ),
            ("a cold part that loops for ever", [], ["call stub", "2: jmp 2b"], "allocates"),
            ("a cold part that returns", [], ["call stub", "ret"], "allocates"),
            (
                "a landing pad in the routine's own code",
                ["ret", "call stub", "call _Unwind_Resume"],
                ["ret"],
                "throwing",
            ),
            ("a switch proved, each of whose cases throws", SWITCH(READ_ONLY), ["ret"], "throwing"),
            # The same shape from a table that stays writable: not proved, so the jump may go
            # anywhere, and the call before it may be followed by a return.
            ("a jump that only looks like a switch's", SWITCH(".data"), ["ret"], "allocates"),
        ]
        for case, own, cold, kind in cases:
            with self.subTest(case):
                found = sites(
                    function("_Z1Rv", "jne _Z1Rv.cold", "1: nop", *own, "ret"),
                    function("_Z1Rv.cold", *cold),
                    throw,
                    resume,
                )
                (path,) = [path for found_kind, path in found if path[-1] == "malloc"]
                self.assertEqual([kind for kind, each in found if each is path], [kind])

    def test_an_indirect_functions_choice_no_table_describes_is_unread(self):
        # The resolver picks a named function or code that no symbol names and no unwind table
        # describes: what that code does cannot be read, so the call is unread, not left out.
        resolver = [
            ".Lunnamed:",
            "  call malloc",
            "  ret",
            ".type pick, @gnu_indirect_function",
            ".globl pick",
            "pick:",
            "  lea quiet(%rip), %rax",
            "  test %edi, %edi",
            "  je 1f",
            "  lea .Lunnamed(%rip), %rax",
            "1: ret",
            ".size pick, .-pick",
        ]
        found = sites(
            function("_Z1Rv", "call pick", "ret"),
            "\n".join(resolver),
            function("quiet", "ret"),
            function("malloc", "ret"),
        )
        self.assertEqual(
            [(kind, path[-1]) for kind, path in found],
            [("unread", "pick (code it picks as the program loads, unread)")],
        )

    def test_code_with_several_names_is_known_by_each(self):
        # A static program's malloc is __libc_malloc too: whichever name the address is read by,
        # the call allocates, and is not walked into the allocator's insides.
        for first, second in (("__libc_malloc", "malloc"), ("malloc", "__libc_malloc")):
            with self.subTest(first=first):
                aliases = (
                    f".globl {first}\n.type {first},@function\n.globl {second}\n"
                    f".type {second},@function\n{first}:\n{second}:\n  call _Z1Xv\n  ret\n"
                    f".size {first}, .-{first}\n.size {second}, .-{second}\n"
                )
                found = sites(
                    function("_Z1Rv", "call __libc_malloc", "ret"),
                    aliases,
                    function("_Z1Xv", "call *variable(%rip)", "ret"),
                )
                self.assertEqual([kind for kind, _ in found], ["allocates"])

    def test_a_call_by_name_reaches_the_function_its_symbol_names(self):
        # A class's base and deleting destructors share one demangled name, A::~A(), and only
        # the deleting one frees: a call through the PLT goes where its symbol says, among the
        # functions a binary exports (here, the program's, as --export-dynamic exports them).
        destructors = [
            function("_ZN1AD0Ev", "call _ZdlPv", "ret"),
            function("_ZN1AD2Ev", "ret"),
        ]
        for symbol, frees in (("_ZN1AD2Ev", False), ("_ZN1AD0Ev", True)):
            with self.subTest(symbol=symbol), tempfile.TemporaryDirectory() as directory:
                program = assembled(
                    directory,
                    "\n".join([function("_Z1Rv", "call stub", "ret"), *destructors]),
                    link=["-pie", "--export-dynamic"],
                )
                # The slot the fixture's PLT entry, stub, jumps through.
                slot = next(address for address, name in program.slots.items() if name == "malloc")
                program.slots[slot] = "A::~A()"
                program.slot_symbols[slot] = symbol
                found = walk.Walk(Program(program, [])).sites(program.by_name["R()"])
                self.assertEqual([site.kind for site in found], ["frees"] if frees else [])

    def test_a_stripped_librarys_own_functions_are_followed_by_what_describes_them(self):
        # The library exports api, whose helper it keeps to itself. Stripped, the helper is
        # named by the debug information the system holds for it by its build ID (as libc6-dbg
        # installs it); without that, it is followed by its extent in the unwind tables; with
        # neither, it is code the walk cannot follow. The library's exports stay as they were.
        source = (
            "#include <stdlib.h>\n"
            "__attribute__((noinline)) static void* helper(int n) { return malloc(n); }\n"
            "void* api(int n) { return helper(n * 2); }\n"
        )
        no_unwind_tables = ["-fno-asynchronous-unwind-tables", "-fno-unwind-tables"]
        unnamed = r"^code at 0x[0-9a-f]+ in library.so, which has no name$"
        # (case, compiler flags, whether its debug information is installed, api's site's kind,
        # and its path)
        cases = [
            ("named by its detached debug information", [], True, "allocates", ["api", "helper"]),
            ("followed by its unwind tables", [], False, "allocates", ["api", unnamed]),
            ("neither", no_unwind_tables, False, "unread", ["api", unnamed]),
        ]
        for case, flags, installed, kind, path in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                directory = Path(directory)
                (directory / "library.c").write_text(source, "utf-8")
                library = directory / "library.so"
                for command in (
                    ["cc", "-O2", "-shared", "-fPIC", "-Wl,--build-id", *flags, "library.c"],
                    ["objcopy", "--only-keep-debug", "a.out", "library.debug"],
                    ["strip", "a.out", "-o", library],
                ):
                    subprocess.run(command, cwd=directory, check=True, capture_output=True)
                identity = elf_code.build_id(elf_code.open_elf(str(library)))
                folder = directory / "debug" / identity[:2]
                folder.mkdir(parents=True)
                if installed:
                    (directory / "library.debug").rename(folder / f"{identity[2:]}.debug")
                with unittest.mock.patch.object(elf_code, "DEBUG_FILES", str(directory / "debug")):
                    binary = elf_code.Binary(str(library))
                    self.assertEqual(list(binary.by_name), ["api"])
                    (site,) = walk.Walk(Program(binary, [])).sites(binary.by_name["api"])
                self.assertEqual(site.kind, kind, site.path)
                expected = path + ["malloc"] if kind == "allocates" else path
                self.assertEqual(len(site.path), len(expected), site.path)
                for step, pattern in zip(site.path, expected):
                    self.assertRegex(step, pattern)

    def test_a_jump_into_unnamed_code_past_its_start_is_followed_to_its_end(self):
        # GCC's hot part of a function jumps into its cold part at a landing pad, past where the
        # unwind tables say the part starts: the code is read on from there.
        region = [".cfi_startproc", "nop", "nop", ".Linside:", "call stub", "ret", ".cfi_endproc"]
        found = sites(function("_Z1Rv", "jmp .Linside"), *region)
        self.assertEqual(found, [("allocates", ["R", unittest.mock.ANY, "malloc"])], found)
        self.assertRegex(found[0][1][1], r"^code at 0x[0-9a-f]+ in code, which has no name$")

    def test_a_call_of_an_indirect_function_through_its_unnamed_entry_follows_its_choices(self):
        # The library calls its own indirect function through an entry of its procedure linkage
        # table that no symbol names, whose slot the resolver's choice fills as it loads (as the
        # C library calls its string functions). Where a symbol says the resolver is an indirect
        # function's, what it can pick is followed, to malloc; stripped, it cannot be told.
        source = (
            "#include <stdlib.h>\n"
            "__attribute__((noinline)) static void* allocating(int n) { return malloc(n); }\n"
            "static void* (*pick(void))(int) { return allocating; }\n"
            '__attribute__((visibility("hidden"))) void* picked(int n)'
            ' __attribute__((ifunc("pick")));\n'
            "void* api(int n) { return picked(n * 2); }\n"
        )
        # (case, whether the library is stripped, api's site's kind, the last steps of its path)
        cases = [
            ("a symbol names the resolver", False, "allocates", ["api", "allocating", "malloc"]),
            ("stripped", True, "unread", ["api", "picks, unread$"]),
        ]
        for case, stripped, kind, last in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                directory = Path(directory)
                (directory / "library.c").write_text(source, "utf-8")
                commands = [["cc", "-O2", "-shared", "-fPIC", "library.c", "-o", "library.so"]]
                commands += [["strip", "library.so"]] if stripped else []
                for command in commands:
                    subprocess.run(command, cwd=directory, check=True, capture_output=True)
                with unittest.mock.patch.object(elf_code, "DEBUG_FILES", str(directory)):
                    binary = elf_code.Binary(str(directory / "library.so"))
                    (site,) = walk.Walk(Program(binary, [])).sites(binary.by_name["api"])
                self.assertEqual(site.kind, kind, site.path)
                for step, pattern in zip(site.path[-len(last) :], last):
                    self.assertRegex(step, pattern)

    def test_a_function_reached_on_the_way_to_throwing_first_keeps_its_ordinary_sites(self):
        # R's cold part reaches D in one step, its ordinary path in two: D's allocation is an
        # ordinary one all the same.
        found = sites(
            function("_Z1Rv", "jne _Z1Rv.cold", "call _Z1Cv", "ret"),
            function("_Z1Rv.cold", "call _Z1Dv", "call __cxa_throw"),
            function("_Z1Cv", "call _Z1Dv", "ret"),
            function("_Z1Dv", "call stub", "ret"),
            function("__cxa_throw", "ud2"),
        )
        self.assertIn(("allocates", ["R", "C", "D", "malloc"]), found)
        self.assertNotIn("throwing", [kind for kind, path in found if path[-1] == "malloc"])

    def test_each_route_to_a_site_names_the_functions_on_it(self):
        # R reaches D's call of malloc directly and through C: one site, two routes, and what
        # a note says lies between a line and the site must be read on the route it is on.
        with tempfile.TemporaryDirectory() as directory:
            program = assembled(
                directory,
                "\n".join(
                    [
                        function("_Z1Rv", "call _Z1Dv", "call _Z1Cv", "ret"),
                        function("_Z1Cv", "call _Z1Dv", "ret"),
                        function("_Z1Dv", "call stub", "ret"),
                    ]
                ),
            )
            (site,) = walk.Walk(Program(program, [])).sites(program.by_name["R()"])
        self.assertEqual(
            [route.names for route in site.routes],
            [["R", "D", "malloc"], ["R", "C", "D", "malloc"]],
        )
        for route in site.routes:
            self.assertEqual(len(route.names), len(route.calls) + 1)


class RoutineTest(unittest.TestCase):
    def test_gccs_clones_belong_to_their_routine(self):
        # (case, the functions' symbols, what "account" names: a symbol, or None for an error)
        cases = [
            ("kept whole beside its part", ["_Z7accountv", "_Z7accountv.part.0"], "_Z7accountv"),
            ("only its clone kept", ["_Z7accountv.constprop.0"], "_Z7accountv.constprop.0"),
            ("two clones, neither whole", ["_Z7accountv.isra.0", "_Z7accountv.constprop.0"], None),
        ]
        for case, symbols, expected in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                program = assembled(directory, "\n".join(function(s, "ret") for s in symbols))
                if expected is None:
                    with self.assertRaisesRegex(ReportError, "more than one function"):
                        walk.routine_in(program, "account")
                    continue
                table = program.elf.get_section_by_name(".symtab")
                address = {symbol.name: symbol["st_value"] for symbol in table.iter_symbols()}
                self.assertEqual(walk.routine_in(program, "account").start, address[expected])


class KindOfTest(unittest.TestCase):
    CASES = [
        ("operator new(unsigned long)", "allocates"),
        ("operator new[](unsigned long, std::align_val_t)", "allocates"),
        ("calloc", "allocates"),
        # The rest of the malloc family: not followed into libc, where only luck finds the heap.
        *[
            (name, "allocates")
            for name in ("reallocarray", "posix_memalign", "memalign", "valloc", "pvalloc")
        ],
        ("operator delete(void*, unsigned long)", "frees"),
        ("free", "frees"),
        ("std::__throw_length_error(char const*)", "throwing"),
        ("std::__1::__throw_length_error[abi:v15006](char const*)", "throwing"),
        ("__cxa_allocate_exception", "throwing"),
        ("__cxa_begin_catch", "throwing"),
        ("abort", "throwing"),
        ("mallocate", None),
        ("abortion", None),
        ("demo::operator newline()", None),
        ("std::__cxx11::basic_string<char>::_M_create(unsigned long&, unsigned long)", None),
    ]

    def test_a_path_ends_only_at_the_heap_or_a_throw(self):
        for name, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(walk.kind_of(name), expected)


if __name__ == "__main__":
    unittest.main()
