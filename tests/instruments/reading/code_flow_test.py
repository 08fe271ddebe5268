#!/usr/bin/env python3
"""Checks reading/code_flow.py: how a call is read from what the registers hold along every way
into it, and which registers hold an address in the frame, on functions assembled and linked
here."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support import assembled, function  # noqa: E402  (found through the path above)
from reading import code_flow, elf_code, zydis  # noqa: E402


def calls(*lines):
    with tempfile.TemporaryDirectory() as directory:
        binary = assembled(directory, function("_Z1fl", *lines, "ret"))
        found = []
        for _, call in elf_code.calls_of(binary.by_name["f(long)"]):
            name = call.name if call.kind != "direct" else binary.function_at(call.target).name
            found.append((call.kind, name))
        return found


class CallsTest(unittest.TestCase):
    """How a call is read from what the registers hold along every way into it."""

    # Loads a vtable's slot as GCC's guessed calls do, then calls through it on one branch only.
    GUESSED = ["mov (%rdi), %rax", "mov 0x10(%rax), %rax", "test %esi, %esi", "jne 1f"]

    def test_a_call_through_a_slot_is_read_from_every_way_into_it(self):
        # (case, code, the calls found)
        cases = [
            (
                "reached by a jump alone, past code that jumps away",
                [*self.GUESSED, "mov $1, %eax", "jmp 2f", "1: call *%rax", "2: nop"],
                [("virtual", None)],
            ),
            (
                "reached by a jump alone, past filler",
                [*self.GUESSED, "ret", "nop", "nop", "1: call *%rax"],
                [("virtual", None)],
            ),
            (
                "reached too by a way where the register holds something else",
                [*self.GUESSED, "mov $1, %eax", "1: call *%rax"],
                [("unknown", None)],
            ),
            (
                # A load from a table of 4-byte values, as a switch's jump makes: a call through
                # a register after it is no jump within the function.
                "through a register after a 4-byte table's load",
                ["lea table(%rip), %rdx", "mov (%rdx,%rsi,4), %ebx", "call *%rax"],
                [("unknown", None)],
            ),
            (
                # A callback kept in what a call returned (a C library's handle, as JACK's
                # jack_port_get_buffer jumps): no object's vtable pointer was loaded.
                "through a field of what a direct call returned",
                ["call free", "mov 0x18(%rax), %rax", "jmp *%rax"],
                [("direct", "free"), ("unknown", None)],
            ),
            (
                # AVX-512's broadcast form of vxorps, which capstone 4 cannot decode and Zydis
                # can: the code beyond it is read on.
                "past an instruction only Zydis decodes",
                ["vxorps (%rdi){1to4}, %xmm1, %xmm0", "call free"],
                [("direct", "free")] if zydis.available() else [("undecoded", None)],
            ),
            (
                # A byte no decoder reads as an instruction in 64-bit code (push %es): what lies
                # beyond is one route, unread, at the first byte not read.
                "past bytes neither decoder reads",
                [".byte 0x06", "call free"],
                [("undecoded", None)],
            ),
        ]
        for case, lines, expected in cases:
            with self.subTest(case):
                self.assertEqual(calls(*lines), expected)


class FrameAddressesTest(unittest.TestCase):
    """Which registers hold an address in the frame, as offsets from the canonical frame
    address: what names an object a call is made on, so a register kept past what it held
    would name the wrong one."""

    # The frame: rbx pushed, 16 bytes below it; so the stack pointer is 32 below the CFA.
    PROLOGUE = ["push %rbx", ".cfi_def_cfa_offset 16", "sub $16,%rsp", ".cfi_def_cfa_offset 32"]
    RSP, RBX, RDI = 7, 3, 5

    def held_at_here(self, *lines):
        source = function("_Z1fl", ".cfi_startproc", *self.PROLOGUE, *lines, "ret", ".cfi_endproc")
        with tempfile.TemporaryDirectory() as directory:
            binary = assembled(directory, source.replace("here:", ".globl here\nhere:"))
            symbols = binary.elf.get_section_by_name(".symtab")
            here = next(each["st_value"] for each in symbols.iter_symbols() if each.name == "here")
            rules = binary.frame_rules
            held = code_flow.frame_addresses(binary.by_name["f(long)"], rules.cfa_at)
            return held.get(here, {})

    def test_where_the_unwinder_resumes_only_the_unwind_tables_rule_is_known(self):
        source = function(
            "_Z1fl",
            ".cfi_startproc",
            *self.PROLOGUE,
            "lea 8(%rsp),%rbx",
            "call free",
            ".globl here",
            "here: call free",
            "ret",
            ".cfi_endproc",
        )
        with tempfile.TemporaryDirectory() as directory:
            binary = assembled(directory, source)
            routine = binary.by_name["f(long)"]
            symbols = binary.elf.get_section_by_name(".symtab")
            here = next(each["st_value"] for each in symbols.iter_symbols() if each.name == "here")
            held = code_flow.frame_addresses(routine, binary.frame_rules.cfa_at)
            self.assertEqual(held[here], {self.RSP: -32, self.RBX: -24})
            # The same code, with the unwinder resuming it after the first call.
            ways = code_flow.ways_of(routine)
            binary.flow_ways[routine.start, routine.end] = ways._replace(pads={here})
            held = code_flow.frame_addresses(routine, binary.frame_rules.cfa_at)
            self.assertEqual(held[here], {self.RSP: -32})

    def test_a_register_keeps_a_frame_address_only_while_every_path_says_so(self):
        cases = [
            (
                "kept across a call in a register the call leaves alone; not in one it may change",
                ["lea 8(%rsp),%rbx", "lea 8(%rsp),%rdi", "call free", "here: call free"],
                {self.RSP: -32, self.RBX: -24},
            ),
            (
                "the first argument, loaded from the one that holds it",
                ["lea 8(%rsp),%rbx", "mov %rbx,%rdi", "here: call free"],
                {self.RSP: -32, self.RBX: -24, self.RDI: -24},
            ),
            (
                "two paths that disagree",
                [
                    "lea 8(%rsp),%rbx",
                    "test %rdi,%rdi",
                    "je 1f",
                    "lea 16(%rsp),%rbx",
                    "1:",
                    "here: call free",
                ],
                {self.RSP: -32},
            ),  # fmt: skip
            (
                "written over",
                ["lea 8(%rsp),%rbx", "mov (%rdi),%ebx", "here: call free"],
                {self.RSP: -32},
            ),
            (
                "past a tail call through a register, which leaves",
                ["lea 8(%rsp),%rbx", "here: call free", "jmp *%rax"],
                {self.RSP: -32, self.RBX: -24},
            ),
            (
                # A table's offset added to its address, as a switch's, from a table that
                # stays writable: not proved a switch, so the jump may land here too, where
                # what the register held after it was written over meets what it held before.
                "before a jump that looks like a switch's, which may land anywhere",
                [
                    "lea 8(%rsp),%rbx",
                    "here: call free",
                    "lea 16(%rsp),%rbx",
                    "lea table(%rip),%rdx",
                    "movslq (%rdx,%rax,4),%rax",
                    "add %rdx,%rax",
                    "jmp *%rax",
                ],
                {self.RSP: -32},
            ),
        ]
        for case, lines, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.held_at_here(*lines), expected)


if __name__ == "__main__":
    unittest.main()
