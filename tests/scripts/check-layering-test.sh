#!/usr/bin/env bash
# check-layering-test.sh SOURCE WORK: copies the core of SOURCE to WORK, checks
# that the layering check passes there, then plants one bad include at a time
# and checks that the check fails and names the file and line.
set -uo pipefail
src=$1
work=$2
check="$src/scripts/check-layering.sh"

fresh_copy() {
  rm -rf "$work"
  mkdir -p "$work/res" "$work/tests"
  for d in base link can ui trace adapter signals remote settings sim cli capi; do
    [[ -d $src/$d ]] && cp -r "$src/$d" "$work/$d"
  done
  cp -r "$src/tests/support" "$work/tests/support"
  cp "$src/res/TarvikResources.h" "$work/res/"
}

status=0
fresh_copy
if ! out=$(bash "$check" "$work" 2>&1); then
  echo "the untouched core fails the check:"
  echo "$out"
  status=1
fi

# Each case adds a new file to a folder of the copy, whose third line is the
# include: file | include | what the failure must name.
cases=(
  'link/Planted.cpp|#include <windows.h>|<windows.h>'
  'link/Planted.h|#  include <unistd.h>|<unistd.h>'
  'can/Planted.cpp|#include <sys/ioctl.h>|<sys/ioctl.h>'
  'ui/Planted.cpp|#include <QString>|<QString>'
  'ui/Planted.h|#include <QtWidgets/QWidget>|<QtWidgets/QWidget>'
  'trace/Planted.cpp|#include <pthread.h>|<pthread.h>'
  'can/Planted.h|#include "ui/Window.h"|"ui/Window.h"'
  'link/Planted.cpp|#include "can/CanId.h"|"can/CanId.h"'
  'base/Planted.cpp|#include "link/LinkFrame.h"|"link/LinkFrame.h"'
  'trace/Planted.h|#include "ui/CDlgMain.h"|"ui/CDlgMain.h"'
  'ui/Planted.cpp|#include "settings/IniProfile.h"|"settings/IniProfile.h"'
  'settings/Planted.cpp|#include <unistd.h>|<unistd.h>'
  'ui/Planted.cpp|#include "sim/Simulator.h"|"sim/Simulator.h"'
  'link/Planted.cpp|#include "../app/CommandLine.h"|"../app/CommandLine.h"'
  'can/Planted.cpp|#include "res/TarvikResources.h"|"res/TarvikResources.h"'
  'ui/Planted.cpp|#include INCLUDE_ME|computed include'
  'sim/Planted.cpp|#include "trace/TraceStore.h"|"trace/TraceStore.h"'
  'sim/Planted.h|#include "adapter/AdapterSession.h"|"adapter/AdapterSession.h"'
  'cli/Planted.cpp|#include "ui/CDlgMain.h"|"ui/CDlgMain.h"'
  'capi/Planted.cpp|#include "cli/Options.h"|"cli/Options.h"'
  'tests/support/Planted.h|#include "tests/unit/Helper.h"|"tests/unit/Helper.h"'
  'tests/support/Planted.cpp|#include "app/CommandLine.h"|"app/CommandLine.h"'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file text named <<<"$c"
  fresh_copy
  printf '// planted\n#include <cstdint>\n%s\n' "$text" >"$work/$file"
  if out=$(bash "$check" "$work" 2>&1); then
    echo "not caught: $text in $file"
    status=1
  elif ! grep -qF "$file:3: $named" <<<"$out"; then
    echo "caught without naming $file:3 and $named:"
    echo "$out"
    status=1
  fi
done

# The shared description itself may include standard headers only.
fresh_copy
sed -i '1i #include <windows.h>' "$work/res/TarvikResources.h"
out=$(bash "$check" "$work" 2>&1)
if ! grep -qF 'res/TarvikResources.h:1: <windows.h>' <<<"$out"; then
  echo "not caught: <windows.h> in res/TarvikResources.h"
  status=1
fi

# What the layers allow stays allowed.
fresh_copy
printf '#include "base/Clock.h"\n#include <cstdint>\n' >"$work/can/Allowed.cpp"
printf '#include "can/CanId.h"\n#include "trace/TraceRecord.h"\n#include "res/TarvikResources.h"\n' >"$work/ui/Allowed.cpp"
printf '#include "LinkFrame.h"\n#include "base/Clock.h"\n' >"$work/link/Allowed.cpp"
printf '#include "link/FtDriver.h"\n#include <sys/socket.h>\n#include <windows.h>\n' >"$work/sim/Allowed.cpp"
printf '#include "adapter/AdapterSession.h"\n#include "sim/Simulator.h"\n#include <poll.h>\n' >"$work/cli/Allowed.cpp"
printf '#include "tests/support/FakeDriver.h"\n#include "ui/CDlgMain.h"\n#include <gtest/gtest.h>\n' >"$work/tests/support/Allowed.cpp"
if ! out=$(bash "$check" "$work" 2>&1); then
  echo "an allowed include is refused:"
  echo "$out"
  status=1
fi
rm -rf "$work"
((status == 0)) && echo "layering check: every planted include caught"
exit $status
