#!/bin/bash
# The installer's success path and its refusals of a program that is not a plain file, run for
# real as root inside a private mount namespace: throwaway /etc/systemd/system, /usr/local/lib
# and /usr/local/sbin (a recording systemctl), and a user whose home is in a temp folder.
# Nothing outside the namespace changes. Skipped (exit 77) when not root or when namespaces are
# unavailable.
#   install_script_namespace_test.sh PATH/TO/install-daemon.sh
set -u
script=$1
if [ "$EUID" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
  echo "skip: needs root and mount namespaces"
  exit 77
fi
command -v node >/dev/null || { echo "skip: no node"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/res/daemon" "$work/home/kim"
echo 'console.log("daemon v1")' >"$work/res/daemon/tavelune-daemon.mjs"
chown 4242:4242 "$work/home/kim"

unshare -m --propagation private /bin/bash -s "$script" "$work" <<'INNER'
set -u
script=$1 W=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
mount -t tmpfs none /etc/systemd/system && mount -t tmpfs none /usr/local/lib &&
  mount -t tmpfs none /usr/local/sbin || fail "cannot mount"
cp /etc/passwd "$W/passwd" && echo "kim:x:4242:4242::$W/home/kim:/bin/bash" >>"$W/passwd"
cp /etc/group "$W/group" && echo "kim:x:4242:" >>"$W/group"
mount --bind "$W/passwd" /etc/passwd && mount --bind "$W/group" /etc/group || fail "cannot mount"
cat >/usr/local/sbin/systemctl <<S
#!/bin/bash
echo "\$*" >>"$W/systemctl.log"
[ "\$1" = is-active ] && exit \$(cat "$W/active" 2>/dev/null || echo 0)
exit 0
S
chmod 755 /usr/local/sbin/systemctl
export TAVELUNE_SYSTEMD_RUN_DIR=$W SUDO_USER=kim

# The caller picks the program's path: anything but a regular file the user can read is refused
# and installs nothing. A root-only file behind a link (at the file or at a folder) stays unread.
mkdir -m 700 "$W/root-only" && echo 'ROOT ONLY SECRET' >"$W/root-only/tavelune-daemon.mjs" &&
  chmod 600 "$W/root-only/tavelune-daemon.mjs"
for case in "file-link:symbolic link" "folder-link:cannot read the daemon program as kim" \
  "folder:not a regular file" "fifo:not a regular file"; do
  kind=${case%%:*} want=${case#*:}
  rm -rf "$W/bad" && mkdir -p "$W/bad/daemon"
  p=$W/bad/daemon/tavelune-daemon.mjs
  case $kind in
    file-link) ln -s "$W/root-only/tavelune-daemon.mjs" "$p" ;;
    folder-link) rmdir "$W/bad/daemon" && ln -s "$W/root-only" "$W/bad/daemon" ;;
    folder) mkdir "$p" ;;
    fifo) mkfifo "$p" ;;
  esac
  if out=$(timeout 20 /bin/bash "$script" "$W/bad" 2>"$W/err"); then fail "$kind: installed: $out"; fi
  grep -q "$want" "$W/err" || fail "$kind: reason: $(cat "$W/err")"
  [ -z "$(ls -A /usr/local/lib/tavelune)" ] || fail "$kind: left $(ls -A /usr/local/lib/tavelune)"
  [ ! -e /etc/systemd/system/tavelune-daemon.service ] || fail "$kind: wrote the unit"
  ! grep -rqs 'ROOT ONLY' /usr/local/lib /etc/systemd/system || fail "$kind: copied the root-only file"
done

out=$(/bin/bash "$script" "$W/res" 2>"$W/err") || fail "first run: $(cat "$W/err")"
[[ $out == *installed* ]] || fail "no success line: $out"
token=$W/home/kim/.tavelune/api-token
[ "$(stat -c '%U %a' "$token")" = "kim 600" ] || fail "token: $(stat -c '%U %a' "$token")"
[ "$(stat -c '%U %a' "$W/home/kim/.tavelune")" = "kim 700" ] || fail "token folder"
grep -Eqx '[0-9a-f]{64}' "$token" || fail "token content"
first=$(cat "$token")
unit=/etc/systemd/system/tavelune-daemon.service
grep -qx 'User=kim' "$unit" && grep -qx "Environment=\"HOME=$W/home/kim\"" "$unit" &&
  grep -q '^ExecStart=".*node" /usr/local/lib/tavelune/tavelune-daemon.mjs$' "$unit" ||
  fail "unit: $(cat "$unit")"
grep -qx 'enable tavelune-daemon.service' "$W/systemctl.log" || fail "not enabled"

# The service is sandboxed: systemd's own rating of the unit as written, and the few things the
# daemon keeps (one capability, one device, its own folder writable) named exactly.
analysis=$(systemd-analyze security --offline=yes --threshold=35 "$unit" 2>&1) ||
  fail "exposure above 3.5 (or no systemd-analyze): $(tail -n 3 <<<"$analysis")"
echo "$analysis" | grep -o 'Overall exposure level.*'
for line in 'CapabilityBoundingSet=CAP_NET_ADMIN' 'AmbientCapabilities=CAP_NET_ADMIN' \
  'ProtectSystem=strict' 'ProtectHome=tmpfs' "BindPaths=\"$W/home/kim/.tavelune\"" \
  'DevicePolicy=closed' 'DeviceAllow=/dev/net/tun rw' 'NoNewPrivileges=yes' 'PrivateTmp=yes' \
  'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK' 'SystemCallFilter=@system-service'; do
  grep -qxF "$line" "$unit" || fail "unit lacks $line"
done
[ "$(grep -c -e '^ReadWritePaths=' -e '^BindPaths=' "$unit")" -eq 1 ] || fail "more than one writable path"

# Second run upgrades in place and keeps the token.
echo 'console.log("daemon v2")' >"$W/res/daemon/tavelune-daemon.mjs"
/bin/bash "$script" "$W/res" >/dev/null 2>"$W/err" || fail "second run: $(cat "$W/err")"
grep -q v2 /usr/local/lib/tavelune/tavelune-daemon.mjs || fail "program not upgraded"
[ "$(cat "$token")" = "$first" ] || fail "token changed"
[ "$(grep -c '^restart ' "$W/systemctl.log")" -eq 2 ] || fail "not restarted"

# A service that does not come up is a failure, not a success.
echo 3 >"$W/active"
if out=$(/bin/bash "$script" "$W/res" 2>"$W/err"); then fail "claimed success: $out"; fi
grep -q 'did not stay running' "$W/err" || fail "reason: $(cat "$W/err")"
rm -f "$W/active"

# A link planted in the user's home does not steer root's writes.
rm -rf "$W/home/kim/.tavelune" && mkdir "$W/target" && ln -s "$W/target" "$W/home/kim/.tavelune"
if /bin/bash "$script" "$W/res" >/dev/null 2>&1; then fail "accepted a planted link"; fi
[ -z "$(ls -A "$W/target")" ] || fail "wrote through the link"
echo "refusals, success path, upgrade, failed start and planted link as expected"
INNER
