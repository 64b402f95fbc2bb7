#!/usr/bin/env bash
# Starts the stand-in daemon (unless a daemon already answers on 19527), then the app: the window
# when a display is available, otherwise serve mode for a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! (exec 3<>/dev/tcp/127.0.0.1/19527) 2>/dev/null; then
  node dev-standins/daemon/standin-daemon.mjs &
  trap 'kill $! 2>/dev/null || true' EXIT
  node dev-standins/daemon/standin-daemon.mjs --wait
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  ./build/tavelune "$@"
else
  echo "run: no display; serving the panel to a browser"
  ./build/tavelune --serve "$@"
fi
