#!/usr/bin/env bash
# The real app natively on Wayland: sway (headless wlroots) with waybar's tray as the host, then
# sway alone as a desktop without a tray. Looked at as the compositor sees it (its window tree
# and screen pixels) and as the bar sees the dot (the item on the bus).
#
#   wayland_smoke.sh PATH/TO/tavelune
#
# sway refuses to run as root, so as root everything here (sway, the bar, a private session bus
# and the app) runs as the unprivileged uid 65534 in a temp HOME of its own and a private network
# namespace. Exit 77 (skipped) when sway or waybar is missing.
set -u

APP=$(readlink -f "$1")
for tool in sway swaymsg waybar grim; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in dbus-run-session gdbus jq convert setpriv; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

if [ -z "${TVL_WL_INNER:-}" ]; then
  T=$(mktemp -d /tmp/tavelune-wayland-XXXXXX)
  chmod 755 "$T"
  run_as=()
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$T"
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  inner=(env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TVL_WL_INNER=1 TVL_SMOKE_KEEP="${TVL_SMOKE_KEEP:-}"
    HOME="$T/home" dbus-run-session -- bash "$0" "$APP" "$T")
  if [ "$(id -u)" -eq 0 ]; then
    unshare -n sh -c 'ip link set lo up; exec "$@"' sh "${run_as[@]}" "${inner[@]}"
  else
    "${inner[@]}"
  fi
  status=$?
  if [ "$status" -eq 0 ] && [ -z "${TVL_SMOKE_KEEP:-}" ]; then rm -rf "$T"; else echo "kept $T"; fi
  exit "$status"
fi

T=$2
export XDG_RUNTIME_DIR="$T/run" XDG_CONFIG_HOME="$T/home/.config" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CACHE_HOME="$T/home/.cache" NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME/.tavelune" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/waybar" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
echo '{"appSettings":{"autostart":false}}' >"$HOME/.tavelune/config.json"

PIDS=()
FAILS=0
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
. "$(dirname "$0")/../support/checks.sh"

cat >"$T/sway.conf" <<'EOF'
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland disable
default_border none
# Floating, as on a stacking desktop: each window at the size it asks for.
for_window [app_id="ink.tavelune.app"] floating enable
EOF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$T/sway.conf" >"$T/sway.log" 2>&1 &
PIDS+=($!)
wait_for 30 bash -c 'ls "$0"/sway-ipc.*.sock' "$XDG_RUNTIME_DIR" >/dev/null 2>&1 || { fail "sway starts"; tail "$T/sway.log"; exit 1; }
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
export SWAYSOCK WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* | grep -v lock | head -1)
wait_for 10 swaymsg -t get_outputs >/dev/null 2>&1 || { fail "sway answers"; exit 1; }
pass "sway runs headless on $WAYLAND_DISPLAY"

# Waybar along the top with its tray alone.
cat >"$XDG_CONFIG_HOME/waybar/config" <<'EOF'
{ "layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],
  "tray": { "icon-size": 22, "spacing": 4 } }
EOF
echo 'window#waybar { background: #ffffff; }' >"$XDG_CONFIG_HOME/waybar/style.css"
WATCHER=org.kde.StatusNotifierWatcher
watcher_prop() {
  gdbus call --session --dest $WATCHER --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get $WATCHER "$1" 2>/dev/null
}
bar_has_host() { watcher_prop IsStatusNotifierHostRegistered | grep -q true; }
ITEM_RE='org\.kde\.StatusNotifierItem-[0-9]+-1'
dot_registered() { watcher_prop RegisteredStatusNotifierItems | grep -qE "$ITEM_RE"; }
waybar >"$T/waybar.log" 2>&1 &
BAR=$!
PIDS+=($BAR)
check "waybar's tray registers as a StatusNotifier host" wait_for 30 bar_has_host

APP_PID=
start_app() {  # args...
  rm -f "$T/app.status"
  (G_DEBUG=fatal-criticals "$APP" "$@" >>"$T/app.log" 2>&1; echo $? >"$T/app.status") &
  for _ in $(seq 50); do
    APP_PID=$(pgrep -n -f "^$APP( |\$)" 2>/dev/null) && [ -n "$APP_PID" ] && break
    sleep 0.1
  done
}
alive() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }
ended_with() { wait_for 15 test -s "$T/app.status" && [ "$(cat "$T/app.status")" = "$1" ]; }
stop_app() { alive && kill "$APP_PID"; wait_for 10 test -s "$T/app.status"; APP_PID=; }
# Our toplevels in the compositor's tree: "name|width|height", one a line.
windows() {
  swaymsg -t get_tree 2>/dev/null |
    jq -r '.. | objects | select(.app_id? == "ink.tavelune.app") | "\(.name)|\(.rect.width)|\(.rect.height)|\(.rect.x)|\(.rect.y)"'
}
main_window() { windows | grep '^Tavelune|' | head -1; }
has_window() { [ -n "$(main_window)" ]; }
no_window() { [ -z "$(windows)" ]; }
notice() { windows | grep -v '^Tavelune|' | head -1; }
has_notice() { [ -n "$(notice)" ]; }

