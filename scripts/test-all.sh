#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test suite:
# Linux GCC (with the Qt window), Linux Clang (build, then clang-tidy), ASan+UBSan,
# TSan, the Windows cross-build under Wine, and bounded fuzz runs. Ends with one
# summary line.
# Run it as yourself (CI runs it as root): only apt-get goes through sudo.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
failures=()

# Runs ctest for a preset and adds its counts to the totals.
run_ctest() {
  local preset=$1
  local log="build/ctest-${preset}.log"
  ctest --preset "$preset" 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    failures+=("$preset: ctest printed no summary")
    return
  fi
  local total bad
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  ((bad == 0)) || failures+=("$preset: $bad failed")
}

build_preset() {
  local preset=$1
  echo "=== configure and build: $preset"
  if ! cmake --preset "$preset" >"build/configure-${preset}.log" 2>&1; then
    cat "build/configure-${preset}.log"
    failed=$((failed + 1))
    failures+=("$preset: configure failed")
    return 1
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    failed=$((failed + 1))
    failures+=("$preset: build failed")
    return 1
  fi
}

mkdir -p build

echo "=== formatting and layering"
if ! bash scripts/check-format.sh; then
  failed=$((failed + 1))
  failures+=("clang-format: files need formatting")
fi
if ! bash scripts/check-layering.sh; then
  failed=$((failed + 1))
  failures+=("layering: the core includes what it must not")
fi

for preset in linux asan tsan mingw; do
  if build_preset "$preset"; then
    echo "=== tests: $preset"
    run_ctest "$preset"
  fi
done

# Clang must build everything too; its tests are the same as GCC's. Its
# compile commands then feed clang-tidy: over the files this change touches,
# and over every file where there are the cores for it (a whole run takes about
# 21 minutes of one core, 5 on 8 cores).
if build_preset linux-clang; then
  echo "=== clang-tidy"
  tidy_scope=()
  ((jobs >= 8)) && tidy_scope=(--all)
  if bash scripts/check-tidy.sh build/linux-clang "${tidy_scope[@]}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("clang-tidy: findings in the files it names")
  fi
fi

# The README's and the pages' commands, pasted as a reader would after the run
# command, in a copy of the checkout; each block counts as one test.
echo "=== the commands of the README and the docs"
bash scripts/check-doc-commands.sh 2>&1 | tee build/doc-commands.log
doc_line=$(grep -E '^doc commands: [0-9]+ passed, [0-9]+ failed' build/doc-commands.log | tail -n 1)
if [[ -z $doc_line ]]; then
  failed=$((failed + 1))
  failures+=("doc commands: the check printed no summary")
else
  doc_passed=$(sed -E 's/^doc commands: ([0-9]+) passed.*/\1/' <<<"$doc_line")
  doc_failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$doc_line")
  passed=$((passed + doc_passed))
  failed=$((failed + doc_failed))
  ((doc_failed == 0)) || failures+=("doc commands: $doc_failed failed")
fi

if [[ -x scripts/fuzz.sh ]] || [[ -f scripts/fuzz.sh ]]; then
  if build_preset fuzz; then
    echo "=== bounded fuzz runs"
    if bash scripts/fuzz.sh --bounded; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      failures+=("fuzz: a target found a fault")
    fi
  fi
fi

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "all: $passed passed, $failed failed"
((failed == 0))
