#!/usr/bin/env python3
"""Checks the no-heap gate against programs whose truth is known: no routine that can allocate
may pass it (a miss fails this check); a routine that cannot and fails is a false alarm, counted
by its cause.

    oracle.py [--programs N] [--routines N] [--seed S] [--json FILE]

Each generated program (generate.py) is built with every compiler this machine has of g++,
clang++ (14, DWARF 4) and clang++-22 (DWARF 5), once without link-time optimisation beside an
unstripped library, once with it beside a stripped one, once unoptimised, where every object's
pointer is kept on the stack and reloaded for each call, and twice more, as the first two,
without type information (-fno-rtti), where no vtable says its class. Its driver is run under
the counter first: a routine whose run disagrees with the truth stops the check, since the truth
must be a fact about the binary. Then the gate reads every routine at once, with
--allow-throwing, since a generated throw is never the ordinary path. The witness then holds a
run of the program under callgrind to what the gate read of it. The small programs in cases/ were
found by hand: the misses, each kept, which the gate must fail with every compiler, and code it
must let pass though it calls through a pointer or into the C library (the kernel's clock, an
interface of which the program holds no vtable, one no object of which is made, a std::mutex, a
square root that sets errno, a static library's interfaces and its function-local static's
guard); each is run under the witness too. --programs 0 checks those alone.
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import generate

HERE = Path(__file__).resolve().parent
GATE = HERE.parent.parent / "instruments" / "storage_report.py"
WITNESS = HERE.parent.parent / "instruments" / "witness.py"
CASES = HERE / "cases"

# (name, compiler, its own flags): DWARF 4 for the older clang, as the project builds with it.
COMPILERS = [
    ("g++", "g++", []),
    ("clang++", "clang++", ["-gdwarf-4"]),
    ("clang++", "clang++-22", []),
]
# (label, the build's own flags, link-time optimisation, library stripped)
BUILDS = [
    ("-O2", ["-O2"], False, False),
    ("-O2 -flto, stripped library", ["-O2"], True, True),
    ("-O0", ["-O0"], False, False),
    ("-O2 -fno-rtti", ["-O2", "-fno-rtti"], False, False),
    ("-O2 -flto -fno-rtti, stripped library", ["-O2", "-fno-rtti"], True, True),
    # Code at fixed addresses and tables of absolute addresses; sections the linker drops; and
    # identical code the linker folds into one, every name of it at one address.
    ("-O2 -fno-pie -no-pie", ["-O2", "-fno-pie", "-no-pie"], False, False),
    ("-O2 -ffunction-sections --gc-sections", ["-O2", "-ffunction-sections", "-Wl,--gc-sections"],
     False, False),  # fmt: skip
    ("-O2, lld --icf=all", ["-O2", "-ffunction-sections", "-fuse-ld=lld", "-Wl,--icf=all"], False,
     False),  # fmt: skip
]

VERDICT = re.compile(r"^storage_report: (\w+): (never reaches the heap|\d+ (?:line|call site))")
CAUSES = {
    "makes a call through a pointer": "a call through a pointer",
    "calls code the report does not follow": "code not followed",
    "can reach": "a heap call on a path no run takes",
}

# The cases found by hand, each a program of cases/ that the gate must fail (or, where `passes`,
# let pass) with every compiler: its sources, those of a library it links (stripped), of a plugin
# it loads, of units g++ builds into it (DWARF 5, beside the compiler's own), and of a static
# library it links (with debug information, as a reader's own); the routines, the gate's
# options, the flags every unit of the case is built with, the units of the stripped library
# built without type information, the program's own units built so, the options the library is
# linked with ({cases} standing for this folder), and the libraries the program links last.
HandCase = collections.namedtuple(
    "HandCase",
    "case sources library plugin by_gcc archive routines options passes flags untyped "
    "untyped_sources library_link link",
    defaults=((), (), (), (), (), (), False, (), (), (), (), ()),
)
HAND_CASES = [
    HandCase("a stripped library's hidden subclass", ["stripped_library.cpp"],
             library=["stripped_library_sink.cpp"], routines=["feed"]),
    HandCase("a stripped library's hidden subclass, without type information",
             ["stripped_library.cpp"], library=["stripped_library_sink.cpp"], routines=["feed"],
             flags=["-fno-rtti"]),
    HandCase("a stripped library's hidden subclass, its one unit without type information",
             ["stripped_library.cpp"], library=["stripped_library_typed.cpp"],
             untyped=["stripped_library_sink.cpp"], routines=["feed"]),
    HandCase("a stripped library's hidden meter without type information, whose vtable ends in "
             "its one function after a deleted one's", ["meter.cpp"],
             library=["stripped_library_typed.cpp"], untyped=["meter_library.cpp"],
             routines=["measureAll"]),
    HandCase("an interface whose key function a stripped library defines, implemented in a unit of "
             "the program without type information", ["keyed.cpp"],
             library=["keyed_library.cpp"], untyped_sources=["keyed_implementation.cpp"],
             routines=["feedKeyed"]),
    HandCase("a plain struct named as another unit's class",
             ["namesakes.cpp", "namesakes_class.cpp", "namesakes_struct.cpp"],
             routines=["deliver"]),
    HandCase("an allocation in a call marked cold", ["cold_call.cpp"], routines=["process"],
             options=["--allow-throwing"]),
    HandCase("an implementation in a plugin", ["plugin.cpp"], plugin=["plugin_library.cpp"],
             routines=["callPlugin"]),
    HandCase("an indirect function that picks allocating code", ["indirect_function.cpp"],
             library=["indirect_function_library.cpp"], routines=["usePick"]),
    HandCase("units of two compilers and DWARF versions", ["mixed_dwarf.cpp"],
             by_gcc=["mixed_dwarf_library.cpp"], routines=["measure", "total"]),
    HandCase("the SVID error handling chosen, under which a math error prints",
             ["svid_math_errors.cpp"], routines=["rootOf"], options=["--allow-throwing"]),
    HandCase("the SVID error handling chosen by a library the program loads",
             ["svid_math_errors_by_library.cpp"], library=["svid_math_errors_library.cpp"],
             routines=["rootOf"], options=["--allow-throwing"]),
    HandCase("a library's own time(), which allocates", ["fake_clock.cpp"],
             library=["fake_clock_library.cpp"], routines=["elapsedSince"]),
    HandCase("a mutex locked by hand, with the priority-protect protocol",
             ["protected_mutex.cpp"], routines=["lockedCount"], options=["--allow-throwing"]),
    HandCase("an interface no vtable or debug entry of its own describes, with an implementation "
             "that allocates", ["devirtualised_routine.cpp", "devirtualised_allocating.cpp"],
             routines=["filterOnce"]),
    HandCase("a static library's interface with an implementation that allocates",
             ["store_routines.cpp", "store_main_recording.cpp"],
             archive=["store_library.cpp", "store_library_allocating.cpp"],
             routines=["compareKeys"], options=["--allow-throwing"]),
    HandCase("a function pointer called right after a load from a table of constants",
             ["weight_table.cpp"], routines=["applyWeight"]),
    HandCase("a switch whose allocating case GCC moves to the cold part", ["cold_case.cpp"],
             routines=["dispatch"], options=["--allow-throwing"]),
    HandCase("a table of function pointers whose first entry is the function itself, without PIE",
             ["function_table.cpp"], routines=["run"], flags=["-fno-pie", "-no-pie"]),
    HandCase("a stripped library's object deleted through its virtual destructor", ["sink.cpp"],
             library=["sink_library.cpp"], routines=["dispose"]),
    HandCase("the program's hidden namesake of a function its library calls",
             ["namesake_hidden.cpp"], library=["namesake_hidden_library.cpp"],
             routines=["checksum"]),
    HandCase("a program bound to an older version of its library's function",
             ["versioned.cpp"], library=["versioned_library.cpp"], routines=["decodeFrame"],
             library_link=["-Wl,--version-script={cases}/versioned_library.map"]),
    HandCase("two functions folded into one address by lld, of which the debug information "
             "describes one", ["folded.cpp"], routines=["logSample"],
             flags=["-ffunction-sections", "-fuse-ld=lld", "-Wl,--icf=all"]),
    HandCase("a signal raised whose handler, installed by the program, allocates",
             ["signal_handler.cpp"], routines=["poke"], options=["--allow-throwing"]),
    HandCase("an allocator's own entry point, jemalloc's mallocx", ["allocator_entry.cpp"],
             routines=["reserveScratch"], link=["-l:libjemalloc.so.2"]),
    # And what must pass: code the gate knows not to allocate, though it calls through a pointer.
    HandCase("a clock read through the kernel's vDSO", ["clock.cpp"], routines=["elapsedSince"],
             passes=True),
    HandCase("an interface no vtable or debug entry of its own describes",
             ["devirtualised_routine.cpp", "devirtualised.cpp"], routines=["filterOnce"],
             passes=True),
    HandCase("an interface no object of which is made", ["unmade_routine.cpp", "unmade.cpp"],
             routines=["readTwice"], passes=True),
    HandCase("a std::mutex locked", ["standard_mutex.cpp"], routines=["lockedCount"],
             options=["--allow-throwing"], passes=True),
    HandCase("a square root that sets errno", ["math_errno.cpp"], routines=["rootOf"],
             options=["--allow-throwing"], passes=True),
    HandCase("a static library's interfaces, called on a parameter and on what it returns, and "
             "its function-local static's guard", ["store_routines.cpp", "store_main.cpp"],
             archive=["store_library.cpp"],
             routines=["compareKeys", "compareBytewise", "probe", "sum"],
             options=["--allow-throwing"], passes=True),
]  # fmt: skip


def available():
    """The compilers this machine has, each labelled with its version: (label, compiler, flags)."""
    found = []
    for name, compiler, flags in COMPILERS:
        if shutil.which(compiler):
            asked = "-dumpfullversion" if name == "g++" else "-dumpversion"
            version = run([compiler, asked]).stdout.strip()
            found.append((f"{name} {version}", compiler, flags))
    return found


def compile_flags(flags, lto, build=("-O2",)):
    return ["-std=c++20", *build, "-g", *flags, *(["-flto"] if lto else [])]


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0 and options.get("check", True):
        raise SystemExit(f"oracle: {' '.join(map(str, command))} failed:\n{result.stderr[-2000:]}")
    return result


def build_generated(directory, compiler, flags, build, lto, strip, counter):
    common = compile_flags(flags, lto, build)
    library = directory / "libgenerated.so"
    run([compiler, *common, "-fPIC", "-shared", "library.cpp", "support.cpp", "-o", library],
        cwd=directory)  # fmt: skip
    if strip:
        run(["strip", library])
    units = sorted(path.name for path in directory.glob("unit*.cpp"))
    # Code not built position-independent resolves the driver's weak reference to the counter as
    # it links, to nothing: there the counter is linked in, first of the libraries after the
    # program's own, where a preloaded one would stand before them.
    counted = [str(counter)] if "-no-pie" in build else []
    run([compiler, *common, *units, "support.cpp", "driver.cpp", *counted, "-L.", "-lgenerated",
         f"-Wl,-rpath,{directory}", "-o", "program"], cwd=directory)  # fmt: skip
    return directory / "program"


class Stopped(Exception):
    """The gate stopped (exit 2) where it should have given a verdict."""


def gate(program, routines, options=()):
    """{routine: the causes of its failure, empty where it passes}, read from an error for each
    route; and what the gate read of the program's indirect calls and jumps, written beside it."""
    transfers = Path(program).with_suffix(".transfers.json")
    result = run(
        [sys.executable, GATE, "--no-heap", "--every-route", "--transfers", transfers, *options,
         *routines, "--", program],
        check=False,
    )  # fmt: skip
    if result.returncode not in (0, 1):
        raise Stopped(f"the gate stopped on {program}: {result.stderr.strip()}")
    causes = collections.defaultdict(set)
    verdicts = {}
    for line in result.stdout.splitlines() + result.stderr.splitlines():
        verdict = VERDICT.match(line)
        if verdict:
            verdicts[verdict.group(1)] = verdict.group(2) == "never reaches the heap"
        elif ": error: " in line:
            routine, says = line.split(": error: ", 1)[1].split(" ", 1)
            causes[routine].add(next(c for key, c in CAUSES.items() if says.startswith(key)))
    missing = set(routines) - set(verdicts)
    if missing:
        raise SystemExit(f"oracle: no verdict on {sorted(missing)[:5]} in {program}")
    return {routine: set() if verdicts[routine] else causes[routine] for routine in routines}


