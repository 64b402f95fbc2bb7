#!/usr/bin/env bash
# Crash mid-write: SIGKILLs a process doing app_settings_set at a random moment, KILLS times (100),
# while a second process keeps writing another toggle. After every kill config.json must be
# whole JSON, and no toggle of a call that finished may be missing.
#   BUILD=build KILLS=100 bench/settings_crash.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
KILLS=${KILLS:-100}
invoke=$PWD/$BUILD/tavelune-invoke
[ -x "$invoke" ] || { echo "settings_crash: build $invoke first" >&2; exit 1; }
command -v jq >/dev/null || { echo "settings_crash: needs jq" >&2; exit 1; }

export HOME=$(mktemp -d /tmp/tavelune-crash.XXXXXX)
config=$HOME/.tavelune/config.json
log=$HOME/other.log
writer=""
cleanup() {
  [ -n "$writer" ] && kill -- -"$writer" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$HOME"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The other writer: autoOpenConsole, flipping, in its own process group so it can be paused whole.
setsid bash -c '
  v=true
  while :; do
    echo "start $v" >>"$0"
    "$1" app_settings_set "{\"autoOpenConsole\":$v}" >/dev/null 2>&1 && echo "done $v" >>"$0"
    sleep 0.01  # a gap between calls, where a pause finds no call under way
    [ $v = true ] && v=false || v=true
  done' "$log" "$invoke" &
writer=$!

broken=0 lost=0 killed=0 finished=0 checked_other=0
for ((i = 1; i <= KILLS; i++)); do
  want=$([ $((i % 2)) -eq 0 ] && echo true || echo false)
  "$invoke" app_settings_set "{\"trayVisible\":$want}" >/dev/null 2>&1 &
  victim=$!
  sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  kill -KILL "$victim" 2>/dev/null || true
  status=0
  wait "$victim" 2>/dev/null || status=$?
  if [ "$status" -eq 137 ]; then killed=$((killed + 1)); else finished=$((finished + 1)); fi

  kill -STOP -- -"$writer"
  if ! jq -e 'type == "object"' "$config" >/dev/null 2>&1; then
    broken=$((broken + 1))
    echo "kill $i: config.json is not whole JSON:" >&2
    head -c 300 "$config" >&2 || true
  else
    got=$(jq -r '.appSettings.trayVisible | if . == null then true else . end' "$config")
    # A call that finished must be in the file (a killed one may leave either value).
    if [ "$status" -eq 0 ]; then
      [ "$got" = "$want" ] || { lost=$((lost + 1)); echo "kill $i: finished trayVisible=$want, file has $got" >&2; }
    fi
    last=$(tail -n 1 "$log" 2>/dev/null || true)
    if [[ $last == "done "* ]]; then
      checked_other=$((checked_other + 1))
      other=$(jq -r '.appSettings.autoOpenConsole | if . == null then true else . end' "$config")
      [ "$other" = "${last#done }" ] || { lost=$((lost + 1)); echo "kill $i: finished autoOpenConsole=${last#done }, file has $other" >&2; }
    fi
  fi
  kill -CONT -- -"$writer"
done

other_calls=$(grep -c '^done' "$log" || true)
leftovers=$(find "$HOME/.tavelune" -name '.config.json.tmp-*' | wc -l)
echo "settings_crash: $KILLS kills (killed mid-call: $killed, finished first: $finished), other writer: $other_calls calls"
echo "settings_crash: config.json whole JSON after every kill: $((KILLS - broken))/$KILLS"
echo "settings_crash: toggles of finished calls lost: $lost (other writer checked at $checked_other pauses)"
echo "settings_crash: temporary files left by killed writers: $leftovers"
[ "$broken" -eq 0 ] && [ "$lost" -eq 0 ]
