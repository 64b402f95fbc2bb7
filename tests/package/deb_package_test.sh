#!/usr/bin/env bash
# Builds the .deb from a build tree, checks what it holds, unpacks it (dpkg-deb -x) into a temp
# root and runs both programs from there: they must find their resources relative to themselves.
#   deb_package_test.sh BUILD_DIR
set -u
BUILD=$(readlink -f "$1")
for tool in cpack dpkg-deb curl xmllint; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
T=$(mktemp -d /tmp/tavelune-deb-XXXXXX)
FAILS=0
SERVE_PID=
cleanup() {
  [ -n "$SERVE_PID" ] && kill "$SERVE_PID" 2>/dev/null && wait "$SERVE_PID" 2>/dev/null
  if [ "$FAILS" -eq 0 ]; then rm -rf "$T"; else echo "kept $T"; fi
}
trap cleanup EXIT
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; FAILS=$((FAILS + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# Uncompressed: this checks the content, and xz over the bundled Node.js takes a while.
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$T/out" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$T/cpack.log" 2>&1 || { cat "$T/cpack.log"; exit 1; }
DEB=$(ls "$T"/out/tavelune_*_amd64.deb 2>/dev/null | head -1)
[ -n "$DEB" ] || { echo "FAIL - no tavelune_<version>_amd64.deb"; ls "$T/out"; exit 1; }
pass "cpack builds $(basename "$DEB")"

field() { dpkg-deb -f "$DEB" "$1"; }
check "Package: tavelune" test "$(field Package)" = tavelune
check "Recommends: pkexec and an emoji font" \
  test "$(field Recommends)" = "pkexec, fonts-noto-color-emoji"
check "Depends on GTK and WebKitGTK (shlibdeps)" \
  bash -c 'grep -q libgtk-3-0 <<<"$0" && grep -q libwebkit2gtk-4.1-0 <<<"$0"' "$(field Depends)"

dpkg-deb -x "$DEB" "$T/root"
R=$T/root/usr
for f in bin/tavelune bin/tavelune-invoke share/tavelune/resources/install-daemon.sh \
  share/tavelune/resources/runtime/bin/node share/tavelune/resources/runtime/bin/tavelune-sockets; do
  check "$f is an executable" test -x "$R/$f"
done
for f in share/tavelune/resources/app-tools/cloudcli-manager.js share/tavelune/resources/icons/32x32.png \
  share/applications/ink.tavelune.app.desktop share/metainfo/ink.tavelune.app.metainfo.xml \
  share/polkit-1/actions/ink.tavelune.app.policy share/icons/hicolor/256x256/apps/ink.tavelune.app.png \
  share/man/man1/tavelune.1.gz share/man/man1/tavelune-invoke.1.gz share/doc/tavelune/copyright \
  share/doc/tavelune/changelog.gz; do
  check "$f" test -s "$R/$f"
done
check "Node.js lives under lib/, linked relatively from the resources" \
  test "$(readlink "$R/share/tavelune/resources/runtime")" = ../../../lib/tavelune/runtime
check "the stand-in daemon is not shipped as the daemon" \
  bash -c '! dpkg-deb -c "$0" | grep -q "tavelune-daemon"' "$DEB"
check "the programs are stripped" \
  bash -c '! file -L "$0/bin/tavelune" "$0/bin/tavelune-invoke" | grep -q "not stripped"' "$R"
check "the polkit action names the installed installer" test \
  "$(xmllint --xpath 'string(//action[@id="ink.tavelune.app.install-daemon"]/annotate[@key="org.freedesktop.policykit.exec.path"])' \
    "$R/share/polkit-1/actions/ink.tavelune.app.policy")" = /usr/share/tavelune/resources/install-daemon.sh
check "... asking for an administrator every time" test \
  "$(xmllint --xpath 'string(//action/defaults/allow_active)' "$R/share/polkit-1/actions/ink.tavelune.app.policy")" = auth_admin
if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate is clean" \
    test -z "$(desktop-file-validate "$R/share/applications/ink.tavelune.app.desktop" 2>&1)"
fi
if command -v appstreamcli >/dev/null; then
  check "appstreamcli validate passes" \
    appstreamcli validate --no-net --pedantic "$R/share/metainfo/ink.tavelune.app.metainfo.xml"
fi
# The package's own overrides apply. This one is uncompressed on purpose (above), and the
# spelling check (informational tags only) is the slowest over Node.js, so both are left out.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --suppress-tags uses-no-compression-for-data-tarball \
    -X binaries/spelling "$DEB" >"$T/lintian.out" 2>&1
  LINTIAN_RC=$?
  check "lintian shows no errors or warnings" \
    bash -c '[ "$0" -eq 0 ] && ! grep -qE "^[EW]: " "$1"' "$LINTIAN_RC" "$T/lintian.out"
  grep -E '^[A-Z]: ' "$T/lintian.out"
else
  echo "skip - lintian is missing"
fi

# Run from the unpacked tree, in a HOME of our own.
mkdir -p "$T/home" "$T/bin"
run() { exec env -i HOME="$T/home" XDG_CONFIG_HOME="$T/home/.config" PATH="$T/bin:/usr/bin:/bin" "$@"; }
OUT=$(run "$R/bin/tavelune-invoke" app_settings_get)
check "tavelune-invoke runs from the unpacked tree" \
  test "$OUT" = '{"autoOpenConsole":true,"autostart":true,"trayVisible":true}'
OUT=$(run "$R/bin/tavelune-invoke" cloudcli_config 2>&1)
check "... and runs the console manager with the bundled Node.js ($OUT)" \
  bash -c 'jq -e . <<<"$0" >/dev/null' "$OUT"
# The installer, as the package ships it, through a stand-in pkexec: found beside the program,
# and refusing clearly without a daemon to install.
cat >"$T/bin/pkexec" <<SH
#!/bin/bash
printf '%s\n' "\$@" >"$T/pkexec.args"
shift
exec "\$@"
SH
chmod +x "$T/bin/pkexec"
OUT=$(run "$R/bin/tavelune-invoke" install_daemon 2>&1)
check "install_daemon runs the unpacked installer through pkexec" test "$(cat "$T/pkexec.args" 2>/dev/null)" = \
  "$(printf '%s\n' --disable-internal-agent "$R/share/tavelune/resources/install-daemon.sh" "$R/share/tavelune/resources")"
check "... which refuses without a daemon program ($OUT)" grep -q "daemon program is missing" <<<"$OUT"

run "$R/bin/tavelune" --serve --port 0 >"$T/serve.out" 2>"$T/serve.err" &
SERVE_PID=$!
for _ in $(seq 100); do [ -s "$T/serve.out" ] && break; sleep 0.1; done
URL=$(head -1 "$T/serve.out")
TOKEN=${URL#*#token=}
BASE=${URL%%/#*}
check "tavelune --serve prints its address ($URL)" grep -qE '^http://127\.0\.0\.1:[0-9]+/#token=[0-9a-f]{64}$' <<<"$URL"
check "... serves the embedded panel" \
  bash -c 'curl -sf -H "Accept: text/html" "$0/" | grep -qi "<html"' "$BASE"
check "... and answers /version" test \
  "$(curl -s -H "Authorization: Bearer $TOKEN" "$BASE/version")" = '{"ok":true,"value":"'"$(field Version)"'"}'

echo "# $FAILS failure(s)"
[ "$FAILS" -eq 0 ]
