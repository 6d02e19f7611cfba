#!/usr/bin/env bash
# Installs the Debian 12 packages Tarvik needs, only those that are missing.
#
#   scripts/install-deps.sh                 everything building and testing needs (CI)
#   scripts/install-deps.sh --demo          only building and running the Linux program
#   scripts/install-deps.sh --demo --headless   ... and a virtual X server to run it on
#   scripts/install-deps.sh --list          print the packages of the chosen list, install nothing
#
# Runs as root or as an ordinary user: then only apt-get is run through sudo,
# and only when something is missing.
set -euo pipefail

# The Linux program: compiler, build tools, Qt 6, zlib and libdeflate (BLF's
# containers) and the fonts the dialog's metrics are drawn from.
demo=(
  g++ cmake ninja-build zlib1g-dev libdeflate-dev
  qt6-base-dev libgl1-mesa-dev fonts-dejavu-core fonts-liberation
)

# A display for the program where there is none.
headless=(xvfb xauth)

# Everything else the test command builds and runs. The Clang presets name
# clang++-14, which clang-14 provides; the fuzz preset needs its runtime.
tests=(
  clang-14 libclang-rt-14-dev clang-format clang-tidy pkg-config git black cmake-format shfmt shellcheck
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
  xvfb xauth x11-utils xdotool openbox imagemagick icoutils
  valgrind procps file dpkg-dev
  can-utils python3-can python3-canmatrix tshark python3-setuptools python3-pip python3-venv
)

mode=tests
with_headless=0
list_only=0
for arg in "$@"; do
  case $arg in
    --demo) mode=demo ;;
    --headless) with_headless=1 ;;
    --list) list_only=1 ;;
    -h | --help)
      sed -n '2,10p' "$0"
      exit 0
      ;;
    *)
      echo "install-deps: unknown option $arg" >&2
      exit 2
      ;;
  esac
done

packages=("${demo[@]}")
if [[ $mode == tests ]]; then packages+=("${tests[@]}"); fi
if ((with_headless)); then packages+=("${headless[@]}"); fi

if ((list_only)); then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sed '/^$/d' | sort -u)

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing ${missing[*]}: run this as root, or install sudo" >&2
    exit 1
  fi
  # sudo clears the environment but takes variables set on its command line.
  apt=(sudo DEBIAN_FRONTEND=noninteractive apt-get)
fi

# Noninteractive: no question (tshark asks whether ordinary users may capture)
# ever waits for an answer; each takes its default.
echo "install-deps: installing ${missing[*]}"
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq "${missing[@]}" </dev/null
