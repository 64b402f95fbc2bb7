#!/usr/bin/env bash
# Sizes of the Debian package (`make package` first): the .deb, what it installs, and the
# stripped programs (goal for the app binary: 5 MB, system libraries aside).
set -euo pipefail
cd "$(dirname "$0")/.."
DEB=$(ls build-package/tavelune_*_amd64.deb 2>/dev/null | head -1) || true
if [ -z "$DEB" ]; then
  echo "no build-package/tavelune_*_amd64.deb: run make package first"
  exit 0
fi
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB (%d bytes)", b / 1048576, b }'; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
dpkg-deb -x "$DEB" "$T"
echo "package            $(basename "$DEB")"
echo ".deb file          $(mib "$(stat -c %s "$DEB")")"
echo "Installed-Size     $(dpkg-deb -f "$DEB" Installed-Size) KiB (control field)"
echo "installed files    $(mib "$(du -sb "$T" | cut -f1)")"
stripped() { if file -b "$1" | grep -q 'not stripped'; then echo "NOT stripped"; else echo stripped; fi; }
size() { echo "$(mib "$(stat -c %s "$T/usr/$1")") $(stripped "$T/usr/$1")"; }
echo "  Node.js          $(size lib/tavelune/runtime/bin/node)"
echo "bin/tavelune       $(size bin/tavelune) (goal: at most 5 MB)"
echo "bin/tavelune-invoke $(size bin/tavelune-invoke)"
