#!/usr/bin/env bash
# Redirected to a file and to a pipe, the Windows program writes the same UTF-8 bytes as on Linux:
# no conversion and no carriage returns.
set -euo pipefail

wine=$1
program=$2
expected=$3

output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

"$wine" "$program" >"$output/file"
"$wine" "$program" | cat >"$output/pipe"

status=0
for target in file pipe; do
  if ! cmp "$output/$target" "$expected"; then
    echo "to a $target the report was:" >&2
    od -c "$output/$target" >&2
    status=1
  fi
done
exit $status
