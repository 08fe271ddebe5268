#!/usr/bin/env python3
"""Sets the no-heap gate beside clang 22's own checks of real-time code, on one suite of routines
as people write them (suite.h, routines.cpp), each known by construction to reach the heap or not.

    peers.py [--json FILE]

The gate reads each build of the suite, by g++, clang++ 14 and clang++ 22, with throwing routes
allowed. Clang 22's -Wfunction-effects checks the routines marked nonallocating as it compiles
them: a routine fails where a warning lies in its body, or in an overrider of an interface it
calls through, since the interface's mark is what it relies on. RealtimeSanitizer watches a run
of each routine marked nonblocking, on an ordinary input, and fails the routines it stops.

The truth is checked on each build by a run of each routine on the worst input it allows, under
the counter (../counter.c, preloaded): a routine that cannot allocate makes no allocation, and one
that can does (each hands what it makes on to the library, so that no optimiser removes a new with
the delete that follows it, as the language lets it). A miss is a routine that can allocate
and passes; a false alarm, one that cannot and fails. The annotations are those each check needs
written in the source (the REALTIME and REALTIME_CALLEE marks it reads). Exits 1 when the gate
misses a routine, or a run contradicts the truth; 2, with one line, when a step cannot be taken.
"""

import argparse
import collections
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
GATE = HERE.parent.parent.parent / "instruments" / "storage_report.py"
SOURCES = ["routines.cpp", "helpers.cpp", "driver.cpp"]

# Each routine: whether it can allocate, by construction, and the interfaces it calls through.
Routine = collections.namedtuple("Routine", "allocates interfaces", defaults=((),))
ROUTINES = {
    "filterOnce": Routine(False, ("Filter",)),
    "nextSample": Routine(False, ("Voice",)),
    "mixVoices": Routine(False, ("Voice", "Output")),
    "deliver": Routine(True, ("Sink",)),
    "gainHere": Routine(False),
    "gainThere": Routine(False),
    "area": Routine(False),
    "callTarget": Routine(False),
    "pmrOnStack": Routine(False),
    "lockedCount": Routine(False),
    "clockRead": Routine(False),
    "rootOf": Routine(False),
    "startCounter": Routine(True),
    "stableSort": Routine(True),
    "nothrowNew": Routine(True),
    "alignedNew": Routine(True),
    "duplicate": Routine(True),
    "regrow": Routine(True),
    "libraryScale": Routine(False),
    "record": Routine(True),
}

CLANG_22 = "clang++-22"
# (label, compiler, its own flags): DWARF 4 for the older clang, as the project builds with it.
GATE_COMPILERS = [
    ("g++", "g++", []),
    ("clang++", "clang++", ["-gdwarf-4"]),
    ("clang++", CLANG_22, []),
]

WARNING = re.compile(r"^(?P<file>[^:\s]+):(?P<line>\d+):\d+: warning: .*\[-Wfunction-effects\]$")
# A routine's definition, at the start of a line: "float filterOnce(Filter& filter, ...) {".
DEFINITION = re.compile(r"^[\w:<>, ]+?\b(?P<name>\w+)\(")
IMPLEMENTATION = re.compile(r"^struct \w+ (?:final )?: peers::(?P<interface>\w+) \{")


class Failed(Exception):
    """A step of the comparison that cannot be taken: said in one line, exit status 2."""


class Contradicted(Exception):
    """A run that contradicts a routine's truth: the suite is not what it says, exit status 1."""


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0 and options.get("check", True):
        raise Failed(f"{' '.join(map(str, command))} failed:\n{result.stderr[-2000:]}")
    return result


def version(compiler):
    asked = "-dumpfullversion" if compiler == "g++" else "-dumpversion"
    return run([compiler, asked]).stdout.strip()


def build(compiler, flags, directory, defines=()):
    """The suite and its shared library, built into `directory`: the program's path."""
    directory.mkdir(parents=True)
    common = ["-std=c++20", "-O2", "-g", *flags, *defines]
    library = directory / "libpeers.so"
    run([compiler, *common, "-fPIC", "-shared", HERE / "library.cpp", "-o", library])
    program = directory / "suite"
    run([compiler, *common, *[HERE / source for source in SOURCES], f"-L{directory}", "-lpeers",
         f"-Wl,-rpath,{directory}", "-o", program])  # fmt: skip
    return program


def confirm(program, counter):
    """Checks each routine's truth against a run of it on its worst input."""
    for name, routine in ROUTINES.items():
        ran = run([program, name, "worst"], env={"LD_PRELOAD": str(counter)}).stdout.split()
        allocations = int(ran[1])
        if (allocations > 0) != routine.allocates:
            can = "can" if routine.allocates else "cannot"
            raise Contradicted(f"{program}: {name} allocated {allocations} times, and {can}")


def gate(program):
    """{routine: whether the gate fails it}."""
    routines = [f"peers::{name}" for name in ROUTINES]
    result = run(
        [sys.executable, GATE, "--no-heap", "--allow-throwing", *routines, "--", program],
        check=False,
    )
    if result.returncode not in (0, 1):
        raise Failed(f"the gate stopped on {program}: {result.stderr.strip()}")
    verdicts = {}
    for line in result.stdout.splitlines():
        said = re.match(r"^storage_report: peers::(\w+): (.*)$", line)
        if said:
            verdicts[said.group(1)] = said.group(2) != "never reaches the heap"
    if set(verdicts) != set(ROUTINES):
        raise Failed(f"the gate gave no verdict on {sorted(set(ROUTINES) - set(verdicts))}")
    return verdicts


