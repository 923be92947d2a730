#!/usr/bin/env bash
# Builds the hidapi (hidraw backend) that every Linux program of the project links: Debian 12's
# own source package, at the version of the host's libhidapi-dev, with the fix in
# scripts/patches/hidapi-skip-device-without-uevent.patch applied, as a static PIC library
# (libhidapi-hidraw.a) built with Debian's hardening flags. Prints the prefix on the last line.
#
#   scripts/linux-hidapi.sh     # build if missing, print the prefix
#
# Why: hidapi 0.13.1's hid_enumerate crashes (strlen of NULL) when a HID device leaves between
# being listed and its uevent attribute being read; upstream fixed it in 0.14.0 by skipping
# such a device, Debian 12 has not. A device that restarts after an update is exactly that.
#
# The prefix is ~/.cache/orv-linux-deps/<key> (ORV_LINUX_DEPS_CACHE overrides the parent):
# outside the clone, so that every build folder, worktree and CI run shares one build, and
# keyed by the source version, the compiler (CC, default cc), Debian's build flags, this script
# and the patch, so it is rebuilt exactly when one of them changes. Concurrent runs wait for
# each other on a lock; a finished prefix has a .complete marker.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PATCH="$ROOT/scripts/patches/hidapi-skip-device-without-uevent.patch"
CC=${CC:-cc}
JOBS=${JOBS:-2}
log() { echo "linux-hidapi: $*" >&2; }

version=$(dpkg-query -W -f='${source:Version}' libhidapi-dev 2>/dev/null) ||
  { log "libhidapi-dev is not installed (scripts/install-deps.sh installs it)"; exit 1; }
command -v dpkg-buildflags >/dev/null || { log "dpkg-buildflags missing (package dpkg-dev)"; exit 1; }
# The flags Debian builds its own libhidapi with (debian/rules: hardening=+all). The source
# folder's own prefix map is added at build time: the key must not depend on the folder.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
key_text="hidapi=$version $("$CC" --version | head -1) [$cflags] $(sha256sum "$0" "$PATCH" | cut -c1-16 | tr '\n' ' ')"
key=$(echo "$key_text" | sha256sum | cut -c1-16)
CACHE=${ORV_LINUX_DEPS_CACHE:-$HOME/.cache/orv-linux-deps}
PREFIX="$CACHE/$key"

if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE"
exec 9>"$PREFIX.lock"
flock 9
# Another run may have finished it while this one waited.
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-linux-hidapi.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
STAGE="$PREFIX.partial"
rm -rf "$STAGE"
log "building into $PREFIX ($key_text)"
start=$SECONDS

# Pinned to the host's version; the security suite's sources are not always downloadable, so
# the release's own version is the fallback.
(cd "$WORK" && { apt-get source -qq "hidapi=$version" || apt-get source -qq hidapi/bookworm; } >"$WORK/fetch.log" 2>&1) ||
  { cat "$WORK/fetch.log" >&2; log "apt-get source hidapi failed (are deb-src entries enabled? scripts/install-deps.sh does that)"; exit 1; }
src=$(find "$WORK" -maxdepth 1 -mindepth 1 -type d -name 'hidapi-*' | head -1)

# A Debian update that already carries the fix needs no patch; anything else must take it.
# -F0: the context must match exactly, since the function above parse_uevent_info() starts with
# the same lines and a fuzzy match could land there.
if patch -d "$src" -p1 -F0 --dry-run -s -f <"$PATCH" >/dev/null 2>&1; then
  patch -d "$src" -p1 -F0 -s -f <"$PATCH"
elif patch -d "$src" -p1 -F0 -R --dry-run -s -f <"$PATCH" >/dev/null 2>&1; then
  log "hidapi $version already has the fix; built as it is"
else
  log "the patch does not apply to hidapi $version: check it against the new linux/hid.c"
  exit 1
fi

# Static and position-independent: it is linked into PIE executables. Only the hidraw
# backend; the libusb one and the test program are not needed.
{ CC="$CC" cmake -S "$src" -B "$WORK/build" -G Ninja -Wno-dev \
      -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags -ffile-prefix-map=$src=hidapi" \
      -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_INSTALL_LIBDIR=lib \
      -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
      -DHIDAPI_WITH_HIDRAW=ON -DHIDAPI_WITH_LIBUSB=OFF -DHIDAPI_BUILD_HIDTEST=OFF &&
  cmake --build "$WORK/build" -j "$JOBS" &&
  cmake --install "$WORK/build"; } >"$WORK/build.log" 2>&1 ||
  { tail -40 "$WORK/build.log" >&2; log "hidapi failed to build"; exit 1; }
[ -f "$STAGE/lib/libhidapi-hidraw.a" ] && [ -f "$STAGE/include/hidapi/hidapi.h" ] ||
  { log "the build installed no lib/libhidapi-hidraw.a or include/hidapi/hidapi.h"; exit 1; }

# The installed .pc and CMake files name the staging folder: point them at the final one.
grep -rl -- "$STAGE" "$STAGE/lib/pkgconfig" "$STAGE/lib/cmake" 2>/dev/null | xargs -r sed -i "s|$STAGE|$PREFIX|g"
echo "$key_text" >"$STAGE/.versions"
touch "$STAGE/.complete"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
log "hidapi: $((SECONDS - start)) s"
echo "$PREFIX"
