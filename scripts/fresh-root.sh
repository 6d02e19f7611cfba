#!/usr/bin/env bash
# Proves the README's two commands on a freshly made Debian 12 root, the way a
# new user meets them: a minimal root (debootstrap minbase with sudo), an
# ordinary user with passwordless sudo, a clean clone of one commit. First the
# demo command (run-demo.sh) on a virtual display until the window's title reads
# "Tarvik - Device Present", then closed as a user closes it; then the test
# command (test-all.sh), with its last lines and its time. A developer tool:
# run it as root on the host; CI does not run it.
#
#   scripts/fresh-root.sh [options] [COMMIT]      COMMIT defaults to HEAD
#     --cache DIR     base root and downloaded packages (default /work/froot-cache)
#     --root DIR      where the root is made (default CACHE/root); wiped first
#     --mirror URL    Debian mirror (default: the one this machine's apt uses)
#     --cpus LIST     pin the test command to these CPUs (taskset -c LIST)
#     --no-demo, --no-tests   leave one of the two out
#     --keep          leave the root in place afterwards (unmounted)
#     --package DEB   instead: install the Debian package DEB with apt and
#                     open `tarvik -Simulate` from it as the user
#
# The base root is made once and kept as a tarball in the cache; the packages
# apt downloads are kept there too, so a second run downloads nothing. The
# root itself is new on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

cache=/work/froot-cache
root=""
mirror=""
cpus=""
run_demo=1
run_tests=1
keep=0
package=""
commit=HEAD
while (($#)); do
  case $1 in
    --cache)
      cache=$2
      shift
      ;;
    --root)
      root=$2
      shift
      ;;
    --mirror)
      mirror=$2
      shift
      ;;
    --cpus)
      cpus=$2
      shift
      ;;
    --no-demo) run_demo=0 ;;
    --no-tests) run_tests=0 ;;
    --keep) keep=1 ;;
    --package)
      package=$(realpath "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,23p' "$0"
      exit 0
      ;;
    -*)
      echo "fresh-root: unknown option $1" >&2
      exit 2
      ;;
    *) commit=$1 ;;
  esac
  shift
done

if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-root: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 2
fi
for tool in debootstrap chroot git Xvfb xdotool openbox; do
  command -v "$tool" >/dev/null || {
    echo "fresh-root: needs $tool on this machine" >&2
    exit 2
  }
