#!/usr/bin/env bash
# Runs a console program under Wine, in the prefix wine-run.sh made, with its
# output into a pipe whose reader ends after the first line (as
# `prog | head -n 1`), and exits with the program's own code.
#
#   wine-pipe.sh STATE_DIR PROGRAM.exe [ARGS...]
set -uo pipefail
state=$1
shift
WINEPREFIX="$(cd "$state" && pwd)/prefix"
export WINEPREFIX
export WINEDEBUG=-all
wine "$@" </dev/null | head -n 1
exit "${PIPESTATUS[0]}"
