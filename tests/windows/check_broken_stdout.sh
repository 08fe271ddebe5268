#!/usr/bin/env bash
# With standard output closed, full, or a pipe whose reader has gone, the Windows program still runs
# to the end, exits 0 and prints nothing to standard error.
set -euo pipefail

wine=$1
program=$2

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

fail() {
  echo "$1: $2" >&2
  exit 1
}

check() {
  local name=$1 status=$2
  ((status == 0)) || fail "$name" "exit status $status"
  [[ ! -s $errors ]] || fail "$name" "standard error: $(<"$errors")"
}

status=0
"$wine" "$program" >&- 2>"$errors" || status=$?
check closed $status

status=0
"$wine" "$program" >/dev/full 2>"$errors" || status=$?
check full $status

# The reader, `true`, is gone before the program starts writing.
status_file=$(mktemp)
{
  sleep 0.5
  status=0
  "$wine" "$program" 2>"$errors" || status=$?
  echo $status >"$status_file"
} | true
check "pipe without reader" "$(<"$status_file")"
rm -f "$status_file"
