#!/usr/bin/env bash
# Runs the shell and python code blocks of the README and the other pages the
# way a reader pastes them: in a fresh copy of the checkout, after the README's
# run command (scripts/run-demo.sh, whose window is checked to start and then
# closed), on the simulator, each block within a time bound. Ends with one line
# "doc commands: N passed, N failed, N skipped". A link of a page to a file of
# the checkout that does not exist counts as a failure too.
#
#   scripts/check-doc-commands.sh                 every tracked *.md page
#   scripts/check-doc-commands.sh PAGE.md ...     only these pages
#   scripts/check-doc-commands.sh --work DIR      keep the copy (and its build) in DIR for the next run
#   scripts/check-doc-commands.sh --no-demo       do not run the run command first (build/app must exist
#                                                 in the copy already, or no block may need it)
#
# A block whose fence says sh, bash or shell runs in bash with `set -eo pipefail`;
# python or py in the python3 first on PATH (a virtual environment a block
# activated is on PATH for the blocks after it). Other blocks are not run.
# The blocks of one page run in order and share the working folder and the
# exported variables, as in one terminal; every page starts afresh in a clean
# copy. A line `<!-- doc-check: WORDS -->` just above a fence says how to run
# it (CONTRIBUTING.md has the convention):
#   skip REASON     not run; the reason is required and printed
#   timeout N       runs until stopped (a dump, a window): Ctrl+C after N seconds
#   limit N         must end by itself within N seconds (default 60)
#   display         runs on a virtual X server (xvfb-run)
#   background      runs beside the blocks that follow (a second terminal) and
#                   gets Ctrl+C two seconds after the next block has ended
#   exit N          must end with exit status N (default 0)
#   expect TEXT     its standard output must contain TEXT (the rest of the line)
#   save NAME       (a block in any language) not run: saved as NAME in the
#                   working folder, for the blocks after it (a C example)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=
keep=0
demo=1
pages=()
while (($#)); do
  case $1 in
    --work)
      work=$(realpath -m "$2")
      keep=1
      shift
      ;;
    --no-demo) demo=0 ;;
    -h | --help)
      sed -n '2,31p' "$0"
      exit 0
      ;;
    -*)
      echo "check-doc-commands: unknown option $1" >&2
      exit 2
      ;;
    *) pages+=("$(realpath -m "$1")") ;;
  esac
  shift
