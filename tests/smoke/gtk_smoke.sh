#!/usr/bin/env bash
# End-to-end smoke test of the real desktop app under Xvfb and a private session bus.
#
#   gtk_smoke.sh PATH/TO/tavelune PATH/TO/x_close_request PATH/TO/sni_watcher \
#                PATH/TO/vanishing_instance
#
# Everything lives in a temp HOME; the stand-in daemon answers on the app's fixed address inside
# a private network namespace when one can be made, so parallel runs never meet. The page is
# driven through WebDriver (WebKitWebDriver starts the app with --automation, the only way the
# app accepts a session). The tray menu is clicked for real, through the indicator's dbusmenu on
# the bus.
# The first runs have no tray host on the bus (stock GNOME); then Xfce's panel, started beside
# the app as at login, hosts the dot and is looked at as a user would (its screen pixels), and
# sni_watcher stands in for what that panel cannot show: a watcher whose host comes later, and
# one that says a host is there when nothing draws the dot (kded5 without plasmashell).
# Exit 77 (skipped) only when Xvfb is missing.
set -u

APP=$(readlink -f "$1")
XCLOSE=$(readlink -f "$2")
WATCHER=$(readlink -f "$3")
VANISHING=$(readlink -f "$4")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
STANDIN="$ROOT/dev-standins/daemon/standin-daemon.mjs"

if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is not installed"
  exit 77
fi
for tool in WebKitWebDriver dbus-run-session xdotool xwininfo gdbus node curl jq xfce4-panel; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

if [ -z "${TVL_SMOKE_INNER:-}" ]; then
  export TVL_SMOKE_INNER=1
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up && exec dbus-run-session -- bash "$@"' \
      bash "$0" "$@"
  fi
  echo "note: no private network namespace; using the shared loopback"
  exec dbus-run-session -- bash "$0" "$@"
fi

T=$(mktemp -d /tmp/tavelune-smoke-XXXXXX)
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CONFIG_HOME="$T/home/.config" XDG_CACHE_HOME="$T/home/.cache"
export NO_AT_BRIDGE=1 GTK_A11Y=none TAVELUNE_CONSOLE=standin
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$T/bin"
chmod 700 "$XDG_RUNTIME_DIR"
# Start-at-login off, so this run writes no login agent it does not need.
mkdir -p "$HOME/.tavelune"
echo '{"appSettings":{"autostart":false}}' >"$HOME/.tavelune/config.json"

PIDS=()
FAILS=0
# What the app started outlives it by design (the console keeps running after quit); everything
# that carries this run's HOME is ours to end.
. "$ROOT/tests/support/home_processes.sh"
. "$ROOT/tests/support/tray_panel.sh"
cleanup() {
  panel_end
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  for p in $(ours); do kill "$p" 2>/dev/null; done
  if [ "$FAILS" -eq 0 ] && [ -z "${TVL_SMOKE_KEEP:-}" ]; then rm -rf "$T"; else echo "kept $T"; fi
}
trap cleanup EXIT

. "$ROOT/tests/support/checks.sh"

# Default browser stand-in: records what the app asks it to open.
cat >"$T/bin/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$T/opened.log"
EOF
chmod +x "$T/bin/browser"
cat >"$XDG_DATA_HOME/applications/standin-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Stand-in browser
Exec=$T/bin/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=standin-browser.desktop
x-scheme-handler/https=standin-browser.desktop
x-scheme-handler/mailto=standin-browser.desktop
EOF

# The stand-in daemon on the app's fixed address, and a foreign server the page must not reach.
node "$STANDIN" >"$T/daemon.log" 2>&1 &
PIDS+=($!)
node "$STANDIN" --wait --timeout-ms 10000 >/dev/null || { fail "stand-in daemon starts"; exit 1; }
node -e '
  require("http").createServer((q, r) => { require("fs").appendFileSync(process.argv[1], q.url + "\n");
    r.setHeader("Access-Control-Allow-Origin", "*"); r.end("hi"); }).listen(19599, "127.0.0.1");
' "$T/foreign-hits.log" &
PIDS+=($!)
TOKEN=$(cat "$HOME/.tavelune/api-token")
daemon_requests() {  # METHOD PATH -> count in the stand-in's request log
  curl -s -H "Authorization: Bearer $TOKEN" http://127.0.0.1:19527/__control |
    jq --arg m "$1" --arg p "$2" '[.log[] | select(.method == $m and .path == $p)] | length'
}

