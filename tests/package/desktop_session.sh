#!/usr/bin/env bash
# The installed package in a desktop session: Xvfb, a private session bus and Xfce's panel as the
# tray host. Starts the app from its menu entry (gtk-launch) and then from the login entry it
# wrote (dex, as a session does at login), screenshots both into OUT_DIR, quits from the tray.
#   desktop_session.sh OUT_DIR        (run by install_test.sh in a network namespace of its own)
set -u
OUT=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
for tool in Xvfb dbus-daemon xfce4-panel gtk-launch dex xdotool xwininfo gdbus import; do
  command -v "$tool" >/dev/null || { echo "FAIL - $tool is missing (scripts/setup.sh)"; exit 1; }
done

T=$(mktemp -d /tmp/tavelune-pkgdesk-XXXXXX)
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CONFIG_HOME="$T/home/.config" XDG_CACHE_HOME="$T/home/.cache"
export XDG_CURRENT_DESKTOP=XFCE NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

PIDS=()
FAILS=0
. "$ROOT/tests/support/home_processes.sh"
. "$ROOT/tests/support/tray_menu.sh"
. "$ROOT/tests/support/tray_panel.sh"
cleanup() {
  for p in $(ours); do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  if [ "$FAILS" -eq 0 ]; then rm -rf "$T"; else echo "kept $T"; fi
}
trap cleanup EXIT
. "$ROOT/tests/support/checks.sh"

# The session bus starts after HOME is set: the services it starts (xfconfd) keep their settings
# there.
dbus-daemon --session --nofork --print-address=3 3>"$T/bus" >/dev/null 2>"$T/bus.log" &
PIDS+=($!)
wait_for 10 test -s "$T/bus" || { fail "a session bus starts"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$T/bus")

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 30 test -s "$T/display" || { fail "Xvfb starts"; exit 1; }
export DISPLAY=":$(cat "$T/display")"
wait_for 30 xwininfo -root >/dev/null 2>&1 || { fail "Xvfb starts"; exit 1; }

# The tray-only panel layout of the GUI smoke test, written before the bus starts xfconfd for the
# panel (as in a session), so the panel never asks for a first-start layout.
panel_config
xfce4-panel >"$T/panel.log" 2>&1 &
PIDS+=($!)
check "xfce4-panel hosts StatusNotifier items" wait_for 30 panel_has_host
if [ "$FAILS" -gt 0 ]; then tail -n 20 "$T/panel.log"; exit 1; fi

registered() { panel_items | grep -q 'StatusNotifierItem-[0-9]*-1'; }
visible_window() { [ -n "$(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null)" ]; }
no_visible_window() { ! visible_window; }
app_pids() {  # the installed program running with this session's HOME
  local p
  for p in $(ours); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = /usr/bin/tavelune ] && echo "$p"
  done
}
app_running() { [ -n "$(app_pids)" ]; }
app_gone() { ! app_running; }
shot() {  # name
  sleep 1  # the panel draws the icon after it registers
  import -window root "$OUT/$1.png" 2>/dev/null && test -s "$OUT/$1.png"
}
page_drawn() {  # the window holds more than its background: text, buttons
  local wid sd
  wid=$(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && import -window "$wid" "$T/window.png" 2>/dev/null || return 1
  sd=$(convert "$T/window.png" -colorspace Gray -format '%[fx:standard_deviation]' info: 2>/dev/null)
  awk -v sd="${sd:-0}" 'BEGIN { exit !(sd > 0.02) }'
}
quit_from_tray() {
  check "quit from the panel's menu" menu_click "退出"
  check "... and the app ends" wait_for 15 app_gone
}

echo "# the menu entry (gtk-launch ink.tavelune.app)"
gtk-launch ink.tavelune.app >"$T/launch.log" 2>&1
check "gtk-launch starts /usr/bin/tavelune" wait_for 20 app_running
[ "$FAILS" -eq 0 ] || { cat "$T/launch.log"; exit 1; }
check "... its window shows" wait_for 30 visible_window
check "... and the dot registers with the panel" wait_for 15 registered
check "... the panel draws in the window (not one flat colour)" wait_for 30 page_drawn
check "screenshot $OUT/menu-entry.png" shot menu-entry
AUTOSTART="$XDG_CONFIG_HOME/autostart/ink.tavelune.app.desktop"
check "the app wrote its login entry for the installed program" \
  grep -qx 'Exec="/usr/bin/tavelune" --autostart' "$AUTOSTART"
quit_from_tray

echo "# the login entry (dex --autostart, as a session starts it)"
dex --autostart --environment XFCE --search-paths "$XDG_CONFIG_HOME/autostart" >"$T/dex.log" 2>&1
check "dex starts /usr/bin/tavelune" wait_for 20 app_running
[ "$FAILS" -eq 0 ] || { cat "$T/dex.log"; exit 1; }
check "... the dot registers with the panel" wait_for 30 registered
# With the panel already up a login start stays in the tray.
sleep 3
check "... and no window shows" no_visible_window
check "screenshot $OUT/login-entry.png" shot login-entry
check "打开主面板 in the panel's menu" menu_click "打开主面板"
check "... shows the window" wait_for 15 visible_window
quit_from_tray

if [ "$FAILS" -gt 0 ]; then
  tail -n 20 "$T/launch.log" "$T/dex.log" "$T/panel.log" 2>/dev/null | sed 's/^/     /'
fi
exit $((FAILS > 0))
