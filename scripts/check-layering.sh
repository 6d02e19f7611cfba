#!/usr/bin/env bash
# Fails when a file of the portable core includes anything but the C++
# standard library, its own folder, the core folders below it, or a shared
# description it is allowed; or when a room outside the core (the simulator,
# the console program, the C library, the tests' support library) includes a
# folder of the project it must not depend on. Names each offending file and
# line, for example
#
#   ui/Foo.cpp:3: <windows.h> is not a standard C++ header
#   can/Bar.h:5: "ui/Window.h": can may include only link
#   sim/Baz.cpp:4: "trace/TraceStore.h": sim may include only base link
#
#   scripts/check-layering.sh [ROOT]    checks the tree at ROOT (default: this checkout)
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# Which core folders each core folder may include. A folder that does not
# exist (yet) is skipped.
declare -A below=(
  [base]=""
  [link]="base"
  [can]="base link"
  [trace]="base can link signals"
  [ui]="base can link signals trace adapter plot"
  [adapter]="base link can signals trace"
  [signals]="base can link"
  [plot]="base can link signals trace"
  [remote]="base can"
  [settings]="base ui"
)

# Rooms outside the core talk to the system (sockets, processes, the toolkit
# of the tests), so any header in angle brackets is theirs to include; of the
# project's own folders, only those listed. The simulator is the adapter's
# stand-in behind the driver layer and must stay independent of the program it
# fakes for; the run sequence (app) chooses the driver of every program, the
# console program's and the C library's too; the support library is what
# every test links, so it must not reach into one suite's folder or into the
# hosts.
declare -A outer=(
  [sim]="base link"
  [app]="base link can signals trace adapter ui sim platform"
  [cli]="base link can signals trace adapter remote sim platform app"
  [capi]="base link can signals trace adapter remote sim platform app"
  ["tests/support"]="base link can ui trace settings sim platform res"
)

# Files outside the core that some core folders may include, and who. They
# are checked as core files themselves: standard headers only.
declare -A shared=(
  ["res/TarvikResources.h"]="ui"
  ["compress/Deflate.h"]="trace plot"
)

# The C++20 (and C++23) standard library, with the C headers it keeps.
std_headers=" algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
  concepts condition_variable coroutine deque exception execution expected filesystem flat_map
  flat_set format forward_list fstream functional future generator initializer_list iomanip ios
  iosfwd iostream istream iterator latch limits list locale map mdspan memory memory_resource mutex
  new numbers numeric optional ostream print queue random ranges ratio regex scoped_allocator
  semaphore set shared_mutex source_location span spanstream sstream stack stacktrace stdexcept
  stdfloat stop_token streambuf string string_view strstream syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef
  cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
  stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h "
std_headers=$(tr '\n' ' ' <<<"$std_headers")

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

has_word() { [[ " $2 " == *" $1 "* ]]; }

# The room a path of the tree belongs to: a nested room of the table above
# (tests/support) or else its top folder.
room_of() {
  local r
  for r in "${!outer[@]}"; do
    [[ $r == */* && $1 == "$r"/* ]] && {
      echo "$r"
      return
    }
  done
  echo "${1%%/*}"
}

# check_file FILE FOLDER: FOLDER is the core folder the file belongs to, a
# room of the outer table, or empty for a shared file (standard headers only).
check_file() {
  local file=$1 folder=$2 rel=${1#"$root"/}
  local line text target name
  while IFS=: read -r line text; do
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include(_next)?[[:space:]]*(.*)$ ]] || continue
    target=${BASH_REMATCH[2]}
    case $target in
      \<*)
        [[ -n $folder && -n ${outer[$folder]+x} ]] && continue
        name=${target#<}
        name=${name%%>*}
        has_word "$name" "$std_headers" || fail "$rel:$line: <$name> is not a standard C++ header"
        ;;
      \"*)
        name=${target#\"}
        name=${name%%\"*}
        check_quoted "$rel" "$line" "$folder" "$name"
        ;;
      *) fail "$rel:$line: computed include ($target): the checker cannot tell what it includes" ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
}

check_quoted() {
  local rel=$1 line=$2 folder=$3 name=$4
  local target="" dir=${rel%/*}
  [[ $rel == */* ]] || dir=.
  if [[ $name == ./* || $name == ../* ]]; then
    target=$(realpath -m --relative-to="$root" "$root/$dir/$name")
  elif [[ -e $root/$dir/$name ]]; then
    target=$dir/$name
  elif [[ -e $root/$name || $name == */* ]]; then
    target=$name
  else
    fail "$rel:$line: \"$name\" is not in the tree"
    return
  fi
  if [[ $target == ../* ]]; then
    fail "$rel:$line: \"$name\" is outside the tree"
    return
  fi
  if [[ -z $folder ]]; then
    fail "$rel:$line: \"$name\": a shared description includes standard headers only"
    return
  fi
  local top
  top=$(room_of "$target")
  if [[ -n ${outer[$folder]+x} ]]; then
    [[ $top == "$folder" ]] && return
    has_word "$top" "${outer[$folder]}" && return
    fail "$rel:$line: \"$name\": $folder may include only ${outer[$folder]}"
    return
  fi
  if [[ -n ${shared[$target]+x} ]]; then
    has_word "$folder" "${shared[$target]}" ||
      fail "$rel:$line: \"$name\" is shared only with: ${shared[$target]}"
    return
  fi
  [[ $top == "$folder" ]] && return
  has_word "$top" "${below[$folder]}" && return
  fail "$rel:$line: \"$name\": $folder may include only ${below[$folder]:-the standard library and itself}"
}

checked=0
for folder in "${!below[@]}" "${!outer[@]}"; do
  [[ -d $root/$folder ]] || continue
  while IFS= read -r -d '' f; do
    check_file "$f" "$folder"
    checked=$((checked + 1))
  done < <(find "$root/$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
    -o -name '*.cc' -o -name '*.c' -o -name '*.inc' -o -name '*.ipp' \) -print0)
done
for f in "${!shared[@]}"; do
  [[ -f $root/$f ]] || continue
  check_file "$root/$f" ""
  checked=$((checked + 1))
done

if ((failures)); then
  echo "check-layering: $failures include(s) break the layering ($checked files checked)"
  exit 1
fi
echo "check-layering: $checked files of the core and the rooms around it keep to their layers"
