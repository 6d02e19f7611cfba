#!/usr/bin/env bash
# Installs what is missing, builds the Linux program and opens it on the
# simulated adapter. Press Init, then Transmit, and watch Count grow.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target tarvik
mkdir -p build/demo
cd build/demo
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display found: running Tarvik on a virtual X server (xvfb-run), where it works but" >&2
  echo "cannot be seen. Run this from a desktop session to see the window; Ctrl+C ends it." >&2
  exec xvfb-run -a ../linux/platform/qt/tarvik -Simulate
fi
exec ../linux/platform/qt/tarvik -Simulate
