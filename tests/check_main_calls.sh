#!/usr/bin/env bash
# Checks in the optimised program's disassembly that main makes a real call to each demonstration
# routine, in order: none of them may be inlined, or its allocations would no longer be its own.
# Usage: check_main_calls.sh PROGRAM ROUTINE...
set -euo pipefail

program=$1
shift
expected="$*"

# main's body runs from its label to the next blank line. Demangled names may carry an ABI tag,
# as in demo::processPersonNew[abi:cxx11](demo::Person).
calls=$(objdump -d -C --no-show-raw-insn "$program" |
  awk '/^[0-9a-f]+ <main>:$/ { inMain = 1; next } inMain && /^$/ { exit } inMain' |
  grep -oE 'call +[0-9a-f]+ <demo::[A-Za-z]+' | sed -E 's/.*<demo:://' |
  grep -xE "$(IFS='|'; echo "$*")" |
  paste -sd' ' || true)

if [[ $calls != "$expected" ]]; then
  echo "main calls:    ${calls:-nothing}" >&2
  echo "main must call: $expected" >&2
  exit 1
fi
echo "main calls $calls"
