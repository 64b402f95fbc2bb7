#!/usr/bin/env bash
# Launch to a decodable login QR code, already signed in (the session stored by an earlier
# start), with the stand-in daemon (network up, bound) and the local account service answering;
# against two bare WebKitGTK windows in the same run, alternating launches: the cold start to its
# page's first message (bench/shell_bare_webkit.c, nothing painted yet), and the like-for-like
# yardstick, a window showing a static image of a login code (bench/bare_code_window.c), started,
# captured and decoded exactly as the app is. Measured from outside, with nothing added to the app:
#   - GTK under Xvfb: the app started as a user starts it; the screen is captured over and over
#     (ImageMagick's import) and read by a real decoder (zbarimg) until it yields the code;
#   - where the time goes: launches through WebDriver, the page's own start-up marks read after
#     the code is drawn;
#   - serve mode: launch -> address printed -> Chromium page -> code on screen.
# BUILD (default build) names the build folder; RUNS (default 5) the number of launches.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/support/launch_session.sh"
if [ -z "${TVL_GUI_INNER:-}" ]; then
  for c in Xvfb zbarimg import WebKitWebDriver; do
    command -v "$c" >/dev/null || { echo "account_qr: $c is not installed (scripts/setup.sh installs it)"; exit 1; }
  done
  cmake --build "$B" --target tavelune -j2 >/dev/null || exit 1
  bare_build shell_bare_webkit bare_code_window || exit 1
  export BUILD="$B"
fi
gui_session_enter "$0" "$@"
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)

AP=$(node "$ROOT/dev-standins/account/local-port.mjs" "$B/panel-settings.json")
[ -n "$AP" ] || { echo "account_qr: the build points at a hosted account service"; exit 1; }
APP="$B/tavelune"
BARE="$B/bench_shell_bare_webkit"
BARE_CODE="$B/bench_bare_code_window"
gui_session_home tavelune-bench
launch_session_start || exit 1
TOKEN=$(cat "$HOME/.tavelune/api-token")
curl -s -H "Authorization: Bearer $TOKEN" http://127.0.0.1:19527/__control \
  -d '{"running":true,"network":{"name":"bench","virtualIp":"10.144.0.1","deviceId":"bench-device","authBound":true}}' >/dev/null
node "$ROOT/dev-standins/account/account-service.mjs" --port "$AP" --control-token-file "$T/account-control" >/dev/null 2>&1 &
keep $!
node "$ROOT/dev-standins/account/account-service.mjs" --port "$AP" --wait --timeout-ms 120000 >/dev/null || exit 1
curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $(cat "$T/account-control")" "http://127.0.0.1:$AP/__control" \
  -d '{"createUser":{"email":"bench@example.test","password":"bench-pass"}}' >/dev/null
# Tall enough for the window made 1000 px high below.
gui_session_display 1024x1080 || { echo "account_qr: Xvfb did not start"; exit 1; }
keep "$XVFB_PID"

stop_app() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; end_leftovers; }

