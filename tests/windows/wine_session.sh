#!/usr/bin/env bash
# Prepares a fresh wine prefix and keeps one wine server up for the checks ("start"), then stops it
# ("stop"). Without a lasting server every wine run starts its own, whose helper processes hold on
# to the run's output for seconds after the program has ended.
set -euo pipefail

wine=$1
wineserver=$(dirname "$wine")/wineserver

case $2 in
  start)
    # The first program run under the lasting server starts wine's helper processes (services,
    # desktop), which keep its output open for as long as the server lives. Run that first program
    # here, with a log file for output, so that no check's output is held open by them.
    log=$WINEPREFIX.log
    rm -rf "$WINEPREFIX"
    if ! ("$wine" wineboot -i && "$wineserver" -w && "$wineserver" -p && "$wine" cmd /c exit) \
      </dev/null >"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop)
    "$wineserver" -k || true
    ;;
esac
