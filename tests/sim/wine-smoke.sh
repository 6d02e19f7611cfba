#!/usr/bin/env bash
# Runs a console test program under Wine in a prefix of its own, without a
# display, and stops that prefix's wineserver afterwards. The output goes
# through a file so that no Wine helper process holds the test runner's pipes.
#
#   wine-smoke.sh STATE_DIR PROGRAM.exe ARGS...
set -uo pipefail
state=$1
shift
mkdir -p "$state"
export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
out="$state/output.txt"
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
wineserver -k </dev/null >/dev/null 2>&1
exit $rc
