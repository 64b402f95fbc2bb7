#!/usr/bin/env bash
# make test-package: the .deb installed for real (minutes; not part of make test).
#   install_test.sh [PATH/TO/tavelune_<version>_amd64.deb]
# 1. piuparts installs it with its dependencies into a clean Debian 12 chroot, removes and purges
#    it, and fails on anything left behind. The base chroot is cached in build-package/piuparts/.
# 2. On this machine: apt-get install, the app started from its menu entry and its login entry in
#    a desktop session with a real tray host (desktop_session.sh), apt-get purge, and nothing of
#    ours may remain. Only packages this run installed are purged; a run that would upgrade or
#    remove anything on the machine refuses to start.
# The archive is the one this machine's apt uses, read from its sources at run time.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DEB=$(readlink -f "${1:-$(ls "$ROOT"/build-package/tavelune_*_amd64.deb 2>/dev/null | tail -1)}")
[ -f "$DEB" ] || { echo "no .deb: run make package first"; exit 2; }
[ "$(id -u)" -eq 0 ] || exec sudo -E "$0" "$DEB"
for tool in piuparts debootstrap apt-get dpkg-query unshare python3; do
  command -v "$tool" >/dev/null || { echo "FAIL - $tool is missing (scripts/setup.sh)"; exit 1; }
done

