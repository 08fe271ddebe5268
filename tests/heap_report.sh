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

valgrind --tool=dhat --dhat-out-file="$output" --log-file=/dev/null "$program" >/dev/null
expectations=()
if [[ $expected_blocks != - ]]; then
  mapfile -t expectations < <("$expected_blocks")
fi
"$python" "$here/heap_report.py" "$output" "${routines[@]}" "${expectations[@]}"
