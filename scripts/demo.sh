#!/usr/bin/env bash
# Demo: the stand-in daemon (a phone joins by itself a few seconds after connecting) and the app,
# in a throwaway HOME. With a display the window opens; without one the panel is served to a
# browser and its address printed. Ctrl-C ends everything, the demo console included.
set -euo pipefail
cd "$(dirname "$0")/.."
export HOME=${DEMO_HOME:-$(mktemp -d /tmp/tavelune-demo.XXXXXX)}
# The demo shows the stand-in console; TAVELUNE_CONSOLE=cloudcli installs and runs the real one.
export TAVELUNE_CONSOLE=${TAVELUNE_CONSOLE:-standin}
PORT=${PORT:-1421}

app="" daemon=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  build/tavelune-invoke cloudcli_stop >/dev/null 2>&1 || true
  [ -n "$daemon" ] && kill "$daemon" ${account:-} 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' INT TERM HUP

# The stand-in and the app end with this script however it ends (even by SIGKILL), so the next
# demo finds the ports free.
with_us=()
command -v setpriv >/dev/null && with_us=(setpriv --pdeathsig TERM)
"${with_us[@]}" node dev-standins/daemon/standin-daemon.mjs --demo &
daemon=$!
node dev-standins/daemon/standin-daemon.mjs --wait
if ! kill -0 "$daemon" 2>/dev/null; then
  echo "demo: port 19527 is taken by another program; end it and try again" >&2
  exit 1
fi
echo "demo: stand-in daemon up, HOME=$HOME"

account_port=$(node dev-standins/account/local-port.mjs build/panel-settings.json)
if [ -n "$account_port" ]; then
  # Seeds one account and prints its e-mail and password.
  "${with_us[@]}" node dev-standins/account/account-service.mjs --port "$account_port" --demo &
  account=$!
  node dev-standins/account/account-service.mjs --port "$account_port" --wait
  echo "demo: sign in with the account above; once a code shows, be the phone with"
  echo "demo:   HOME=$HOME node dev-standins/phone/phone.mjs --email E --password P --label 'My phone' --tell-daemon SHOT.png"
  echo "demo: where SHOT.png is a screenshot showing the code"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
  "${with_us[@]}" build/tavelune &
else
  echo "demo: no display; open the address below in a browser (ssh -L $PORT:127.0.0.1:$PORT to reach it from elsewhere)"
  "${with_us[@]}" build/tavelune --serve --port "$PORT" &
fi
# Waiting in the background lets a signal to this script end it at once.
app=$!
wait "$app"
