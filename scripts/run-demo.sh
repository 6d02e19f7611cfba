#!/usr/bin/env bash
# Installs what the Linux program needs and is missing, builds it and opens it
# on the simulated adapter. Press Init, then Transmit, and watch Count grow.
# Run it as yourself: only the install step asks for sudo, and only when a
# package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

headless=()
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then headless=(--headless); fi
bash scripts/install-deps.sh --demo "${headless[@]}"

cmake --preset app >/dev/null
cmake --build --preset app -j "$(nproc)"
mkdir -p build/demo
cd build/demo
if ((${#headless[@]})); then
  echo "No display found: running Tarvik on a virtual X server (xvfb-run), where it works but" >&2
  echo "cannot be seen. Run this from a desktop session to see the window; Ctrl+C ends it." >&2
  exec xvfb-run -a ../app/platform/qt/tarvik -Simulate
fi
exec ../app/platform/qt/tarvik -Simulate
