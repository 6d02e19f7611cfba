#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Tarvik needs.
# Only what is missing is installed; run as root (or through sudo).
set -euo pipefail

packages=(
  g++ clang-14 libclang-rt-14-dev clang-format clang-tidy cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev fonts-dejavu-core fonts-liberation
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  xvfb xauth x11-utils xdotool openbox imagemagick icoutils
  valgrind procps file dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
