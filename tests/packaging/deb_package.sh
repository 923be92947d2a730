#!/usr/bin/env bash
# The Debian package as it is released: built from the Release folder, its metadata, its
# contents (stripped programs, manual pages that match the tools' --help, AppStream metainfo,
# copyright and changelog), and lintian's verdict.
# Usage: deb_package.sh RELEASE_BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)

# ---- metadata ----
[ "$(dpkg-deb -f "$deb" Package)" = "orv-device-updater" ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), project says $version"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libudev1 libusb-1.0-0 fonts-wqy-microhei libfreetype6 libx11-6; do
  grep -q "$dep" <<< "$depends" || fail "Depends lacks $dep: $depends"
done
# hidapi is linked into the programs (the build's own, with the fix for a leaving device):
# Debian's 0.13.1 must not be pulled in.
! grep -q libhidapi <<< "$depends" || fail "Depends names Debian's hidapi: $depends"

# ---- contents ----
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
metainfo=/usr/share/metainfo/com.example.orv.DeviceUpdater.metainfo.xml
for f in ./usr/bin/orv-device-updater ./usr/bin/orv-flash ./usr/bin/orv-fwtool \
         ./usr/share/applications/orv-device-updater.desktop \
         ./usr/share/mime/packages/orv-device-updater.xml \
         ./usr/lib/udev/rules.d/70-orv-device-updater.rules \
         ./usr/share/icons/hicolor/48x48/apps/orv-device-updater.png \
         ./usr/share/man/man1/orv-device-updater.1.gz ./usr/share/man/man1/orv-flash.1.gz \
         ./usr/share/man/man1/orv-fwtool.1.gz ".$metainfo" \
         ./usr/share/doc/orv-device-updater/copyright ./usr/share/doc/orv-device-updater/changelog.gz; do
  grep -qx "$f" <<< "$contents" || { echo "$contents"; fail "package lacks $f"; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep postinst > /dev/null || fail "no postinst"
root="$out/root"
dpkg-deb -x "$deb" "$root"

# The programs are stripped (no symbol table) and built with -O2, not the Debug test build.
for prog in orv-device-updater orv-flash orv-fwtool; do
  if readelf -S "$root/usr/bin/$prog" | grep -Eq '\.symtab|\.debug_'; then
    fail "$prog is not stripped"
  fi
done
for prog in orv-device-updater orv-flash; do
  needed=$(readelf -d "$root/usr/bin/$prog" | grep NEEDED)
  ! grep -q libhidapi <<< "$needed" || fail "$prog loads a shared hidapi: $needed"
  grep -q libudev <<< "$needed" || fail "$prog does not load libudev (no hidapi linked in?): $needed"
done
grep -q -- ' -O2 ' "$build/compile_commands.json" || fail "the release build does not use -O2"
if grep -Eq -- ' -O(0|3) ' "$build/compile_commands.json"; then
  fail "the release build compiles with $(grep -Eo -- ' -O(0|3) ' "$build/compile_commands.json" | sort -u | tr '\n' ' ')"
fi
grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" || fail "not a Release build"

# copyright in the machine-readable format, naming the program's licence; the changelog is
# Debian's format, its latest entry the package's version.
doc="$root/usr/share/doc/orv-device-updater"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright is not in the machine-readable format"
grep -qx 'License: GPL-3+' "$doc/copyright" || fail "copyright does not name GPL-3+"
zcat "$doc/changelog.gz" > "$out/changelog"
[ "$(dpkg-parsechangelog -l "$out/changelog" -S Version)" = "$version" ] \
  || fail "changelog's latest version is not $version"

# ---- AppStream ----
appstreamcli validate --no-net "$root$metainfo" || fail "appstreamcli rejects the metainfo"
grep -q '<modalias>usb:v9527pC157\*</modalias>' "$root$metainfo" || fail "metainfo names no device modalias"
grep -q '<launchable type="desktop-id">orv-device-updater.desktop</launchable>' "$root$metainfo" \
  || fail "metainfo does not point to the desktop entry"
grep -q "<release version=\"$version\"" "$root$metainfo" || fail "metainfo's release is not $version"

# ---- manual pages: render without warnings, and name every option and exit code of --help ----
for prog in orv-device-updater orv-flash orv-fwtool; do
  page="$root/usr/share/man/man1/$prog.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "man -l $prog: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" | grep "^NAME" > /dev/null || fail "man -l $prog renders no NAME"
done
for prog in orv-flash orv-fwtool; do
  help=$("$root/usr/bin/$prog" --help)
  # One long line per paragraph: a match never depends on where a line is broken.
  text=$(LC_ALL=C.UTF-8 MANWIDTH=10000 man -E UTF-8 -l "$root/usr/share/man/man1/$prog.1.gz")
  options=$(grep -Eo -- '--[a-z][a-z-]*' <<< "$help" | sort -u)
  [ -n "$options" ] || fail "$prog --help lists no options"
  for option in $options; do
    grep -Eq -- "$option([^a-z-]|$)" <<< "$text" || fail "the $prog man page lacks $option"
  done
  status=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<< "$text")
  codes=$(sed -n '/^exit codes:/,$p' <<< "$help" | grep -Eo '^  [0-9]+ ' | tr -d ' ')
  [ -n "$codes" ] || fail "$prog --help lists no exit codes"
  for code in $codes; do
    grep -Eq "^ +$code( |$)" <<< "$status" || fail "the $prog man page's EXIT STATUS lacks $code"
  done
  man_codes=$(grep -Eo '^ +[0-9]+( |$)' <<< "$status" | tr -d ' ' | sort -n | tr '\n' ' ')
  [ "$man_codes" = "$(sort -n <<< "$codes" | tr '\n' ' ')" ] \
    || fail "$prog: man page exit codes $man_codes, --help $(tr '\n' ' ' <<< "$codes")"