done
if ((${#pages[@]} == 0)); then
  mapfile -t pages < <(git -C "$root" ls-files -co --exclude-standard '*.md' | sed "s|^|$root/|")
fi
for p in "${pages[@]}"; do
  [[ -f $p ]] || {
    echo "check-doc-commands: no such page: $p" >&2
    exit 2
  }
done

if [[ -z $work ]]; then
  work=$(mktemp -d)
fi
mkdir -p "$work"
scratch=$(mktemp -d)
running=()
cleanup() {
  local pid
  for pid in "${running[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  rm -rf "$scratch"
  ((keep)) || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
copy="$work/tarvik"
# The simulated programs of one user share a bus; the pages' get one of their
# own, so that nothing else running on the machine shows in their output.
export TARVIK_SIM_BUS="$scratch/simbus.sock"

passed=0
failed=0
skipped=0
fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
  [[ -n ${2:-} && -s $2 ]] && sed 's/^/    | /' "$2" | tail -n 40
}

# The reader's checkout: the tracked and new files, no build folder. A git
# repository of its own, so each page can start from a clean copy again.
mkdir -p "$copy"
(cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$copy" 2>/dev/null)
(
  cd "$copy" || exit 1
  [[ -d .git ]] || git init -q
  git add -A >/dev/null
  git -c user.name=doc-check -c user.email=doc-check@localhost commit -qm copy --allow-empty
) || {
  echo "check-doc-commands: cannot make the copy in $copy" >&2
  exit 1
}
clean_copy() {
  git -C "$copy" checkout -q -- . 2>/dev/null
  git -C "$copy" clean -fdxq -e /build/ -e /.git/
  rm -rf "$copy/build/demo"
}

# The README's run command, as a reader runs it, but without the reader's
# display: the demo then starts its window on a virtual X server. It passes
# once the window program has run for a few seconds.
run_demo() {
  local log="$scratch/demo.log" exe="$copy/build/app/platform/qt/tarvik"
  echo "=== the run command: bash scripts/run-demo.sh"
  (cd "$copy" && exec env -u DISPLAY -u WAYLAND_DISPLAY setsid bash scripts/run-demo.sh) >"$log" 2>&1 &
  local pid=$! started=0 t
  running=("$pid")
  for ((t = 0; t < 1800; t++)); do
    kill -0 "$pid" 2>/dev/null || break
    local p
    for p in /proc/[0-9]*; do
      if [[ $(readlink "$p/exe" 2>/dev/null) == "$exe" ]]; then
        started=1
        break
      fi
    done
    ((started)) && break
    sleep 1
  done
  if ((started)); then
    sleep 3
    kill -0 "$pid" 2>/dev/null || started=0
  fi
  kill -TERM -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  running=()
  if ((started)); then
    passed=$((passed + 1))
    echo "PASS the run command (the window started on the simulated adapter)"
  else
    fail "the run command: the window did not start" "$log"
  fi
}

# Splits a page into blocks: for each block to run, a body file NNN.body and
# a line "NNN<TAB>LINE<TAB>LANG<TAB>MARKER" on standard output.
extract() {
  awk -v dir="$2" '
    !infence && /^ *```/ {
      match($0, /^ */); indent = RLENGTH
      lang = substr($0, indent + 4); sub(/[ \t].*/, "", lang)
      if (lang == "") lang = "-"
      infence = 1; n++; body = sprintf("%s/%03d.body", dir, n)
      printf "" > body
      print sprintf("%03d", n) "\t" NR "\t" lang "\t" marker
      marker = ""
      next
    }
    infence && /^ *```[ \t]*$/ { infence = 0; close(body); next }
    infence {
      line = $0; k = 0
      while (k < indent && substr(line, 1, 1) == " ") { line = substr(line, 2); k++ }
      print line >> body; next
    }
    /^[ \t]*<!--[ \t]*doc-check:/ {
      marker = $0
      sub(/^[ \t]*<!--[ \t]*doc-check:[ \t]*/, "", marker); sub(/[ \t]*-->[ \t]*$/, "", marker)
      next
    }
    /[^ \t]/ { marker = "" }
  ' "$1"
}

# The state one page's blocks share: exported variables and the folder.
state_env=
state_dir=
pending_bg=()

# Stops a background block (Ctrl+C to its process group) and judges it.
finish_background() {
  local entry
  for entry in "${pending_bg[@]}"; do
    local pid where out expect status
    IFS=$'\t' read -r pid where out expect <<<"$entry"
    # What the other terminal did takes a moment to show in this one.
    if kill -0 "$pid" 2>/dev/null; then sleep 2; fi
    kill -INT -- "-$pid" 2>/dev/null
    wait "$pid"
    status=$?
    judge "$where" "$status" 0 1 "$out" "$expect" background
  done
  pending_bg=()
  running=()
}

# judge WHERE STATUS WANTED STOPPABLE OUTPUT EXPECT [WHAT]
judge() {
  local where=$1 status=$2 wanted=$3 stoppable=$4 out=$5 expect=$6 what=${7:-}
  local ok=0
  if ((status == wanted)); then ok=1; fi
  # Stopped as asked: the time-out's 124, or 130 when the shell died of the Ctrl+C.
  if ((stoppable && (status == 124 || status == 130))); then ok=1; fi
  if ((ok)) && [[ -n $expect ]] && ! grep -qF -- "$expect" "$out"; then
    fail "$where: its output lacks \"$expect\"" "$out"
    return
  fi
  if ((ok)); then
    passed=$((passed + 1))
    echo "PASS $where${what:+ ($what)}"
  else
    fail "$where: exit status $status, wanted $wanted" "$out"
  fi
}

# rest_after WORD MARKER: what follows the first WORD of MARKER, blanks kept.
rest_after() {
  local rest=" $2"
  rest=${rest#*[[:space:]]"$1"}
  rest=${rest#[[:space:]]}
  printf '%s' "$rest"
}

run_block() {
  local page=$1 id=$2 line=$3 lang=$4 marker=$5 dir=$6
  local where="${page#"$root"/}:$line"
  local kind
  if [[ $marker =~ ^save[[:space:]]+([^[:space:]/]+)$ ]]; then
    cp "$dir/$id.body" "$state_dir/${BASH_REMATCH[1]}"
    return
  fi
  case $lang in
    sh | bash | shell) kind="sh" ;;
    python | py) kind=py ;;
    *) return ;;
  esac
  local timeout_s=0 limit=60 display=0 background=0 wanted=0 expect='' reason='' skip=0
  local -a words
  read -r -a words <<<"$marker"
  local i=0
  while ((i < ${#words[@]})); do
    case ${words[i]} in
      # The rest of the line as written: candump's columns are several blanks wide.
      skip)
        skip=1
        reason=$(rest_after skip "$marker")
        break
        ;;
      expect)
        expect=$(rest_after expect "$marker")
        break
        ;;
      timeout)
        timeout_s=${words[i + 1]:-}
        i=$((i + 1))
        ;;
      limit)
        limit=${words[i + 1]:-}
        i=$((i + 1))
        ;;
      exit)
        wanted=${words[i + 1]:-}
        i=$((i + 1))
        ;;
      display) display=1 ;;
      background) background=1 ;;
      *)
        fail "$where: unknown doc-check word \"${words[i]}\""
        return
        ;;
    esac
    i=$((i + 1))
  done
  for v in "$timeout_s" "$limit" "$wanted"; do
    if ! [[ $v =~ ^[0-9]+$ ]]; then
      fail "$where: doc-check wants a number: \"$marker\""
      return
    fi
  done
  if ((skip)); then
    if [[ -z $reason ]]; then
      fail "$where: doc-check skip without a reason"
      return
    fi
    skipped=$((skipped + 1))
    echo "SKIP $where: $reason"
    return
  fi

  local body="$dir/$id.body" script="$dir/$id.sh" out="$dir/$id.out"
  {
    echo "cd \"$state_dir\" || exit 97"
    echo "source \"$state_env\""
    echo "trap 'export -p | grep -Ev \"^declare -[a-zA-Z]*r|^declare -x (PWD|OLDPWD|SHLVL|_|DISPLAY|XAUTHORITY)=\" > \"$state_env.new\"; pwd > \"$state_dir_file.new\"' EXIT"
    if [[ $kind == sh ]]; then
      echo "set -eo pipefail"
      cat "$body"
    else
      echo "python3 \"$body\""
    fi
  } >"$script"
  local -a cmd=(bash "$script")
  if ((display)); then cmd=(xvfb-run -a "${cmd[@]}"); fi
  local bound=$limit stoppable=0
  if ((timeout_s > 0)); then
    bound=$timeout_s
    stoppable=1
  fi
  if ((background)); then
    ((timeout_s > 0)) || bound=600
    (cd "$state_dir" && exec setsid timeout -s INT -k 10 "$bound" "${cmd[@]}") >"$out" 2>&1 </dev/null &
    pending_bg+=("$!"$'\t'"$where"$'\t'"$out"$'\t'"$expect")
    running+=("$!")
    # Give it the moment a reader takes to switch to the second terminal.
    sleep 2
    return
  fi
  local start=$SECONDS status
  (cd "$state_dir" && exec setsid timeout -s INT -k 10 "$bound" "${cmd[@]}") >"$out" 2>&1 </dev/null &
  local pid=$!
  running+=("$pid")
  wait "$pid"
  status=$?
  unset 'running[-1]'
  if ((!stoppable && status == 124)); then
    fail "$where: still running after its limit of $limit s (mark it timeout N if it runs until stopped)" "$out"
  else
    judge "$where" "$status" "$wanted" "$stoppable" "$out" "$expect" "$((SECONDS - start)) s"
  fi
  [[ -f $state_env.new ]] && mv "$state_env.new" "$state_env"
  if [[ -f $state_dir_file.new ]]; then
    state_dir=$(cat "$state_dir_file.new")
    rm -f "$state_dir_file.new"
  fi
  finish_background
}

