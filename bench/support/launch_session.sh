# Sourced by the launch benches (shell_startup.sh, account_qr.sh), which start the app and a bare
# WebKitGTK window again and again in one session (tests/support/gui_session.sh, sourced here).
# Sets B, the build folder ($BUILD, default build), and RUNS ($RUNS, default 5).
#
#   bare_build NAME...      before the session: compiles bench/NAME.c to $B/bench_NAME
#   launch_session_start    in it: ends every process of this HOME and removes $T at exit, starts
#                           the stand-in daemon (kept) and waits for it
#   keep PID...             spared by end_leftovers (the daemon, Xvfb, services)
#   end_leftovers           ends every other process carrying this HOME (what a launch left)
#   now_us, wait_file FILE [TRIES], median

. "$ROOT/tests/support/gui_session.sh"
B=$(cd "$ROOT" && mkdir -p "${BUILD:-build}" && cd "${BUILD:-build}" && pwd)
RUNS=${RUNS:-5}

bare_build() {
  local name
  for name in "$@"; do
    cc -O2 -o "$B/bench_$name" "$ROOT/bench/$name.c" $(pkg-config --cflags --libs webkit2gtk-4.1) || return 1
  done
}

KEPT=()
keep() { KEPT+=("$@"); }
end_leftovers() { for p in $(ours); do [[ " ${KEPT[*]} " == *" $p "* ]] || kill "$p" 2>/dev/null; done; }

launch_session_cleanup() {
  for p in $(ours); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}

launch_session_start() {
  . "$ROOT/tests/support/home_processes.sh"
  trap launch_session_cleanup EXIT
  node "$ROOT/dev-standins/daemon/standin-daemon.mjs" >/dev/null 2>&1 &
  keep $!
  node "$ROOT/dev-standins/daemon/standin-daemon.mjs" --wait --timeout-ms 10000 >/dev/null
}

now_us() { echo $(($(date +%s%N) / 1000)); }
wait_file() { for _ in $(seq "${2:-300}"); do [ -s "$1" ] && return 0; sleep 0.05; done; return 1; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }
