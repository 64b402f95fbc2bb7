#!/usr/bin/env bash
# All-day behaviour in a shorter run: the real GTK app under Xvfb with the demo stand-ins, started
# hidden (--autostart) and left to its normal timers, with user actions through the tray in the
# first minutes of every 10: connect (the window shows, a phone joins), close the window,
# disconnect, close it again. Prints, every minute, the RSS of the UI process and of WebKit's
# web process, then crashes, RSS growth after the first 5 minutes, and the CPU the app's own
# processes (UI, web, network; Node children excluded) used in the idle, hidden minutes.
#
#   bench/soak.sh [MINUTES=30] [APP=build/tavelune]
#
# SOAK_ACTIONS=0 leaves the app untouched for the whole run; SOAK_ACTIONS=window only opens and
# closes the window (no connect), to tell the window's share of growth from the network's.
# Exit 1 when the app crashed.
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

node "$STANDIN" --demo >"$T/daemon.log" 2>&1 &
node "$STANDIN" --wait --timeout-ms 10000 >/dev/null || { echo "stand-in daemon did not start"; exit 1; }
gui_session_display || { echo "Xvfb did not start"; exit 1; }

# A tray host on the session bus, as a desktop panel provides: without one the app shows its
# window at start, so it would never be hidden.
WATCHER=${WATCHER:-$ROOT/build/tests/smoke/sni_watcher}
"$WATCHER" >"$T/watcher.log" 2>&1 &
for _ in $(seq 50); do grep -qx ready "$T/watcher.log" 2>/dev/null && break; sleep 0.1; done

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
# The close button's request (WM_DELETE_WINDOW), as a window manager sends it.
XCLOSE=${XCLOSE:-$ROOT/build/tests/smoke/x_close_request}
close_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null); do "$XCLOSE" "$w" 2>/dev/null || true; done
}

HZ=$(getconf CLK_TCK)
CRASHED=no
declare -a UI WEB WEBP
idle_ticks=0
idle_secs=0
printf '%6s %10s %10s %14s %s\n' minute ui_rss_MB web_rss_MB web_private_MB action
for m in $(seq 1 "$MINUTES"); do
  slot=$(( (m - 1) % 10 ))
  action=idle
  if [ "$ACTIONS" = 1 ]; then
    case $slot in
      0) menu_click "连接" >/dev/null && action=connect ;;
      1) close_window; action=close ;;
      2) menu_click "断开" >/dev/null && action=disconnect ;;
      3) close_window; action=close ;;
    esac
  elif [ "$ACTIONS" = window ]; then
    case $slot in
      0|2) menu_click "打开主面板" >/dev/null && action=open ;;
      1|3) close_window; action=close ;;
    esac
  fi
  t0=$(ticks $(own_pids))
  sleep 60
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    wait "$APP_PID"
    echo "app ended at minute $m with status $?$(kill -0 "$XVFB_PID" 2>/dev/null || echo " (its X server had gone)")"
    CRASHED=yes
    break
  fi
  t1=$(ticks $(own_pids))
  # A minute counts as idle when nothing was done in it or just before, and the window is hidden.
  if [ "$action" = idle ] && [ "$slot" -ge 5 -o "$ACTIONS" = 0 ] &&
     [ -z "$(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null)" ]; then
    idle_ticks=$((idle_ticks + t1 - t0))
    idle_secs=$((idle_secs + 60))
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
fi
[ "$CRASHED" = no ]
