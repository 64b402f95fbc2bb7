#!/bin/sh
# One cloudcli_status through tavelune-invoke (Node.js discovery plus one manager run) against
# `node -e 0` alone, with the Node.js that discovery picks. Prints the median of RUNS runs of
# each side by side and their ratio (target: at most 2.3; two Node.js processes are inherent).
#   BUILD=build RUNS=15 bench/manager_status.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-15}
INVOKE="$BUILD/tavelune-invoke"
[ -x "$INVOKE" ] || { echo "missing $INVOKE: build first" >&2; exit 1; }

if [ -f "$BUILD/resources/runtime/bin/node" ]; then
  NODE="$BUILD/resources/runtime/bin/node"
else
  NODE=${TAVELUNE_NODE:-$(command -v node)}
fi

# A temp HOME: the manager reads and writes its state there, and no console is running.
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT INT TERM
export HOME="$HOME_DIR"
unset TAVELUNE_CONSOLE_PORT || true

"$INVOKE" cloudcli_status >/dev/null || { echo "cloudcli_status fails; nothing to measure" >&2; exit 1; }

# Median in milliseconds of RUNS runs of the command in "$@".
median_ms() {
  i=0
  while [ $i -lt 2 ]; do "$@" >/dev/null 2>&1; i=$((i + 1)); done
  i=0
  samples=""
  while [ $i -lt "$RUNS" ]; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    samples="$samples $(( (end - start) / 1000 ))"
    i=$((i + 1))
  done
  printf '%s\n' $samples | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}

if command -v hyperfine >/dev/null 2>&1; then
  json=$(mktemp)
  hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$json" \
    "$INVOKE cloudcli_status" "$NODE -e 0" >/dev/null
  set -- $(grep -o '"median": *[0-9.e+-]*' "$json" | sed 's/.*: *//')
  rm -f "$json"
  status_ms=$(awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }')
  node_ms=$(awk -v s="$2" 'BEGIN { printf "%.1f", s * 1000 }')
  tool=hyperfine
else
  status_ms=$(median_ms "$INVOKE" cloudcli_status)
  node_ms=$(median_ms "$NODE" -e 0)
  tool="date +%s%N loop"
fi

echo "manager_status: median of $RUNS runs each ($tool), Node.js $("$NODE" --version) at $NODE"
printf '  %-38s %8s ms\n' "tavelune-invoke cloudcli_status" "$status_ms"
printf '  %-38s %8s ms\n' "node -e 0" "$node_ms"
awk -v a="$status_ms" -v b="$node_ms" 'BEGIN {
  r = a / b; printf "  ratio %.2f (target <= 2.3): %s\n", r, (r <= 2.3 ? "met" : "NOT met") }'
