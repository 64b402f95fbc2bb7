#!/bin/bash
# Installs or upgrades the Tavelune daemon as a system service.
#
#   install-daemon.sh RESOURCES_DIR      (run as root; the app runs it through pkexec or osascript)
#
# RESOURCES_DIR is the app's resources folder; the daemon program is RESOURCES_DIR/daemon/
# tavelune-daemon.mjs (a Node.js program). Only an installed tree is taken: every folder from /
# down to RESOURCES_DIR/daemon, and the program, owned by root and writable by nobody else (a
# root-owned sticky folder such as /tmp allowed on the way), as a package or `sudo cmake --install`
# leaves it. A folder some user could change is refused: what root installs as a service with
# CAP_NET_ADMIN must not be whatever its caller laid out. On Linux with systemd it becomes the unit
# tavelune-daemon.service, running as the user who asked for the installation, with that user's
# HOME. The API token lives in ~USER/.tavelune/api-token (mode 0600, owned by the user, folder
# 0700): the app reads it from there and nobody else can.
#
# The installing user is, in this order: $TAVELUNE_INSTALL_USER, $SUDO_USER, the user of
# $PKEXEC_UID, then the login name of the session (logname). root itself is refused, since the
# token would then be readable by root alone.
#
# Exit status 0 only when the service is installed and running; otherwise a reason on stderr and a
# non-zero status. Running it again upgrades in place: the program and the unit are replaced, the
# token is kept, the service is restarted.
set -u
umask 022
# Root runs only system tools, whatever PATH the caller had.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

readonly UNIT=tavelune-daemon.service
readonly UNIT_FILE=/etc/systemd/system/$UNIT
readonly LIB_DIR=/usr/local/lib/tavelune
readonly PROGRAM=$LIB_DIR/tavelune-daemon.mjs
# The folder that exists only while systemd is the init system (sd_booted).
readonly SYSTEMD_RUN_DIR=${TAVELUNE_SYSTEMD_RUN_DIR:-/run/systemd/system}

