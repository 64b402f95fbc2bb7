#!/usr/bin/env bash
# Starts the stand-in daemon (unless a daemon already answers on 19527) and the local account
# service (when the build points at it and nothing answers there), then the app: the window when
# a display is available, otherwise serve mode for a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
if ! (exec 3<>/dev/tcp/127.0.0.1/19527) 2>/dev/null; then
  node dev-standins/daemon/standin-daemon.mjs &
  pids+=($!)
  node dev-standins/daemon/standin-daemon.mjs --wait
fi
account_port=$(node dev-standins/account/local-port.mjs build/panel-settings.json)
if [ -n "$account_port" ] && ! (exec 3<>/dev/tcp/127.0.0.1/"$account_port") 2>/dev/null; then
  # Accounts made on its claim page are kept between runs.
  node dev-standins/account/account-service.mjs --port "$account_port" --data "$HOME/.tavelune/dev-account-service" &
  pids+=($!)
  node dev-standins/account/account-service.mjs --port "$account_port" --wait
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  ./build/tavelune "$@"
else
  echo "run: no display; serving the panel to a browser"
  ./build/tavelune --serve "$@"
fi
