#!/usr/bin/env bash
# The panel as assistive technology sees it: the real app under Xvfb with the accessibility bus
# on, and one path through the AT-SPI tree (application → frame → web document → the tab list
# with its three named tabs).
#
#   atspi_smoke.sh PATH/TO/tavelune
#
# Exit 77 (skipped), with the reason, when Xvfb, the accessibility bus or pyatspi is missing.
set -u

APP=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# Debian's python3, where python3-pyatspi lives (not whatever python3 comes first on PATH).
PY=/usr/bin/python3

command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: the accessibility bus (at-spi2-core) is not installed"; exit 77; }
"$PY" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
for tool in dbus-run-session xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

. "$ROOT/tests/support/gui_session.sh"
gui_session_enter "$0" "$@"
gui_session_home tavelune-atspi
# The other GUI tests turn the bridge off; here it is what is tested.
unset NO_AT_BRIDGE GTK_A11Y

PIDS=()
. "$ROOT/tests/support/home_processes.sh"
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  for p in $(ours); do kill "$p" 2>/dev/null; done
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

gui_session_display || { echo "FAIL: Xvfb starts"; exit 1; }

# No daemon: the page loads all the same (with its banner), and the tab bar is what is walked.
"$APP" >"$T/app.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 300); do
  xdotool search --onlyvisible --name '^Tavelune$' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Tavelune$' >/dev/null 2>&1 || { echo "FAIL: the window shows"; cat "$T/app.log"; exit 1; }

if out=$("$PY" "$HERE/atspi_tree.py" ink.tavelune.app 60 2>&1); then
  echo "ok   - $out"
else
  echo "FAIL - $out"
  exit 1
fi
