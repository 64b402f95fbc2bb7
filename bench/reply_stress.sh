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

if [ -z "${TVL_STRESS_INNER:-}" ]; then
  export TVL_STRESS_INNER=1
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up && exec dbus-run-session -- bash "$@"' bash "$0" "$@"
  fi
  exec dbus-run-session -- bash "$0" "$@"
fi

T=$(mktemp -d /tmp/tavelune-stress-XXXXXX)
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CONFIG_HOME="$T/home/.config" XDG_CACHE_HOME="$T/home/.cache"
export NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME/.tavelune" "$XDG_RUNTIME_DIR" "$T/hook"
chmod 700 "$XDG_RUNTIME_DIR"
echo '{"appSettings":{"autostart":false}}' >"$HOME/.tavelune/config.json"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

node "$STANDIN" >"$T/daemon.log" 2>&1 &
PIDS+=($!)
node "$STANDIN" --wait --timeout-ms 10000 >/dev/null || { echo "stand-in daemon did not start"; exit 1; }
for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$n"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done

TAVELUNE_TEST_SCRIPT_DIR="$T/hook" "$APP" --autostart >"$T/app.log" 2>&1 &
APP_PID=$!
PIDS+=($APP_PID)

# Eight overlapping call loops for the given time; the result is written when they end.
cat >"$T/hook/stress.js" <<EOF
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

deadline=$((SECONDS + SECS + 30))
while [ ! -f "$T/hook/stress.out" ] && kill -0 "$APP_PID" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  sleep 0.5
done
if kill -0 "$APP_PID" 2>/dev/null; then alive=yes; else alive=no; wait "$APP_PID"; status=$?; fi
result=$(cat "$T/hook/stress.out" 2>/dev/null || echo '{}')
answered=$(printf '%s' "$result" | jq -r '.answered // 0')
bad=$(printf '%s' "$result" | jq -r '.bad // 0')
echo "reply stress: ${SECS} s, calls answered: $answered ($((answered / SECS))/s), malformed answers: $bad, app alive: $alive${status:+ (exit $status)}"
grep -m3 -i "panic\|assert\|critical" "$T/app.log" || true
[ "$alive" = yes ] && [ "$answered" -gt 0 ] && [ "$bad" -eq 0 ]