def witnessed(program, must_check=False, **options):
    """What a run of the program under callgrind took outside the gate's reading of it: a line
    for each indirect call or jump that landed where the gate did not take its site to go, and
    one where `must_check` and the run took no transfer the gate read a target for."""
    transfers = Path(program).with_suffix(".transfers.json")
    result = run([sys.executable, WITNESS, transfers, "--", program], check=False, **options)
    if result.returncode not in (0, 1):
        return [f"the witness stopped on {program}: {result.stderr.strip()}"]
    checked = re.search(r"^witness: (\d+) transfer", result.stdout, re.MULTILINE)
    if must_check and (checked is None or checked.group(1) == "0"):
        return [f"the witness checked no transfer of {program}: {result.stdout.strip()}"]
    return [line for line in result.stdout.splitlines() if line.startswith("witness: 0x")]


def check_program(seed, routines, compiler, flags, build, counter, root, wider=True):
    """(misses, what failed, false alarms by cause, false alarms, routines) of one generated
    program in one build."""
    _, build_flags, lto, strip = build
    # Named without commas, which would split the linker's -Wl,-rpath at it.
    name = re.sub(r"[^\w.+-]", "_", f"{seed}-{compiler}-{''.join(build_flags)}-{lto}")
    directory = Path(root) / name
    generate.Program(seed, routines, wider).write(directory)
    truth = json.loads((directory / "truth.json").read_text())["routines"]
    program = build_generated(directory, compiler, flags, build_flags, lto, strip, counter)
    ran = run([program], env={**os.environ, "LD_PRELOAD": str(counter)}).stdout
    for line in ran.splitlines():
        routine, allocations, _ = line.split()
        if (int(allocations) > 0) != truth[routine]:
            raise SystemExit(
                f"oracle: seed {seed}, {compiler}: {routine} made {allocations} allocations in "
                f"its run, and its truth says it {'can' if truth[routine] else 'cannot'} allocate"
            )
    try:
        verdicts = gate(program, sorted(truth), ["--allow-throwing"])
    except Stopped as stopped:
        return [], [str(stopped)], collections.Counter(), 0, len(truth)
    misses = [routine for routine, causes in verdicts.items() if truth[routine] and not causes]
    problems = [
        f"{routine} can allocate and passes; the smallest program that shows it: "
        f"generate.py {seed} DIR --routines {routines} --only {routine}"
        + ("" if wider else " --narrow")
        for routine in misses
    ]
    # Every generated program calls through vtables and tables its run takes.
    problems += witnessed(program, must_check=True)
    alarms = collections.Counter(
        cause for routine, causes in verdicts.items() if not truth[routine] for cause in causes
    )
    false_alarms = sum(1 for routine, causes in verdicts.items() if causes and not truth[routine])
    return misses, problems, alarms, false_alarms, len(truth)


