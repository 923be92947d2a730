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
  usr/share/mime/packages/orv-device-updater.xml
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
grep -qx 'Exec=orv-device-updater %f' "$desktop" && grep -qx 'Icon=orv-device-updater' "$desktop" \
  || { echo "FAIL: desktop entry does not start the program (with the file opened) and its icon"; exit 1; }
grep -qx 'MimeType=application/x-orv-firmware;' "$desktop" || { echo "FAIL: desktop entry takes no firmware file"; exit 1; }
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
# The desktop knows a firmware file by its magic, whatever its name, and not another ".bin"; the
# updater is the default program for it. Asked of GIO (what file managers and `gio open` use),
# with the staged files as the only additions to the system's.
data="$stage/xdg"
mkdir -p "$data/mime/packages" "$data/applications"
cp "$stage/usr/share/mime/packages/orv-device-updater.xml" "$data/mime/packages/"
cp "$desktop" "$data/applications/"
update-mime-database "$data/mime"
update-desktop-database "$data/applications"
head -c 1080 /dev/urandom > "$stage/payload"
"$stage/usr/bin/orv-fwtool" pack --out "$stage/fx.bin" --payload "$stage/payload" --vid 9527 --pid c157 \
    --product P --manufacturer M --version 1 > /dev/null
cp "$stage/fx.bin" "$stage/fx.firmware"
cp "$stage/payload" "$stage/other.bin"
typeOf() { XDG_DATA_HOME="$data" XDG_DATA_DIRS=/usr/share gio info -a standard::content-type "$1" | sed -n 's/.*content-type: //p'; }
for f in fx.bin fx.firmware; do
  [ "$(typeOf "$stage/$f")" = application/x-orv-firmware ] || { echo "FAIL: $f is $(typeOf "$stage/$f")"; exit 1; }
done
[ "$(typeOf "$stage/other.bin")" != application/x-orv-firmware ] || { echo "FAIL: any .bin is taken for firmware"; exit 1; }
default=$(PATH="$stage/usr/bin:$PATH" XDG_DATA_HOME="$data" XDG_DATA_DIRS=/usr/share gio mime application/x-orv-firmware)
grep -q 'Default application for .*: orv-device-updater.desktop' <<< "$default" \
  || { echo "FAIL: the updater does not open firmware files: $default"; exit 1; }
echo "install layout: ok"
