#!/usr/bin/env bash
# Hammers the real window's page-call path: the GTK app under Xvfb and a private session bus,
# the stand-in daemon answering, and the page posting calls as fast as the bridge takes them
# (daemon_status through the worker pool, version and malformed calls answered on the UI thread,
# all overlapping). Prints calls answered, calls per second and whether the app survived.
#
#   bench/reply_stress.sh [SECONDS=45] [APP=build/tavelune]
#
# Exit 0 when the app is alive at the end and every call got an answer, 1 otherwise.
set -u
SECS=${1:-45}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
APP=$(readlink -f "${2:-$ROOT/build/tavelune}")
STANDIN="$ROOT/dev-standins/daemon/standin-daemon.mjs"

. "$ROOT/tests/support/gui_session.sh"
gui_session_enter "$0" "$@"
gui_session_home tavelune-stress
. "$ROOT/tests/support/webdriver.sh"
. "$ROOT/tests/support/home_processes.sh"
WD_CALL_SECONDS=$((SECS + 30))
PIDS=()
# The page connects by itself at start, and the console that starts outlives the app: everything
# of this HOME goes.
cleanup() {
  for p in "${PIDS[@]}" $(ours); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

node "$STANDIN" >"$T/daemon.log" 2>&1 &
PIDS+=($!)
node "$STANDIN" --wait --timeout-ms 10000 >/dev/null || { echo "stand-in daemon did not start"; exit 1; }
gui_session_display || { echo "Xvfb did not start"; exit 1; }
PIDS+=($XVFB_PID)

wd_start_app --autostart || { echo "the app did not start under WebDriver"; exit 1; }
PIDS+=($APP_PID $WD_PID)

# Eight overlapping call loops for the given time, run in the page through WebDriver.
STRESS_JS=$(cat <<EOF
const h = window.webkit.messageHandlers.tavelune;
const kinds = [
  {kind: "invoke", cmd: "daemon_status", args: {}},
  {kind: "version"},
  {kind: "invoke", cmd: "app_settings_get", args: {}},
  {kind: "invoke", cmd: "no_such_command", args: {}},
  {kind: "bogus"},
];
const end = Date.now() + ${SECS} * 1000;
let answered = 0, bad = 0;
async function loop(i) {
  while (Date.now() < end) {
    const m = kinds[(answered + i) % kinds.length];
    const raw = await h.postMessage(JSON.stringify(m));
    const r = JSON.parse(raw);
    if (typeof r.ok !== "boolean") bad++;
    answered++;
  }
}
await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map(loop));
return {answered, bad};
EOF
)

result=$(wd_page stress "$STRESS_JS")
sleep 1
if kill -0 "$APP_PID" 2>/dev/null; then alive=yes; else alive=no; fi
answered=$(printf '%s' "$result" | jq -r '.answered // 0')
bad=$(printf '%s' "$result" | jq -r '.bad // 0')
echo "reply stress: ${SECS} s, calls answered: $answered ($((answered / SECS))/s), malformed answers: $bad, app alive: $alive"
grep -m3 -i "panic\|assert\|critical" "$T/webdriver.log" || true
[ "$alive" = yes ] && [ "$answered" -gt 0 ] && [ "$bad" -eq 0 ]
