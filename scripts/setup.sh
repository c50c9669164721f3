#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, install and run. Safe to run again: when every
# package is present it only asks dpkg and returns, without calling the package manager (tests/scripts checks this).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libxxhash-dev nlohmann-json3-dev libpugixml-dev libssl-dev libblkid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libimage-exiftool-perl libmediainfo0v5 libxml2-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev qt6-multimedia-dev qt6-qpa-plugins
  poppler-utils dbus-daemon desktop-file-utils openssl
  fonts-inter fonts-dejavu-core fonts-wqy-microhei
  qt6-translations-l10n
  python3 clang-format
  exfatprogs exfat-fuse btrfs-progs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
