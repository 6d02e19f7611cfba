#!/usr/bin/env bash
# Takes docs/screenshots/win32-message-editor.png: tarvik.exe under Wine on an
# Xvfb with openbox, with the simulator's drop-in FTD2XX.dll beside it (the
# demo bus) and -Trace -Database docs/demo.dbc; the message editor opened
# from the trace window's Trace menu (Alt+T, M) and a transmit list loaded
# through its Load List... dialog.
#
#   bash scripts/screenshot-win32-editor.sh [BUILD_DIR]     (default build/mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/screenshot-lib.sh
. scripts/screenshot-lib.sh
# shellcheck disable=SC2034 # read by shoot
shot_name=screenshot-win32-editor
build=${1:-build/mingw}
exe=$build/platform/win32/tarvik.exe
dll=$build/sim/FTD2XX.dll
if [[ ! -f $exe || ! -f $dll ]]; then
  cmake --preset mingw -B "$build" >/dev/null
  cmake --build "$build" --target tarvik tarvik_ftd2xx_sim
fi

work=$root/build/screenshot-win32-editor
mkdir -p "$work/app" "$work/cwd"
cp "$exe" "$work/app/tarvik.exe"
cp "$dll" "$work/app/FTD2XX.dll"
cp docs/demo.dbc "$work/cwd/demo.dbc"
rm -f "$work/cwd/Tarvik.ini"
cat >"$work/cwd/demo-list.txt" <<'LIST'
Tarvik transmit list 1
message Engine
slot 1
periodic 100
signal EngineSpeed 1500
signal CoolantTemperature 90
signal Throttle 25
message Body
slot 2
once 0
signal DriverDoor Open
signal Lights Dipped
message WheelSpeeds
slot 3
periodic 50
signal FrontLeft 88.5
signal FrontRight 88.5
LIST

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
  echo "screenshot-win32-editor: creating a Wine prefix (once)"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi

(cd "$work/cwd" && exec wine "$work/app/tarvik.exe" -Trace -Database demo.dbc) </dev/null >/dev/null 2>&1 &

find_window() {
  local name=$1 id=""
  for _ in $(seq 300); do
    id=$(xdotool search --name "$name" 2>/dev/null | head -n 1 || true)
    [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || {
    echo "screenshot-win32-editor: no window $name" >&2
    exit 1
  }
  echo "$id"
}
find_window '^Tarvik - Device Present$' >/dev/null
trace=$(find_window '^Tarvik - Trace$')
xdotool windowactivate --sync "$trace" 2>/dev/null || true
sleep 0.5
xdotool key --delay 300 alt+t m
editor=$(find_window '^Tarvik - Message Editor$')
xdotool windowmove --sync "$editor" 40 40 2>/dev/null || true
xdotool windowactivate --sync "$editor" 2>/dev/null || true
sleep 0.5
# Load List..., then the file's name in the dialog's name field.
xdotool key --delay 200 alt+o
sleep 1.5
xdotool type --delay 20 'demo-list.txt'
xdotool key Return
sleep 1.5

shoot "$editor" docs/screenshots/win32-message-editor.png