ITEM_BUS=
item_prop() {
  gdbus call --session --dest "$ITEM_BUS" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>/dev/null
}
bar_shows_dot() {  # pixels of the grey dot in the bar
  local n
  grim -g "0,0 1280x30" "$T/bar.png" 2>/dev/null || return 1
  n=$(convert "$T/bar.png" -fill black +opaque "rgb(102,102,102)" -fill white -opaque "rgb(102,102,102)" \
    -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null)
  [ "${n:-0}" -ge 20 ]
}
panel_drawn() {  # the window's area holds the page (many colours), not a blank surface
  local w h x y colours
  IFS='|' read -r _ w h x y <<<"$(main_window)"
  [ -n "${w:-}" ] || return 1
  grim -g "$x,$y ${w}x${h}" "$T/window.png" 2>/dev/null || return 1
  colours=$(convert "$T/window.png" -format '%k' info: 2>/dev/null)
  [ "${colours:-0}" -ge 50 ]
}

echo "# with waybar's tray"
start_app --autostart
check "the dot registers with the bar's watcher" wait_for 30 dot_registered
ITEM=$(watcher_prop RegisteredStatusNotifierItems | grep -oE "$ITEM_RE" | head -1)
ITEM_BUS=$ITEM
check "the bar draws the dot" wait_for 20 bar_shows_dot
sleep 2
check "--autostart with a tray shows no window" no_window
TITLE=$(item_prop Title)
check "the item's title is Tavelune ($TITLE)" grep -q "<'Tavelune'>" <<<"$TITLE"
TIP=$(item_prop ToolTip)
check "its tooltip is the menu's status line ($TIP)" grep -q "'Tavelune', '状态：" <<<"$TIP"
gdbus call --session --dest "$ITEM_BUS" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null 2>&1
check "a left click (Activate) shows the window" wait_for 15 has_window
check "... under the app id of its menu entry, titled Tavelune" \
  bash -c '[ "$(cut -d"|" -f1 <<<"$0")" = Tavelune ]' "$(main_window)"
check "... with the panel drawn in it" wait_for 30 panel_drawn
# The whole window, with the title bar sway draws above its rect, between the 30 px bar and the
# bottom of the 800 px screen.
read -r WTOP WBOTTOM < <(swaymsg -t get_tree 2>/dev/null | jq -r '.. | objects |
  select(.app_id? == "ink.tavelune.app" and .name == "Tavelune") |
  "\(.rect.y - .deco_rect.height) \(.rect.y + .rect.height)"' | head -1)
check "... within the screen's work area (y ${WTOP:-?} to ${WBOTTOM:-?})" \
  bash -c '[ "${0:--1}" -ge 30 ] && [ "${1:-9999}" -le 800 ]' "$WTOP" "$WBOTTOM"
swaymsg '[app_id="ink.tavelune.app"] kill' >/dev/null
check "closing it hides it without a notice" wait_for 10 no_window
check "... and the app keeps running" alive
gdbus call --session --dest ink.tavelune.app --object-path /ink/tavelune/app \
  --method org.gtk.Actions.Activate show-window '[]' '{}' >/dev/null 2>&1
check "the exported show-window action shows it" wait_for 15 has_window
swaymsg '[app_id="ink.tavelune.app"] kill' >/dev/null
wait_for 10 no_window
"$APP" >>"$T/app.log" 2>&1
check "launching it again exits 0 and shows the window" wait_for 15 has_window
gdbus call --session --dest ink.tavelune.app --object-path /ink/tavelune/app \
  --method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1
check "the desktop's Quit (app.quit) ends the app with status 0" ended_with 0
APP_PID=

echo "# sway without a bar"
kill "$BAR"
wait "$BAR" 2>/dev/null
start_app
check "the window shows" wait_for 30 has_window
swaymsg '[app_id="ink.tavelune.app" title="^Tavelune$"] kill' >/dev/null
check "the first close shows the notice" wait_for 10 has_notice
IFS='|' read -r NOTICE_NAME NW _ <<<"$(notice)"
IFS='|' read -r _ WW _ <<<"$(main_window)"
check "... no wider than the window (${NW:-?} px, window ${WW:-?} px)" test "${NW:-9999}" -le "${WW:-0}"
check "... titled by its text alone, not a second time in the title bar" test -z "$NOTICE_NAME"
swaymsg '[app_id="ink.tavelune.app" title="^$"] kill' >/dev/null
check "dismissing it hides the window" wait_for 10 no_window
check "... and the app keeps running" alive
"$APP" --quit >>"$T/app.log" 2>&1
check "tavelune --quit exits 0" test $? -eq 0
check "... and ends the running app with status 0" ended_with 0
APP_PID=

CRIT=$(grep -c -E 'CRITICAL|Gtk-WARNING' "$T/app.log")
check "no GTK criticals or warnings on stderr (fatal-criticals on)" test "$CRIT" -eq 0
[ "$CRIT" -eq 0 ] || grep -E 'CRITICAL|Gtk-WARNING' "$T/app.log" | head -5 | sed 's/^/     /'

echo "# $FAILS failure(s)"
[ "$FAILS" -eq 0 ]
