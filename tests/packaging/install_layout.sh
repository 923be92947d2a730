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
  usr/share/metainfo/com.example.orv.DeviceUpdater.metainfo.xml
  usr/share/man/man1/orv-device-updater.1.gz
  usr/share/man/man1/orv-flash.1.gz
  usr/share/man/man1/orv-fwtool.1.gz
  usr/share/doc/orv-device-updater/copyright
  usr/share/doc/orv-device-updater/changelog.gz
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
desktop-file-validate "$desktop"
# Software centres file the program under its one main category (the main categories that
# freedesktop.org menus know); Chinese desktops show it under its own name.
main_categories="AudioVideo Audio Video Development Education Game Graphics Network Office Science Settings System Utility"
categories=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' ' ')
mains=0
for c in $categories; do
  [[ " $main_categories " == *" $c "* ]] && mains=$((mains + 1))
done
[ "$mains" -eq 1 ] || { echo "FAIL: $mains main categories in: $categories"; exit 1; }
for key in 'Name[zh_CN]' 'Name[zh_TW]' 'Comment[zh_CN]' 'Comment[zh_TW]'; do
  value=$(grep -F "$key=" "$desktop" | cut -d= -f2- || true)
  [ -n "$value" ] || { echo "FAIL: desktop entry has no $key"; exit 1; }
done
# The interface's own words for firmware and update (resources/language*.txt).
grep -qx 'Name\[zh_CN\]=.*固件升级.*' "$desktop" && grep -qx 'Name\[zh_TW\]=.*韌體升級.*' "$desktop" \
  || { echo "FAIL: the Chinese names are not in the interface's words"; exit 1; }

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