# Sign in once through WebDriver; the session stays in the app's website data for the launches.
. "$ROOT/tests/support/webdriver.sh"
WD_CALL_SECONDS=90
wd_start_app || { echo "account_qr: no WebDriver session"; exit 1; }
signed=$(wd_page signin '
document.getElementById("auth-email-input").value = "bench@example.test";
document.getElementById("auth-password-input").value = "bench-pass";
document.getElementById("btn-login").click();
const box = document.getElementById("qr-box");
for (let i = 0; i < 600 && box.classList.contains("hidden"); i++) await new Promise((ok) => setTimeout(ok, 100));
return !box.classList.contains("hidden");')
wd_end_session
stop_app "$APP_PID"; kill "$WD_PID" 2>/dev/null; wait "$WD_PID" 2>/dev/null; WD_PID=
[ "$signed" = true ] || { echo "account_qr: signing in failed: $signed"; exit 1; }

# The bare code window's image: a code of the app's shape (level M, a 24-character ticket and this
# device, quiet zone 1 module, 240 px), drawn by the panel's own encoder library.
node -e '
const QRCode = require(process.argv[1]);
QRCode.toFile(process.argv[2], "tvl2|Qm9vdHN0cmFwQmVuY2hDb2Rl|bench-device",
  { errorCorrectionLevel: "M", margin: 1, width: 240, color: { dark: "#000000", light: "#ffffff" } },
  (e) => process.exit(e ? 1 : 0));' "$ROOT/node_modules/qrcode" "$T/code.png" ||
  { echo "account_qr: cannot draw the bare window's code"; exit 1; }

# One launch as a user starts it: from the fork to the first capture of its window that decodes
# to a login code for this device. The same for the bare code window (its title and arguments). The code was on screen when that capture began, and not yet
# when the one before it began, so the figure is late by at most one capture (printed below).
# WebKit draws the page where a capture of the root window does not see it, so the window itself
# is captured; it is made taller as soon as it shows (as a user would), so the code needs no
# scrolling.
SHOT="$T/window.pgm"
one_window() {  # TITLE PROGRAM [ARGS] -> "ms captures payload" or "-"
  local title=$1 t0 ts pid win="" code n=0
  shift
  t0=$(now_us)
  "$@" >/dev/null 2>&1 &
  pid=$!
  while :; do
    ts=$(now_us)
    if ((ts - t0 > 30000000)); then stop_app "$pid"; echo "-"; return; fi
    if [ -z "$win" ]; then
      win=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
      [ -n "$win" ] && xdotool windowsize "$win" 480 1000 2>/dev/null
      continue
    fi
    n=$((n + 1))
    # A capture can hang on a window that goes away under it; that launch then times out.
    timeout 10 import -silent -window "$win" "$SHOT" 2>/dev/null || continue
    code=$(timeout 10 zbarimg -q --raw -Sdisable -Sqrcode.enable "$SHOT" 2>/dev/null)
    [[ $code == "tvl2|"*"|bench-device" ]] && break
  done
  stop_app "$pid"
  echo "$(((ts - t0) / 1000)) $n $code"
}

one_bare() {
  local trace="$T/trace-$RANDOM$RANDOM" t0 pid first
  t0=$(now_us)
  "$BARE" "$trace" >/dev/null 2>&1 &
  pid=$!
  if ! wait_file "$trace" 300; then stop_app "$pid"; echo "-"; return; fi
  first=$(awk '/^first-call/ {print $2; exit}' "$trace")
  stop_app "$pid"
  echo $(((first - t0) / 1000))
}

# How long one capture and decode of the window with the code takes (the resolution above).
capture_ms() {
  local t0 pid win i
  "$APP" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name '^Tavelune$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  # import without a window waits for a click that never comes.
  [ -n "$win" ] || { stop_app "$pid"; return; }
  xdotool windowsize "$win" 480 1000 2>/dev/null
  sleep 5
  t0=$(now_us)
  for i in 1 2 3 4 5; do
    import -silent -window "$win" "$SHOT" 2>/dev/null
    zbarimg -q --raw -Sdisable -Sqrcode.enable "$SHOT" >/dev/null 2>&1
  done
  echo $((($(now_us) - t0) / 5000))
  stop_app "$pid"
}

# Where the time goes, on the page's own clock: a launch through WebDriver, its start-up marks
# read once the code is drawn. Times in ms from the page's navigation start; "launch" is the
# app process's start to that navigation start.
MARKS_JS='
const has = (n) => performance.getEntriesByName("tvl:" + n).length > 0;
for (let i = 0; i < 6000 && !has("qr"); i++) await new Promise((ok) => setTimeout(ok, 5));
for (let i = 0; i < 2000 && !has("console"); i++) await new Promise((ok) => setTimeout(ok, 5));
const at = (n) => { const e = performance.getEntriesByName("tvl:" + n)[0]; return e ? Math.round(e.startTime) : -1; };
const nav = performance.getEntriesByType("navigation")[0];
const t = performance.getEntriesByType("resource").find((r) => r.name.includes("/rest/v1/pairing_tickets"));
return [performance.timeOrigin, nav ? nav.domContentLoadedEventEnd : -1, at("start"), at("account"), at("daemon"),
  at("console"), t ? t.startTime : -1, at("ticket"), at("qr")].map(Math.round).join(" ");'
proc_start_ms() {  # pid -> the process start, wall clock in ms
  awk -v now="$(date +%s%N)" 'NR == FNR {up = $1; next} {
      sub(/^.*\) /, ""); split($0, f, " "); printf "%.0f\n", now / 1e6 - (up - f[20] / hz) * 1000 }' \
    hz="$(getconf CLK_TCK)" /proc/uptime "/proc/$1/stat"
}
one_marks() {  # -> "launch dcl start account daemon console ticket_sent ticket qr" or "-"
  local launch r
  wd_start_app >/dev/null 2>&1 || { echo "-"; return; }
  launch=$(proc_start_ms "$APP_PID")
  r=$(wd_page marks "$MARKS_JS" | tr -d '"')
  wd_end_session
  stop_app "$APP_PID"
  [[ $r =~ ^[0-9] ]] || { echo "-"; return; }
  awk -v l="$launch" '{ printf "%.0f", $1 - l; for (i = 2; i <= NF; i++) printf " %d", $i; print "" }' <<<"$r"
}

