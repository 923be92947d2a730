#!/usr/bin/env bash
# Installs what the Windows build needs, when any of it is missing: the MinGW-w64 compilers
# (posix thread model: JUCE needs std::thread and std::mutex), Wine to run the tests, NSIS for
# the installer, osslsigncode to sign the programs (openssl for a throwaway certificate), nasm
# for libjpeg-turbo's SIMD code, and Debian's source entries so that the Windows libraries can
# be built from Debian's own source packages.
# Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev nasm dpkg-dev autoconf automake libtool
  wine wine64 nsis osslsigncode openssl
  xvfb xdotool imagemagick fonts-wqy-microhei
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# "apt-get source" needs Debian's source entries.
scripts/enable-deb-src.sh

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