# A display of our own, picked by Xvfb itself so runs started together never share one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 30 test -s "$T/display" || { fail "Xvfb starts"; exit 1; }
export DISPLAY=":$(cat "$T/display")"
wait_for 30 xwininfo -root >/dev/null 2>&1 || { fail "Xvfb starts"; exit 1; }

# The page is driven through WebDriver; the driver starts the app through a wrapper that records
# the app's pid and exit status.
. "$ROOT/tests/support/webdriver.sh"
cat >"$T/bin/app" <<EOF
#!/bin/sh
"$APP" "\$@" >>"$T/app.log" 2>&1 &
echo \$! >"$T/app.pid"
wait \$!
echo \$? >"$T/app.status"
EOF
chmod +x "$T/bin/app"
WD_BINARY="$T/bin/app"
start_app() {  # args...
  rm -f "$T/app.pid" "$T/app.status"
  wd_end_session
  if ! wd_start_app "$@"; then
    fail "a WebDriver session starts the app"
    # What the driver and the app said, so a failure on another machine can be read from its log.
    tail -n 20 "$T/webdriver.log" "$T/app.log" 2>/dev/null | sed 's/^/     /'
    head -n 60 "$T"/stuck-session-*.txt 2>/dev/null | sed 's/^/     /'
  fi
  APP_PID=$(cat "$T/app.pid" 2>/dev/null)
}
page() { wd_page "$@"; }  # name js -> prints the JSON result
visible_windows() { xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null; }
has_visible_window() { [ -n "$(visible_windows)" ]; }
no_visible_window() { [ -z "$(visible_windows)" ]; }
alive() { kill -0 "$APP_PID" 2>/dev/null; }
json_is() {  # json jq-filter expected
  local got
  got=$(printf '%s' "$1" | jq -r "$2" 2>/dev/null)
  [ "$got" = "$3" ] || { echo "     $2 = $got (want $3)"; return 1; }
}

. "$ROOT/tests/support/tray_menu.sh"
item_exists() { [ -n "$(menu_item "$1")" ]; }
item_enabled() { local p; p=$(menu_item "$1") && [ -n "$p" ] && ! grep -q "'enabled': <false>" <<<"$p"; }
item_disabled() { local p; p=$(menu_item "$1") && grep -q "'enabled': <false>" <<<"$p"; }
SNI_PATH=/StatusNotifierItem
tray_status() {  # the indicator's StatusNotifierItem status: Active or Passive
  local name
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':1\.[0-9]*'" | tr -d "'"); do
    gdbus call --session --dest "$name" --object-path "$SNI_PATH" \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Status 2>/dev/null |
      grep -oP "<'\K[A-Za-z]+" && return 0
  done
  return 1
}
tray_is() { [ "$(tray_status)" = "$1" ]; }
exit_status_within() {  # seconds -> STATUS: the app's exit status, or "running"
  local deadline=$((SECONDS + $1))
  while alive && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if alive; then STATUS=running; else wait_for 5 test -s "$T/app.status"; STATUS=$(cat "$T/app.status"); fi
}

CALL_JS='
const h = window.webkit.messageHandlers.tavelune;
const call = async (m) => JSON.parse(await h.postMessage(JSON.stringify(m)));'

