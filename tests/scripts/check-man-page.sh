#!/usr/bin/env bash
# check-man-page.sh TARVIK_CLI PAGE: fails when the manual page lacks a command
# or an option the console program's --help names, so the page cannot fall
# behind the program.
set -uo pipefail
cli=$1
page=$2
text=$(sed -e 's/\\-/-/g' -e 's/\\c$//' "$page")
status=0
# The commands: the indented words under "Commands:".
mapfile -t commands < <("$cli" --help | awk '/^Commands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } { on = 0 }')
if ((${#commands[@]} < 2)); then
  echo "tarvik-cli --help names no commands"
  exit 1
fi
for c in "${commands[@]}"; do
  if ! grep -qE "^\.B tarvik-cli $c\b" <<<"$text"; then
    echo "the page has no synopsis of $c"
    status=1
  fi
  # The options a command's help lists: its indented lines that begin with one.
  while read -r opt; do
    if ! grep -qE "^\.[A-Z]+ .*$opt\b|^\.[A-Z]+ \"?$opt\b" <<<"$text"; then
      echo "$c: the page does not describe $opt"
      status=1
    fi
  done < <("$cli" "$c" --help | sed -nE 's/^ +(-[A-Za-z]|--[a-z-]+).*/\1/p' | sort -u)
done
for opt in --version --help; do
  grep -qE -- "$opt\b" <<<"$text" || {
    echo "the page does not name $opt"
    status=1
  }
done
((status == 0)) && echo "the page names all ${#commands[@]} commands and their options"
exit $status
