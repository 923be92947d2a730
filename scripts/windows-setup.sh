#!/usr/bin/env bash
# Installs what the Windows build needs, when any of it is missing: the MinGW-w64 compilers
# (posix thread model: JUCE needs std::thread and std::mutex), Wine to run the tests, NSIS for
# the installer, nasm for libjpeg-turbo's SIMD code, and Debian's source entries so that the
# Windows libraries can be built from Debian's own source packages.
# Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev nasm dpkg-dev autoconf automake libtool
  wine wine64 nsis
  xvfb xdotool imagemagick fonts-wqy-microhei
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# "apt-get source" needs deb-src entries; Debian 12's default sources file has only "deb".
need_update=0
for f in /etc/apt/sources.list.d/debian.sources; do
  if [ -f "$f" ] && grep -q '^Types: deb$' "$f"; then
    $sudo sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    need_update=1
  fi
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb http' /etc/apt/sources.list &&
   ! grep -q '^deb-src http' /etc/apt/sources.list; then
  sed -n 's/^deb \(http.*\)/deb-src \1/p' /etc/apt/sources.list | $sudo tee -a /etc/apt/sources.list >/dev/null
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