# Links to files of the checkout, relative to the page: each must exist.
check_links() {
  local page=$1 base line target
  base=$(dirname "$page")
  while IFS=: read -r line target; do
    target=${target%%#*}
    [[ -z $target || $target == *://* || $target == mailto:* ]] && continue
    if [[ ! -e $base/$target ]]; then
      fail "${page#"$root"/}:$line: a link to $target, which does not exist"
    fi
  done < <(grep -noE '\]\([^) ]+\)' "$page" | sed -E 's/^([0-9]+):\]\((.*)\)$/\1:\2/')
}

((demo)) && run_demo

for page in "${pages[@]}"; do
  check_links "$page"
  dir="$scratch/page"
  rm -rf "$dir"
  mkdir -p "$dir"
  extract "$page" "$dir" >"$dir/index"
  grep -qE $'\t(sh|bash|shell|python|py)\t' "$dir/index" || continue
  echo "=== ${page#"$root"/}"
  clean_copy
  state_env="$dir/env"
  state_dir_file="$dir/cwd"
  state_dir=$copy
  export -p | grep -Ev '^declare -[a-zA-Z]*r|^declare -x (PWD|OLDPWD|SHLVL|_|DISPLAY|XAUTHORITY)=' >"$state_env"
  while IFS=$'\t' read -r id line lang marker; do
    run_block "$page" "$id" "$line" "$lang" "$marker" "$dir"
  done <"$dir/index"
  finish_background
done
clean_copy

echo "doc commands: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