def scopes(path):
    """Each line of a source that lies in a routine's definition or an interface's
    implementation: {line: ("routine", name) or ("interface", name)}."""
    owner, found = None, {}
    for number, text in enumerate(path.read_text("utf-8").splitlines(), start=1):
        definition = DEFINITION.match(text)
        implementation = IMPLEMENTATION.match(text)
        if implementation:
            owner = ("interface", implementation.group("interface"))
        elif definition and definition.group("name") in ROUTINES and text.endswith("{"):
            owner = ("routine", definition.group("name"))
        elif definition and definition.group("name") in ROUTINES and text.endswith("}"):
            found[number] = ("routine", definition.group("name"))
            continue
        if owner:
            found[number] = owner
        if text.startswith("}"):
            owner = None
    return found


def function_effects():
    """{routine: whether -Wfunction-effects warns of it}: a warning in its body, or in an
    implementation of an interface it calls through."""
    warned = set()
    for source in [*SOURCES, "library.cpp"]:
        result = run([CLANG_22, "-std=c++20", "-O2", "-fsyntax-only", "-Wfunction-effects",
                      "-DPEERS_NONALLOCATING", HERE / source])  # fmt: skip
        for line in result.stderr.splitlines():
            warning = WARNING.match(line)
            if not warning:
                continue
            path = Path(warning.group("file"))
            owners = scopes(path) if path.parent == HERE else {}
            owner = owners.get(int(warning.group("line")))
            if owner is None:
                raise Failed(f"-Wfunction-effects warned outside any routine: {line}")
            warned.add(owner)
    return {
        name: ("routine", name) in warned
        or any(("interface", interface) in warned for interface in routine.interfaces)
        for name, routine in ROUTINES.items()
    }


def sanitizer(program):
    """{routine: what RealtimeSanitizer stopped its ordinary run on, or None}."""
    stopped = {}
    for name in ROUTINES:
        result = run([program, name], check=False)
        said = re.search(r"real-time unsafe function `([^`]+)`", result.stderr)
        if result.returncode != 0 and not said:
            raise Failed(f"{program} {name} exited {result.returncode}: {result.stderr[-500:]}")
        stopped[name] = said.group(1) if said else None
    return stopped


def annotations(*marks):
    """How many of the marks the suite's declarations carry (suite.h, where they are written)."""
    lines = (HERE / "suite.h").read_text("utf-8").splitlines()
    written = [line for line in lines if not line.lstrip().startswith(("#", "//"))]
    return sum(len(re.findall(rf"\b{mark}\b", line)) for line in written for mark in marks)


def scored(tool, fails, truths, needed):
    """A check's row: its verdict on each routine beside the truth, and its misses and false
    alarms."""
    misses = sorted(name for name in ROUTINES if truths[name] and not fails[name])
    alarms = sorted(name for name in ROUTINES if fails[name] and not truths[name])
    return {
        "tool": tool,
        "routines": len(ROUTINES),
        "misses": len(misses),
        "false alarms": len(alarms),
        "annotations": needed,
        "missed": misses,
        "alarmed": alarms,
        "verdicts": {name: {"truth": truths[name], "fails": fails[name]} for name in ROUTINES},
    }


def compare(root):
    rows = []
    counter = root / "counter.so"
    run(["cc", "-O2", "-shared", "-fPIC", HERE.parent / "counter.c", "-o", counter])
    truths = {name: routine.allocates for name, routine in ROUTINES.items()}
    for label, compiler, flags in GATE_COMPILERS:
        program = build(compiler, flags, root / compiler)
        confirm(program, counter)
        rows.append(scored(f"the gate, {label} {version(compiler)}", gate(program), truths, 0))
    clang = f"clang++ {version(CLANG_22)}"
    warned = function_effects()
    marks = annotations("REALTIME", "REALTIME_CALLEE")
    rows.append(scored(f"-Wfunction-effects, {clang}", warned, truths, marks))
    sanitized = build(
        CLANG_22, ["-fsanitize=realtime"], root / "sanitized", ["-DPEERS_NONBLOCKING"]
    )
    stopped = sanitizer(sanitized)
    fails = {name: bool(on) for name, on in stopped.items()}
    row = scored(f"RealtimeSanitizer, {clang}", fails, truths, annotations("REALTIME"))
    row["stopped on"] = {name: on for name, on in stopped.items() if on}
    rows.append(row)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--json", type=Path, help="also write the figures to FILE")
    arguments = parser.parse_args()
    lacking = [c for c in ("g++", "clang++", CLANG_22, "cc") if shutil.which(c) is None]
    if lacking:
        print(
            f"peers: not run: no {', '.join(lacking)} (tools/install-dependencies)", file=sys.stderr
        )
        return 2
    try:
        with tempfile.TemporaryDirectory() as root:
            rows = compare(Path(root))
    except Failed as failed:
        print(f"peers: {failed}", file=sys.stderr)
        return 2
    except Contradicted as contradicted:
        print(f"peers: FAILED: {contradicted}", file=sys.stderr)
        return 1
    for row in rows:
        print(
            f"peers: {row['tool']}: {row['misses']} misses {row['missed']}, "
            f"{row['false alarms']} false alarms {row['alarmed']}, "
            f"{row['annotations']} annotations"
        )
    if arguments.json:
        arguments.json.write_text(json.dumps(rows, indent=1) + "\n")
    gate_misses = [row for row in rows if row["tool"].startswith("the gate") and row["misses"]]
    for row in gate_misses:
        print(f"peers: FAILED: {row['tool']} lets {', '.join(row['missed'])} pass", file=sys.stderr)
    return 1 if gate_misses else 0


if __name__ == "__main__":
    sys.exit(main())
