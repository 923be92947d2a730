#!/usr/bin/env bash
# A staged install puts every file where a Debian desktop expects it.
# Usage: install_layout.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr > /dev/null

expected=(
  usr/bin/orv-device-updater
  usr/share/applications/orv-device-updater.desktop
  usr/lib/udev/rules.d/70-orv-device-updater.rules
)
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/orv-device-updater.png")
done
for f in "${expected[@]}"; do
  [ -f "$stage/$f" ] || { echo "FAIL: missing $f"; find "$stage" -type f | sed "s|$stage/||" | sort; exit 1; }
done
[ -x "$stage/usr/bin/orv-device-updater" ] || { echo "FAIL: the program is not executable"; exit 1; }

# Each icon is the size its folder says.
for size in 16 48 256; do
  got=$(identify -format '%wx%h' "$stage/usr/share/icons/hicolor/${size}x${size}/apps/orv-device-updater.png")
  [ "$got" = "${size}x${size}" ] || { echo "FAIL: ${size}x${size} icon is $got"; exit 1; }
done

desktop="$stage/usr/share/applications/orv-device-updater.desktop"
grep -qx 'Exec=orv-device-updater' "$desktop" && grep -qx 'Icon=orv-device-updater' "$desktop" \
  || { echo "FAIL: desktop entry does not start the program with its icon"; exit 1; }
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$desktop"
fi

# The rule sorts before 73-seat-late (which applies uaccess) and names the ids in lower case.
rules="$stage/usr/lib/udev/rules.d/70-orv-device-updater.rules"
grep -q 'KERNEL=="hidraw\*", ATTRS{idVendor}=="9527", ATTRS{idProduct}=="c157", TAG+="uaccess"' "$rules" \
  || { echo "FAIL: no uaccess rule for the hidraw node"; exit 1; }
grep -q 'SUBSYSTEM=="usb".*ATTR{idVendor}=="9527", ATTR{idProduct}=="c157", TAG+="uaccess"' "$rules" \
  || { echo "FAIL: no uaccess rule for the USB device node"; exit 1; }
[[ "70-orv-device-updater.rules" < "73-seat-late.rules" ]] || { echo "FAIL: rule sorts after 73-seat-late"; exit 1; }
if command -v udevadm > /dev/null && udevadm verify --help > /dev/null 2>&1; then
  udevadm verify "$rules"
fi
echo "install layout: ok"
