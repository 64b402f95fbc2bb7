#!/usr/bin/env bash
# What an idle desktop costs the account service and the machine, measured from outside: the real
# GTK app under Xvfb with Xfce's panel as the tray host, the stand-in daemon with the network up,
# and a counting proxy in front of the local account service (tokens living an hour, as the hosted
# service issues them). Five runs of the app, each left alone: signed out, then signed in (through
# WebDriver, once), each hidden (--autostart, the tray keeps it hidden) and shown, and once more
# hidden and signed in with the console already up at start (see below). After a settling
# time, each run prints the requests the service saw in the window and the CPU of the app's whole
# process tree in % of one core, from /proc: the app, WebKit's web and network processes and every
# other child, counting the children already reaped (cutime/cstime: the console manager's Node.js
# runs); the reaped part is also printed apart. Last, the same for a bare WebKitGTK window showing
# one image, hidden and shown: the floor under the app's figures.
#
#   bench/account_idle.sh [SECONDS=60] [APP=build/tavelune]
#   IDLE_CASES="signed-in-shown bare" picks runs (signed-out-hidden, signed-out-shown,
#   signed-in-hidden, signed-in-shown, signed-in+-hidden, bare); IDLE_SETTLE the settling seconds;
#   IDLE_REPEAT=N measures each of the app's runs N times over; IDLE_THREADS=1 prints, under each
#   run, where its time went: every thread of the tree alive at the end, with its run time (ms) and
#   how often it was put on a CPU, from /proc/PID/task/TID/schedstat.
set -u
SECONDS_MEASURED=${1:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
APP=$(readlink -f "${2:-$ROOT/build/tavelune}")
SETTLE=${IDLE_SETTLE:-15}
STANDIN="$ROOT/dev-standins/daemon/standin-daemon.mjs"
ACCOUNT="$ROOT/dev-standins/account/account-service.mjs"
[ -x "$APP" ] || { echo "no $APP: build it first"; exit 1; }
for tool in Xvfb xfce4-panel WebKitWebDriver jq curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 0; }
done

. "$ROOT/tests/support/gui_session.sh"
gui_session_enter "$0" "$@"
gui_session_home tavelune-idle
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
. "$ROOT/tests/support/home_processes.sh"
. "$ROOT/tests/support/tray_menu.sh"
. "$ROOT/tests/support/tray_panel.sh"
. "$ROOT/tests/support/webdriver.sh"
cleanup() {
  wd_end_session 2>/dev/null
  panel_end 2>/dev/null
  for p in $(ours); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${IDLE_KEEP:-}" ] && echo "kept $T" || rm -rf "$T"
}
trap cleanup EXIT

# The service where the page is built to find it is the proxy; the service itself sits behind.
AP=$(node "$ROOT/dev-standins/account/local-port.mjs" "$(dirname "$APP")/panel-settings.json")
[ -n "$AP" ] || { echo "skipped: the build points at a hosted account service"; exit 0; }
BACKEND=$((AP == 65535 ? AP - 1 : AP + 1))
node "$ACCOUNT" --port "$BACKEND" --token-lifetime 3600 --control-token-file "$T/account-control" >"$T/account.log" 2>&1 &
node "$ACCOUNT" --port "$BACKEND" --wait --timeout-ms 120000 >/dev/null || { echo "account service did not start"; exit 1; }
node "$ROOT/bench/support/counting_proxy.mjs" --listen "$AP" --to "$BACKEND" --log "$T/requests" >"$T/proxy.log" 2>&1 &
for _ in $(seq 50); do grep -qx ready "$T/proxy.log" 2>/dev/null && break; sleep 0.1; done
curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $(cat "$T/account-control")" \
  "http://127.0.0.1:$BACKEND/__control" -d '{"createUser":{"email":"idle@example.test","password":"idle-pass"}}' >/dev/null

# The network up and bound, so a signed-in panel shows the login code.
node "$STANDIN" >"$T/daemon.log" 2>&1 &
node "$STANDIN" --wait --timeout-ms 10000 >/dev/null || { echo "stand-in daemon did not start"; exit 1; }
curl -s -H "Authorization: Bearer $(tr -d '[:space:]' <"$HOME/.tavelune/api-token")" \
  "http://127.0.0.1:19527/__control" -d '{"running":true}' >/dev/null

