#!/usr/bin/env bash
# In a console, the Windows program's report shows as the right characters whatever the console's
# code page. Wine gives a program a console when it runs on a pseudo-terminal, which `script`
# provides; wine's console host then draws on that terminal with escape sequences and carriage
# returns, which are turned back into plain text before comparing.
set -euo pipefail

wine=$1
program=$2
expected=$(<"$3")

cd "$(dirname "$program")"
exe=$(basename "$program")

status=0
for codepage in 437 936 65001; do
  # Standard input must stay open: wine's console needs it.
  shown=$(script -qec "$wine cmd /c \"chcp $codepage >nul & $exe\"" /dev/null </dev/null |
    perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\e\][^\a]*\a//g; s/\r//g')
  if [[ $shown != "$expected" ]]; then
    printf 'at code page %s the console showed:\n%s\n' "$codepage" "$shown" >&2
    status=1
  fi
done
exit $status
