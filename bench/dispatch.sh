#!/usr/bin/env bash
# Dispatch overhead, and 100 daemon_status calls in flight against the stand-in daemon made to
# answer after 1 s while a fast call goes through.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-build}
cmake --build "$B" --target dispatch_bench -j"$(nproc)" >/dev/null
"$B"/bench/dispatch_bench overhead

home=$(mktemp -d)
trap 'kill $daemon 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
HOME=$home node dev-standins/daemon/standin-daemon.mjs >/dev/null &
daemon=$!
node dev-standins/daemon/standin-daemon.mjs --wait
token=$(cat "$home/.tavelune/api-token")
curl -fsS -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"delays":{"/status":1000}}' http://127.0.0.1:19527/__control
HOME=$home "$B"/bench/dispatch_bench inflight 100 daemon_services
