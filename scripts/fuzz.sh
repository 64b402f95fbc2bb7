#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for FUZZ_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVELUNE_FUZZ=ON -DTAVELUNE_GUI=OFF -DTAVELUNE_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_args fuzz_classify
for t in fuzz_args fuzz_classify; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  cp tests/fuzz/seeds/$t/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $t for ${secs}s"
  log=build-fuzz/$t.log
  rc=0
  build-fuzz/tests/fuzz/$t -max_total_time="$secs" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$corpus" >"$log" 2>&1 || rc=$?
  grep -E 'stat::number_of_executed_units' "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -40 "$log"
    echo "fuzz: $t found a failure (artifacts in build-fuzz/)" >&2
    exit 1
  fi
done
