#!/usr/bin/env bash
# The desktop app against a bare WebKitGTK window (bench/shell_bare_webkit.c), side by side under
# Xvfb in one run:
#   - cold start to the page's first call reaching native code, median of RUNS starts each;
#   - call round trip page -> native no-op -> page, 1,000 sequential calls (median);
#   - peak RSS (VmHWM) of the native UI process, median over the starts.
# BUILD (default build) names the build folder; RUNS (default 5) the number of starts.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/support/launch_session.sh"
if [ -z "${TVL_GUI_INNER:-}" ]; then
  command -v Xvfb >/dev/null || { echo "shell_startup: Xvfb is not installed"; exit 1; }
  cmake --build "$B" --target tavelune -j2 >/dev/null || exit 1
  bare_build shell_bare_webkit || exit 1
  export BUILD="$B"
fi
gui_session_enter "$0" "$@"

APP="$B/tavelune"
BARE="$B/bench_shell_bare_webkit"
gui_session_home tavelune-bench
launch_session_start || exit 1
gui_session_display || { echo "shell_startup: Xvfb did not start"; exit 1; }
keep "$XVFB_PID"

hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null; }

one_start() {  # kind -> "startup_ms rss_kb"
  local kind=$1 trace="$T/trace-$RANDOM$RANDOM" t0 pid first rss
  t0=$(now_us)
  if [ "$kind" = app ]; then
    TAVELUNE_BENCH_TRACE="$trace" "$APP" >/dev/null 2>&1 &
  else
    "$BARE" "$trace" >/dev/null 2>&1 &
  fi
  pid=$!
  if ! wait_file "$trace"; then echo "- -"; kill "$pid"; wait "$pid" 2>/dev/null; return; fi
  first=$(awk '/^first-call/ {print $2; exit}' "$trace")
  sleep 3  # the page settles: the panel's start-up calls, first redraws
  rss=$(hwm_kb "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null
  end_leftovers
  echo "$(( (first - t0) / 1000 )) $rss"
}

declare -a APP_MS APP_RSS BARE_MS BARE_RSS
for i in $(seq "$RUNS"); do
  read -r ms rss < <(one_start app)
  [ "$ms" = - ] || { APP_MS+=("$ms"); APP_RSS+=("$rss"); }
  read -r ms rss < <(one_start bare)
  [ "$ms" = - ] || { BARE_MS+=("$ms"); BARE_RSS+=("$rss"); }
done

# Round trips: the app driven through WebDriver, the bare window in its echo mode.
. "$ROOT/tests/support/webdriver.sh"
WD_CALL_SECONDS=120
wd_start_app || exit 1
RT_JS=$(cat <<'EOF'
const h = window.webkit.messageHandlers.tavelune;
const call = async (m) => JSON.parse(await h.postMessage(JSON.stringify(m)));
await new Promise((ok) => setTimeout(ok, 1500));
// WebKit's clock ticks in whole milliseconds, so calls are timed in runs of 20: the figures are
// per call, the median and 95th percentile over the 50 runs of 1,000 sequential calls.
async function measure(m, n = 1000, run = 20) {
  const t = [];
  for (let b = 0; b < n / run; b++) {
    const a = performance.now();
    for (let i = 0; i < run; i++) {
      const r = await call(m);
      if (!r.ok) return {error: r.error};
    }
    t.push((performance.now() - a) / run);
  }
  t.sort((x, y) => x - y);
  return {median_us: Math.round(t[t.length >> 1] * 1000),
          p95_us: Math.round(t[Math.floor(t.length * 0.95)] * 1000)};
}
return {
  version: await measure({kind: "version"}),
  update_tray: await measure({kind: "invoke", cmd: "update_tray",
    args: {state: "p2p", statusText: "bench", connected: true, daemonOk: true}}),
  app_settings_get: await measure({kind: "invoke", cmd: "app_settings_get", args: {}}),
};
EOF
)
RT=$(wd_page rt "$RT_JS")
wd_end_session
kill "$APP_PID" "$WD_PID" 2>/dev/null
end_leftovers

BARE_TRACE="$T/bare-echo"
"$BARE" "$BARE_TRACE" echo 1000 >/dev/null 2>&1 &
BARE_PID=$!
for _ in $(seq 600); do grep -q echo-median "$BARE_TRACE" 2>/dev/null && break; sleep 0.1; done
BARE_RT=$(awk '/^echo-median-us/ {print $2}' "$BARE_TRACE" 2>/dev/null)
kill "$BARE_PID"; wait "$BARE_PID" 2>/dev/null

APP_MS+=(); BARE_MS+=()
app_ms=$(printf '%s\n' "${APP_MS[@]}" | median)
bare_ms=$(printf '%s\n' "${BARE_MS[@]}" | median)
app_rss=$(printf '%s\n' "${APP_RSS[@]}" | median)
bare_rss=$(printf '%s\n' "${BARE_RSS[@]}" | median)
echo "shell start-up, $RUNS starts each (Xvfb, $(nproc) cores)"
echo "  cold start to first call  app ${app_ms} ms   bare ${bare_ms} ms   ratio $(awk -v a="$app_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", a / b}')   (target <= 1.25)"
echo "    app starts:  ${APP_MS[*]} ms"
echo "    bare starts: ${BARE_MS[*]} ms"
echo "  call round trip, 1000 sequential calls timed in runs of 20 (per call, median / p95 µs)"
echo "    app version (bridge no-op)  $(jq -r '.version | "\(.median_us) / \(.p95_us)"' <<<"$RT")   (target median <= 1000)"
echo "    app update_tray (UI thread) $(jq -r '.update_tray | "\(.median_us) / \(.p95_us)"' <<<"$RT")"
echo "    app app_settings_get (pool) $(jq -r '.app_settings_get | "\(.median_us) / \(.p95_us)"' <<<"$RT")"
echo "    bare echo                   ${BARE_RT:-?} (median)"
[ -n "$app_ms" ] && [ -n "$bare_ms" ] || exit 1
echo "  native UI process peak RSS   app $((app_rss / 1024)) MB   bare $((bare_rss / 1024)) MB   difference $(((app_rss - bare_rss) / 1024)) MB   (target <= 15)"
