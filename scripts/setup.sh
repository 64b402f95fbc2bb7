#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates curl
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libdbusmenu-glib-dev libglib2.0-bin jq iproute2 util-linux
  xfce4-panel sway waybar grim
  lintian desktop-file-utils appstream
  piuparts debootstrap dex libgtk-3-bin fonts-noto-color-emoji
  clang libclang-rt-14-dev
  webkit2gtk-driver xvfb xauth dbus dbus-x11 xdotool x11-utils imagemagick chromium fonts-wqy-microhei libxml2-utils
  at-spi2-core python3-pyatspi
  zbar-tools
  postgresql-15 postgresql-15-cron
)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js: any system Node >= 20 with npm does; otherwise Debian's.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.tavelune-lock
if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
echo "setup: done"
