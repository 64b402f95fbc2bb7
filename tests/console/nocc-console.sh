#!/usr/bin/env bash
# The real console installed as a desktop without build tools has it: the .deb's files unpacked
# into a temp folder, a fresh HOME, an empty npm cache, and g++, gcc, cc, c++, make and python3
# hidden by a stub bound over each in a private mount namespace (root). The install comes from
# the npm registry; nocc-console.mjs times it and starts the console to healthy.
#   tests/console/nocc-console.sh build-package
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" != 0 ]; then
  echo "nocc-console: needs root (a private mount namespace)" >&2
  exit 1
fi
if [ -z "${NOCC_INSIDE:-}" ]; then
  # The binds live only in this namespace and end with it.
  NOCC_INSIDE=1 exec unshare --mount --propagation private "$0" "$@"
fi

DEB=$(ls "${1:-build-package}"/tavelune_*_amd64.deb 2>/dev/null | head -1) || true
if [ -z "$DEB" ]; then
  echo "nocc-console: no tavelune_*_amd64.deb in ${1:-build-package}: run make package first" >&2
  exit 1
fi
T=$(mktemp -d /tmp/tavelune-nocc-XXXXXX)
trap 'rm -rf "$T"' EXIT

printf '#!/bin/sh\necho "$0: not installed" >&2\nexit 127\n' >"$T/hidden"
chmod 755 "$T/hidden"
# Several names lead to one program (cc → gcc); it is covered once, as a second bind would land
# on the stub itself.
for p in $(for tool in g++ gcc cc c++ make python3; do command -v "$tool" | xargs -r readlink -f; done | sort -u); do
  mount --bind "$T/hidden" "$p"
done
for tool in g++ gcc cc c++ make python3; do
  if "$tool" --version >/dev/null 2>&1; then
    echo "nocc-console: $tool still runs" >&2
    exit 1
  fi
done

dpkg-deb -x "$DEB" "$T/root"
mkdir -m 700 "$T/home" "$T/npm-cache"
"$T/root/usr/lib/tavelune/runtime/bin/node" tests/console/nocc-console.mjs "$T/root/usr" "$T/home" "$T/npm-cache"
