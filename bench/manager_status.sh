#!/bin/sh
# One cloudcli_status through tavelune-invoke (Node.js discovery plus one manager run) against
# `node -e 0` alone, with the Node.js that discovery picks. Prints the median of RUNS runs of
# each side by side and their ratio (target: at most 2.3; two Node.js processes are inherent).
# Two rows for the command: with the build's shipped runtime (used without a version probe), and
# from a copy of tavelune-invoke without one, where discovery probes TAVELUNE_NODE first.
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

# tavelune-invoke with the stand-in manager but no shipped runtime.
mkdir -p "$HOME_DIR/bare/resources"
cp "$INVOKE" "$HOME_DIR/bare/"
cp -R "$BUILD/resources/app-tools" "$HOME_DIR/bare/resources/"
BARE="$HOME_DIR/bare/tavelune-invoke"

"$INVOKE" cloudcli_status >/dev/null || { echo "cloudcli_status fails; nothing to measure" >&2; exit 1; }

# Microseconds one run of the command in "$@" takes.
time_us() {
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

# Median in milliseconds of a list of microsecond samples.
median_ms() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}

if command -v hyperfine >/dev/null 2>&1; then
  json=$(mktemp)
  TAVELUNE_NODE="$NODE" hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$json" \
    "$INVOKE cloudcli_status" "$BARE cloudcli_status" "$NODE -e 0" >/dev/null
  set -- $(grep -o '"median": *[0-9.e+-]*' "$json" | sed 's/.*: *//')
  rm -f "$json"
  shipped_ms=$(awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }')
  probed_ms=$(awk -v s="$2" 'BEGIN { printf "%.1f", s * 1000 }')
  node_ms=$(awk -v s="$3" 'BEGIN { printf "%.1f", s * 1000 }')
  tool=hyperfine
else
  # Interleaved, so a change in the machine's load touches all three alike.
  a="" b="" c="" i=0
  while [ $i -lt $((RUNS + 2)) ]; do
    x=$(time_us "$INVOKE" cloudcli_status)
    y=$(TAVELUNE_NODE="$NODE" time_us "$BARE" cloudcli_status)
    z=$(time_us "$NODE" -e 0)
    if [ $i -ge 2 ]; then a="$a $x" b="$b $y" c="$c $z"; fi  # two warm-up rounds
    i=$((i + 1))
  done
  shipped_ms=$(median_ms $a)
  probed_ms=$(median_ms $b)
  node_ms=$(median_ms $c)
  tool="interleaved date +%s%N loop"
fi

echo "manager_status: median of $RUNS runs each ($tool), Node.js $("$NODE" --version) at $NODE"
printf '  %-48s %8s ms\n' "node -e 0" "$node_ms"
for row in "shipped runtime|$shipped_ms" "TAVELUNE_NODE, probed|$probed_ms"; do
  label=${row%|*}
  ms=${row##*|}
  awk -v l="tavelune-invoke cloudcli_status, $label" -v a="$ms" -v b="$node_ms" 'BEGIN {
    r = a / b; printf "  %-48s %8s ms  ratio %.2f (target <= 2.3: %s)\n", l, a, r, (r <= 2.3 ? "met" : "NOT met") }'
done
