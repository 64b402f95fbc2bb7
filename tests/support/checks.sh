# Sourced by the shell test scripts: one "ok" or "FAIL" line a check, failures counted in FAILS,
# and waiting for a condition.
FAILS=${FAILS:-0}
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; FAILS=$((FAILS + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
wait_for() {  # seconds command...: true as soon as the command is
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.2; done
}
