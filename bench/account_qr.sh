#!/usr/bin/env bash
# Launch to a decodable login QR code, already signed in, with the stand-in daemon (network up,
# bound) and the local account service answering at once; against the bare WebKitGTK window's
# cold start to its first message (bench/shell_bare_webkit.c), in the same run:
#   - GTK under Xvfb: launch -> code on screen, and where the time goes (the page's own clock);
#   - serve mode: launch -> address printed -> Chromium page -> code on screen.
# BUILD (default build) names the build folder; RUNS (default 5) the number of launches.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=$(cd "$ROOT" && mkdir -p "${BUILD:-build}" && cd "${BUILD:-build}" && pwd)
RUNS=${RUNS:-5}

if [ -z "${TVL_BENCH_INNER:-}" ]; then
  command -v Xvfb >/dev/null || { echo "account_qr: Xvfb is not installed"; exit 1; }
  cmake --build "$B" --target tavelune -j2 >/dev/null || exit 1
  cc -O2 -o "$B/bench_shell_bare_webkit" "$ROOT/bench/shell_bare_webkit.c" \
    $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1
  export TVL_BENCH_INNER=1 BUILD="$B"
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up && exec dbus-run-session -- bash "$@"' bash "$0"
  fi
  exec dbus-run-session -- bash "$0"
fi

AP=$(node "$ROOT/dev-standins/account/local-port.mjs" "$B/panel-settings.json")
[ -n "$AP" ] || { echo "account_qr: the build points at a hosted account service"; exit 1; }
APP="$B/tavelune"
BARE="$B/bench_shell_bare_webkit"
T=$(mktemp -d /tmp/tavelune-bench-XXXXXX)
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CONFIG_HOME="$T/home/.config" XDG_CACHE_HOME="$T/home/.cache" NO_AT_BRIDGE=1 TAVELUNE_CONSOLE=standin
mkdir -p "$HOME/.tavelune" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
echo '{"appSettings":{"autostart":false}}' >"$HOME/.tavelune/config.json"

