"""Reads what a run under valgrind's callgrind did at each call and jump: from which instruction
of which binary to which, and how often, as records, for a run to be held against what the gate
read of the same program.

    valgrind --tool=callgrind --collect-jumps=yes --dump-instr=yes --compress-strings=no
             --compress-pos=no --separate-threads=yes ...

Callgrind writes, inside each function's block (after "ob=" and "fn=" lines), a "calls=",
"jump=" or "jcnd=" line for a transfer, giving its count and its target's address, followed by
the line of the instruction it was made from. Addresses are those the binaries were linked at,
whatever address the loader put them at, so they compare with the binaries' own. A call's target
is in the binary of the "cob=" line before it, or the caller's own; a jump stays in its binary.
With --skip-plt=yes, callgrind's default, a call to a PLT entry is recorded to the function the
entry's slot was bound to, from the call instruction.
"""

import collections
import os
import re
import subprocess

from reading.errors import ReportError

# One transfer a run made: the binary and address of the instruction it was made from, the name
# callgrind gives the function that holds it, the binary and address it went to (a binary of
# "???" is code no file maps: valgrind's own, the vDSO) and, for a call, the function callgrind
# names there; and how many times.
Taken = collections.namedtuple(
    "Taken", "binary site function target_binary target target_function count"
)

UNMAPPED = "???"
TRANSFER_PREFIXES = ("calls=", "jump=", "jcnd=")

OPTIONS = (
    "--tool=callgrind",
    "--collect-jumps=yes",
    "--dump-instr=yes",
    "--compress-strings=no",
    "--compress-pos=no",
    "--separate-threads=yes",
    "--skip-plt=yes",
)


def resolved(path):
    return path if path == UNMAPPED else os.path.realpath(path)


def parse(lines, taken=None):
    """Each transfer in one callgrind output file's lines, appended to `taken` (a list)."""
    taken = [] if taken is None else taken
    binary = function = called_binary = called = None
    pending = None  # what a transfer's line said, until the line of its source comes
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if pending is not None and line[:1].isdigit():
            source = int(line.split(maxsplit=1)[0], 0)
            taken.append(Taken(binary, source, function, *pending))
            pending = None
        elif pending is not None and line and not line.startswith("#"):
            raise ReportError(f"callgrind output, line {number}: no source after a transfer")
        elif line.startswith("ob="):
            binary = resolved(line[3:])
        elif line.startswith("fn="):
            function = line[3:]
        elif line.startswith("cob="):
            called_binary = resolved(line[4:])
        elif line.startswith("cfn="):
            called = line[4:]
        elif line.startswith(TRANSFER_PREFIXES):
            kind, _, rest = line.partition("=")
            fields = rest.split()
            if len(fields) < 2 or binary is None:
                raise ReportError(f"callgrind output, line {number}: cannot read {line!r}")
            count = int(fields[0].split("/")[0])  # jcnd= gives jumps/executions
            if kind == "calls":
                pending = (called_binary or binary, int(fields[1], 0), called, count)
            else:
                pending = (binary, int(fields[1], 0), None, count)
            called_binary = called = None
    return taken


def run_under_callgrind(program, arguments, output, environment=None):
    """Runs the program under callgrind with every transfer recorded, each thread to a file of
    its own beside `output`; gives those files. LD_BIND_NOW binds every PLT entry as the program
    loads, so that no call goes by way of the dynamic linker's lazy binding."""
    command = ["valgrind", *OPTIONS, f"--callgrind-out-file={output}", program, *arguments]
    try:
        result = subprocess.run(
            command,
            capture_output=True,
            text=True,
            check=False,
            env={**(environment or os.environ), "LD_BIND_NOW": "1"},
        )
    except FileNotFoundError:
        raise ReportError("valgrind is not installed (apt-get install valgrind)") from None
    if result.returncode != 0:
        # Valgrind's own lines start "==PID== "; its last with words says why.
        said = [re.sub(r"^==\d+== ?", "", line).strip() for line in result.stderr.splitlines()]
        last = [line for line in said if line][-1:] or ["(nothing said)"]
        raise ReportError(
            f"{program} exited with status {result.returncode} under callgrind: {last[0]}"
        )
    directory, name = os.path.split(output)
    files = sorted(
        os.path.join(directory, each)
        for each in os.listdir(directory or ".")
        if each == name or each.startswith(name + "-")
    )
    if not files:
        raise ReportError(f"callgrind wrote no output for {program}")
    return files


def load(paths):
    """Every transfer in the callgrind output files at paths."""
    taken = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as file:
            parse(file, taken)
    return taken
