#!/usr/bin/env bash
# Takes docs/screenshots/win32-plot.png: tarvik.exe under Wine on an Xvfb
# with openbox, /Simulate /Trace -Database docs/demo.dbc, Init pressed (the
# demo bus's traffic), then the signal plot opened from the trace window's
# Trace menu (Alt+T, P) with four signals named in the settings file's
# [Plot] section, after a few seconds, the pointer over the plot as its
# cursor.
#
#   bash scripts/screenshot-win32-plot.sh [BUILD_DIR]     (default build/mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/mingw}
exe=$build/platform/win32/tarvik.exe
press=$build/tests/win32/demo-press.exe
if [[ ! -f $exe || ! -f $press ]]; then
  cmake --preset mingw -B "$build" >/dev/null
  cmake --build "$build" -j3 --target tarvik tarvik_win32_demo_press
fi
press=$(realpath "$press")

work=$root/build/screenshot-win32-plot
mkdir -p "$work/app" "$work/cwd"
cp "$exe" "$work/app/tarvik.exe"
signals=Engine.EngineSpeed,Engine.Throttle,WheelSpeeds.FrontLeft,Engine.CoolantTemperature
printf '[Plot]\r\nSignals=%s\r\n' "$signals" >"$work/cwd/Tarvik.ini"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

rm -f "$work/display"
Xvfb -displayfd 7 -screen 0 1600x900x24 -nolisten tcp 7>"$work/display" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
openbox </dev/null >/dev/null 2>&1 &
pids+=($!)

if [[ ! -f $WINEPREFIX/.ready ]]; then
  echo "screenshot-win32-plot: creating a Wine prefix (once)"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi

database=$(winepath -w "$root/docs/demo.dbc")
(cd "$work/cwd" && exec wine "$work/app/tarvik.exe" /Simulate /Trace -Database "$database") \
  </dev/null >/dev/null 2>&1 &
# Init on the main window; the trace window made wide; the demo bus fills it.
wine "$press" decoded
trace=$(xdotool search --name '^Tarvik - Trace$' 2>/dev/null | head -n 1 || true)
[[ -n $trace ]] || {
  echo "screenshot-win32-plot: no trace window" >&2
  exit 1
}
xdotool windowactivate --sync "$trace" 2>/dev/null || true
sleep 0.5
xdotool key --delay 300 alt+t p
plot=""
for _ in $(seq 100); do
  plot=$(xdotool search --name '^Tarvik - Signal Plot$' 2>/dev/null | head -n 1 || true)
  [[ -n $plot ]] && break
  sleep 0.1
done
[[ -n $plot ]] || {
  echo "screenshot-win32-plot: no plot window" >&2
  exit 1
}
xdotool windowmove --sync "$plot" 40 40 2>/dev/null || true
xdotool windowsize --sync "$plot" 1200 600 2>/dev/null || true
xdotool windowactivate --sync "$plot" 2>/dev/null || true
sleep 10
eval "$(xdotool getwindowgeometry --shell "$plot")"
xdotool mousemove --sync $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
sleep 0.5

info=$(xwininfo -id "$plot")
X=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
Y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
WIDTH=$(awk '/Width:/ {print $2}' <<<"$info")
HEIGHT=$(awk '/Height:/ {print $2}' <<<"$info")
extents=$(xprop -id "$plot" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')
read -r left right top bottom <<<"${extents:-0 0 0 0}"
mkdir -p docs/screenshots
import -window root -crop "$((WIDTH + left + right))x$((HEIGHT + top + bottom))+$((X - left))+$((Y - top))" \
  +repage docs/screenshots/win32-plot.png
echo "screenshot-win32-plot: wrote docs/screenshots/win32-plot.png"
wine "$press" close || true
