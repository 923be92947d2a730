#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing, and
# enables Debian's source entries: the Linux build makes its hidapi from Debian's source
# package (scripts/linux-hidapi.sh). Uses sudo when not run as root. With --fuzz it adds
# clang and its libFuzzer runtime.
set -euo pipefail
"$(dirname "$0")/enable-deb-src.sh"
packages=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source libfreetype-dev libpng-dev libjpeg-dev
  libflac-dev libvorbis-dev libogg-dev
  libhidapi-dev libudev-dev libusb-1.0-0-dev libsodium-dev minisign
  libgtest-dev libbenchmark-dev libgcab-dev gcab
  umockdev libumockdev-dev
  xvfb xauth xdotool x11-utils openbox bc libx11-dev imagemagick desktop-file-utils shared-mime-info libglib2.0-bin dpkg-dev jq
  lintian appstream man-db groff-base binutils
  fonts-wqy-microhei
)
[ "${1:-}" = "--fuzz" ] && packages+=(clang libclang-rt-14-dev)
# The firmware daemon's tests run Debian's own daemon on a private system bus with polkitd.
[ "${1:-}" = "--firmware-service" ] && packages+=(dbus-daemon polkitd util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
