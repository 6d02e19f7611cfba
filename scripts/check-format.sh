#!/usr/bin/env bash
# Lists the files a formatter would change and fails when there are any:
# clang-format for C++ and C (.clang-format), black for Python (pyproject.toml),
# cmake-format for the CMake files (.cmake-format.yaml), shfmt for the shell
# scripts (.editorconfig); shellcheck's warnings in the
# shell scripts fail it too (--fix cannot mend those).
#
#   scripts/check-format.sh          checks every file git knows
#   scripts/check-format.sh --fix    formats them in place instead
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

fix=0
case ${1:-} in
  "") ;;
  --fix) fix=1 ;;
  *)
    echo "usage: scripts/check-format.sh [--fix]" >&2
    exit 2
    ;;
esac

bad=0
for tool in clang-format black cmake-format shfmt shellcheck; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-format: $tool is missing (bash scripts/install-deps.sh installs it)"
    bad=1
  fi
done
((bad)) && exit 1

# The resource header is generated from the dialog's description.
mapfile -t cfiles < <(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^res/TarvikResources.h$')
for f in "${cfiles[@]}"; do
  if ((fix)); then
    clang-format -i "$f"
  elif ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "needs formatting: $f"
    bad=1
  fi
done

# black is given the root's configuration by name: a package's own
# pyproject.toml further down would otherwise win for its files.
mapfile -t pyfiles < <(git ls-files '*.py')
if ((${#pyfiles[@]})); then
  if ((fix)); then
    black -q --config pyproject.toml "${pyfiles[@]}"
  else
    # 1: some file would change; anything else: black could not read one.
    out=$(black --check --config pyproject.toml "${pyfiles[@]}" 2>&1)
    rc=$?
    if ((rc)); then
      bad=1
      while IFS= read -r line; do
        case $line in
          "would reformat "*)
            line=${line#would reformat }
            echo "needs formatting: ${line#"$PWD"/}"
            ;;
          error:*) echo "check-format: black: $line" ;;
        esac
      done <<<"$out"
    fi
  fi
fi
mapfile -t cmakefiles < <(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')
for f in "${cmakefiles[@]}"; do
  if ((fix)); then
    cmake-format -i "$f"
  elif ! cmake-format --check "$f" >/dev/null 2>&1; then
    echo "needs formatting: $f"
    bad=1
  fi
done

# The shell scripts: every *.sh, and CI's entry point.
mapfile -t shfiles < <(git ls-files '*.sh' .ci/run)
if ((${#shfiles[@]})); then
  if ((fix)); then
    shfmt -w "${shfiles[@]}"
  else
    # shfmt -l names the files it would change, and fails on one it cannot parse.
    out=$(shfmt -l "${shfiles[@]}" 2>&1)
    rc=$?
    while IFS= read -r line; do
      [[ -n $line ]] || continue
      if [[ -f $line ]]; then
        echo "needs formatting: $line"
      else
        echo "check-format: shfmt: $line"
      fi
      bad=1
    done <<<"$out"
    ((rc)) && bad=1
  fi
  # Warnings and errors; its notes and style hints are too often wrong
  # (functions it takes for unreachable because a trap calls them).
  if ! shellcheck -S warning -f gcc "${shfiles[@]}"; then
    bad=1
  fi
fi
exit $bad
