#!/usr/bin/env bash
# Installs everything the host and its tests need on a fresh Debian 12 machine.
# Safe to run again: apt skips what is present, npm ci reuses its lock file.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build mold pkg-config clang-format clang-tidy git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libssl-dev libsodium-dev minisign libcurl4-openssl-dev libarchive-dev
  libbrotli-dev libtomlplusplus-dev libicu-dev
  xvfb xauth dbus-x11 trayer openbox xdotool x11-utils imagemagick webkit2gtk-driver
  python3-gi
  chromium fonts-noto-core fonts-noto-cjk
  ca-certificates procps
)

missing=()
# The machine may already carry its own Node.js with npm; Debian's would conflict with it.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$root/web/package.json" ]; then
  (cd "$root/web" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
fi
