#!/usr/bin/env bash
# make test-upgrade: an upgrade from the previous release as a person has it (root; long; not in
# CI).   upgrade_test.sh PATH/TO/tavelune_<version>_amd64.deb
# 1. The previous release's .deb: built from its commit in a git worktree of its own (version
#    $PREVIOUS_VERSION), with the Debian packages its setup.sh lists that this machine lacks
#    installed for the build and purged after it; kept in build-package/previous/ for later runs.
# 2. It is installed and used in a desktop session of its own (Xvfb, a private session bus, a temp
#    HOME): signed in to the local account service, settings changed, the login entry on, the
#    real console installed from the npm registry and set up by "连接" against the stand-in daemon.
# 3. From here on g++, gcc, cc, c++, make and python3 are hidden (a stub bound over each in the
#    run's private mount namespace), as on a desktop without build tools.
#    This build's .deb goes in with apt-get install while the app runs. A launch of the new
#    program takes over from the old instance; then the new app (through WebDriver) must show the
#    same account signed in, the settings file byte for byte, one login entry starting
#    /usr/bin/tavelune, the console's data and administrator, and a console restarted on the new
#    code and answering.
# 4. apt-get purge of everything the run installed ends the console the package's Node.js runs.
# The account service and the daemon sit on the fixed loopback ports the package's build names,
# and the console must download, so the run shares this machine's network; it refuses to start
# when those ports are taken, when tavelune is installed, or when installing would upgrade or
# remove a package, and leaves the machine as it found it.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
NEW_DEB=$(readlink -f "${1:-}")
[ -f "$NEW_DEB" ] || { echo "no .deb: run make package first"; exit 2; }
[ "$(id -u)" -eq 0 ] || exec sudo -E "$0" "$NEW_DEB"
# A private mount namespace, where the compilers are hidden once the previous release is built.
[ -n "${UPGRADE_INSIDE:-}" ] || UPGRADE_INSIDE=1 exec unshare --mount --propagation private "$0" "$NEW_DEB"
# The last state before the desktop shell gained app.quit and --quit, with a console that
# compiles its native modules on the user's machine; built as 0.9.18.
PREVIOUS=${TAVELUNE_PREVIOUS_COMMIT:-1b11d21bdc69fec72e4d6b20b1aa618430cec18a}
PREVIOUS_VERSION=${TAVELUNE_PREVIOUS_VERSION:-0.9.18}
for tool in git apt-get dpkg-query Xvfb dbus-daemon WebKitWebDriver curl jq node xdotool gdbus; do
  command -v "$tool" >/dev/null || { echo "FAIL - $tool is missing (scripts/setup.sh)"; exit 1; }
done

