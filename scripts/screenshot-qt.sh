#!/usr/bin/env bash
# Takes docs/screenshots/qt.png: the Linux window under Xvfb with openbox (so
# the frame and the title show), on the simulated adapter, after Init and a
# Transmit with "Show Transmited Frame" checked. Then closes the window the
# way a user does and checks that the settings file was written.
#
#   bash scripts/screenshot-qt.sh [build folder]      (default: build/linux)
#
# Needs Xvfb, openbox, xdotool, x11-utils and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/linux}
[[ $build == /* ]] || build=$root/$build
program=$build/platform/qt/tarvik
out=$root/docs/screenshots/qt.png
[[ -x $program ]] || { echo "no program at $program (build the target tarvik first)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own, numbered by the server.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The window a little away from the corner, so the whole frame is on the picture.
printf '[Global]\nLeft=24\nTop=24\n' >"$work/Tarvik.ini"
(cd "$work" && exec "$program" -Simulate) &
app=$!
pids+=("$app")

window=$(xdotool search --sync --name 'Tarvik - Device Present' | head -n 1)
xdotool windowactivate --sync "$window"
# Keyboard order from Transmit: Abort, Init ... back: Abort, Transmit, Show Transmited Frame.
xdotool key --window "$window" --delay 100 Tab Tab space
sleep 0.5
xdotool key --window "$window" --delay 100 shift+Tab shift+Tab shift+Tab space Tab space
sleep 1.5

# The frame's rectangle, with a margin, from the client's and the frame extents.
info=$(xwininfo -id "$window")
X=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
Y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
WIDTH=$(awk '/Width:/ {print $2}' <<<"$info")
HEIGHT=$(awk '/Height:/ {print $2}' <<<"$info")
extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')
read -r left right top bottom <<<"${extents:-0 0 0 0}"
margin=12
crop_x=$((X - left - margin))
crop_y=$((Y - top - margin))
crop_w=$((WIDTH + left + right + 2 * margin))
crop_h=$((HEIGHT + top + bottom + 2 * margin))
mkdir -p "$(dirname "$out")"
import -window root -crop "${crop_w}x${crop_h}+${crop_x}+${crop_y}" +repage "$out"
echo "wrote $out (${crop_w}x${crop_h})"

# Closing as a user does writes the settings and ends the program with 0.
xdotool key --window "$window" alt+F4
status=0
wait "$app" || status=$?
if ((status != 0)); then
  echo "the program ended with $status" >&2
  exit 1
fi
grep -q '^Speed=5' "$work/Tarvik.ini" || { echo "settings were not written" >&2; exit 1; }
echo "closed with exit code 0; settings written"
