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
    # Wine's first boot of a new prefix now and then fails to finish setting it up ("ShellExecuteEx
    # failed: Internal error" from the first program); a prefix made again from nothing has come
    # up each time, so it gets three tries.
    log=$WINEPREFIX.log
    for attempt in 1 2 3; do
      rm -rf "$WINEPREFIX"
      if ("$wine" wineboot -i && "$wineserver" -w && "$wineserver" -p && "$wine" cmd /c exit) \
        </dev/null >"$log" 2>&1; then
        exit 0
      fi
      echo "wine_session: the prefix did not come up (try $attempt of 3)" >&2
      "$wineserver" -k 2>/dev/null || true
    done
    cat "$log" >&2
    exit 1
    ;;
  stop)
    "$wineserver" -k || true
    ;;
esac