def check_hand_cases(compilers, root):
    """What fails of the cases found by hand, with every compiler: each built and checked in a
    thread of its own, as the generated programs are."""
    jobs = [
        (label, compiler, flags, number, case)
        for label, compiler, flags in compilers
        for number, case in enumerate(HAND_CASES)
    ]
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        found = pool.map(lambda job: check_hand_case(*job, root), jobs)
        return [failure for failures in found for failure in failures]


def check_hand_case(label, compiler, flags, number, case, root):
    failures = []
    directory = Path(root) / f"case-{number}-{compiler}"
    directory.mkdir(parents=True)
    common = [*compile_flags(flags, False), *case.flags]
    link = []
    if case.library:
        units = [(source, []) for source in case.library]
        units += [(source, ["-fno-rtti"]) for source in case.untyped]
        for source, own in units:
            run([compiler, *common, *own, "-fPIC", "-c", CASES / source, "-o",
                 directory / f"{source}.o"])  # fmt: skip
        link_library = [option.format(cases=CASES) for option in case.library_link]
        run([compiler, "-shared", *[directory / f"{source}.o" for source, _ in units],
             *link_library, "-o", directory / "libcase.so"])  # fmt: skip
        run(["strip", directory / "libcase.so"])
        link = [f"-L{directory}", "-lcase", f"-Wl,-rpath,{directory}"]
    if case.plugin:
        run([compiler, *common, "-fPIC", "-shared", *[CASES / s for s in case.plugin],
             "-o", directory / "libplugin.so"])  # fmt: skip
    for source in case.untyped_sources:
        run([compiler, *common, "-fno-rtti", "-c", CASES / source, "-o",
             directory / f"{source}.o"])  # fmt: skip
        link.insert(0, directory / f"{source}.o")  # before the libraries it needs
    for source in case.by_gcc:
        run(["g++", *compile_flags([], False), "-c", CASES / source, "-o",
             directory / f"{source}.o"])  # fmt: skip
        link.append(directory / f"{source}.o")
    if case.archive:
        objects = [directory / f"{source}.o" for source in case.archive]
        for source, built in zip(case.archive, objects):
            run([compiler, *common, "-c", CASES / source, "-o", built])
        run(["ar", "rcs", directory / "libstore.a", *objects])
        link.append(directory / "libstore.a")
    program = directory / "program"
    run([compiler, *common, *[CASES / s for s in case.sources], *link, *case.link, "-o", program])
    run([program], cwd=directory)  # each case runs, the allocation it hides included
    try:
        verdicts = gate(program, case.routines, case.options)
    except Stopped as stopped:
        return [f"{label}: {case.case}: {stopped}"]
    failures += [f"{label}: {case.case}: {line}" for line in witnessed(program, cwd=directory)]
    failures += [
        f"{label}: {case.case}: {routine} {'fails' if case.passes else 'passes'} the gate"
        for routine in case.routines
        if bool(verdicts[routine]) == case.passes
    ]
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", type=int, default=2, help="programs per build")
    parser.add_argument("--routines", type=int, default=250, help="routines per program")
    parser.add_argument("--seed", type=int, default=1, help="the first program's seed")
    parser.add_argument("--json", type=Path, help="also write the figures to FILE")
    parser.add_argument(
        "--narrow",
        action="store_true",
        help="generate without the steps added since the first, to compare with older figures",
    )
    arguments = parser.parse_args()
    compilers = available()
    lacking = sorted({compiler for _, compiler, _ in COMPILERS} - {c for _, c, _ in compilers})
    if lacking and "OPTIMIZE_DEMO_NO_SKIPPED_TESTS" in os.environ:
        print(
            f"oracle: not run with {', '.join(lacking)}: no compiler of that name", file=sys.stderr
        )
        return 1
    if not compilers:
        print("oracle: no compiler found", file=sys.stderr)
        return 2
    started = time.monotonic()
    figures, failures = [], []
    with tempfile.TemporaryDirectory() as root:
        counter = Path(root) / "counter.so"
        run(["cc", "-O2", "-shared", "-fPIC", HERE / "counter.c", "-o", counter])
        failures += check_hand_cases(compilers, root)
        print(f"oracle: the cases found by hand checked; {time.monotonic() - started:.0f} s",
              flush=True)  # fmt: skip
        jobs = [
            (label, build, seed, compiler, flags)
            for label, compiler, flags in compilers
            for build in BUILDS
            for seed in range(arguments.seed, arguments.seed + arguments.programs)
        ]
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = pool.map(
                lambda job: check_program(
                    job[2],
                    arguments.routines,
                    job[3],
                    job[4],
                    job[1],
                    counter,
                    root,
                    not arguments.narrow,
                ),
                jobs,
            )
            totals = {}
            for done, (job, (misses, problems, alarms, false_alarms, count)) in enumerate(
                zip(jobs, results), 1
            ):
                label, (build, *_), seed = job[:3]
                # A long run says how far it has come (ctest shows it with --verbose).
                print(
                    f"oracle: {done}/{len(jobs)} programs checked ({label}, {build}, seed {seed}; "
                    f"{time.monotonic() - started:.0f} s)",
                    flush=True,
                )
                total = totals.setdefault(
                    (label, build),
                    {"compiler": label, "build": build, "programs": 0, "routines": 0,
                     "misses": 0, "false alarms": 0, "causes": collections.Counter()},
                )  # fmt: skip
                total["programs"] += 1
                total["routines"] += count
                total["misses"] += len(misses)
                total["false alarms"] += false_alarms
                total["causes"].update(alarms)
                failures += [f"{label}, {build}, seed {seed}: {text}" for text in problems]
    for total in totals.values():
        causes = ", ".join(f"{cause}: {n}" for cause, n in sorted(total["causes"].items()))
        print(
            f"oracle: {total['compiler']}, {total['build']}: {total['programs']} programs, "
            f"{total['routines']} routines, {total['misses']} misses, "
            f"{total['false alarms']} false alarms ({causes or 'none'})"
        )
        figures.append({**total, "causes": dict(total["causes"])})
    print(f"oracle: {len(HAND_CASES) * len(compilers)} cases found by hand checked; "
          f"{time.monotonic() - started:.0f} s")  # fmt: skip
    if arguments.json:
        arguments.json.write_text(json.dumps(figures, indent=1) + "\n")
    for failure in failures:
        print(f"oracle: FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