done

# ---- the packaged programs ignore the tests' trust override ----
# A file signed by a fresh key, whose public key lies in the folder that ORV_TEST_KEYS names: a
# test build trusts it, the packaged orv-fwtool and orv-flash must not. An unsigned file under
# a policy named by ORV_TEST_POLICY must still be taken.
keys="$out/override-keys"
mkdir -p "$keys"
head -c 1080 /dev/urandom > "$out/payload.bin"
"$root/usr/bin/orv-fwtool" keygen --secret-key "$out/test.key" --public-key "$keys/test.pub" --signer "Override Test"   > /dev/null || fail "the packaged orv-fwtool cannot make a key"
for signing in --sign ""; do
  "$root/usr/bin/orv-fwtool" pack --out "$out/override${signing}.bin" --payload "$out/payload.bin" --vid 9527     --pid c157 --product "FX Pedal DFU" --manufacturer Orv --version 1.0 --extended ${signing:+$signing "$out/test.key"}     > /dev/null || fail "the packaged orv-fwtool cannot pack"
done
echo "require-signature = true" > "$out/override-policy"
rc=0
ORV_TEST_KEYS=$keys ORV_TEST_POLICY=$out/override-policy "$root/usr/bin/orv-fwtool" info "$out/override--sign.bin"   > "$out/override.info" || rc=$?
[ "$rc" -eq 1 ] && grep -q "Verdict: not a firmware file: signed by key [0-9A-F]*, which is not trusted" "$out/override.info"   || { cat "$out/override.info"; fail "the packaged orv-fwtool trusts a key through ORV_TEST_KEYS (exit $rc)"; }
ORV_TEST_KEYS=$keys ORV_TEST_POLICY=$out/override-policy "$root/usr/bin/orv-fwtool" info "$out/override.bin"   > "$out/override.info" || { cat "$out/override.info"; fail "the packaged orv-fwtool reads a policy through ORV_TEST_POLICY"; }
rc=0
ORV_TEST_KEYS=$keys "$root/usr/bin/orv-flash" "$out/override--sign.bin" > /dev/null 2> "$out/override.err" || rc=$?
[ "$rc" -eq 3 ] && grep -q "which is not trusted" "$out/override.err"   || { cat "$out/override.err"; fail "the packaged orv-flash trusts a key through ORV_TEST_KEYS (exit $rc)"; }

# ---- lintian: no error; the warnings are printed for the record ----
rc=0
lintian --fail-on error --tag-display-limit 0 "$deb" > "$out/lintian.log" 2>&1 || rc=$?
cat "$out/lintian.log"
[ "$rc" -eq 0 ] && ! grep -q '^E:' "$out/lintian.log" || fail "lintian reports errors (exit code $rc)"

# apt can resolve every dependency on this system (no change is made).
if [ "$(id -u)" -eq 0 ] && ls /var/lib/apt/lists/*Packages > /dev/null 2>&1; then
  apt-get install -s -qq "$deb" > "$out/apt.log" 2>&1 || { cat "$out/apt.log"; fail "apt cannot install the package"; }
fi
echo "deb package: ok"
