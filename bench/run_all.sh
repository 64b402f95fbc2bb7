#!/usr/bin/env bash
# Runs every benchmark script in this folder and prints their figures.
set -uo pipefail
cd "$(dirname "$0")"
for s in *.sh *.mjs; do
  [ "$s" = run_all.sh ] && continue
  [ -e "$s" ] || continue
  echo "== $s"
  case "$s" in *.mjs) node "$s" ;; *) ./"$s" ;; esac || echo "(failed: $s)"
done
