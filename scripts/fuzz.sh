#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for FUZZ_SECONDS (default 60;
# `make fuzz-long` gives each 600). Every run starts from tests/fuzz/seeds/<target>, which also
# holds the inputs that once found a fault, so each of them is replayed first. A new failing input
# is copied there as found-<hash>: commit it with the fix.
#   FUZZ_SECONDS=60 scripts/fuzz.sh [target…]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${FUZZ_SECONDS:-60}
all=(fuzz_args fuzz_classify fuzz_manager_output fuzz_settings_read fuzz_serve_guard fuzz_socket_table)
targets=("${all[@]}")
if [ $# -gt 0 ]; then targets=("$@"); fi
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVELUNE_FUZZ=ON -DTAVELUNE_GUI=OFF -DTAVELUNE_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  seeds=tests/fuzz/seeds/$t
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus" "$seeds"
  echo "fuzz: $t for ${secs}s"
  log=build-fuzz/$t.log
  rc=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-fuzz/tests/fuzz/$t -max_total_time="$secs" -max_len=4096 -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/"$t"- "$corpus" "$seeds" \
    >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  echo "fuzz: $t: ${execs:-?} executions, ${cov:-cov: ?}, corpus $(ls "$corpus" | wc -l) inputs"
  if [ "$rc" -ne 0 ]; then
    tail -40 "$log"
    for a in build-fuzz/"$t"-crash-* build-fuzz/"$t"-leak-* build-fuzz/"$t"-timeout-* build-fuzz/"$t"-oom-*; do
      [ -e "$a" ] || continue
      cp "$a" "$seeds/found-$(sha1sum "$a" | cut -c1-12)"
    done
    echo "fuzz: $t found a failure; the input is now in $seeds (artifacts in build-fuzz/)" >&2
    exit 1
  fi
done
