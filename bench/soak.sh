#!/usr/bin/env bash
# All-day behaviour in a shorter run: the real GTK app under Xvfb with the demo stand-ins, started
# hidden (--autostart) and left to its normal timers. With the local account service the user is
# signed in first (through WebDriver, in a run of its own), so the measured app shows the login
# code and renews it as codes expire. User actions in every 10 minutes, through the tray and real
# clicks: connect (the window shows, a phone joins) and the three tabs in turn, close the window,
# five minutes connected and hidden (the code renews), disconnect, close it again. Prints, every
# minute, the RSS of the UI process and of WebKit's web process, then crashes, RSS growth after
# the first 5 minutes, and the CPU the app's own processes (UI, web, network; Node children
# excluded) used in the idle, hidden minutes, connected and not.
#
#   bench/soak.sh [MINUTES=30] [APP=build/tavelune]
#
# SOAK_ACTIONS=0 leaves the app untouched for the whole run; SOAK_ACTIONS=window only opens and
# closes the window (no connect), to tell the window's share of growth from the network's.
# SOAK_ACCOUNT=0 skips the sign-in. Exit 1 when the app crashed.
set -u
MINUTES=${1:-30}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
APP=$(readlink -f "${2:-$ROOT/build/tavelune}")
ACTIONS=${SOAK_ACTIONS:-1}
STANDIN="$ROOT/dev-standins/daemon/standin-daemon.mjs"

. "$ROOT/tests/support/gui_session.sh"
gui_session_enter "$0" "$@"
gui_session_home tavelune-soak
. "$ROOT/tests/support/home_processes.sh"
. "$ROOT/tests/support/tray_menu.sh"
cleanup() {
  for p in $(ours); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${SOAK_KEEP:-}" ] && echo "kept $T" || rm -rf "$T"
}
trap cleanup EXIT

ACCOUNT="$ROOT/dev-standins/account/account-service.mjs"
node "$STANDIN" --demo >"$T/daemon.log" 2>&1 &
node "$STANDIN" --wait --timeout-ms 10000 >/dev/null || { echo "stand-in daemon did not start"; exit 1; }
gui_session_display || { echo "Xvfb did not start"; exit 1; }

# A tray host on the session bus, as a desktop panel provides: without one the app shows its
# window at start, so it would never be hidden.
WATCHER=${WATCHER:-$ROOT/build/tests/smoke/sni_watcher}
"$WATCHER" >"$T/watcher.log" 2>&1 &
for _ in $(seq 50); do grep -qx ready "$T/watcher.log" 2>/dev/null && break; sleep 0.1; done

# Signed in by a first run of the app through WebDriver, which then quits; the session outlasts it.
SIGNED_IN=no
AP=$(node "$ROOT/dev-standins/account/local-port.mjs" "$(dirname "$APP")/panel-settings.json")
if [ -n "$AP" ] && [ "${SOAK_ACCOUNT:-1}" = 1 ]; then
  node "$ACCOUNT" --port "$AP" --control-token-file "$T/account-control" >"$T/account.log" 2>&1 &
  node "$ACCOUNT" --port "$AP" --wait --timeout-ms 120000 >/dev/null || { echo "account service did not start"; exit 1; }
  curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $(cat "$T/account-control")" "http://127.0.0.1:$AP/__control" \
    -d '{"createUser":{"email":"soak@example.test","password":"soak-pass"}}' >/dev/null
  . "$ROOT/tests/support/webdriver.sh"
  if wd_start_app --autostart; then
    wd_sign_in soak@example.test soak-pass && SIGNED_IN=yes
    # Signing in connects; the cycles below start from a disconnected network.
    sleep 3
    menu_click "断开" >/dev/null
    sleep 3
    menu_click "退出" >/dev/null
    for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.2; done
  fi
  wd_end_session
  [ -n "$WD_PID" ] && kill "$WD_PID" 2>/dev/null
  echo "signed in: $SIGNED_IN"
fi

"$APP" --autostart >"$T/app.log" 2>&1 &
APP_PID=$!
for _ in $(seq 150); do menu_owner >/dev/null && break; sleep 0.2; done

