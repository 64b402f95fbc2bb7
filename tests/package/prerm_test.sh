#!/usr/bin/env bash
# The package's prerm: on removal it ends the consoles running the package's Node.js (found by
# that program and the console's marker argument), nothing else; on upgrade it ends none.
#   prerm_test.sh PATH/TO/packaging/prerm.in NODE
set -u
PRERM_SOURCE=$1
NODE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/checks.sh"
T=$(mktemp -d /tmp/tavelune-prerm-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

# The package's Node.js, here a copy of its own, and the script naming it.
mkdir -p "$T/runtime/bin"
cp "$NODE" "$T/runtime/bin/node"
sed "s|@TAVELUNE_RUNTIME_NODE@|$T/runtime/bin/node|" "$PRERM_SOURCE" >"$T/prerm"
chmod +x "$T/prerm"
idle='setInterval(() => {}, 100000)'
spawn() { setsid "$@" >/dev/null 2>&1 & PIDS+=($!); }
spawn "$T/runtime/bin/node" -e "$idle" x --tavelune-console
CONSOLE=${PIDS[-1]}
spawn "$T/runtime/bin/node" -e "$idle" x --not-the-console
OTHER_PROGRAM=${PIDS[-1]}
spawn "$NODE" -e "$idle" x --tavelune-console
OTHER_NODE=${PIDS[-1]}
runs() { kill -0 "$1" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$1/status"; }
gone() { ! runs "$1"; }
wait_for 10 bash -c "tr '\\0' '\\n' </proc/$CONSOLE/cmdline | grep -qx -e --tavelune-console"

for mode in upgrade failed-upgrade; do
  sh "$T/prerm" "$mode" 0.9.20 >/dev/null
  check "prerm $mode ends no console" runs "$CONSOLE"
done
out=$(sh "$T/prerm" remove)
check "prerm remove exits 0" test $? -eq 0
check "  and ends the console running the package's Node.js" wait_for 5 gone "$CONSOLE"
check "  saying so" grep -q "pid $CONSOLE" <<<"$out"
check "  but not another program of that Node.js" runs "$OTHER_PROGRAM"
check "  nor a console on another Node.js" runs "$OTHER_NODE"
# The package's Node.js already replaced by an earlier upgrade: still the package's.
spawn "$T/runtime/bin/node" -e "$idle" x --tavelune-console
CONSOLE=${PIDS[-1]}
wait_for 10 bash -c "tr '\\0' '\\n' </proc/$CONSOLE/cmdline | grep -qx -e --tavelune-console"
cp "$NODE" "$T/runtime/bin/node.new" && mv -f "$T/runtime/bin/node.new" "$T/runtime/bin/node"
sh "$T/prerm" remove >/dev/null
check "a console on a replaced copy of it is ended too" wait_for 5 gone "$CONSOLE"
exit $((FAILS > 0))
