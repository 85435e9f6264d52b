#!/usr/bin/env bash
# Installs every Debian package Bellwick needs to build, run and test.
# Idempotent: packages already present are skipped. Run as root (or via sudo);
# otherwise the apt line is printed for an administrator.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev sqlite3
  libspdlog-dev libfmt-dev libsodium-dev libcurl4-openssl-dev zlib1g-dev
  libmariadb-dev libavahi-client-dev libavahi-common-dev
  qt6-base-dev qt6-websockets-dev qt6-multimedia-dev libqrencode-dev libgl-dev
  xvfb trayer openbox
  libgtest-dev libgmock-dev googletest
  chromium fonts-noto-color-emoji
  webkit2gtk-driver x11-apps
  fonts-droid-fallback
  mariadb-server mariadb-client
  avahi-daemon avahi-utils dbus
  curl
  dpkg-dev desktop-file-utils systemd iproute2
  zbar-tools
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 libavahi-compat-libdnssd-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# Node.js (with its own npm) may come from outside Debian; only add it when absent.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

APT=(apt-get -o DPkg::Lock::Timeout=600)
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    APT=(sudo apt-get -o DPkg::Lock::Timeout=600)
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
"${APT[@]}" update -qq
"${APT[@]}" install -y --no-install-recommends "${missing[@]}"