. "$ROOT/tests/support/home_processes.sh"
keep=()
end_leftovers() { for p in $(ours); do [[ " ${keep[*]} " == *" $p "* ]] || kill "$p" 2>/dev/null; done; }
cleanup() {
  for p in $(ours); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

node "$ROOT/dev-standins/daemon/standin-daemon.mjs" >/dev/null 2>&1 &
keep+=($!)
node "$ROOT/dev-standins/daemon/standin-daemon.mjs" --wait --timeout-ms 10000 >/dev/null || exit 1
TOKEN=$(cat "$HOME/.tavelune/api-token")
curl -s -H "Authorization: Bearer $TOKEN" http://127.0.0.1:19527/__control \
  -d '{"running":true,"network":{"name":"bench","virtualIp":"10.144.0.1","deviceId":"bench-device","authBound":true}}' >/dev/null
node "$ROOT/dev-standins/account/account-service.mjs" --port "$AP" --control-token-file "$T/account-control" >/dev/null 2>&1 &
keep+=($!)
node "$ROOT/dev-standins/account/account-service.mjs" --port "$AP" --wait --timeout-ms 120000 >/dev/null || exit 1
curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $(cat "$T/account-control")" "http://127.0.0.1:$AP/__control" \
  -d '{"createUser":{"email":"bench@example.test","password":"bench-pass"}}' >/dev/null
for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
keep+=($!)
export DISPLAY=":$n"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

now_us() { echo $(( $(date +%s%N) / 1000 )); }
wait_file() { for _ in $(seq "${2:-600}"); do [ -s "$1" ] && return 0; sleep 0.05; done; return 1; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }
LOADED='await new Promise((ok) => document.readyState === "complete" ? ok() : addEventListener("load", ok));'

# Sign in once; the session stays in the app's website data for the launches below.
HOOK="$T/hook-signin"
mkdir -p "$HOOK"
TAVELUNE_TEST_SCRIPT_DIR="$HOOK" "$APP" >/dev/null 2>&1 &
pid=$!
printf '%s\n' "$LOADED" '
document.getElementById("auth-email-input").value = "bench@example.test";
document.getElementById("auth-password-input").value = "bench-pass";
document.getElementById("btn-login").click();
const box = document.getElementById("qr-box");
for (let i = 0; i < 600 && box.classList.contains("hidden"); i++) await new Promise((ok) => setTimeout(ok, 100));
return !box.classList.contains("hidden");' >"$HOOK/signin.js"
wait_file "$HOOK/signin.out" 1400
[ "$(cat "$HOOK/signin.out" 2>/dev/null)" = true ] || { echo "account_qr: signing in failed"; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null
end_leftovers

one_app() {  # -> "total_ms webview_ms dcl_ms ticket_start_ms ticket_ms draw_ms"
  local hook="$T/hook-$RANDOM$RANDOM" t0 pid win
  mkdir -p "$hook"
  printf '%s\n' "$LOADED" '
const box = document.getElementById("qr-box");
while (box.classList.contains("hidden")) await new Promise((ok) => setTimeout(ok, 2));
const seen = Date.now();
const nav = performance.getEntriesByType("navigation")[0];
const t = performance.getEntriesByType("resource").filter((r) => r.name.includes("/rest/v1/pairing_tickets"))[0];
return [seen, performance.timeOrigin, nav ? nav.domContentLoadedEventEnd : -1,
        t ? t.startTime : -1, t ? t.responseEnd : -1].map(Math.round).join(" ");' >"$hook/qr.js"
  t0=$(now_us)
  TAVELUNE_TEST_SCRIPT_DIR="$hook" "$APP" >/dev/null 2>&1 &
  pid=$!
  if ! wait_file "$hook/qr.out" 600; then echo "-"; kill "$pid"; wait "$pid" 2>/dev/null; return; fi
  if [ -n "${SHOT:-}" ]; then
    printf '%s' 'document.getElementById("qr-box").scrollIntoView({block: "center"}); return true;' >"$hook/scroll.js"
    wait_file "$hook/scroll.out" 100
    sleep 1
    win=$(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null | head -1)
    import -window "$win" "$SHOT" 2>/dev/null
  fi
  kill "$pid"; wait "$pid" 2>/dev/null
  end_leftovers
  tr -d '"' <"$hook/qr.out" | awk -v t0="$t0" '{
    printf "%d %d %d %d %d %d\n", $1 - t0 / 1000, $2 - t0 / 1000, $3, $4, $5 - $4, $1 - $2 - $5 }'
}

one_bare() {
  local trace="$T/trace-$RANDOM$RANDOM" t0 pid first
  t0=$(now_us)
  "$BARE" "$trace" >/dev/null 2>&1 &
  pid=$!
  if ! wait_file "$trace" 300; then echo "-"; kill "$pid"; wait "$pid" 2>/dev/null; return; fi
  first=$(awk '/^first-call/ {print $2; exit}' "$trace")
  kill "$pid"; wait "$pid" 2>/dev/null
  echo $(( (first - t0) / 1000 ))
}

declare -a TOTAL WEBVIEW DCL TSTART TICKET DRAW BARE_MS
for i in $(seq "$RUNS"); do
  shot=""; [ "$i" = 1 ] && shot="$T/window.png"
  read -r total webview dcl tstart ticket draw < <(SHOT="$shot" one_app)
  [ "$total" = - ] || { TOTAL+=("$total"); WEBVIEW+=("$webview"); DCL+=("$dcl"); TSTART+=("$tstart"); TICKET+=("$ticket"); DRAW+=("$draw"); }
  ms=$(one_bare)
  [ "$ms" = - ] || BARE_MS+=("$ms")
done
DECODED=$(PHONE="$ROOT/dev-standins/phone/phone.mjs" SHOT="$T/window.png" node --input-type=module -e '
  import { readFileSync } from "node:fs";
  const { readQrFromPng, parsePayload } = await import(process.env.PHONE);
  try { console.log(JSON.stringify(parsePayload(readQrFromPng(readFileSync(process.env.SHOT))))); }
  catch (e) { console.log("not decodable: " + e.message); }')
node "$ROOT/bench/support/account_qr_serve.mjs" "$B" "$RUNS" bench@example.test bench-pass >"$T/serve.log" 2>&1 ||
  { echo "account_qr: the serve-mode run failed:"; tail -20 "$T/serve.log"; }
SERVE=$(tail -1 "$T/serve.log")

m() { printf '%s\n' "$@" | median; }
total=$(m "${TOTAL[@]}"); bare=$(m "${BARE_MS[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "?"}'; }
echo "launch to login QR code, signed in, stand-ins answering ($RUNS launches each, Xvfb, $(nproc) cores)"
echo "  GTK window       ${total} ms   bare WebKitGTK cold start to first message ${bare} ms   ratio $(ratio "$total" "$bare")   (target <= 1.5)"
echo "    launches: ${TOTAL[*]} ms;  bare: ${BARE_MS[*]} ms"
echo "    where it goes (medians): launch to page navigation $(m "${WEBVIEW[@]}") ms; navigation to DOMContentLoaded $(m "${DCL[@]}") ms;"
echo "      navigation to the ticket request $(m "${TSTART[@]}") ms; the ticket request $(m "${TICKET[@]}") ms; answer to code on screen $(m "${DRAW[@]}") ms"
echo "    a screenshot of the window decodes to: $DECODED"
serve_total=$(jq -r .total <<<"$SERVE" 2>/dev/null)
echo "  serve + Chromium ${serve_total} ms   ratio to bare $(ratio "$serve_total" "$bare")"
echo "    where it goes (medians): launch to address $(jq -r .address <<<"$SERVE" 2>/dev/null) ms; page load $(jq -r .page <<<"$SERVE" 2>/dev/null) ms; load to code $(jq -r .qr <<<"$SERVE" 2>/dev/null) ms (ticket request $(jq -r .ticket <<<"$SERVE" 2>/dev/null) ms); decodable: $(jq -r .decoded <<<"$SERVE" 2>/dev/null)"
echo "    raw: $SERVE"