gui_session_display || { echo "Xvfb did not start"; exit 1; }
panel_start
for _ in $(seq 100); do panel_has_host && break; sleep 0.2; done
panel_has_host || { echo "Xfce's panel registered no tray host"; exit 1; }

HZ=$(getconf CLK_TCK)
tree() {  # pid -> it and all its live descendants
  local c
  echo "$1"
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done
}
stat_sum() {  # first-field second-field pids... -> the two fields of /proc/PID/stat summed
  local a=$1 b=$2 p f sum=0
  shift 2
  for p in "$@"; do
    f=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    set -- $f
    sum=$((sum + ${!a} + ${!b}))
  done
  echo "$sum"
}
# The whole tree: each live process's own time and that of the children it reaped. A child that
# ends between two readings moves from its own count to its parent's reaped one, so the difference
# of two readings holds every process that ran in between.
tree_ticks() { local t; t=$(tree "$APP_PID"); echo $(($(stat_sum 12 13 $t) + $(stat_sum 14 15 $t))); }
reaped_ticks() { stat_sum 14 15 $(tree "$APP_PID"); }
# "pid/tid process:thread run-ns times-on-cpu" for every thread of the tree, sorted by key.
thread_times() {
  local p t pc ns n
  for p in $(tree "$APP_PID"); do
    pc=$(tr ' ' _ <"/proc/$p/comm" 2>/dev/null) || continue
    for t in /proc/"$p"/task/*; do
      read -r ns _ n 2>/dev/null <"$t/schedstat" || continue  # the thread may have ended
      echo "$p/${t##*/} $pc:$(tr ' ' _ <"$t/comm" 2>/dev/null)$([ "${t##*/}" = "$p" ] && echo "(main)") $ns $n"
    done
  done | sort
}
# Threads that ended in the window are left out; their time is in the tree's figure only.
print_threads() {  # before-file after-file
  join -a2 "$1" "$2" | awk '{ if (NF == 7) { d = $6 - $3; w = $7 - $4 } else { d = $3; w = $4 }
    if (d > 0) printf "    %8.1f ms %6d on-cpu  %s\n", d / 1e6, w, (NF == 7 ? $5 : $2) }' | sort -rn
}
visible_window() { xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null | head -1; }
pct() { echo "scale=3; 100 * $1 / $HZ / $SECONDS_MEASURED" | bc; }

stop_console() {
  local node="$(dirname "$APP")/resources/runtime/bin/node"
  [ -x "$node" ] || node=node
  "$node" "$ROOT/resources/app-tools/cloudcli-manager.js" stop >/dev/null 2>&1
}

quit_app() {
  menu_click "退出" >/dev/null
  for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.2; done
  kill "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
}

declare -A REQ CPU
printf '%-10s %-7s %9s %12s %14s %9s  %s\n' account window requests per_hour tree_%_core reaped_% "requests by kind"
wanted() { [ -z "${IDLE_CASES:-}" ] || [[ " $IDLE_CASES " == *" $1 "* ]]; }
measure() {  # account-label window(hidden|shown)
  local args=() n0 n1 t0 t1 r0 r1 w kinds
  wanted "$1-$2" || return 0
  [ "$2" = hidden ] && args=(--autostart)
  "$APP" "${args[@]}" >"$T/app-$1-$2.log" 2>&1 &
  APP_PID=$!
  for _ in $(seq 150); do menu_owner >/dev/null && break; sleep 0.2; done
  sleep "$SETTLE"
  w=$(visible_window)
  if { [ "$2" = hidden ] && [ -n "$w" ]; } || { [ "$2" = shown ] && [ -z "$w" ]; }; then
    echo "$1 $2: the window is $([ -n "$w" ] && echo shown || echo hidden), not $2"
    quit_app
    return 1
  fi
  [ -n "${IDLE_THREADS:-}" ] && thread_times >"$T/threads-before"
  n0=$(wc -l <"$T/requests"); t0=$(tree_ticks); r0=$(reaped_ticks)
  sleep "$SECONDS_MEASURED"
  n1=$(wc -l <"$T/requests"); t1=$(tree_ticks); r1=$(reaped_ticks)
  [ -n "${IDLE_THREADS:-}" ] && thread_times >"$T/threads-after"
  kinds=$(tail -n +"$((n0 + 1))" "$T/requests" | head -n "$((n1 - n0))" | cut -d' ' -f2- | sort | uniq -c |
    awk '{printf "%s%s %s ×%d", sep, $2, $3, $1; sep=", "}')
  REQ[$1-$2]=$((n1 - n0))
  CPU[$1-$2]=$(pct $((t1 - t0)))
  printf '%-10s %-7s %9d %12d %14s %9s  %s\n' "$1" "$2" $((n1 - n0)) $(((n1 - n0) * 3600 / SECONDS_MEASURED)) \
    "${CPU[$1-$2]}" "$(pct $((r1 - r0)))" "${kinds:-none}"
  [ -n "${IDLE_THREADS:-}" ] && print_threads "$T/threads-before" "$T/threads-after"
  quit_app
}
measure_all() {  # like measure, IDLE_REPEAT times
  local i
  for i in $(seq "${IDLE_REPEAT:-1}"); do measure "$@"; done
}

