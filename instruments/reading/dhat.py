"""Runs a program under valgrind's DHAT, and reads back what it wrote: each allocation point's
stack and its blocks, bytes, reads and writes. Only the standard library is used."""

import json
import os
import re
import shutil
import subprocess
import tempfile

from reading.errors import ReportError


def run_under_dhat(program, arguments, output):
    if shutil.which("valgrind") is None:
        raise ReportError("valgrind is not installed (apt-get install valgrind)")
    descriptor, log = tempfile.mkstemp(suffix=".valgrind.log")
    os.close(descriptor)
    # Without nouserintercepts valgrind takes over an operator new that the program defines, such
    # as a counting one, which then counts nothing and fails the program's own checks.
    command = [
        "valgrind",
        "--tool=dhat",
        f"--dhat-out-file={output}",
        f"--log-file={log}",
        "--soname-synonyms=somalloc=nouserintercepts",
        # Valgrind's most: the 12 frames it keeps by default lose the routine (and main) beneath a
        # library's deep calls, whose blocks then show as made outside main.
        "--num-callers=500",
        program,
        *arguments,
    ]
    try:
        status = subprocess.run(command, stdout=subprocess.DEVNULL, check=False).returncode
        with open(log, encoding="utf-8", errors="replace") as file:
            said = file.read()
    except OSError as error:
        raise ReportError(f"cannot run valgrind: {error.strerror}") from None
    finally:
        os.remove(log)
    crash = re.search(r"Process terminating with default action of signal (\d+) \((\w+)\)", said)
    if crash:
        raise ReportError(f"{program} crashed under valgrind (signal {crash[1]}, {crash[2]})")
    if "Serious error when reading debug info" in said or "debuginfo reader:" in said:
        # Clang 14 writes DWARF 5 by default, whose forms valgrind 3.19 does not read; without
        # them no frame of the program has a name to charge a block to.
        raise ReportError(
            f"valgrind could not read the debug information of {program} or a library it loads "
            f"(DWARF 5, as clang 14 writes it, is newer than valgrind 3.19 reads): build with "
            f"-gdwarf-4"
        )
    if status != 0:
        raise ReportError(f"{program} exited with status {status} under valgrind")


def load(path):
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except OSError as error:
        raise ReportError(f"{path}: cannot read it: {error.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise ReportError(f"{path}: not JSON: {error}") from None
    if not isinstance(data, dict) or data.get("mode") != "heap":
        raise ReportError(f"{path}: not DHAT output in heap mode")
    if not isinstance(data.get("pps"), list) or not isinstance(data.get("ftbl"), list):
        raise ReportError(f"{path}: no allocation points (pps) or frame table (ftbl)")
    return data
