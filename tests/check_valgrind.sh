#!/usr/bin/env bash
# Runs the whole program under valgrind and checks its heap summary: no memory errors, nothing in
# use at exit, every allocation freed, and no more allocations than the demonstrations make.
set -euo pipefail

program=$1
max_allocations=$2

log=$(mktemp)
trap 'rm -f "$log"' EXIT

valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=all \
  --log-file="$log" "$program" >/dev/null
sed -n '/HEAP SUMMARY/,$p' "$log"

read -r allocs frees < <(sed -nE 's/.*total heap usage: ([0-9,]+) allocs, ([0-9,]+) frees.*/\1 \2/p' "$log" | tr -d ,)
grep -q 'in use at exit: 0 bytes in 0 blocks' "$log" || { echo "memory still in use at exit" >&2; exit 1; }
((allocs == frees)) || { echo "$allocs allocations but $frees frees" >&2; exit 1; }
((allocs <= max_allocations)) || { echo "$allocs allocations, at most $max_allocations expected" >&2; exit 1; }
