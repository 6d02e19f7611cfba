#!/usr/bin/env bash
# Redraws res/icon/tarvik.ico (icon 101) from draw_icon.cpp. The .ico is
# committed, so the build itself never runs this.
#   bash res/icon/make-icon.sh            writes the icon
#   bash res/icon/make-icon.sh preview    also writes a PNG contact sheet (ImageMagick)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -Wall -Wextra -o "$work/draw_icon" "$here/draw_icon.cpp"
if [[ ${1:-} == preview ]]; then
  (cd "$work" && ./draw_icon "$here/tarvik.ico" preview)
  convert "$work/preview-48.ppm" "$work/preview-32.ppm" "$work/preview-16.ppm" \
    -filter point -resize 400% +append "$here/preview.png"
  echo "wrote $here/preview.png"
else
  "$work/draw_icon" "$here/tarvik.ico"
fi
if command -v icotool >/dev/null; then
  icotool -l "$here/tarvik.ico"
fi
