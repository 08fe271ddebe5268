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
import shutil
import subprocess
import tempfile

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


def parse(lines, taken=None, renamed=None):
    """Each transfer in one callgrind output file's lines, appended to `taken` (a list); a binary
    in `renamed` is given the name it maps to (a copy that was run, by the original's)."""
    taken = [] if taken is None else taken
    renamed = renamed or {}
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
            binary = renamed.get(resolved(line[3:]), resolved(line[3:]))
        elif line.startswith("fn="):
            function = line[3:]
        elif line.startswith("cob="):
            called_binary = renamed.get(resolved(line[4:]), resolved(line[4:]))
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


def taken_in_run(program, arguments=(), environment=None):
    """Every transfer a run of the program made under callgrind, each binary named by its own
    path. Valgrind runs copies stripped of their debug information: of the program, beside it
    (where $ORIGIN finds the same libraries), and of the libraries it loads from outside the
    system's directories, which LD_LIBRARY_PATH puts before its run path. Callgrind needs only
    their symbols, and valgrind 3.19 gives up on the DWARF 5 that newer compilers write
    (DW_FORM_strx1). LD_BIND_NOW binds every PLT entry as the program loads, so that no call goes
    by way of the dynamic linker's lazy binding."""
    if shutil.which("objcopy") is None or shutil.which("ldd") is None:
        raise ReportError("objcopy and ldd are needed (apt-get install binutils libc-bin)")
    environment = dict(environment or os.environ)
    with tempfile.TemporaryDirectory() as directory:
        copy = beside(program, directory)
        renamed = {resolved(copy): resolved(program)}
        try:
            stripped_copy(program, copy)
            libraries = os.path.join(directory, "libraries")
            os.mkdir(libraries)
            for name, path in own_libraries(program):
                stripped_copy(path, os.path.join(libraries, name))
                renamed[resolved(os.path.join(libraries, name))] = resolved(path)
            searched = [libraries, *filter(None, [environment.get("LD_LIBRARY_PATH")])]
            environment["LD_LIBRARY_PATH"] = ":".join(searched)
            return load(run_under_callgrind(copy, arguments, directory, environment), renamed)
        finally:
            if os.path.dirname(copy) != directory and os.path.exists(copy):
                os.remove(copy)


# Where the system's own libraries are, which Debian ships without debug information in them.
SYSTEM_DIRECTORIES = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/")


def own_libraries(program):
    """The libraries the program loads from outside the system's directories: (the name it
    asks for, the path the dynamic linker finds)."""
    listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=False).stdout
    return [
        (name, path)
        for name, path in re.findall(r"^\s*(\S+) => (/\S+)", listing, flags=re.MULTILINE)
        if not os.path.realpath(path).startswith(SYSTEM_DIRECTORIES)
    ]


def beside(program, directory):
    """A new file's path beside the program, or in `directory` where its own cannot be written."""
    try:
        descriptor, copy = tempfile.mkstemp(
            prefix=f".{os.path.basename(program)}.", dir=os.path.dirname(os.path.abspath(program))
        )
        os.close(descriptor)
        return copy
    except OSError:
        return os.path.join(directory, os.path.basename(program))


def stripped_copy(binary, copy):
    """Copies a binary without its debug information, keeping its mode."""
    result = subprocess.run(
        ["objcopy", "--strip-debug", binary, copy], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        raise ReportError(f"cannot copy {binary}: {result.stderr.strip()}")
    shutil.copymode(binary, copy)


def run_under_callgrind(program, arguments, directory, environment=None):
    """Runs the program under callgrind, each thread's transfers to a file of its own in
    `directory`; gives those files."""
    output = os.path.join(directory, "callgrind.out")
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
    files = sorted(
        os.path.join(directory, name)
        for name in os.listdir(directory)
        if name.startswith("callgrind.out")
    )
    if not files:
        raise ReportError(f"callgrind wrote no output for {program}")
    return files


def load(paths, renamed=None):
    """Every transfer in the callgrind output files at paths, binaries renamed as parse does."""
    taken = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as file:
            parse(file, taken, renamed)
    return taken