fail() {
  echo "install-daemon: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: install-daemon.sh RESOURCES_DIR (got $# arguments)"
resources=$1
[ -d "$resources" ] || fail "resources folder not found: $resources"
source_program=$resources/daemon/tavelune-daemon.mjs
# Only a presence check here; what it is gets decided on the descriptor the copy reads from.
[ -e "$source_program" ] || [ -L "$source_program" ] ||
  fail "the daemon program is missing: $source_program (this Tavelune build does not include the daemon)"

[ "$EUID" -eq 0 ] || fail "must run as root to install a system service (running as $(id -un))"

# Owned by root and writable by no one else; a root-owned sticky folder (/tmp) lets nobody
# replace what root put in it.
root_only() {
  local owner mode
  read -r owner mode < <(stat -c '%u %a' -- "$1") || return 1
  [ "$owner" -eq 0 ] || return 1
  # A link's own mode means nothing; where it leads is walked as well.
  [ ! -L "$1" ] || return 0
  (( (8#$mode & 8#022) == 0 )) || { [ -d "$1" ] && [ ! -L "$1" ] && (( (8#$mode & 8#1000) != 0 )); }
}
not_installed() {
  fail "$1 is not root's alone, refused: only an installed Tavelune's resources are installed (sudo cmake --install, or the package)"
}
# Every folder on the way, as named (a link counts as its own, in a folder that must be root's
# too) and as the links resolve.
root_path() {
  local walk=/ part parts
  root_only / || not_installed /
  IFS=/ read -r -a parts <<<"${1#/}"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    walk=${walk%/}/$part
    root_only "$walk" || not_installed "$walk"
  done
}
daemon_dir=$(realpath -e -- "$resources/daemon" 2>/dev/null) ||
  fail "the daemon folder is missing: $resources/daemon"
root_path "$(realpath -s -- "$resources/daemon")"
root_path "$daemon_dir"
# A link is left to the reader below, which refuses it with its own reason.
source_program=$daemon_dir/tavelune-daemon.mjs
[ -L "$source_program" ] || root_only "$source_program" || not_installed "$source_program"

[ "$(uname -s)" = Linux ] || fail "this installer handles Linux with systemd only ($(uname -s) found)"
[ -d "$SYSTEMD_RUN_DIR" ] ||
  fail "systemd is not running on this machine (no $SYSTEMD_RUN_DIR); cannot install a service"
command -v systemctl >/dev/null 2>&1 || fail "systemctl not found"

node_bin=$(command -v node 2>/dev/null) || node_bin=
[ -n "$node_bin" ] || fail "Node.js (node) not found; install Node.js 20 or newer first"
node_major=$("$node_bin" -p 'process.versions.node.split(".")[0]' 2>/dev/null) ||
  fail "cannot run $node_bin"
[ "$node_major" -ge 20 ] 2>/dev/null || fail "Node.js 20 or newer needed ($node_bin is $node_major)"

user=${TAVELUNE_INSTALL_USER:-${SUDO_USER:-}}
if [ -z "$user" ] && [ -n "${PKEXEC_UID:-}" ]; then
  user=$(id -un "$PKEXEC_UID" 2>/dev/null) || user=
fi
if [ -z "$user" ]; then
  user=$(logname 2>/dev/null) || user=
fi
[ -n "$user" ] ||
  fail "cannot tell which user asked for the installation; run it through sudo (SUDO_USER)"
[ "$user" != root ] || fail "refusing to install for root; run it through sudo as the desktop user"
passwd_line=$(getent passwd "$user") || fail "no such user: $user"
user_home=$(printf '%s' "$passwd_line" | cut -d: -f6)
[ -d "$user_home" ] || fail "home folder of $user not found: $user_home"
case "$user_home$node_bin" in
  *[\"\\%$'\n']*) fail "unsupported character in $user_home or $node_bin" ;;
esac

# The token is made by the user in their own home, so a link planted there cannot redirect a root
# write elsewhere. An existing non-blank token is kept.
# ~/.tavelune must be a folder, not a link: systemd resolves the service's BindPaths as root, so a
# link there would bind whatever it points at, even inside a home the user cannot enter.
state_dir=$user_home/.tavelune
[ ! -L "$state_dir" ] || fail "$state_dir is a symbolic link, refused: it must be a folder of $user"
runuser -u "$user" -- env HOME="$user_home" /bin/sh -c '
  umask 077
  dir=$HOME/.tavelune
  file=$dir/api-token
  mkdir -p "$dir" && [ ! -L "$dir" ] && chmod 700 "$dir" || exit 1
  if [ -f "$file" ] && [ -n "$(tr -d "[:space:]" < "$file")" ]; then
    chmod 600 "$file"
    exit $?
  fi
  token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d " \n")
  [ ${#token} -eq 64 ] || exit 1
  tmp=$(mktemp "$dir/.api-token.XXXXXX") || exit 1
  printf "%s\n" "$token" > "$tmp" && chmod 600 "$tmp" && mv -f "$tmp" "$file"
' </dev/null ||
  fail "could not create the API token in $user_home/.tavelune/api-token"

# The program is read by the user who asked, never by root: the caller chooses the path (and
# every folder on it), so root opening it would copy out whatever root can read. The reader opens
# it without following a link at the last component and without blocking (a FIFO), checks on that
# descriptor that it is a regular file, and streams it to root through a pipe, so nothing can be
# swapped between the check and the copy.
readonly READ_PROGRAM='
const fs = require("fs");
const { O_RDONLY, O_NOFOLLOW, O_NONBLOCK, O_NOCTTY } = fs.constants;
let fd;
try {
  fd = fs.openSync(process.argv[1], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
} catch (e) {
  if (e.code === "ELOOP") process.exit(3);
  process.stderr.write(e.code || String(e));
  process.exit(2);
}
const st = fs.fstatSync(fd);
if (!st.isFile()) process.exit(4);
if (st.size > 64 * 1024 * 1024) process.exit(5);
const buf = Buffer.alloc(1 << 16);
for (let n; (n = fs.readSync(fd, buf, 0, buf.length, null)) > 0; ) {
  for (let off = 0; off < n; ) off += fs.writeSync(1, buf, off, n - off);
}
'
install -d -m 0755 "$LIB_DIR" || fail "cannot create $LIB_DIR"
tmp_program=$(mktemp "$LIB_DIR/.tavelune-daemon.XXXXXX") || fail "cannot write in $LIB_DIR"
(cd / && runuser -u "$user" -- "$node_bin" -e "$READ_PROGRAM" "$source_program") \
  >"$tmp_program" 2>"$tmp_program.err" </dev/null
read_status=$?
read_error=$(head -c 200 "$tmp_program.err" 2>/dev/null)
rm -f "$tmp_program.err"
if [ "$read_status" -ne 0 ]; then
  rm -f "$tmp_program"
  case $read_status in
    3) fail "the daemon program is a symbolic link, refused: $source_program (only a regular file is installed)" ;;
    4) fail "the daemon program is not a regular file, refused: $source_program" ;;
    5) fail "the daemon program is larger than 64 MiB, refused: $source_program" ;;
    *) fail "cannot read the daemon program as $user: $source_program${read_error:+ ($read_error)}" ;;
  esac
fi
if ! chmod 0644 "$tmp_program" || ! mv -f "$tmp_program" "$PROGRAM"; then
  rm -f "$tmp_program"
  fail "cannot install the daemon program to $PROGRAM"
fi

# The service gets what a user's Node.js mesh-network daemon needs and no more:
# - it writes only its own ~/.tavelune (token, state); the rest of the system is read-only, the
#   other homes are hidden, /tmp is its own;
# - one capability, CAP_NET_ADMIN, and the one device /dev/net/tun: the mesh network is a TUN
#   interface that the daemon creates, addresses and routes, which a plain user may not do;
# - sockets: IPv4/IPv6 (the local API, the mesh peers), netlink (the interface's addresses and
#   routes; Node's os.networkInterfaces() reads them that way too) and local sockets (name lookup);
# - system calls of an ordinary service, none of the privileged ones;
# - not MemoryDenyWriteExecute (V8 compiles JavaScript into executable memory), not PrivateUsers
#   or PrivateNetwork (the capability and the interface must act on the host's network).
tmp_unit=$(mktemp /etc/systemd/system/.tavelune-daemon.XXXXXX) ||
  fail "cannot write in /etc/systemd/system"
cat >"$tmp_unit" <<UNIT_EOF
[Unit]
Description=Tavelune daemon
After=network.target

[Service]
Type=simple
User=$user
Environment="HOME=$user_home"
ExecStart="$node_bin" $PROGRAM
Restart=on-failure
RestartSec=2
UMask=0077
# Outside the sandbox, before systemd binds the folder: a link put there since the install is
# refused at every (re)start.
ExecStartPre=+/bin/sh -c 'test -d "\$\$1" && test ! -L "\$\$1" || { echo "\$\$1 is not a folder (a link is refused)" >&2; exit 1; }' check "$state_dir"

NoNewPrivileges=yes
CapabilityBoundingSet=CAP_NET_ADMIN
AmbientCapabilities=CAP_NET_ADMIN
ProtectSystem=strict
ProtectHome=tmpfs
BindPaths="$user_home/.tavelune"
PrivateTmp=yes
DevicePolicy=closed
DeviceAllow=/dev/net/tun rw
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
ProtectProc=invisible
ProcSubset=pid
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
RemoveIPC=yes
KeyringMode=private
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallFilter=~@privileged
SystemCallErrorNumber=EPERM

[Install]
WantedBy=multi-user.target
UNIT_EOF
chmod 0644 "$tmp_unit" && mv -f "$tmp_unit" "$UNIT_FILE" || {
  rm -f "$tmp_unit"
  fail "cannot write $UNIT_FILE"
}

systemctl daemon-reload || fail "systemctl daemon-reload failed"
systemctl enable "$UNIT" >/dev/null 2>&1 || fail "systemctl enable $UNIT failed"
systemctl restart "$UNIT" || fail "systemctl restart $UNIT failed"

# Running means active now and still active a second later (not crashing into restarts).
for _ in 1 2 3 4 5 6 7 8 9 10; do
  sleep 0.5
  systemctl is-active --quiet "$UNIT" || continue
  sleep 1
  if systemctl is-active --quiet "$UNIT"; then
    echo "Tavelune daemon installed and running as $UNIT (user $user)"
    exit 0
  fi
done
systemctl --no-pager status "$UNIT" 2>&1 | tail -n 15 >&2
fail "$UNIT did not stay running"
