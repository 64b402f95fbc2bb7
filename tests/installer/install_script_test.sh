#!/bin/bash
# The shipped installer's refusals, which need neither root rights nor systemd: every one exits
# non-zero with a reason on stderr and installs nothing.
#   install_script_test.sh PATH/TO/install-daemon.sh
set -u
script=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# expect NAME SUBSTRING -- COMMAND...: non-zero status, SUBSTRING on stderr, nothing on stdout.
expect() {
  local name=$1 want=$2
  shift 3
  local out err rc
  out=$("$@" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
  if [ "$rc" -eq 0 ] || [[ $err != *"$want"* ]] || [ -n "$out" ]; then
    echo "FAIL $name: status $rc, stdout [$out], stderr [$err]" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name: $err"
  fi
}

mkdir -p "$work/empty" "$work/res/daemon"
touch "$work/res/daemon/tavelune-daemon.mjs"
cp "$script" "$work/install-daemon.sh"
chmod -R a+rX "$work"

expect "no argument" "usage" -- /bin/bash "$work/install-daemon.sh"
expect "two arguments" "usage" -- /bin/bash "$work/install-daemon.sh" "$work/res" extra
expect "resources folder missing" "resources folder not found" -- \
  /bin/bash "$work/install-daemon.sh" "$work/nowhere"
expect "daemon program missing" "daemon program is missing" -- \
  /bin/bash "$work/install-daemon.sh" "$work/empty"

if [ "$EUID" -ne 0 ]; then
  expect "not root" "must run as root" -- /bin/bash "$work/install-daemon.sh" "$work/res"
elif command -v setpriv >/dev/null; then
  expect "not root" "must run as root" -- \
    setpriv --reuid 65534 --regid 65534 --clear-groups /bin/bash "$work/install-daemon.sh" "$work/res"
  # As root, pointed at a systemd runtime folder that does not exist: refused before any change.
  expect "no systemd" "systemd is not running" -- \
    env TAVELUNE_SYSTEMD_RUN_DIR="$work/no-systemd" /bin/bash "$work/install-daemon.sh" "$work/res"
else
  echo "skip not root: running as root without setpriv"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all refusals as expected"
