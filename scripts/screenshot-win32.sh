#!/usr/bin/env bash
# Takes docs/screenshots/win32.png: tarvik.exe /Simulate under Wine, on an Xvfb
# with openbox so that the frame and the title show. A small helper presses
# the buttons through window messages: the filter is set to the identifier that
# will be sent (so the demo bus's own traffic does not cover it), "Show
# Transmited Frame" checked, Init pressed, then Transmit. The window is then
# photographed with its frame (win32.png). Then the helper opens the filter
# again, presses Init and opens the trace window from the Trace menu, which is
# photographed after a few seconds of the demo bus's traffic (win32-trace.png).
# Last, a second run with /Trace -Database docs/demo.dbc, its rows decoded
# (win32-decoded.png), then its by-identifier view with a row picked and its
# signals in the panel (win32-signals.png).
#
#   bash scripts/screenshot-win32.sh [BUILD_DIR]     (default build/mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/screenshot-lib.sh
. scripts/screenshot-lib.sh
# shellcheck disable=SC2034 # read by shoot
shot_name=screenshot-win32
build=${1:-build/mingw}
exe=$build/platform/win32/tarvik.exe
press=$build/tests/win32/demo-press.exe
if [[ ! -f $exe || ! -f $press ]]; then
  cmake --preset mingw -B "$build" >/dev/null
  cmake --build "$build" --target tarvik tarvik_win32_demo_press
fi
press=$(realpath "$press")

work=$root/build/screenshot-win32
mkdir -p "$work/app" "$work/cwd"
cp "$exe" "$work/app/tarvik.exe"
rm -f "$work/cwd/Tarvik.ini"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

start_display

if [[ ! -f $WINEPREFIX/.ready ]]; then
  echo "screenshot-win32: creating a Wine prefix (once)"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi

(cd "$work/cwd" && exec wine "$work/app/tarvik.exe" /Simulate) </dev/null >/dev/null 2>&1 &

# The title says when the simulated adapter has been found.
window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Tarvik - Device Present$' 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "screenshot-win32: the window did not find the simulated adapter" >&2
  exit 1
fi
xdotool windowactivate --sync "$window" 2>/dev/null || true

# Filter 1FE/7FF, "Show Transmited Frame", Init, then Transmit; waits until the
# frame is back in the receive fields.
wine "$press" press
sleep 0.5
# The window with its frame is the only thing on the black screen: keep it.
mkdir -p docs/screenshots
import -window root -trim +repage docs/screenshots/win32.png
echo "screenshot-win32: wrote docs/screenshots/win32.png"

# The trace window, photographed with its frame.
wine "$press" trace
trace=$(xdotool search --name '^Tarvik - Trace$' 2>/dev/null | head -n 1 || true)
if [[ -z $trace ]]; then
  echo "screenshot-win32: no trace window" >&2
  exit 1
fi
shoot "$trace" docs/screenshots/win32-trace.png
wine "$press" close || true

# Decoded with the demo bus's database from the start: the trace window made
# wide, after a few seconds of traffic (win32-decoded.png). The settings file
# then names the database.
rm -f "$work/cwd/Tarvik.ini"
database=$(winepath -w "$root/docs/demo.dbc")
(cd "$work/cwd" && exec wine "$work/app/tarvik.exe" /Simulate /Trace -Database "$database") \
  </dev/null >/dev/null 2>&1 &
wine "$press" decoded
trace=$(xdotool search --name '^Tarvik - Trace$' 2>/dev/null | head -n 1 || true)
if [[ -z $trace ]]; then
  echo "screenshot-win32: no trace window in the decoded run" >&2
  exit 1
fi
shoot "$trace" docs/screenshots/win32-decoded.png
# The by-identifier view, its first row's signals in the panel under it.
wine "$press" signals
shoot "$trace" docs/screenshots/win32-signals.png
wine "$press" close || true
if ! iconv -f UTF-16 -t UTF-8 "$work/cwd/Tarvik.ini" 2>/dev/null | grep -q '^Database=' &&
  ! grep -aq '^Database=' "$work/cwd/Tarvik.ini"; then
  echo "screenshot-win32: the database was not remembered" >&2
  exit 1
fi