children_named() {  # pattern -> pids of the app's children whose command matches
  local c
  for c in $(cat /proc/"$APP_PID"/task/*/children 2>/dev/null); do
    grep -q "$1" "/proc/$c/comm" 2>/dev/null && echo "$c"
  done
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Private dirty pages: what the process itself wrote. RSS also counts the shared libraries' code
# as it is first run, which is file-backed, shared with every WebKit process and reclaimable.
private_kb() { awk '/^Private_Dirty/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
ticks() {  # pids... -> utime+stime summed, in clock ticks
  local p sum=0 f
  for p in "$@"; do
    f=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    set -- $f
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}
own_pids() { echo "$APP_PID" $(children_named WebKit); }
ROLES=(ui web network)
role_pids() {  # role -> its pids
  case $1 in
    ui) echo "$APP_PID" ;;
    web) children_named WebKitWebProces ;;
    network) children_named WebKitNetworkP ;;
  esac
}
# The close button's request (WM_DELETE_WINDOW), as a window manager sends it.
XCLOSE=${XCLOSE:-$ROOT/build/tests/smoke/x_close_request}
close_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null); do "$XCLOSE" "$w" 2>/dev/null || true; done
}
# Clicks on the tab bar, as a user would: it sits at the top of the page, three equal tabs.
visible_window() { xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null | head -1; }
click_tabs() {
  local w width i
  for _ in $(seq 50); do w=$(visible_window); [ -n "$w" ] && break; sleep 0.2; done
  [ -n "$w" ] || return 1
  width=$(xwininfo -id "$w" | awk '/Width:/ {print $2}')
  sleep 5
  for i in 1 2 0; do  # 控制台, 设置, 主页
    xdotool mousemove --window "$w" $(( (2 * i + 1) * width / 6 )) 28 click 1
    sleep 5
  done
}

HZ=$(getconf CLK_TCK)
CRASHED=no
declare -a UI WEB WEBP
idle_ticks=0
idle_secs=0
conn_ticks=0
conn_secs=0
declare -A T0 IDLE_ROLE CONN_ROLE
printf '%6s %10s %10s %14s %s\n' minute ui_rss_MB web_rss_MB web_private_MB action
for m in $(seq 1 "$MINUTES"); do
  slot=$(( (m - 1) % 10 ))
  action=idle
  began=$SECONDS
  if [ "$ACTIONS" = 1 ]; then
    case $slot in
      0) menu_click "连接" >/dev/null && action=connect && click_tabs && action="connect, tabs" ;;
      1|8) close_window; action=close ;;
      7) menu_click "断开" >/dev/null && action=disconnect ;;
    esac
  elif [ "$ACTIONS" = window ]; then
    case $slot in
      0|2) menu_click "打开主面板" >/dev/null && action=open && click_tabs && action="open, tabs" ;;
      1|3) close_window; action=close ;;
    esac
  fi
  t0=$(ticks $(own_pids))
  for r in "${ROLES[@]}"; do T0[$r]=$(ticks $(role_pids "$r")); done
  sleep $((60 - (SECONDS - began)))
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    wait "$APP_PID"
    echo "app ended at minute $m with status $?$(kill -0 "$XVFB_PID" 2>/dev/null || echo " (its X server had gone)")"
    CRASHED=yes
    break
  fi
  t1=$(ticks $(own_pids))
  # A minute counts as idle when nothing was done in it or just before, and the window is hidden.
  # With actions, minutes 3-6 of a cycle are connected (the login code shown and polled when
  # signed in), minute 9 is not; window-only runs are idle from minute 5 on.
  if [ "$action" = idle ] && [ -z "$(visible_window)" ]; then
    case "$ACTIONS:$slot" in
      1:[3-6]) idle_ticks=$((idle_ticks + t1 - t0)); idle_secs=$((idle_secs + 60))
               conn_ticks=$((conn_ticks + t1 - t0)); conn_secs=$((conn_secs + 60))
               for r in "${ROLES[@]}"; do
                 d=$(( $(ticks $(role_pids "$r")) - T0[$r] ))
                 IDLE_ROLE[$r]=$(( ${IDLE_ROLE[$r]:-0} + d )); CONN_ROLE[$r]=$(( ${CONN_ROLE[$r]:-0} + d ))
               done ;;
      1:9|window:[5-9]|0:*) idle_ticks=$((idle_ticks + t1 - t0)); idle_secs=$((idle_secs + 60))
               for r in "${ROLES[@]}"; do
                 IDLE_ROLE[$r]=$(( ${IDLE_ROLE[$r]:-0} + $(ticks $(role_pids "$r")) - T0[$r] ))
               done ;;
    esac
  fi
  web=$(children_named WebKitWebProces | head -1)
  UI[$m]=$(rss_kb "$APP_PID")
  WEB[$m]=$(rss_kb "${web:-0}")
  WEBP[$m]=$(private_kb "${web:-0}")
  printf '%6d %10.1f %10.1f %14.1f %s\n' "$m" "$(echo "${UI[$m]} / 1024" | bc -l)" \
    "$(echo "${WEB[$m]} / 1024" | bc -l)" "$(echo "${WEBP[$m]} / 1024" | bc -l)" "$action"
done

echo "crashes: $([ "$CRASHED" = yes ] && echo 1 || echo 0)"
grep -m3 -i "panic\|critical" "$T/app.log" || true
last=${#UI[@]}
if [ "$last" -gt 5 ]; then
  echo "UI process RSS growth after minute 5: $(( (UI[last] - UI[5]) / 1024 )) MB (target <= 5)"
  echo "web process RSS growth after minute 5: $(( (WEB[last] - WEB[5]) / 1024 )) MB (target <= 5)"
  echo "web process private memory growth after minute 5: $(( (WEBP[last] - WEBP[5]) / 1024 )) MB"
fi
if [ "$idle_secs" -gt 0 ]; then
  echo "idle CPU while hidden (UI + WebKit processes, $((idle_secs / 60)) min): $(echo "scale=3; 100 * $idle_ticks / $HZ / $idle_secs" | bc) % of a core (target <= 0.5)"
  echo "   $(for r in "${ROLES[@]}"; do printf '%s %s %%  ' "$r" "$(echo "scale=3; 100 * ${IDLE_ROLE[$r]:-0} / $HZ / $idle_secs" | bc)"; done)"
fi
if [ "$conn_secs" -gt 0 ]; then
  echo "... of which connected$([ "$SIGNED_IN" = yes ] && echo ", signed in, the login code polled") ($((conn_secs / 60)) min): $(echo "scale=3; 100 * $conn_ticks / $HZ / $conn_secs" | bc) % of a core"
  echo "   $(for r in "${ROLES[@]}"; do printf '%s %s %%  ' "$r" "$(echo "scale=3; 100 * ${CONN_ROLE[$r]:-0} / $HZ / $conn_secs" | bc)"; done)"
fi
[ "$SIGNED_IN" = yes ] && echo "login codes created: $(curl -s -H "Authorization: Bearer $(cat "$T/account-control")" "http://127.0.0.1:$AP/__control" | jq '.tickets | length')"
[ "$CRASHED" = no ]
