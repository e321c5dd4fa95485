#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libglib2.0-dev libicu-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation adwaita-icon-theme
  xvfb xauth xdotool imagemagick openbox xterm x11-utils
  qt6-translations-l10n qt6-qpa-plugins
  at-spi2-core python3-pyatspi dbus orca speech-dispatcher
  desktop-file-utils appstream dpkg-dev groff-base lintian binutils
  exfat-fuse exfatprogs ntfs-3g dosfstools fusefat e2fsprogs fuse3 mount util-linux
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
