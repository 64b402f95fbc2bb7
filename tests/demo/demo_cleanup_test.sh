#!/usr/bin/env bash
# make demo's clean-up: however the app or the demo script ends, the stand-in daemon (and the app)
# end with it, so the next demo finds port 19527 free. Runs in a private network namespace, as the
# demo's ports are fixed; skipped (77) where none can be made.
#   tests/demo/demo_cleanup_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
if [ -z "${TVL_IN_NETNS:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "skip: cannot make a network namespace"; exit 77; }
  exec env TVL_IN_NETNS=1 unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
[ -x "$src/build/tavelune" ] || { echo "skip: $src/build/tavelune not built"; exit 77; }
export HOME=$(mktemp -d /tmp/tavelune-demo-test.XXXXXX)
source "$src/tests/support/home_processes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts the demo headless on a free panel port; sets demo (its pid) and url.
start_demo() {
  out=$HOME/demo.out
  : >"$out"
  DEMO_HOME=$HOME DEMO_HEADLESS=1 PORT=0 setsid bash "$src/scripts/demo.sh" >"$out" 2>&1 &
  demo=$!
  url=""
  for _ in $(seq 1 150); do
    url=$(grep -m1 -oE 'http://127\.0\.0\.1:[0-9]+/#token=[0-9a-f]+' "$out" || true)
    [ -n "$url" ] && return 0
    sleep 0.1
  done
  cat "$out"
  return 1
}

# Waits up to 10 s for the demo and everything with our HOME to be gone, and the port to be free.
all_gone() {
  for _ in $(seq 1 100); do
    if ! kill -0 "$demo" 2>/dev/null && [ -z "$(ours)" ] &&
      ! (exec 3<>/dev/tcp/127.0.0.1/19527) 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

for how in tray-quit app-killed script-killed script-hangup; do
  start_demo || { fail "$how: the demo did not start"; continue; }
  port=${url#http://127.0.0.1:}; port=${port%%/*}; token=${url##*token=}
  case $how in
    tray-quit)
      curl -s -o /dev/null -X POST -H "Host: 127.0.0.1:$port" -H "Authorization: Bearer $token" \
        "http://127.0.0.1:$port/tray/quit" ;;
    app-killed) pkill -KILL -P "$demo" -f 'tavelune --serve' ;;
    script-killed) kill -KILL "$demo" ;;
    script-hangup) kill -HUP "$demo" ;;
  esac
  if all_gone; then
    echo "ok: $how"
  else
    fail "$how: left running: $(ours | xargs -r ps -o pid=,args= -p)"
    for p in $(ours); do kill -KILL "$p" 2>/dev/null; done
  fi
  wait "$demo" 2>/dev/null
done

rm -rf "$HOME"
echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