declare -a TOTAL BARE_MS CODE_MS CAPTURES
declare -A MARK
NAMES=(launch dcl start account daemon console ticket_sent ticket qr)
for i in $(seq "$RUNS"); do
  read -r total n code < <(one_window Tavelune "$APP")
  [ "$total" = - ] || { TOTAL+=("$total"); CAPTURES+=("$n"); PAYLOAD=$code; }
  ms=$(one_bare)
  [ "$ms" = - ] || BARE_MS+=("$ms")
  read -r ms _ < <(one_window bare-code "$BARE_CODE" bare-code "$T/code.png")
  [ "$ms" = - ] || CODE_MS+=("$ms")
done
for i in $(seq "$RUNS"); do
  read -r -a row < <(one_marks)
  [ "${row[0]}" = - ] && continue
  for k in "${!NAMES[@]}"; do MARK[${NAMES[$k]}]+="${row[$k]} "; done
done
kill "$WD_PID" 2>/dev/null; wait "$WD_PID" 2>/dev/null
CAPTURE=$(capture_ms)

node "$ROOT/bench/support/account_qr_serve.mjs" "$B" "$RUNS" bench@example.test bench-pass >"$T/serve.log" 2>&1 ||
  { echo "account_qr: the serve-mode run failed:"; tail -20 "$T/serve.log"; }
SERVE=$(tail -1 "$T/serve.log")

m() { printf '%s\n' "$@" | median; }
total=$(m "${TOTAL[@]}"); bare=$(m "${BARE_MS[@]}"); bare_code=$(m "${CODE_MS[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "?"}'; }
echo "launch to login QR code, signed in, stand-ins answering ($RUNS launches each, Xvfb, $(nproc) cores," \
  "load $LOAD_START at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
echo "  GTK window       ${total} ms"
echo "    bare WebKitGTK window showing a static code, fork to decoded: ${bare_code} ms   ratio $(ratio "$total" "$bare_code")   (target <= 1.2)"
echo "    bare WebKitGTK cold start to its page's first message:      ${bare} ms   ratio $(ratio "$total" "$bare")"
echo "    launches: ${TOTAL[*]} ms;  bare code window: ${CODE_MS[*]} ms;  bare first message: ${BARE_MS[*]} ms"
echo "    first capture that decodes: launch ${#TOTAL[@]} of $RUNS, to \"${PAYLOAD:-nothing}\"; captures per launch $(m "${CAPTURES[@]}"), one capture + decode ${CAPTURE:-?} ms"
mk() { printf '%s\n' ${MARK[$1]:-} | median; }
echo "    where it goes (launches through WebDriver, page clock, medians in ms from navigation start):"
echo "      process start to navigation $(mk launch); DOMContentLoaded $(mk dcl); panel start-up $(mk start);"
echo "      stored sign-in read $(mk account); daemon status $(mk daemon); console state $(mk console);"
echo "      ticket request sent $(mk ticket_sent), answered $(mk ticket); code drawn $(mk qr)"
[ -z "${MARK[qr]:-}" ] || echo "      code drawn before the console state in $(paste -d ' ' <(printf '%s\n' ${MARK[qr]}) <(printf '%s\n' ${MARK[console]}) | awk '$1 < $2 || $2 < 0' | wc -l) of $(wc -w <<<"${MARK[qr]}") launches"
serve_total=$(jq -r .total <<<"$SERVE" 2>/dev/null)
echo "  serve + Chromium ${serve_total} ms   ratio to bare $(ratio "$serve_total" "$bare")"
echo "    where it goes (medians): launch to address $(jq -r .address <<<"$SERVE" 2>/dev/null) ms; page load $(jq -r .page <<<"$SERVE" 2>/dev/null) ms; load to code $(jq -r .qr <<<"$SERVE" 2>/dev/null) ms (ticket request $(jq -r .ticket <<<"$SERVE" 2>/dev/null) ms); decodable: $(jq -r .decoded <<<"$SERVE" 2>/dev/null)"
echo "    raw: $SERVE"
