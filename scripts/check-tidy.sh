#!/usr/bin/env bash
# Runs clang-tidy (the repository's .clang-tidy, and the folders' own that
# add to it) over the C and C++ files of a build's compile_commands.json;
# fails on any finding.
#
#   scripts/check-tidy.sh BUILD            the files this change touches
#   scripts/check-tidy.sh BUILD --all      every file of the build
#   ... -j N (or -jN)                      N at once (default: every core)
#
# BUILD is a configured and built folder (build/linux-clang: its generated
# headers must exist). "This change" is everything since the merge base with
# main, uncommitted edits included; on main itself, its last commit. A header
# that changed brings in every file of the build that names it in an include.
# Files the build does not compile (the Windows host) are not checked.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

usage() {
  echo "usage: scripts/check-tidy.sh BUILD [--all] [-j N]" >&2
  exit 2
}
(($# >= 1)) || usage
build=$1
shift
all=0
jobs=$(nproc)
while (($#)); do
  case $1 in
    --all) all=1 ;;
    -j)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
      jobs=$2
      shift
      ;;
    -j*)
      [[ ${1#-j} =~ ^[1-9][0-9]*$ ]] || usage
      jobs=${1#-j}
      ;;
    *) usage ;;
  esac
  shift
done
db=$build/compile_commands.json
if [[ ! -f $db ]]; then
  echo "check-tidy: $db is missing: configure and build $build first" >&2
  exit 2
fi
for tool in clang-tidy run-clang-tidy; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-tidy: $tool is missing (bash scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

# The build's own sources, relative to the checkout (generated ones left out).
mapfile -t compiled < <(
  python3 - "$db" "$PWD" <<'EOF'
import json, os, sys
root = sys.argv[2]
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + os.sep) and "/build/" not in path[len(root):]:
        print(os.path.relpath(path, root))
EOF
)

if ((all)); then
  files=("${compiled[@]}")
else
  base=""
  if git rev-parse -q --verify main >/dev/null; then
    base=$(git merge-base HEAD main)
  fi
  if [[ -z $base || $base == $(git rev-parse HEAD) ]]; then
    base=$(git rev-parse -q --verify HEAD~1) || base=""
  fi
  if [[ -z $base ]]; then
    files=("${compiled[@]}")
  else
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- \
      '*.cpp' '*.c' '*.h' '*.hpp' && git ls-files --others --exclude-standard -- '*.cpp' '*.c' '*.h')
    declare -A pick=()
    declare -A in_build=()
    for f in "${compiled[@]}"; do in_build[$f]=1; done
    for f in "${changed[@]}"; do
      if [[ -n ${in_build[$f]+x} ]]; then
        pick[$f]=1
      elif [[ $f == *.h || $f == *.hpp ]]; then
        while IFS= read -r user; do
          [[ -n ${in_build[$user]+x} ]] && pick[$user]=1
        done < <(grep -lE "#[[:space:]]*include[[:space:]]*\"([^\"]*/)?${f##*/}\"" \
          "${compiled[@]}" 2>/dev/null)
      fi
    done
    files=("${!pick[@]}")
  fi
fi

if ((${#files[@]} == 0)); then
  echo "check-tidy: no file of $build to check"
  exit 0
fi
echo "check-tidy: ${#files[@]} file(s) of $build"
# run-clang-tidy takes regular expressions; each file is matched whole.
mapfile -t patterns < <(python3 -c '
import os, re, sys
for f in sys.argv[1:]:
    print("^" + re.escape(os.path.join(os.getcwd(), f)) + "$")
' "${files[@]}")
out=$(run-clang-tidy -p "$build" -j "$jobs" -quiet "${patterns[@]}" 2>&1)
rc=$?
# Only the findings and their notes: the progress lines say nothing.
grep -vE '^(clang-tidy-[0-9]+ |[0-9]+ warnings? generated|Suppressed [0-9]+ warnings|Use -header-filter|Running clang-tidy)' \
  <<<"$out" | sed 's/\x1b\[[0-9;]*m//g'
if ((rc)); then
  echo "check-tidy: clang-tidy has findings (or failed) in the files above"
  exit 1
fi
echo "check-tidy: ${#files[@]} file(s) clean"