measure_all "signed-out" hidden
measure_all "signed-out" shown

# Signed in once through the hidden window; the sign-in is kept in the app's storage.
SIGNED_IN=no
if wd_start_app --autostart; then
  wd_sign_in idle@example.test idle-pass && SIGNED_IN=yes
  sleep 2
  quit_app
fi
wd_end_session
[ "$SIGNED_IN" = yes ] || { echo "the sign-in did not happen"; exit 1; }

# Like the signed-out hidden run, the signed-in one starts with the console down: the app's
# auto-start brings it up, after which a hidden page reads nothing of it. The last run finds the
# console up, so for as long as the auto-start might be needed the page asks every 10 s whether
# the console still runs (the system answers; no manager run unless it went away).
stop_console
measure_all "signed-in" hidden
measure_all "signed-in" shown
measure_all "signed-in+" hidden

# The floor under all of the above: a bare WebKitGTK window showing one image and running nothing,
# hidden as the app's window is, then shown, measured the same way.
BARE="$(dirname "$APP")/bench_bare_code_window"
declare -A BARE_CPU=([hidden]="?" [shown]="?")
if wanted bare && cc -O2 -o "$BARE" "$ROOT/bench/bare_code_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1); then
  for how in hidden shown; do
    "$BARE" Bare "$ROOT/resources/icons/32x32.png" >/dev/null 2>&1 &
    APP_PID=$!
    for _ in $(seq 100); do w=$(xdotool search --onlyvisible --name '^Bare$' 2>/dev/null | head -1); [ -n "$w" ] && break; sleep 0.1; done
    [ -n "$w" ] && [ "$how" = hidden ] && xdotool windowunmap "$w"
    sleep "$SETTLE"
    t0=$(tree_ticks); sleep "$SECONDS_MEASURED"; t1=$(tree_ticks)
    BARE_CPU[$how]=$(pct $((t1 - t0)))
    kill "$APP_PID"; wait "$APP_PID" 2>/dev/null
  done
fi
echo "($SECONDS_MEASURED s each after $SETTLE s settling, load $LOAD_START at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end;" \
  "per_hour = requests × 3600 / $SECONDS_MEASURED; tree_% = the app, its WebKit processes and every" \
  "child, reaped ones included; reaped_% = the part of it in children already ended, the console" \
  "manager's Node.js runs; signed-in+ = hidden with the console already up at start, watched every 10 s)"
renewals=$(cut -d' ' -f2- "$T/requests" | grep -c '^POST /auth/v1/token' || true)
echo "hidden, signed in: ${REQ[signed-in-hidden]:-?} requests (goal: access-token renewals only, <= 2 an hour)," \
  "${CPU[signed-in-hidden]:-?} % of a core (goal <= 0.3; signed out in this run: ${CPU[signed-out-hidden]:-?} %)"
echo "shown, signed in, the code and the console up: ${CPU[signed-in-shown]:-?} % of a core (goal <= 0.5)"
echo "token requests in the whole run (sign-in included): $renewals"
echo "a bare WebKitGTK window showing one image: hidden ${BARE_CPU[hidden]} %, shown ${BARE_CPU[shown]} % of a core" \
  "(the floor under the app's figures)"