T=$(mktemp -d /tmp/tavelune-upgrade-XXXXXX)
chmod 755 "$T"
. "$ROOT/tests/support/checks.sh"
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"; }
INSTALLED=()    # packages this run installed, purged on the way out whatever happens
WORKTREE=
PIDS=()
. "$ROOT/tests/support/home_processes.sh"
cleanup() {
  wd_end_session 2>/dev/null
  # Only once the session's HOME is in place: ours() ends every process carrying HOME.
  if [ "$HOME" = "$T/home" ]; then for p in $(ours); do kill "$p" 2>/dev/null; done; fi
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  purge_installed || echo "FAIL - apt-get purge (see $T/purge.log)"
  [ -n "$WORKTREE" ] && git -C "$ROOT" worktree remove --force "$WORKTREE" 2>/dev/null
  if [ "$FAILS" -eq 0 ]; then rm -rf "$T"; else echo "kept $T"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

purge_installed() {
  ((${#INSTALLED[@]})) || return 0
  apt purge -y -q "${INSTALLED[@]}" >>"$T/purge.log" 2>&1
  local rc=$?
  INSTALLED=()
  return $rc
}
# Plans an apt-get install and refuses one that would upgrade or remove anything but tavelune
# itself; prints the packages it would install.
plan_install() {
  apt install -s "$@" >"$T/plan.log" 2>&1 || { cat "$T/plan.log" >&2; return 1; }
  if grep -E '^(Remv |Inst [^ ]+ \[)' "$T/plan.log" | grep -qv '^Inst tavelune '; then
    grep -E '^(Remv |Inst [^ ]+ \[)' "$T/plan.log" | sed 's/^/     /' >&2
    return 1
  fi
  awk '/^Inst / { print $2 }' "$T/plan.log"
}
install_planned() {  # what... -> 0 when apt-get installed it, with every package it brings recorded
  local plan
  plan=$(plan_install "$@") || { fail "installing $* would upgrade or remove packages; not touching this machine"; return 1; }
  mapfile -t plan <<<"$plan"
  [ -n "${plan[0]}" ] || return 0
  INSTALLED+=("${plan[@]}")
  apt install -y -q "$@" >>"$T/install.log" 2>&1
}

if dpkg-query -W -f='${db:Status-Abbrev}' tavelune 2>/dev/null | grep -q '^.i'; then
  fail "tavelune is installed here already; remove it first, this run leaves the machine as it finds it"
  exit 1
fi
for port in 19527 54321; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "something answers on 127.0.0.1:$port, where this run puts its stand-ins"
    exit 1
  fi
done

echo "# the previous release ($PREVIOUS_VERSION, ${PREVIOUS:0:12})"
CACHE="$ROOT/build-package/previous"
OLD_DEB="$CACHE/tavelune_${PREVIOUS_VERSION}_amd64.deb"
if [ "$(cat "$CACHE/commit" 2>/dev/null)" != "$PREVIOUS" ] || [ ! -s "$OLD_DEB" ]; then
  start=$SECONDS
  WORKTREE="$T/previous"
  git -C "$ROOT" worktree add --detach "$WORKTREE" "$PREVIOUS" >"$T/worktree.log" 2>&1 ||
    { cat "$T/worktree.log"; fail "a worktree of $PREVIOUS"; exit 1; }
  sed -i "s/^project(tavelune VERSION [0-9.]*/project(tavelune VERSION $PREVIOUS_VERSION/" "$WORKTREE/CMakeLists.txt"
  # What that state's setup installed, and this machine lacks (such as the indicator library
  # it still linked); only for the build.
  mapfile -t wanted < <(sed -n '/^APT_PACKAGES=(/,/^)/p' "$WORKTREE/scripts/setup.sh" |
    sed 's/#.*//; s/APT_PACKAGES=(//; s/)//' | tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+:-]+$')
  missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^.i' || missing+=("$p")
  done
  echo "     build needs: ${missing[*]:-nothing new}"
  BUILD_START=${#INSTALLED[@]}
  if ((${#missing[@]})); then install_planned "${missing[@]}" || exit 1; fi
  (cd "$WORKTREE" && npm ci --no-audit --no-fund && make package JOBS="${JOBS:-2}") >"$T/previous-build.log" 2>&1
  rc=$?
  check "the previous release builds ($((SECONDS - start)) s)" test $rc -eq 0
  [ $rc -eq 0 ] || { tail -n 30 "$T/previous-build.log" | sed 's/^/     /'; exit 1; }
  mkdir -p "$CACHE"
  cp "$WORKTREE/build-package/tavelune_${PREVIOUS_VERSION}_amd64.deb" "$OLD_DEB"
  echo "$PREVIOUS" >"$CACHE/commit"
  git -C "$ROOT" worktree remove --force "$WORKTREE" && WORKTREE=
  purge_installed
  check "the build's packages are purged again" test $? -eq 0
else
  echo "     kept from an earlier run: $OLD_DEB"
fi

# apt's sandbox user must be able to read the files.
install -m 0755 -d "$T/deb" && install -m 0644 "$OLD_DEB" "$NEW_DEB" "$T/deb/"
OLD_LOCAL="$T/deb/$(basename "$OLD_DEB")"
NEW_LOCAL="$T/deb/$(basename "$NEW_DEB")"
start=$SECONDS
install_planned "$OLD_LOCAL"
check "apt-get install of $PREVIOUS_VERSION ($((SECONDS - start)) s)" test $? -eq 0
[ "$FAILS" -eq 0 ] || exit 1

echo "# a person uses $PREVIOUS_VERSION"
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CONFIG_HOME="$T/home/.config" XDG_CACHE_HOME="$T/home/.cache"
export NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --print-address=3 3>"$T/bus" >/dev/null 2>"$T/bus.log" &
PIDS+=($!)
wait_for 10 test -s "$T/bus" || { fail "a session bus starts"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$T/bus")
. "$ROOT/tests/support/gui_session.sh"
gui_session_display || { fail "Xvfb starts"; exit 1; }
PIDS+=("$XVFB_PID")
# The console on a port of its own, so a console of this machine's user is never met.
export TAVELUNE_CONSOLE_PORT=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
node "$ROOT/dev-standins/daemon/standin-daemon.mjs" >"$T/daemon.log" 2>&1 &
PIDS+=($!)
node "$ROOT/dev-standins/daemon/standin-daemon.mjs" --wait --timeout-ms 20000 >/dev/null ||
  { fail "the stand-in daemon starts"; exit 1; }
node "$ROOT/dev-standins/account/account-service.mjs" --port 54321 --demo >"$T/account.log" 2>&1 &
PIDS+=($!)
node "$ROOT/dev-standins/account/account-service.mjs" --port 54321 --wait --timeout-ms 60000 >/dev/null ||
  { fail "the account service starts"; exit 1; }
wait_for 10 grep -q '^account-service: demo account ' "$T/account.log"
EMAIL=$(sed -n 's/^account-service: demo account \([^ ]*\)  password .*$/\1/p' "$T/account.log")
PASSWORD=$(sed -n 's/^account-service: demo account [^ ]*  password \(.*\)$/\1/p' "$T/account.log")

. "$ROOT/tests/support/webdriver.sh"
APP=/usr/bin/tavelune
WD_SESSION_SECONDS=180
WD_CALL_SECONDS=60
check "the old app starts" wd_start_app
OLD_PID=$APP_PID
check "  and signs in as $EMAIL" wd_sign_in "$EMAIL" "$PASSWORD"
invoke() { /usr/bin/tavelune-invoke "$@" 2>>"$T/invoke.log"; }
invoke app_settings_set '{"trayVisible":false}' >/dev/null
invoke app_settings_set '{"autoOpenConsole":false}' >/dev/null
check "  settings changed" grep -q '"trayVisible": false' "$HOME/.tavelune/config.json"
check "  the login entry is on" test -f "$XDG_CONFIG_HOME/autostart/ink.tavelune.app.desktop"
wd_page connect 'document.getElementById("btn-connect").click(); return true;' >/dev/null
console_ready() { invoke cloudcli_status | jq -e '.healthy == true and .needsSetup == false' >/dev/null; }
start=$SECONDS
check "  连接 installs the real console and sets it up (minutes)" wait_for 1200 console_ready
echo "     ($((SECONDS - start)) s)"
[ "$FAILS" -eq 0 ] || { tail -n 20 "$HOME/.tavelune/cloudcli-install.log" 2>/dev/null | sed 's/^/     /'; exit 1; }
OLD_CONSOLE=$(invoke cloudcli_status | jq -r .pid)
cp -a "$HOME/.tavelune/config.json" "$T/config.before"
cp -a "$HOME/.tavelune/cloudcli.json" "$T/console-state.before"
cp -a "$HOME/.tavelune/cloudcli/.tavelune-install.json" "$T/install-marker.before"
ls -A "$HOME/.tavelune/cloudcli-data" >"$T/console-data.before"

# From here on, as on a desktop without build tools: the upgraded console must not need them.
printf '#!/bin/sh\necho "$0: not installed" >&2\nexit 127\n' >"$T/hidden"
chmod 755 "$T/hidden"
for p in $(for tool in g++ gcc cc c++ make python3; do command -v "$tool" | xargs -r readlink -f; done | sort -u); do
  mount --bind "$T/hidden" "$p"
done
check "g++, gcc, cc, c++, make and python3 are hidden" bash -c '! { g++ --version || gcc --version || cc --version || c++ --version || make --version || python3 --version; } >/dev/null 2>&1'

echo "# apt-get install of this build while the app runs"
start=$SECONDS
plan=$(plan_install "$NEW_LOCAL") || { fail "the upgrade would remove packages"; exit 1; }
[ -n "$plan" ] && mapfile -t more <<<"$plan" && INSTALLED+=("${more[@]}")
apt install -y -q "$NEW_LOCAL" >>"$T/install.log" 2>&1
check "apt-get install ./$(basename "$NEW_DEB") ($((SECONDS - start)) s)" test $? -eq 0
check "  the old app still runs, from its deleted file" \
  bash -c "readlink /proc/$OLD_PID/exe | grep -qx '/usr/bin/tavelune (deleted)'"

echo "# the new app"
owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID ink.tavelune.app 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
/usr/bin/tavelune >>"$T/new-app.log" 2>&1 &
LAUNCHED=$!
check "a launch of the new program ends the old instance" wait_for 20 gone "$OLD_PID"
check "  and runs in its place" wait_for 30 bash -c "[ \"\$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID ink.tavelune.app 2>/dev/null)\" = '(uint32 $LAUNCHED,)' ]"
timeout 30 /usr/bin/tavelune --quit
check "the new tavelune --quit ends it" wait_for 20 gone "$LAUNCHED"
wd_end_session  # the old app's, gone with it
check "the new app starts" wd_start_app
signed_in() { [ "$(wd_page signed-in 'return document.getElementById("auth-email").textContent;')" = "\"$EMAIL\"" ]; }
check "  showing the same account signed in" wait_for 60 signed_in
check "  the settings file is byte for byte the same" cmp -s "$T/config.before" "$HOME/.tavelune/config.json"
mapfile -t entries < <(find "$XDG_CONFIG_HOME/autostart" -name '*.desktop')
check "  one login entry" test ${#entries[@]} -eq 1
check "  which starts /usr/bin/tavelune" grep -qx 'Exec="/usr/bin/tavelune" --autostart' "${entries[0]}"
console_new() {
  local s
  s=$(invoke cloudcli_status) || return 1
  jq -e --argjson old "$OLD_CONSOLE" '.healthy == true and .outdated == false and .pid != $old' <<<"$s" >/dev/null
}
check "  the console the old app started is restarted on the new code and answers" wait_for 600 console_new
check "  its administrator and password are kept" \
  bash -c "jq -S '{adminUser, adminPassword}' '$T/console-state.before' | cmp -s - <(jq -S '{adminUser, adminPassword}' '$HOME/.tavelune/cloudcli.json')"
# The new console makes its JWT secret at each start and keeps none on disk.
check "  and no JWT secret is left on disk" bash -c "jq -e 'has(\"jwtSecret\") | not' '$HOME/.tavelune/cloudcli.json' >/dev/null"
ls -A "$HOME/.tavelune/cloudcli-data" >"$T/console-data.after"
check "  and its data folder" cmp -s "$T/console-data.before" "$T/console-data.after"
START=$(invoke cloudcli_start)
no_new_admin() { jq -e '.ok == true and (has("adminPassword") | not)' <<<"$START" >/dev/null; }
check "  a start finds it set up: no new administrator" no_new_admin
cmp -s "$T/install-marker.before" "$HOME/.tavelune/cloudcli/.tavelune-install.json" &&
  echo "     the console's install was kept" || echo "     the console was reinstalled (the shipped manifest or Node.js changed)"
CONSOLE=$(invoke cloudcli_status | jq -r .pid)
wd_end_session

echo "# apt-get purge"
start=$SECONDS
purge_installed
check "apt-get purge of the packages this run installed ($((SECONDS - start)) s)" test $? -eq 0
check "  ends the console the package's Node.js ran" wait_for 10 gone "$CONSOLE"
check "  and keeps the user's console data" test -s "$HOME/.tavelune/cloudcli.json"

echo "$([ "$FAILS" -eq 0 ] && echo PASS || echo "FAIL ($FAILS)") - test-upgrade"
exit $((FAILS > 0))
