#!/usr/bin/env python3
"""Holds a run of a program to what the no-heap gate read of it: every indirect call or jump the
run took from a site the gate walked must land on code the gate took that site to reach.

    witness.py TRANSFERS -- PROGRAM [ARG...]
    witness.py TRANSFERS --callgrind FILE...

TRANSFERS is what `storage_report.py --transfers FILE` wrote for the same program. The program
runs under valgrind's callgrind with every transfer recorded (or its output files are read);
a transfer from a site the gate read as unknown is already a finding of the gate's and is not
checked, and one from a site the gate never walked is no part of its reading. Each transfer that
lands outside its site's record is one line, and the exit status is 1: the gate's reading missed
a target the machine took, whether or not anything allocated there. 0 when every transfer lies
inside; 2, with one line, for the command's own failures (no valgrind, a file that is not what
it should be, a program that fails under callgrind).

A run sees only the paths it takes, and only as valgrind runs them: it hides the vDSO, runs no
AVX-512 code, and its CPUID picks other versions of an indirect function (memcpy's) than a
native run would.
"""

import argparse
import os
import re
import sys

from calls import transfers
from reading import callgrind
from reading.errors import ReportError

# Where a transfer lands in code that is valgrind's, not the program's: the functions valgrind
# puts in place of the program's (its preloaded core, and the code it generates, which no file
# maps). The gate read the program's own; what valgrind runs instead is left out, by its target.
VALGRINDS_OWN = re.compile(r"/vgpreload_[^/]*\.so$")
# Transfers made from these functions belong to no routine's reading, whatever site they share:
# the binary that holds the source (its file name), the function there as callgrind names it, and
# why. Each is told by its binary as well as its name, so that a program's own function of a
# like name is never left out.
LEFT_OUT = [
    (r"ld-linux-x86-64\.so\.2", r"", "the dynamic linker, which binds and runs what is loaded"),
    (r"libc\.so\.6", r"^__libc_start_(?:main|call_main)\b", "what calls main"),
    (r"libc\.so\.6", r"^(?:__)?(?:_?longjmp|siglongjmp|__libc_(?:sig)?longjmp)\b",
     "a long jump, to where setjmp was"),
    (r"libc\.so\.6", r"^(?:__start_context|swapcontext|setcontext)\b", "a switch of contexts"),
    (r"libgcc_s\.so\.1", r"", "the unwinder, to a landing pad"),
    (r"libstdc\+\+\.so\.6[.0-9]*", r"^__gxx_personality", "the unwinder, to a landing pad"),
    (r".*", r"^(?:_init|_fini)$", "init_array and fini_array"),
]  # fmt: skip


def left_out(taken):
    """Why a transfer is no part of the gate's reading, or None when it is."""
    if taken.target_binary == callgrind.UNMAPPED or VALGRINDS_OWN.search(taken.target_binary):
        return "code valgrind runs in place of the program's"
    for binary, function, reason in LEFT_OUT:
        if re.fullmatch(binary, os.path.basename(taken.binary)) and re.search(
            function, taken.function or ""
        ):
            return reason
    return None


def inside(record, taken):
    return any(
        target.binary == taken.target_binary and target.start <= taken.target < target.end
        for target in record.targets
    )


def described(record):
    """What the gate's record of a site says, for a message: its kind and a few targets, each
    with its binary where that is not the site's."""

    def where(target):
        if target.end != target.start + 1:
            return f"anywhere in {os.path.basename(target.binary)}"
        if target.binary != record.binary:
            return f"{target.start:#x} in {os.path.basename(target.binary)}"
        return f"{target.start:#x}"

    shown = [where(target) for target in record.targets[:4]]
    more = f" and {len(record.targets) - 4} more" if len(record.targets) > 4 else ""
    return f"{record.kind}, to {', '.join(shown) or 'nothing'}{more}"


def witness(records, taken):
    """(the transfers outside their records, how many were checked, the reasons left out with
    their counts)."""
    outside, checked, reasons = {}, 0, {}
    for each in taken:
        record = records.get((each.binary, each.site))
        if record is None or record.targets is None:
            continue
        reason = left_out(each)
        if reason:
            reasons[reason] = reasons.get(reason, 0) + each.count
            continue
        checked += each.count
        if not inside(record, each):
            outside.setdefault((each.binary, each.site, each.target_binary, each.target), each)
    return list(outside.values()), checked, reasons


def message(record, taken):
    label = os.path.basename(taken.binary)
    landed = os.path.basename(taken.target_binary)
    called = f" ({taken.target_function})" if taken.target_function else ""
    return (
        f"witness: {taken.site:#x} in {label} ({taken.function}): the run went to "
        f"{taken.target:#x} in {landed}{called}, outside the gate's reading of that site "
        f"({described(record)})"
    )


def main():
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(
        prog="witness",
        description=" ".join(__doc__.split("\n\n")[0].split()),
        usage="%(prog)s TRANSFERS (-- PROGRAM [ARGUMENT...] | --callgrind FILE...)",
    )
    parser.add_argument("transfers", metavar="TRANSFERS", help="what --transfers wrote")
    parser.add_argument(
        "--callgrind", nargs="+", metavar="FILE", help="read callgrind's output instead of running"
    )
    arguments = parser.parse_args(argv[:split])
    program = argv[split + 1 :]
    if bool(arguments.callgrind) == bool(program):
        parser.error("give either -- PROGRAM [ARGUMENT...] or --callgrind FILE...")
    try:
        records = transfers.load(arguments.transfers)
        if arguments.callgrind:
            taken = callgrind.load(arguments.callgrind)
        else:
            taken = callgrind.taken_in_run(program[0], program[1:])
    except (ReportError, OSError, ValueError) as error:
        print(f"witness: {error}", file=sys.stderr)
        return 2
    except Exception as error:  # noqa: BLE001 (what no branch above foresaw)
        # Exit status 1 means a target outside the reading; a traceback's 1 would read as that.
        print(
            f"witness: stopped by an error of its own: {type(error).__name__}: {error}",
            file=sys.stderr,
        )
        return 2
    outside, checked, reasons = witness(records, taken)
    for each in sorted(outside, key=lambda each: (each.binary, each.site, each.target)):
        print(message(records[each.binary, each.site], each))
    skipped = "".join(f"; {count} left out: {reason}" for reason, count in sorted(reasons.items()))
    print(
        f"witness: {checked} transfer(s) from the {len(records)} site(s) the gate read checked, "
        f"{len(outside)} outside its reading{skipped}"
    )
    return 1 if outside else 0


if __name__ == "__main__":
    sys.exit(main())
