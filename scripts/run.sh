#!/usr/bin/env bash
# Starts the stand-in daemon (unless a daemon already answers on 19527), then the app: the window
# when a display is available, otherwise one daemon_status call through tavelune-invoke.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! (exec 3<>/dev/tcp/127.0.0.1/19527) 2>/dev/null; then
  node dev-standins/daemon/standin-daemon.mjs &
  trap 'kill $! 2>/dev/null || true' EXIT
  node dev-standins/daemon/standin-daemon.mjs --wait
fi
if [ -x build/tavelune ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  ./build/tavelune "$@"
else
  ./build/tavelune-invoke daemon_status
fi
