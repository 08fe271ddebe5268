#!/usr/bin/env bash
# Prints the program's heap report, one row per routine that main calls, and checks it against
# the blocks that the given program says each routine should allocate (or - for no check).
# Usage: heap_report.sh PYTHON HEAP_REPORT_SCRIPT PROGRAM EXPECTED_BLOCKS_PROGRAM|- ROUTINE...
set -euo pipefail

python=$1
heap_report=$2
program=$3
expected_blocks=$4
shift 4
routines=("$@")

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

"$python" "$heap_report" "${check[@]}" "${routines[@]}" -- "$program"
