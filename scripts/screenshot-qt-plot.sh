#!/usr/bin/env bash
# Takes docs/screenshots/qt-plot.png: the Linux program under Xvfb with
# openbox, on the simulated adapter's demo network decoded with
# docs/demo.dbc, its signal plot opened from the trace window's Trace menu
# with four signals (named in the settings file's [Plot] section), after a
# few seconds of traffic, the pointer over the plot as its cursor. Then
# closes the program as a user does and checks the section was written back.
#
#   bash scripts/screenshot-qt-plot.sh [build folder]      (default: build/linux)
#
# Needs Xvfb, openbox, xdotool, x11-utils and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/linux}
[[ $build == /* ]] || build=$root/$build
program=$build/platform/qt/tarvik
out=$root/docs/screenshots/qt-plot.png
[[ -x $program ]] || {
  echo "no program at $program (build the target tarvik first)" >&2
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

signals=Engine.EngineSpeed,Engine.Throttle,WheelSpeeds.FrontLeft,Engine.CoolantTemperature
printf '[Global]\nLeft=24\nTop=24\n[Plot]\nSignals=%s\n' "$signals" >"$work/Tarvik.ini"
(cd "$work" && exec "$program" -Simulate -Trace -Database "$root/docs/demo.dbc") &
app=$!
pids+=("$app")
window=$(xdotool search --sync --name 'Tarvik - Device Present' | head -n 1)
trace=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Trace$' | head -n 1)
# Init starts the demo network's traffic.
xdotool windowactivate --sync "$window"
xdotool key --window "$window" --delay 100 Tab Tab space
sleep 0.5

# The trace window's Trace menu, from the keyboard: Signal Plot.
xdotool windowactivate --sync "$trace"
xdotool key --delay 200 alt+t p
plot=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Signal Plot$' | head -n 1)
xdotool windowmove --sync "$plot" 40 40
xdotool windowsize --sync "$plot" 1200 600
xdotool windowactivate --sync "$plot"
sleep 12
# The pointer two thirds across the plot: the cursor and its read-out.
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
margin=12
crop_x=$((X - left - margin)) crop_y=$((Y - top - margin))
((crop_x < 0)) && crop_x=0
((crop_y < 0)) && crop_y=0
mkdir -p "$(dirname "$out")"
import -window root -crop "$((WIDTH + left + right + 2 * margin))x$((HEIGHT + top + bottom + 2 * margin))+${crop_x}+${crop_y}" +repage "$out"
echo "wrote $out"

xdotool windowactivate --sync "$window"
xdotool key alt+F4
status=0
wait "$app" || status=$?
((status == 0)) || {
  echo "the program ended with $status" >&2
  exit 1
}
grep -q "^Signals=$signals" "$work/Tarvik.ini" || {
  echo "the plot's signals were not written back" >&2
  exit 1
}
echo "closed with exit code 0; the plot's section written back"
