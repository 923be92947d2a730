#!/usr/bin/env bash
# The Debian package: metadata names the runtime dependencies, contents match the install.
# Usage: deb_package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)

[ "$(dpkg-deb -f "$deb" Package)" = "orv-device-updater" ] || { echo "FAIL: package name"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "2.0.8.13" ] || { echo "FAIL: version $(dpkg-deb -f "$deb" Version)"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libhidapi-hidraw0 libusb-1.0-0 fonts-wqy-microhei libfreetype6 libx11-6; do
  grep -q "$dep" <<< "$depends" || { echo "FAIL: Depends lacks $dep: $depends"; exit 1; }
done

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for f in ./usr/bin/orv-device-updater ./usr/share/applications/orv-device-updater.desktop \
         ./usr/lib/udev/rules.d/70-orv-device-updater.rules \
         ./usr/share/icons/hicolor/48x48/apps/orv-device-updater.png; do
  grep -qx "$f" <<< "$contents" || { echo "FAIL: package lacks $f"; echo "$contents"; exit 1; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q postinst || { echo "FAIL: no postinst"; exit 1; }

# apt can resolve every dependency on this system (no change is made).
if [ "$(id -u)" -eq 0 ] && ls /var/lib/apt/lists/*Packages > /dev/null 2>&1; then
  apt-get install -s -qq "$deb" > "$out/apt.log" 2>&1 || { cat "$out/apt.log"; echo "FAIL: apt cannot install the package"; exit 1; }
fi
echo "deb package: ok"
