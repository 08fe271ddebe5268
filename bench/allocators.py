#!/usr/bin/env python3
"""Runs the benchmarks once under each allocator, writing one JSON file of results per allocator.

    allocators.py BENCHMARK OUTPUT_DIRECTORY [NAME=LIBRARY...] [--check-counts]
                  [--expect BENCHMARK=ALLOCATIONS,BYTES...] -- ARGUMENTS...

Each LIBRARY is loaded into the benchmark with LD_PRELOAD, in turn, after a first run with the
system's own malloc (named "glibc"); a LIBRARY that does not exist is skipped with one line. Every
run must show that its malloc really came from the library preloaded. With --check-counts the runs
must also agree on every benchmark's allocations and bytes per iteration: those are the program's,
not the allocator's. Each --expect names a benchmark whose two figures every run must show exactly.
Only the standard library is used, so any Python 3 runs it.
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

COUNTERS = ("allocs/iter", "bytes/iter")


class RunError(Exception):
    """A run that did not give what it should; the message says which and why."""


def run(benchmark, name, library, directory, arguments):
    output = directory / f"{name}.json"
    environment = dict(os.environ)
    environment.pop("LD_PRELOAD", None)
    if library:
        environment["LD_PRELOAD"] = library
    print(f"allocators: {name}", flush=True)
    command = [benchmark, *arguments, f"--benchmark_out={output}", "--benchmark_out_format=json"]
    if subprocess.run(command, env=environment, check=False).returncode != 0:
        raise RunError(f"{name}: the benchmark failed")
    results = json.loads(output.read_text(encoding="utf-8"))
    malloc = results.get("context", {}).get("malloc", "")
    took = Path(malloc).resolve() == Path(library).resolve() if library else "libc.so" in malloc
    if not took:
        source = malloc or "nowhere"
        raise RunError(f"{name}: malloc comes from {source}, not from {library or 'libc'}")
    return results


def counts(results):
    """{benchmark: (allocations, bytes) per iteration} of the rows a run reports."""
    table = {}
    for row in results.get("benchmarks", []):
        if row.get("run_type") == "iteration" or row.get("aggregate_name") == "median":
            found = tuple(row.get(counter) for counter in COUNTERS)
            if None in found:
                raise RunError(f"{row.get('name')} reports no {' or '.join(COUNTERS)}")
            table[row["name"]] = found
    return table


def check_counts(results_by_allocator):
    (first, reference), *others = results_by_allocator.items()
    expected = counts(reference)
    if not expected:
        raise RunError(f"{first}: no benchmark reported its allocations, so none can be compared")
    for name, results in others:
        found = counts(results)
        if found.keys() != expected.keys():
            differ = sorted(found.keys() ^ expected.keys())
            raise RunError(f"{name} and {first} did not run the same benchmarks: {differ}")
        for benchmark, figures in found.items():
            if figures != expected[benchmark]:
                raise RunError(
                    f"{name}: {benchmark} counts {figures} allocations and bytes per iteration "
                    f"where {first} counts {expected[benchmark]}"
                )


def expected_figures(text):
    """BENCHMARK=ALLOCATIONS,BYTES as (benchmark, (allocations, bytes))."""
    name, _, figures = text.partition("=")
    try:
        allocations, bytes_asked = (float(figure) for figure in figures.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not BENCHMARK=ALLOCATIONS,BYTES") from None
    return name, (allocations, bytes_asked)


def check_expected(results_by_allocator, expectations):
    for name, results in results_by_allocator.items():
        found = counts(results)
        for benchmark, figures in expectations:
            if found.get(benchmark) != figures:
                raise RunError(
                    f"{name}: {benchmark} counts {found.get(benchmark)} allocations and bytes per "
                    f"iteration where {figures} are expected"
                )


def main():
    # What follows "--" goes to the benchmark as it is.
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("benchmark")
    parser.add_argument("directory", type=Path)
    parser.add_argument("allocators", nargs="*", metavar="NAME=LIBRARY")
    parser.add_argument("--check-counts", action="store_true")
    parser.add_argument(
        "--expect",
        action="append",
        default=[],
        type=expected_figures,
        metavar="BENCHMARK=ALLOCATIONS,BYTES",
    )
    options = parser.parse_args(argv[:split])
    arguments = argv[split + 1 :]

    options.directory.mkdir(parents=True, exist_ok=True)
    runs = [("glibc", None)] + [tuple(a.partition("=")[::2]) for a in options.allocators]
    results_by_allocator = {}
    try:
        for name, library in runs:
            if library is not None and not Path(library).exists():
                print(f"allocators: {name} skipped: {library} is not installed", flush=True)
                continue
            results_by_allocator[name] = run(
                options.benchmark, name, library, options.directory, arguments
            )
        check_expected(results_by_allocator, options.expect)
        if options.check_counts:
            check_counts(results_by_allocator)
            allocators = ", ".join(results_by_allocator)
            print(f"allocators: the same allocation counts under {allocators}")
    except (RunError, OSError, json.JSONDecodeError) as error:
        sys.exit(f"allocators.py: {error}")


if __name__ == "__main__":
    main()
