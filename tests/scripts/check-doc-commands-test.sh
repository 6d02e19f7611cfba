#!/usr/bin/env bash
# check-doc-commands-test.sh SOURCE WORK: writes pages of code blocks, one
# for each rule of the doc-check markers, runs scripts/check-doc-commands.sh on
# them (without the run command) and checks what it says of every block.
set -uo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

# Each case: marker words (empty: none) ~ fence language ~ block body (\n
# between lines) ~ what the checker must print for it.
cases=(
  '~sh~echo hello~PASS'
  '~sh~true\nfalse\necho not reached~FAIL: exit status 1'
  '~sh~false | true~FAIL: exit status 1'
  '~sh~export DOC_CHECK_X=42\nmkdir -p sub && cd sub~PASS'
  '~sh~test "$DOC_CHECK_X" = 42 && test "${PWD##*/}" = sub~PASS'
  '~bash~test -e ../CMakeLists.txt~PASS'
  'exit 3~sh~exit 3~PASS'
  'exit 3~sh~true~FAIL: exit status 0, wanted 3'
  'timeout 1~sh~sleep 100~PASS'
  'timeout 5~sh~exit 1~FAIL: exit status 1'
  'limit 1~sh~sleep 100~FAIL: still running after its limit of 1 s'
  'skip needs an adapter on the bus~sh~exit 1~SKIP: needs an adapter on the bus'
  'skip~sh~true~FAIL: doc-check skip without a reason'
  'timeuot 3~sh~true~FAIL: unknown doc-check word "timeuot"'
  'timeout x~sh~true~FAIL: doc-check wants a number'
  'expect hello there~sh~echo well, hello there~PASS'
  'expect hello there~sh~echo hello~FAIL: its output lacks "hello there"'
  'expect 5A5   [2]  DE AD~sh~echo "  tarvik0  5A5   [2]  DE AD"~PASS'
  '~python~import os\nassert os.environ["DOC_CHECK_X"] == "42"~PASS'
  '~python~raise SystemExit(4)~FAIL: exit status 4'
  'background expect seen go~sh~while ! test -e go; do sleep 0.1; done\necho seen go\nsleep 100~PASS'
  '~sh~touch go~PASS'
  'background~sh~exit 2~FAIL: exit status 2'
  '~sh~true~PASS'
  'display~sh~test -n "$DISPLAY" && echo "$DISPLAY" > shown-display~PASS'
  '~sh~test "${DISPLAY:-none}" != "$(cat shown-display)"~PASS'
  'save greeting.txt~text~hello from a file~'
  '~sh~grep -qx "hello from a file" greeting.txt~PASS'
  '~text~exit 1~'
  '~-~exit 1~'
)

page="$work/page.md"
expected=()
{
  echo "# Page"
  lineno=1
  for c in "${cases[@]}"; do
    IFS='~' read -r marker lang body want <<<"$c"
    echo
    lineno=$((lineno + 1))
    if [[ -n $marker ]]; then
      echo "<!-- doc-check: $marker -->"
      lineno=$((lineno + 1))
    fi
    if [[ $lang == - ]]; then echo '```'; else echo "\`\`\`$lang"; fi
    lineno=$((lineno + 1))
    [[ -n $want ]] && expected+=("$lineno|$want")
    printf '%b\n' "$body"
    lineno=$((lineno + $(printf '%b\n' "$body" | wc -l)))
    echo '```'
    lineno=$((lineno + 1))
  done
} >"$page"

# Links: to a file beside the page, to a section, to the web, and one broken.
touch "$work/there.md"
printf '[a](there.md) [b](there.md#part) [c](#top) [d](https://example.org/x.md)\n[e](gone.md)\n' >>"$page"
expected+=("$(wc -l <"$page")|FAIL: a link to gone.md, which does not exist")

# A second page: what the first left in the copy is gone.
page2="$work/page2.md"
printf '```sh\ntouch left-behind\n```\n' >"$work/page1.md"
printf '```sh\ntest ! -e left-behind\n```\n' >"$page2"

# The checker names a page inside the checkout by its path from there.
shown() {
  local p
  p=$(realpath "$1")
  echo "${p#"$(realpath "$src")"/}"
}
out=$(bash "$src/scripts/check-doc-commands.sh" --no-demo --work "$work/copy" "$page" "$work/page1.md" "$page2" 2>&1)
status=$?
echo "$out"
bad=0
for e in "${expected[@]}"; do
  line=${e%%|*}
  want=${e#*|}
  verdict=${want%%:*}
  rest=
  [[ $want == *:* ]] && rest=${want#*: }
  got=$(grep -E "^(PASS|FAIL|SKIP) $(shown "$page"):$line([ :]|$)" <<<"$out")
  if [[ $got != "$verdict $(shown "$page"):$line"* || $got != *"$rest"* ]]; then
    echo "line $line: wanted \"$want\", got \"${got:-nothing}\""
    bad=1
  fi
done
# Blocks in other languages are not run, and nothing else is reported.
reported=$(grep -cE "^(PASS|FAIL|SKIP) $(shown "$page"):" <<<"$out")
if ((reported != ${#expected[@]})); then
  echo "$reported blocks of page.md reported, wanted ${#expected[@]}"
  bad=1
fi
if ! grep -qE "^PASS $(shown "$page2"):1" <<<"$out"; then
  echo "the second page saw a file the first left behind"
  bad=1
fi
fails=$(grep -c '^FAIL' <<<"$out")
if ! grep -qx "doc commands: .* passed, $fails failed, 1 skipped" <<<"$out" || ((status == 0)); then
  echo "the summary line or the exit status is wrong (status $status)"
  bad=1
fi
exit $bad
