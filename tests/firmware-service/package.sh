#!/usr/bin/env bash
# The Debian package with the firmware daemon's plugin, as make package makes it: the module in
# the daemon's versioned plugin folder, the quirk beside the daemon's, Enhances: fwupd and no
# dependency on the daemon, and lintian clean of anything about them.
# Usage: package.sh SOURCE_DIR RELEASE_BUILD_DIR
set -euo pipefail
src=$1 build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$("$src/scripts/linux-fwupd-plugin.sh" | tail -1)
folder=$(cat "$prefix/module/plugin-folder")
JOBS=2 "$src/packaging/release-build.sh" "$src" "$build" -DORV_FWUPD_PLUGIN="$prefix"
(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)

[ "$(dpkg-deb -f "$deb" Enhances)" = fwupd ] || fail "Enhances: $(dpkg-deb -f "$deb" Enhances)"
depends=$(dpkg-deb -f "$deb" Depends)
! grep -q fwupd <<< "$depends" || fail "Depends names the daemon: $depends"
listing=$(dpkg-deb -c "$deb")
grep -q "^-rw-r--r-- root/root .* ./usr/$folder/libfu_plugin_orv_hid.so$" <<< "$listing" ||
  { grep fwupd <<< "$listing"; fail "no module in /usr/$folder (mode 0644)"; }
grep -q " ./usr/share/fwupd/quirks.d/orv-hid.quirk$" <<< "$listing" || fail "no quirk in /usr/share/fwupd/quirks.d"
# The module packed is the one built, stripped, and loadable as the daemon loads it.
dpkg-deb -x "$deb" "$out/root"
nm -D "$out/root/usr/$folder/libfu_plugin_orv_hid.so" > "$out/symbols"
grep -q " T fu_plugin_init_vfuncs$" "$out/symbols" || fail "the packed module has no fu_plugin_init_vfuncs"
cmp -s "$out/root/usr/$folder/libfu_plugin_orv_hid.so" "$prefix/module/libfu_plugin_orv_hid.so" ||
  fail "the packed module is not the one the tests load"
readelf -d "$out/root/usr/$folder/libfu_plugin_orv_hid.so" > "$out/dynamic"
! grep -qE 'RUNPATH|RPATH' "$out/dynamic" || fail "the module has a run path"
cmp -s "$out/root/usr/share/fwupd/quirks.d/orv-hid.quirk" "$src/linux-firmware-service/plugin/orv-hid.quirk" ||
  fail "the packed quirk is not the plugin's"

rc=0
lintian --fail-on error --tag-display-limit 0 "$deb" > "$out/lintian.log" 2>&1 || rc=$?
cat "$out/lintian.log"
[ "$rc" -eq 0 ] && ! grep -q '^E:' "$out/lintian.log" || fail "lintian reports errors (exit code $rc)"
! grep -E 'fwupd|orv_hid|orv-hid' "$out/lintian.log" || fail "lintian reports on the plugin's files"
echo "package with the plugin: ok"