T=$(mktemp -d /tmp/tavelune-pkgtest-XXXXXX)
SHOTS=$(mktemp -d /tmp/tavelune-package-shots-XXXXXX)
FAILS=0
INSTALLED=()   # packages this run installed, purged on the way out whatever happens
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; FAILS=$((FAILS + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
purge_ours() {
  ((${#INSTALLED[@]})) || return 0
  apt purge -y -q "${INSTALLED[@]}" >"$T/purge.log" 2>&1
  local rc=$?
  INSTALLED=()
  return $rc
}
cleanup() {
  purge_ours || echo "FAIL - apt-get purge (see $T/purge.log)"
  if [ "$FAILS" -eq 0 ]; then rm -rf "$T"; else echo "kept $T"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
echo "package: $DEB"

# deb lines of this machine's apt sources for Debian 12, as "URI SUITE COMPONENTS...".
archive_lines() {
  python3 - /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources <<'PY'
import sys, re
for path in sys.argv[1:]:
    try:
        text = open(path).read()
    except OSError:
        continue
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            f = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line or line[0].isspace():
                    continue
                k, v = line.split(":", 1)
                f[k.strip().lower()] = v.split()
            if "deb" not in f.get("types", []) or f.get("enabled", ["yes"])[0] == "no":
                continue
            for uri in f.get("uris", []):
                for suite in f.get("suites", []):
                    print(uri, suite, *f.get("components", ["main"]))
    else:
        for line in text.splitlines():
            w = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
            if len(w) >= 3 and w[0] == "deb":
                print(*w[1:])
PY
}
mapfile -t SOURCES < <(archive_lines | awk '$2 ~ /^bookworm(-updates|-security)?$/')
MIRROR=$(printf '%s\n' "${SOURCES[@]}" | awk '$2 == "bookworm" { print $1; exit }')
[ -n "$MIRROR" ] || { echo "FAIL - no Debian 12 (bookworm) archive in this machine's apt sources"; exit 1; }

echo "# piuparts: install, remove and purge in a clean Debian 12 chroot"
CACHE="$ROOT/build-package/piuparts"
BASE="$CACHE/bookworm.tar.gz"
mkdir -p "$CACHE"
EXTRA=()
for s in "${SOURCES[@]}"; do
  read -r _ suite _ <<<"$s"
  [ "$suite" = bookworm ] || EXTRA+=(--extra-repo "deb $s")
done
if [ -s "$BASE" ]; then CHROOT=(--basetgz "$BASE"); else CHROOT=(--save "$BASE"); fi
IGNORES=(
  # systemd's tmpfiles create these when a dependency pulls systemd in; dpkg does not own them,
  # so they outlive systemd's purge: the state, cache and log roots of DynamicUser= services,
  --ignore /var/lib/private/ --ignore /var/cache/private/ --ignore /var/log/private/
  # systemd-coredump's and systemd-pstore's stores,
  --ignore /var/lib/systemd/coredump/ --ignore /var/lib/systemd/pstore/
  # and the place for root's ssh keys passed in as credentials (tmpfiles.d/provision.conf).
  --ignore /root/.ssh/
)
start=$SECONDS
piuparts --distribution bookworm --mirror "$MIRROR main" "${EXTRA[@]}" "${CHROOT[@]}" \
  --no-upgrade-test "${IGNORES[@]}" --log-file "$T/piuparts.log" "$DEB" >/dev/null 2>&1
rc=$?
verdict=$(grep -E '(PASS|FAIL):' "$T/piuparts.log" | tail -1)
echo "     ${verdict:-no verdict in the log} ($((SECONDS - start)) s, base chroot ${CHROOT[0]#--})"
if [ $rc -eq 0 ]; then
  pass "piuparts passes"
else
  fail "piuparts passes (exit $rc)"
  grep -E ' (FAIL|ERROR):' -A 20 "$T/piuparts.log" | head -n 40 | sed 's/^/     /'
  [ "${CHROOT[0]}" = --save ] && rm -f "$BASE"  # never reuse a base from a broken run
fi

echo "# on this machine: apt-get install, a desktop session, apt-get purge"
if dpkg-query -W -f='${db:Status-Abbrev}' tavelune 2>/dev/null | grep -q '^.i'; then
  fail "tavelune is installed here already; remove it first, this run leaves the machine as it finds it"
  exit 1
fi
# apt's sandbox user must be able to read the file.
install -m 0755 -d "$T/deb" && install -m 0644 "$DEB" "$T/deb/"
LOCAL_DEB="$T/deb/$(basename "$DEB")"
apt install -s "$LOCAL_DEB" >"$T/plan.log" 2>&1 || { cat "$T/plan.log"; fail "apt-get install plans"; exit 1; }
if grep -qE '^(Remv |Inst [^ ]+ \[)' "$T/plan.log"; then
  grep -E '^(Remv |Inst [^ ]+ \[)' "$T/plan.log" | sed 's/^/     /'
  fail "installing would upgrade or remove packages above; not touching this machine"
  exit 1
fi
mapfile -t PLAN < <(awk '/^Inst / { print $2 }' "$T/plan.log")
echo "     installs ${#PLAN[@]} packages: ${PLAN[*]}"
ours_on_disk() {  # paths named after us in the system's folders
  find /usr /etc /var /opt -xdev -path /var/tmp -prune -o -iname '*tavelune*' -print 2>/dev/null | sort
  find /root -maxdepth 3 -iname '*tavelune*' -print 2>/dev/null | sort
}
ours_on_disk >"$T/names-before"

start=$SECONDS
INSTALLED=("${PLAN[@]}")
apt install -y -q "$LOCAL_DEB" >"$T/install.log" 2>&1
rc=$?
check "apt-get install ./$(basename "$DEB") ($((SECONDS - start)) s)" test $rc -eq 0
[ $rc -eq 0 ] || { tail -n 20 "$T/install.log" | sed 's/^/     /'; exit 1; }
dpkg -L tavelune | sort >"$T/files"

start=$SECONDS
# Its own network namespace: the app's fixed daemon address is nobody else's there.
unshare -n bash -c 'ip link set lo up && exec "$0" "$1"' \
  "$HERE/desktop_session.sh" "$SHOTS"
check "the desktop session ($((SECONDS - start)) s; screenshots in $SHOTS)" test $? -eq 0

start=$SECONDS
purge_ours
check "apt-get purge of the ${#PLAN[@]} packages it installed ($((SECONDS - start)) s)" test $? -eq 0
left=()
while read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  dpkg-query -S "$f" >/dev/null 2>&1 || left+=("$f")
done <"$T/files"
check "none of the package's files remains" test ${#left[@]} -eq 0
for f in "${left[@]:0:20}"; do echo "     left: $f"; done
still=()
for p in "${PLAN[@]}"; do
  # By its state, not the wanted mark: dpkg may keep a purged package's record as "un".
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qvx 'not-installed' && still+=("$p")
done
check "every package the install brought is purged" test ${#still[@]} -eq 0
[ ${#still[@]} -eq 0 ] || echo "     still there: ${still[*]}"
ours_on_disk >"$T/names-after"
check "nothing named after us is left in /usr /etc /var /opt /root" cmp -s "$T/names-before" "$T/names-after"
diff "$T/names-before" "$T/names-after" | grep '^>' | head -n 20 | sed 's/^/     /'

echo "$([ $FAILS -eq 0 ] && echo PASS || echo "FAIL ($FAILS)") - test-package"
exit $((FAILS > 0))
