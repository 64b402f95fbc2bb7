#!/usr/bin/env bash
# How long a desktop panel takes, from its start, to own the StatusNotifier watcher and to have
# its host registered: the wait an app started at login beside it has to allow for. Xfce's panel
# with its tray alone, under Xvfb on a private session bus; each run starts the panel afresh.
# Prints each run, the median and the worst, with the load average and the CPU time the panel and
# its tray plugin spent until then (what an idle machine would take, give or take the disk).
#
#   bench/tray_host_start.sh [RUNS=5]
set -u
RUNS=${1:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
command -v xfce4-panel >/dev/null || { echo "xfce4-panel is not installed (scripts/setup.sh)"; exit 1; }

. "$ROOT/tests/support/gui_session.sh"
gui_session_enter "$0" "$@"
gui_session_home tavelune-tray-host
. "$ROOT/tests/support/tray_panel.sh"
cleanup() {
  panel_end
  kill "${XVFB_PID:-}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
gui_session_display || { echo "Xvfb did not start"; exit 1; }

now() { date +%s.%N; }
panel_cpu() {  # seconds of CPU used by the panel and its plugin processes so far
  local p
  for p in $PANEL_PID $(pgrep -P "$PANEL_PID"); do cat "/proc/$p/stat" 2>/dev/null; done |
    awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); t += $12 + $13} END {printf "%.2f", t / hz}'
}
W=() H=() C=()
for run in $(seq "$RUNS"); do
  t0=$(now); tw=; th=
  panel_start
  for _ in $(seq 3000); do
    [ -z "$tw" ] && bus_has $SNI_WATCHER && tw=$(now)
    [ -n "$tw" ] && panel_has_host && { th=$(now); break; }
    sleep 0.02
  done
  [ -n "$th" ] || { echo "run $run: no host within a minute"; exit 1; }
  C+=("$(panel_cpu)")
  W+=("$(echo "$tw - $t0" | bc)") H+=("$(echo "$th - $t0" | bc)")
  printf 'run %d: watcher %.2f s, host %.2f s, panel CPU %s s (load %s)\n' "$run" "${W[-1]}" \
    "${H[-1]}" "${C[-1]}" "$(cut -d' ' -f1 /proc/loadavg)"
  panel_stop || { echo "the panel's watcher stayed on the bus"; exit 1; }
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "median %.2f s, worst %.2f s", a[int((NR+1)/2)], a[NR]}'; }
echo "watcher owned: $(stats "${W[@]}")"
echo "host registered: $(stats "${H[@]}")"
echo "panel CPU until then: $(stats "${C[@]}")"