done
if [[ -z $mirror ]]; then
  mirror=$(grep -hoE 'https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
  [[ -n $mirror ]] || mirror=$(grep -hoE '^deb https?://[^ ]+/debian ' /etc/apt/sources.list 2>/dev/null |
    awk '{print $2; exit}' || true)
  mirror=${mirror:-http://deb.debian.org/debian}
fi
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
root=${root:-$cache/root}
sha=$(git -C "$here" rev-parse --verify "$commit^{commit}")
user=tester
logs=$cache/logs-$(date +%Y%m%d-%H%M%S)
mkdir -p "$logs"

# Anything mounted below DIR, deepest first.
mounts_below() {
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/self/mounts | sort -r
}

started=()
made_root=0
cleanup() {
  set +e
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null; done
  # Whatever still runs inside the root (a build server, a Wine server, an
  # Xvfb of a test) was started by this run: end it before unmounting.
  if ((made_root)) && [[ -d $root ]]; then
    local real
    real=$(realpath "$root")
    for p in /proc/[0-9]*; do
      [[ $(readlink "$p/root" 2>/dev/null) == "$real" ]] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    sleep 1
    local m
    for m in $(mounts_below "$real"); do umount "$m" 2>/dev/null || umount -l "$m"; done
    if ((keep == 0)) && [[ -z $(mounts_below "$real") ]]; then
      rm -rf --one-file-system "$root"
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The base: minbase with sudo, made once.
base=$cache/bookworm-minbase-sudo.tar
if [[ ! -f $base ]]; then
  echo "fresh-root: making the base root from $mirror (once)"
  tmp=$cache/base.tmp
  [[ -z $(mounts_below "$tmp") ]] || {
    echo "fresh-root: $tmp has mounts" >&2
    exit 1
  }
  rm -rf --one-file-system "$tmp"
  debootstrap --variant=minbase --include=sudo bookworm "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    {
      tail -n 20 "$cache/debootstrap.log"
      exit 1
    }
  tar -C "$tmp" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$tmp"
fi

# A new root from the base; one run at a time on one root.
exec 9>"$(realpath -m "$root").lock"
flock -n 9 || {
  echo "fresh-root: another run uses $root; give this one --root" >&2
  exit 1
}
if [[ -n $(mounts_below "$(realpath -m "$root")") ]]; then
  echo "fresh-root: $root still has mounts; unmount them first" >&2
  exit 1
fi
rm -rf --one-file-system "$root"
mkdir -p "$root"
root=$(realpath "$root")
made_root=1
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The host's name, as an installed system knows its own (sudo looks it up).
cp /etc/hosts "$root/etc/hosts"
chroot "$root" useradd -m -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
# The downloaded packages are shared with later runs, not with one running
# beside this one (apt locks the folder).
mkdir -p "$cache/apt-archives/partial"
exec 8>"$cache/apt-archives.lock"
if flock -n 8; then
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
else
  echo "fresh-root: another run holds the package cache; this one downloads its own"
fi

home=/home/$user
if [[ -z $package ]]; then
  git clone -q --no-checkout "$here" "$root$home/tarvik"
  git -C "$root$home/tarvik" -c advice.detachedHead=false checkout -q "$sha"
  chroot "$root" chown -R "$user:$user" "$home/tarvik"
  echo "fresh-root: $root, user $user, commit $(git -C "$here" log -1 --format='%h %s' "$sha")"
else
  mkdir -p "$root$home/tarvik"
  cp "$package" "$root/tmp/"
  chroot "$root" chown -R "$user:$user" "$home/tarvik"
  echo "fresh-root: $root, user $user, package $(basename "$package")"
fi

# user_command COMMAND: sets cmd to run COMMAND with bash as the user, in
# ~/tarvik, with a login's environment.
pin=()
user_command() {
  cmd=("${pin[@]}" chroot --userspec="$user:$user" "$root" env -i HOME="$home" USER="$user"
    LOGNAME="$user" SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8
    ${DISPLAY:+DISPLAY=$DISPLAY} bash -c "cd ~/tarvik && $1")
}

# A display on the host; the root shares its abstract X socket. A window
# manager, so that Alt+F4 closes a window as on a desktop.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$logs/display" >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 100); do
    [[ -s $logs/display ]] && break
    sleep 0.1
  done
  DISPLAY=:$(cat "$logs/display")
  export DISPLAY
  openbox >/dev/null 2>&1 &
  started+=($!)
}

# see_window WHAT COMMAND LOG: runs COMMAND as the user until a window of its
# process is titled "Tarvik - Device Present", then closes it with Alt+F4 and
# checks that the program ends with 0 and wrote its settings file.
see_window() {
  local what=$1 log=$3 t0 t1 window="" rc=0 pid
  t0=$(date +%s)
  # chroot, env, bash and the scripts each exec the next: this pid ends as
  # the program's.
  user_command "exec $2"
  "${cmd[@]}" </dev/null >"$log" 2>&1 &
  pid=$!
  started+=("$pid")
  while kill -0 "$pid" 2>/dev/null && (($(date +%s) - t0 < 1800)); do
    window=$(xdotool search --all --pid "$pid" --name '^Tarvik - Device Present$' 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    sleep 1
  done
  if [[ -z $window ]]; then
    echo "$what: FAILED, no window titled \"Tarvik - Device Present\"; last lines:"
    tail -n 20 "$log"
    return 1
  fi
  t1=$(date +%s)
  echo "$what: \"$(xdotool getwindowname "$window")\" after $((t1 - t0)) s"
  sleep 2
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key alt+F4
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$what: FAILED, the window did not close on Alt+F4"
    return 1
  fi
  wait "$pid" || rc=$?
  local ini
  ini=$(find "$root$home/tarvik" -name Tarvik.ini -newermt "@$t0" | head -n 1)
  if ((rc != 0)) || [[ -z $ini ]]; then
    echo "$what: FAILED, exit code $rc, settings file: ${ini:-none}"
    return 1
  fi
  local owner
  owner=$(stat -c %u "$ini")
  [[ $owner == "$(chroot "$root" id -u "$user")" ]] && owner=$user
  echo "$what: closed with exit code 0; ${ini#"$root$home/tarvik/"} written, owned by $owner"
}

status=0

if [[ -n $package ]]; then
  echo "package: apt-get install ./$(basename "$package") (as root, as a user would with sudo)"
  if ! chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >"$logs/package.log" 2>&1 ||
    ! chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$package")" \
      </dev/null >>"$logs/package.log" 2>&1; then
    tail -n 20 "$logs/package.log"
    exit 1
  fi
  echo "package: installed $(chroot "$root" dpkg-query -W -f='${Package} ${Version}' tarvik)," \
    "$(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages in the root"
  start_display
  see_window package 'tarvik -Simulate' "$logs/package-run.log" || status=1
  exit $status
fi

if ((run_demo)); then
  start_display
  before=$(chroot "$root" dpkg-query -W -f='.\n' | wc -l)
  see_window demo 'bash scripts/run-demo.sh' "$logs/demo.log" || status=1
  echo "demo: packages in the root $before -> $(chroot "$root" dpkg-query -W -f='.\n' | wc -l);" \
    "$(grep -m 1 '^install-deps:' "$logs/demo.log" | cut -c 1-300)"
  root_owned=$(find "$root$home/tarvik" -user root | head -n 3)
  [[ -z $root_owned ]] || {
    echo "demo: FAILED, root-owned files in the checkout: $root_owned"
    status=1
  }
  unset DISPLAY
fi

if ((run_tests)); then
  [[ -z $cpus ]] || pin=(taskset -c "$cpus")
  echo "tests: running the test command${cpus:+ on CPUs $cpus}; log in $logs/tests.log"
  t0=$(date +%s)
  rc=0
  user_command 'bash scripts/test-all.sh'
  "${cmd[@]}" </dev/null >"$logs/tests.log" 2>&1 || rc=$?
  t1=$(date +%s)
  # The command's own last lines: each failure, then the summary.
  grep -E '^(FAILED: |all: )' "$logs/tests.log" || tail -n 5 "$logs/tests.log"
  echo "tests: exit code $rc after $((t1 - t0)) s"
  ((rc == 0)) || status=1
  root_owned=$(find "$root$home/tarvik" -user root | head -n 3)
  [[ -z $root_owned ]] || {
    echo "tests: FAILED, root-owned files in the checkout: $root_owned"
    status=1
  }
fi

exit $status