# The notice says its heading in its text, so its window title is empty.
notice_windows() {
  local w
  for w in $(xdotool search --onlyvisible --classname '^ink\.tavelune\.app$' 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && echo "$w"
  done
}
has_notice() { [ -n "$(notice_windows)" ]; }
no_notice() { ! has_notice; }
width_of() { xwininfo -id "$1" 2>/dev/null | awk '/Width:/ {print $NF}'; }
desktop_quit() {  # what GNOME's Quit (top bar, dash) does: the application's exported quit action
  gdbus call --session --dest ink.tavelune.app --object-path /ink/tavelune/app \
    --method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1
}
main_window() { visible_windows | head -1; }

echo "# no tray host: an ordinary start"
start_app
check "the window appears" wait_for 20 has_visible_window
WIN=$(main_window)
"$XCLOSE" "$WIN"
check "the first close shows the notice" wait_for 10 has_notice
check "... and keeps the window up until it is read" has_visible_window
NOTICE_W=$(width_of "$(notice_windows | head -1)")
check "... no wider than the window (${NOTICE_W:-?} px)" test "${NOTICE_W:-9999}" -le "$(width_of "$WIN")"
"$XCLOSE" "$WIN"
sleep 0.5
check "... a second close meanwhile changes nothing" bash -c '[ -n "$0" ]' "$(visible_windows)"
"$XCLOSE" "$(notice_windows | head -1)"
check "dismissing the notice hides the window" wait_for 10 no_visible_window
check "... and the app keeps running" alive
"$APP" >>"$T/app.log" 2>&1
check "launching it again shows the window" wait_for 10 has_visible_window
"$XCLOSE" "$(main_window)"
check "the next close hides it at once" wait_for 10 no_visible_window
sleep 0.5
check "... without a second notice" no_notice
"$APP" --quit >>"$T/app.log" 2>&1
check "tavelune --quit exits 0" test $? -eq 0
exit_status_within 10
check "... and ends the running app with status 0 (got $STATUS)" test "$STATUS" = 0
[ "$STATUS" = running ] && { kill "$APP_PID"; wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"; }
"$APP" --quit >>"$T/app.log" 2>&1
check "... and with none running, exits 0 without starting one" \
  bash -c '[ $0 -eq 0 ] && ! xdotool search --onlyvisible --name "^Tavelune\$" >/dev/null' $?

# An --autostart start waits this long for a tray host before it shows the window (the app's
# kHostGrace), counted from the app's start; the checks keep a margin on either side.
GRACE=30
ITEM_RE='org\.kde\.StatusNotifierItem-[0-9]*-1'
dot_registered() { panel_items | grep -q "$ITEM_RE"; }
since() { echo $((SECONDS - $1)); }
sleep_until() { local left=$(($1 - SECONDS)); [ "$left" -gt 0 ] && sleep "$left"; return 0; }

echo "# started at login with no tray host at all"
T0=$SECONDS
start_app --autostart
sleep_until $((T0 + GRACE - 5))
check "no window while it waits for a tray host ($(since $T0) s)" no_visible_window
check "... then, with none, the window shows" wait_for 25 has_visible_window
check "... after the grace (at $(since $T0) s)" test "$(since $T0)" -ge $((GRACE - 1))
T1=$SECONDS
panel_start
check "a real panel starts and registers its tray host" wait_for 60 panel_has_host
check "... and takes the dot" wait_for 20 dot_registered
echo "     (host and dot $(since $T1) s after the panel's start)"
"$XCLOSE" "$(main_window)"
check "with the panel, closing hides the window without a notice" wait_for 10 no_visible_window
check "... and no notice" no_notice
desktop_quit
exit_status_within 10
check "the desktop's Quit (app.quit) ends the app with status 0 (got $STATUS)" test "$STATUS" = 0
[ "$STATUS" = running ] && { kill "$APP_PID"; wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"; }
dot_gone() { ! dot_registered; }
check "... and the panel lets the dot go" wait_for 10 dot_gone

echo "# started at login a few seconds before the panel"
check "the panel is stopped" panel_stop
T0=$SECONDS
panel_start_after 3
start_app --autostart
READY=$(page ready 'return location.href;')
check "page loads from the embedded assets" json_is "$READY" . "tavelune://app/index.html"
FDA=$(page fda 'return document.getElementById("fda-card").classList.contains("hidden");')
check "the Full Disk Access card is hidden outside macOS" json_is "$FDA" . true
check "the panel comes up and takes the dot" wait_for $((GRACE + 20)) dot_registered
echo "     (dot in the panel $(since $T0) s after the app's start)"
sleep_until $((T0 + GRACE + 5))
check "no window past the grace ($(since $T0) s)" no_visible_window
check "the app keeps running" alive

# The dot as the panel sees it: the item the watcher lists, its icon and menu on the bus.
ITEM=$(panel_items | grep "$ITEM_RE" | head -1)
ITEM_BUS=${ITEM%%/*}
item_prop() { gdbus call --session --dest "$ITEM_BUS" --object-path "$SNI_PATH" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>/dev/null; }
icon_file() { item_prop IconName | grep -oP "<'\K[^']+"; }
ICON=$(icon_file)
check "the item names its icon by a file of ours ($ICON)" \
  bash -c '[ -f "$0" ] && [ "${0#$1/tavelune/}" != "$0" ]' "$ICON" "$XDG_RUNTIME_DIR"
TITLE=$(item_prop Title)
check "the item's title is Tavelune ($TITLE)" grep -q "<'Tavelune'>" <<<"$TITLE"
TIP=$(item_prop ToolTip)
check "... its tooltip the menu's status line ($TIP)" grep -q "'Tavelune', '状态：" <<<"$TIP"
MENU_OBJ=$(item_prop Menu | grep -oP "objectpath '\K[^']+")
check "its menu is the dbusmenu at $MENU_OBJ" test "$MENU_OBJ" = "$MENU_PATH"
LAYOUT=$(gdbus call --session --dest "$ITEM_BUS" --object-path "$MENU_OBJ" \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>/dev/null)
LABELS=$(grep -oP "'label': <'\K[^']+" <<<"$LAYOUT" | tr '\n' '|')
check "... with the five items in order ($LABELS)" \
  bash -c '[[ "$0" =~ ^状态：[^|]*\|连接\|断开\|打开主面板\|退出\|$ ]]' "$LABELS"
# A status change reaches the panel: a new icon file, which the panel draws. The page pushes its
# own status every few seconds too, so the panel is held to the item's icon of the moment.
icon_changed() { [ "$(icon_file)" != "$1" ]; }
panel_shows_item_colour() {  # at least a few panel pixels of exactly the item's dot colour
  local rgb n
  rgb=$(convert "$(icon_file)" -format '%[fx:round(255*p{17,17}.r)],%[fx:round(255*p{17,17}.g)],%[fx:round(255*p{17,17}.b)]' info: 2>/dev/null) || return 1
  import -window root -crop 1280x40+0+0 "$T/panel.png" 2>/dev/null || return 1
  n=$(convert "$T/panel.png" -fill black +opaque "rgb($rgb)" -fill white -opaque "rgb($rgb)" \
    -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null)
  PANEL_RGB=$rgb
  [ "${n:-0}" -ge 20 ]
}
for state in error p2p; do
  ICON=$(icon_file)
  R=$(page "tray-$state" "$CALL_JS"'
  return await call({kind: "invoke", cmd: "update_tray",
    args: {state: "'$state'", statusText: "smoke", connected: false, daemonOk: true}});')
  check "update_tray to $state answers null" json_is "$R" .value null
  check "... and gives the item a new icon file" wait_for 5 icon_changed "$ICON"
  check "... which the panel draws" wait_for 10 panel_shows_item_colour
  echo "     (rgb($PANEL_RGB) in the panel)"
  cp "$T/panel.png" "$T/panel-$state.png" 2>/dev/null
done
# The menu as the panel draws it from dbusmenu: a right click on the dot, a choice by keyboard.
panel_windows() {  # -> "id x y width height" of the panel's visible plugin windows
  local w
  for w in $(xdotool search --onlyvisible --name '^wrapper-2\.0$' 2>/dev/null); do
    xwininfo -id "$w" | awk -v w="$w" '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /Width:/ {wd=$NF} /Height:/ {h=$NF} END {print w, x, y, wd, h}'
  done
}
menu_popup() { panel_windows | awk '$3 >= 30 && $5 >= 100 {f=1} END {exit !f}'; }
read -r _ TX TY TW TH < <(panel_windows | awk '$3 == 0' | head -1)
if [ -n "${TX:-}" ]; then
  xdotool mousemove $((TX + TW / 2)) $((TY + TH / 2)) click 3
  check "a right click on the dot in the panel opens its menu" wait_for 5 menu_popup
  import -window root -crop 400x200+0+0 "$T/panel-menu.png" 2>/dev/null
  # From the bottom: 退出, then 打开主面板; both always enabled.
  xdotool key Up Up Return
  check "... whose 打开主面板 shows the window" wait_for 10 has_visible_window
  "$XCLOSE" "$(main_window)"
  check "... and closing it hides it again, without a notice" wait_for 10 no_visible_window
else
  fail "the panel shows the tray"
fi

gdbus call --session --dest "$ITEM_BUS" --object-path "$SNI_PATH" \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null 2>&1
check "a host's Activate (a left click on LXQt) shows the window" wait_for 10 has_visible_window
"$XCLOSE" "$(main_window)"
wait_for 10 no_visible_window

FIRST=$APP_PID
"$APP" >>"$T/app.log" 2>&1
SECOND_STATUS=$?
APP_PID=$FIRST
check "a second launch hands over and exits 0" test "$SECOND_STATUS" -eq 0
check "... and the running instance shows its window" wait_for 10 has_visible_window
check "quit from the tray menu" menu_click "退出"
exit_status_within 10
check "quit ends the app with status 0 (got $STATUS)" test "$STATUS" = 0
[ "$STATUS" = running ] && { kill "$APP_PID"; wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"; }
check "the panel stops" panel_stop

beside_watcher() {  # mode: a stand-in watcher (sni_watcher MODE), then the app at login (T0)
  "$WATCHER" "$1" >"$T/watcher.log" 2>&1 &
  WATCHER_PID=$!
  PIDS+=($WATCHER_PID)
  check "a stand-in watcher ($1) starts" wait_for 10 grep -qx ready "$T/watcher.log"
  T0=$SECONDS
  start_app --autostart
  check "the dot registers with it" wait_for 20 grep -q "^item .*$ITEM_RE" "$T/watcher.log"
}

echo "# started at login beside a bare watcher whose host comes later"
# A watcher daemon with no host yet, as a session whose watcher starts before its panel has it.
beside_watcher --no-host
sleep_until $((T0 + 5))
kill -USR1 "$WATCHER_PID"
check "... a host registers on the watcher" wait_for 5 grep -qx host "$T/watcher.log"
# A host that failed to set the item up drops it (GNOME's extension does, now and then).
kill -USR2 "$WATCHER_PID"
check "... dropped by the host, the dot registers again" \
  wait_for 10 bash -c '[ "$(grep -c "^item .*$1" "$0")" -ge 2 ]' "$T/watcher.log" "$ITEM_RE"
sleep_until $((T0 + GRACE + 5))
check "no window past the grace ($(since $T0) s)" no_visible_window
kill "$APP_PID"
wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"
kill "$WATCHER_PID"
wait "$WATCHER_PID" 2>/dev/null

echo "# started at login beside a watcher that says a host is there with none (kded5 alone)"
# KDE's kded5 answers IsStatusNotifierHostRegistered = true without plasmashell, and keeps doing
# so after plasmashell dies: only a host that reads the item counts.
beside_watcher --kded
sleep_until $((T0 + GRACE - 5))
check "no window while it waits ($(since $T0) s)" no_visible_window
check "... then, with nothing drawing the dot, the window shows" wait_for 25 has_visible_window
check "... after the grace (at $(since $T0) s)" test "$(since $T0)" -ge $((GRACE - 1))
# plasmashell starts: a host of its own that reads the item.
"$WATCHER" --host >"$T/host.log" 2>&1 &
HOST_PID=$!
PIDS+=($HOST_PID)
check "a host beside the watcher reads the item" wait_for 10 grep -q "^read .*$ITEM_RE" "$T/host.log"
"$XCLOSE" "$(main_window)"
check "... so closing the window hides it without a notice" wait_for 10 no_visible_window
check "... and no notice" no_notice
T0=$SECONDS
kill -KILL "$HOST_PID"  # plasmashell crashes; the watcher says nothing
wait "$HOST_PID" 2>/dev/null
sleep_until $((T0 + GRACE - 5))
check "the host gone, no window within the grace ($(since $T0) s)" no_visible_window
check "... then the window shows again" wait_for 25 has_visible_window
check "... after the grace (at $(since $T0) s)" test "$(since $T0)" -ge $((GRACE - 1))
kill "$APP_PID"
wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"
kill "$WATCHER_PID"
wait "$WATCHER_PID" 2>/dev/null
# The rest runs with the panel as the tray host.
panel_start
check "the panel is back for the rest" wait_for 60 panel_has_host

echo "# ordinary start"
# Launched while the previous instance is still on its way out: it must become the running one.
"$VANISHING" >"$T/vanishing.log" 2>&1 &
VANISHING_PID=$!
wait_for 10 grep -qx ready "$T/vanishing.log"
start_app
check "a launch while the old instance exits becomes the running instance" \
  bash -c "! kill -0 $VANISHING_PID 2>/dev/null && [ -n \"$WD_SESSION\" ]"
check "a viewable window titled Tavelune appears" wait_for 20 has_visible_window
WIN=$(visible_windows | head -1)
GEOM=$(xwininfo -id "$WIN")
check "inner size is 480 x 760" bash -c "grep -q 'Width: 480' <<<\"$GEOM\" && grep -q 'Height: 760' <<<\"$GEOM\""
check "window title is exactly Tavelune" test "$(xdotool getwindowname "$WIN")" = "Tavelune"
CLASS=$(xprop -id "$WIN" WM_CLASS 2>/dev/null)
check "its class is the menu entry's id ($CLASS)" \
  grep -qx 'WM_CLASS(STRING) = "ink.tavelune.app", "ink.tavelune.app"' <<<"$CLASS"

BEFORE_STATUS=$(daemon_requests GET /status)
R=$(page calls "$CALL_JS"'
const r = {};
window.__marker = "still here";
localStorage.setItem("smoke", "kept");
r.version = await call({kind: "version"});
r.status = await call({kind: "invoke", cmd: "daemon_status", args: {}});
r.notFound = await call({kind: "invoke", cmd: "Daemon_Status", args: {}});
r.badArgs = await call({kind: "invoke", cmd: "daemon_service_unmount", args: {localPort: 65536}});
r.fileUrl = await call({kind: "open_url", url: "file:///etc/passwd"});
r.customUrl = await call({kind: "open_url", url: "tavelune://app/index.html"});
r.flagUrl = await call({kind: "open_url", url: "--flag"});
r.httpsUrl = await call({kind: "open_url", url: "https://example.com/claim?x=1"});
r.violations = [];
document.addEventListener("securitypolicyviolation", (e) => r.violations.push(e.violatedDirective));
try { await fetch("http://127.0.0.1:19599/leak", {mode: "no-cors"}); r.fetch = "reached"; }
catch (e) { r.fetch = "refused"; }
try { await fetch("http://127.0.0.1:19527/status"); r.daemonFetch = "reached"; }
catch (e) { r.daemonFetch = "refused"; }
await new Promise((ok) => setTimeout(ok, 300));
window.open("https://example.com/popup");
location.href = "https://example.com/away";
await new Promise((ok) => setTimeout(ok, 500));
r.stillHere = location.href;
return r;')
check "version" json_is "$R" .version.value "0.9.19"
check "a page call round-trips through the dispatcher to the daemon" \
  json_is "$R" .status.value.network.name "tavelune-demo"
check "... and the stand-in daemon saw it" test "$(daemon_requests GET /status)" -gt "$BEFORE_STATUS"
check "an unknown command rejects with its message" json_is "$R" '.notFound.error | test("not found")' true
check "bad arguments reject with the invalid-args message" \
  json_is "$R" '.badArgs.error | test("^invalid args.*localPort.*daemon_service_unmount")' true
check "the opener refuses file:" json_is "$R" .fileUrl.ok false
check "the opener refuses a custom scheme" json_is "$R" .customUrl.ok false
check "the opener refuses --flag" json_is "$R" .flagUrl.ok false
check "the opener hands https: to the default browser" json_is "$R" .httpsUrl.ok true
check "... which got exactly that address" wait_for 10 grep -qx "https://example.com/claim?x=1" "$T/opened.log"
check "a fetch to another host is refused" json_is "$R" .fetch refused
check "... and never reached it" test ! -s "$T/foreign-hits.log"
check "... by the content security policy" json_is "$R" '.violations | index("connect-src") != null' true
check "the page stays on its own origin" json_is "$R" .stillHere "tavelune://app/index.html"
check "script-driven navigation is not handed to the browser" \
  bash -c "! grep -q 'example.com/\(away\|popup\)' '$T/opened.log'"

"$XCLOSE" "$WIN"
check "a close request hides the window" wait_for 10 no_visible_window
sleep 0.5
check "... and the process stays" alive
R=$(page after-close 'return window.__marker;')
check "... with the page alive and its state intact" json_is "$R" . "still here"
# The panel's 5-second refresh keeps the dot current while the window is hidden.
HIDDEN_STATUS=$(daemon_requests GET /status)
sleep 11
check "... and its refresh timers still running" test "$(daemon_requests GET /status)" -ge $((HIDDEN_STATUS + 2))
"$APP" >>"$T/app.log" 2>&1
check "a second launch exits 0" test $? -eq 0
check "... and shows the window again" wait_for 10 has_visible_window

"$XCLOSE" "$WIN"
wait_for 10 no_visible_window
page listen '
window.__events = [];
const prev = window.__tavelune_event;
window.__tavelune_event = (n, p) => { window.__events.push([n, p]); prev?.(n, p); };
return true;' >/dev/null
# The panel connected by itself at start (the stand-in's network is configured but stopped).
page disconnect "$CALL_JS"'return await call({kind: "invoke", cmd: "daemon_disconnect", args: {}});' >/dev/null
check "the panel enables 连接 once the network is down" wait_for 15 item_enabled "连接"
BEFORE_CONNECT=$(daemon_requests POST /connect)
check "menu choice 连接 through the indicator" menu_click "连接"
check "... shows the hidden window" wait_for 10 has_visible_window
R=$(page events 'await new Promise((ok) => setTimeout(ok, 300)); return window.__events;')
check "... and tray-action \"connect\" reaches the page" json_is "$R" '.[0] | tostring' '["tray-action","connect"]'
check "... whose connect flow reaches the daemon" \
  wait_for 15 bash -c "[ \$(curl -s -H 'Authorization: Bearer $TOKEN' http://127.0.0.1:19527/__control | jq '[.log[] | select(.method == \"POST\" and .path == \"/connect\")] | length') -gt $BEFORE_CONNECT ]"
# The panel pushes its own status every few seconds, so watch the menu's own change signals for
# ours rather than hoping to read it before the next redraw.
OWNER=$(menu_owner)
gdbus monitor --session --dest "$OWNER" --object-path "$MENU_PATH" >"$T/menu-signals.log" 2>&1 &
MONITOR=$!
sleep 0.5
R=$(page tray-update "$CALL_JS"'
return await call({kind: "invoke", cmd: "update_tray",
  args: {state: "p2p", statusText: "<b>P2P</b>", connected: true, daemonOk: true}});')
menu_connected() { item_enabled "断开" && item_disabled "连接"; }
SEEN=no
# Our status line reached the menu as text; the panel's own redraws, once its connect is through,
# keep disconnect on and connect off.
wait_for 10 grep -qF "'label': <'状态：<b>P2P</b>'>" "$T/menu-signals.log" &&
  wait_for 30 menu_connected && SEEN=yes
kill "$MONITOR" 2>/dev/null
check "update_tray answers null" json_is "$R" '.value' null
check "... and sets the menu: status line as plain text, disconnect on, connect off" \
  test "$SEEN" = yes
# Hiding the dot from the settings runs on a worker and waits for the UI thread, while the page's
# update_tray calls take the same lock on the UI thread: all must finish, none may hang.
R=$(page tray-visible "$CALL_JS"'
const tray = (i) => call({kind: "invoke", cmd: "update_tray",
  args: {state: i % 2 ? "relay" : "p2p", statusText: "t" + i, connected: true, daemonOk: true}});
const hide = call({kind: "invoke", cmd: "app_settings_set", args: {trayVisible: false}});
const all = await Promise.all([hide, ...Array.from({length: 20}, (_, i) => tray(i))]);
return {hide: all[0], trays: all.slice(1).every((r) => r.ok && r.value === null)};')
check "hiding the dot from the settings while update_tray runs" json_is "$R" .hide.value.trayVisible false
check "... every update_tray meanwhile succeeds" json_is "$R" .trays true
check "... and the indicator is hidden" wait_for 5 tray_is Passive
R=$(page tray-visible-again "$CALL_JS"'
return await call({kind: "invoke", cmd: "app_settings_set", args: {trayVisible: true}});')
check "showing it again" wait_for 5 tray_is Active
ICONS=$(ls "$XDG_RUNTIME_DIR/tavelune" 2>/dev/null | wc -l)
check "one dot image on disk at a time" test "$ICONS" -eq 1
if command -v convert >/dev/null; then
  # The panel's own redraws replace the image now and then: read whichever is current.
  for _ in 1 2 3 4 5; do
    DOT=$(ls "$XDG_RUNTIME_DIR"/tavelune/*.png 2>/dev/null | head -1)
    PIX=$(convert "$DOT" -format '%w %h %[fx:int(255*p{17,17}.a)] %[fx:int(255*p{3,17}.a)] %[fx:int(255*p{2,17}.a)] %[pixel:p{17,17}]' info: 2>/dev/null) && break
  done
  check "the dot is the 36 x 36 disc in a status colour ($PIX)" \
    grep -qE '^36 36 255 252 0 srgba?\((10,138,95|123,201,111|178,106,0|255,107,74|102,102,102)(,1)?\)$' <<<"$PIX"
fi
check "quit from the tray menu" menu_click "退出"
exit_status_within 10
check "quit ends the app with status 0 (got $STATUS)" test "$STATUS" = 0

echo "# restart"
start_app
R=$(page storage 'return localStorage.getItem("smoke");')
check "local storage survives a restart" json_is "$R" . "kept"
kill "$APP_PID"
wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"

echo "# account sign-in and the login code"
ACCOUNT="$ROOT/dev-standins/account/account-service.mjs"
# The port the build's page points at; none for a build against a hosted service.
AP=$(node "$ROOT/dev-standins/account/local-port.mjs" "$(dirname "$APP")/panel-settings.json")
[ -n "$AP" ] && { node "$ACCOUNT" --port "$AP" --control-token-file "$T/account-control" >"$T/account.log" 2>&1 & PIDS+=($!); }
if [ -z "$AP" ]; then
  echo "note: the build points at a hosted account service; no sign-in checks"
elif node "$ACCOUNT" --port "$AP" --wait --timeout-ms 120000 >/dev/null; then
  curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $(cat "$T/account-control")" "http://127.0.0.1:$AP/__control" \
    -d '{"createUser":{"email":"smoke@example.test","password":"smoke-pass"}}' >/dev/null
  N=0
  page_true() {  # js -> succeeds when the page's answer is true
    N=$((N + 1))
    [ "$(page "poll-$N" "$1")" = true ]
  }
  start_app
  page signin '
    await new Promise((ok) => document.readyState === "complete" ? ok() : addEventListener("load", ok));
    document.getElementById("auth-email-input").value = "smoke@example.test";
    document.getElementById("auth-password-input").value = "smoke-pass";
    document.getElementById("btn-login").click();
    return true;' >/dev/null
  QR_SHOWN='const box = document.getElementById("qr-box");
    if (box.classList.contains("hidden")) return false;
    box.scrollIntoView({block: "center"}); return true;'
  check "signed in and connected, the window shows the login code" wait_for 40 page_true "$QR_SHOWN"
  sleep 0.5
  WIN=$(visible_windows | head -1)
  import -window "$WIN" "$T/window.png" 2>>"$T/app.log"
  check "the phone reads the code on a screenshot of the window and redeems it" \
    node "$ROOT/dev-standins/phone/phone.mjs" --email smoke@example.test --password smoke-pass \
      --endpoint "http://127.0.0.1:$AP" --label "Smoke phone" --tell-daemon "$T/window.png"
  check "... and the window says the phone joined" wait_for 10 page_true \
    'return document.getElementById("qr-hint").textContent === "📱 Smoke phone 已接入";'
  check "quit from the tray menu" menu_click "退出"
  exit_status_within 20
  # A launch while the old instance still runs would only hand over to it.
  [ "$STATUS" = running ] && { kill "$APP_PID"; wait_for 10 bash -c "! kill -0 $APP_PID 2>/dev/null"; }
  start_app
  check "a restart stays signed in" wait_for 20 page_true \
    'return document.getElementById("auth-email").textContent === "smoke@example.test";'
  kill "$APP_PID"
  wd_end_session
else
  fail "the account service starts"
fi

CRIT=$(grep -cE 'CRITICAL|Gtk-WARNING' "$T/app.log")
check "no GTK criticals or warnings on the app's stderr ($CRIT)" test "$CRIT" -eq 0

echo "# $FAILS failure(s)"
[ "$FAILS" -eq 0 ]
