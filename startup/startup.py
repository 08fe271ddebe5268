#!/usr/bin/env python3
"""Times whole runs of programs, interleaved, and compares each with the last, the floor.

    startup.py --hyperfine PATH --output FILE.json [--rounds N] [--runs N] LABEL=PROGRAM...

Each round runs every program --runs times under hyperfine (no shell, output discarded, a few
warm-up runs first), in turn, the order reversed every other round, so that a slow spell of the
machine is shared rather than landing on one program. A time is one whole run's wall-clock time:
loading, relocating, initialising, the work, and exit. Prints each program's median over all
rounds, its ratio to the floor's, and its file's size; writes the same, each run's time included,
to FILE.json with the machine and date. Only the standard library is used.
"""

import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

# The machine, named as every table names it.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools" / "figures"))
from machine import processor  # noqa: E402


class StartupError(Exception):
    """A run that gave no times; the message says which and why."""


def one_round(hyperfine, programs, runs, directory):
    """{program: [seconds of each run]} of one hyperfine run of every program, in order."""
    output = Path(directory) / "round.json"
    command = [
        hyperfine,
        "-N",
        "--style=none",
        "--warmup=5",
        f"--runs={runs}",
        f"--export-json={output}",
        *programs,
    ]
    # Its warnings of outliers are what the interleaving and the median are for: kept quiet.
    ran = subprocess.run(command, capture_output=True, text=True, check=False)
    if ran.returncode != 0:
        raise StartupError(f"hyperfine failed on {' '.join(programs)}: {ran.stderr.strip()}")
    results = json.loads(output.read_text(encoding="utf-8"))["results"]
    return {result["command"]: result["times"] for result in results}


def measure(hyperfine, programs, rounds, runs):
    times = {program: [] for program in programs}
    with tempfile.TemporaryDirectory() as directory:
        for index in range(rounds):
            order = programs if index % 2 == 0 else programs[::-1]
            for program, found in one_round(hyperfine, order, runs, directory).items():
                times[program] += found
    return times


def labelled(text):
    label, _, program = text.rpartition("=")
    if not label or not Path(program).is_file():
        raise argparse.ArgumentTypeError(
            f"{text!r} is not LABEL=PROGRAM with a program that exists"
        )
    return label, program


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hyperfine", default="hyperfine")
    parser.add_argument("--output", required=True)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("programs", nargs="+", type=labelled, metavar="LABEL=PROGRAM")
    arguments = parser.parse_args()
    labels = dict((program, label) for label, program in arguments.programs)
    paths = [program for _, program in arguments.programs]
    try:
        times = measure(arguments.hyperfine, paths, arguments.rounds, arguments.runs)
    except (StartupError, OSError, json.JSONDecodeError, KeyError) as error:
        print(f"startup: {error}", file=sys.stderr)
        return 2
    floor = statistics.median(times[paths[-1]])
    rows = [
        {
            "label": labels[path],
            "program": path,
            "median_seconds": statistics.median(times[path]),
            "ratio_to_floor": statistics.median(times[path]) / floor,
            "bytes": os.path.getsize(path),
            "times": times[path],
        }
        for path in paths
    ]
    context = {
        "processor": processor(),
        "num_cpus": os.cpu_count(),
        "date": datetime.date.today().isoformat(),
        "runs_each": arguments.rounds * arguments.runs,
    }
    Path(arguments.output).write_text(
        json.dumps({"context": context, "programs": rows}, indent=1) + "\n", encoding="utf-8"
    )
    for row in rows:
        print(
            f"{row['label']:<50} {row['median_seconds'] * 1e3:7.3f} ms"
            f"  {row['ratio_to_floor']:5.2f}x  {row['bytes']:>10,} bytes"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
