#!/usr/bin/env bash
# A running app whose program file is replaced (as a package upgrade does) under Xvfb and a
# private session bus, in a temp HOME:
#   replaced_instance.sh PATH/TO/tavelune
# A launch of the same file hands over to the running instance; once the file was replaced, a
# launch ends the old instance and runs in its place with its window shown, and `--quit` of the
# new program ends a replaced instance too. Exit 77 (skipped) only when Xvfb is missing.
set -u
APP=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
[ -x "$APP" ] || { echo "FAIL: no program at $1"; exit 1; }
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
for tool in dbus-run-session gdbus xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
. "$ROOT/tests/support/gui_session.sh"
gui_session_enter "$0" "$@"
gui_session_home tavelune-replaced
mkdir -p "$T/bin"
. "$ROOT/tests/support/checks.sh"
. "$ROOT/tests/support/home_processes.sh"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in $(ours); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "$FAILS" -eq 0 ]; then rm -rf "$T"; else echo "kept $T"; fi
}
trap cleanup EXIT
gui_session_display || { fail "Xvfb starts"; exit 1; }
PIDS+=("$XVFB_PID")

# The app as installed: its own file, with the build's resources beside it.
PROGRAM="$T/bin/tavelune"
cp "$APP" "$PROGRAM"
ln -s "$(dirname "$APP")/resources" "$T/bin/resources"
replace_program() { cp "$APP" "$T/bin/.tavelune.new" && mv -f "$T/bin/.tavelune.new" "$PROGRAM"; }
owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID ink.tavelune.app 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
owned_by() { [ "$(owner)" = "$1" ]; }
no_owner() { [ -z "$(owner)" ]; }
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
shown() { [ -n "$(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null)" ]; }

"$PROGRAM" --autostart >>"$T/app.log" 2>&1 &
OLD=$!
PIDS+=($OLD)
check "the first instance owns the application id" wait_for 30 owned_by "$OLD"

timeout 20 "$PROGRAM" >>"$T/app.log" 2>&1
check "a launch of the same file hands over and exits 0" test $? -eq 0
check "  and the first instance still runs" owned_by "$OLD"

replace_program
check "the running instance's file is replaced" \
  bash -c "readlink /proc/$OLD/exe | grep -qx '$PROGRAM (deleted)'"
"$PROGRAM" >>"$T/app.log" 2>&1 &
NEW=$!
PIDS+=($NEW)
check "a launch of the new file ends the old instance" wait_for 15 gone "$OLD"
check "  and runs in its place" wait_for 30 owned_by "$NEW"
check "  from the new file" test "$(readlink "/proc/$NEW/exe")" = "$PROGRAM"
check "  with its window shown" wait_for 30 shown

replace_program
timeout 20 "$PROGRAM" --quit >>"$T/app.log" 2>&1
check "--quit of the new file exits 0" test $? -eq 0
check "  and ends the replaced instance" wait_for 15 gone "$NEW"
check "  which leaves nobody on the application id" wait_for 10 no_owner
check "nothing on stderr says an instance did not end" bash -c "! grep -q 'did not end' '$T/app.log'"
[ "$FAILS" -eq 0 ] || tail -n 20 "$T/app.log" | sed 's/^/     /'
exit $((FAILS > 0))
