#!/usr/bin/env bash
# Every test: native unit tests (plain, ASan+UBSan, TSan), the panel's unit tests, the end-to-end
# specs in headless Chromium, the GUI smoke test under Xvfb, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "build"
make build

step "native tests"
ctest --test-dir build --output-on-failure -j"$JOBS"

step "stand-in daemon tests"
node --test dev-standins/daemon/

step "account service tests"
node --test dev-standins/account/

step "local attack table"
node --test tests/security/

step "console manager script tests"
node --test tests/manager/js/

if ls web/src/*.test.ts web/src/**/*.test.ts >/dev/null 2>&1; then
  step "panel unit tests"
  npm run --silent test:web
  step "panel import circles"
  npm run --silent test:imports
fi

if [ -f tests/e2e/run.mjs ]; then
  step "end-to-end specs"
  npm run --silent test:e2e
fi

for san in "address,undefined:build-asan" "thread:build-tsan"; do
  flags=${san%%:*}; dir=${san##*:}
  step "native tests under -fsanitize=$flags"
  cmake -S . -B "$dir" -DTAVELUNE_SANITIZE="$flags" -DTAVELUNE_GUI=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$dir" -j"$JOBS" --target unit_tests tavelune-invoke
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" -L unit
done

if [ -x scripts/fuzz.sh ]; then
  step "fuzzing (short)"
  FUZZ_SECONDS=${FUZZ_SECONDS:-10} ./scripts/fuzz.sh
fi

step "all tests passed"
