#!/usr/bin/env bash
# Runs the program once under valgrind's DHAT and prints its heap report, one row per routine that
# main calls. Given the program that states the expected blocks (or - for none), it also checks
# the report.
# Usage: heap_report.sh PYTHON PROGRAM EXPECTED_BLOCKS_PROGRAM|- ROUTINE...
set -euo pipefail

here=$(dirname "$0")
python=$1
program=$2
expected_blocks=$3
shift 3
routines=("$@")

output=$(mktemp)
trap 'rm -f "$output"' EXIT

# The expectations first, whole: a generator that fails must stop the check, not leave it with
# nothing to compare.
check=()
if [[ $expected_blocks != - ]]; then
  generated=$("$expected_blocks") || {
    echo "heap_report: $expected_blocks failed, so there is nothing to check against" >&2
    exit 2
  }
  mapfile -t check <<<"$generated"
  check=(--check "${check[@]}")
fi

valgrind --tool=dhat --dhat-out-file="$output" --log-file=/dev/null "$program" >/dev/null
"$python" "$here/heap_report.py" "$output" "${routines[@]}" "${check[@]}"
