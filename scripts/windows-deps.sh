#!/usr/bin/env bash
# Builds the Windows (MinGW-w64, x86_64) static libraries the program needs from Debian's own
# source packages, into a cached prefix, and prints the prefix:
#   hidapi (Windows backend), libusb-1.0, libpng, libjpeg-turbo, libogg, libvorbis, flac,
#   libsodium (the firmware files' signatures)
# zlib is a Debian package already (libz-mingw-w64-dev). Debian's JUCE has none of the codecs
# bundled, so the image and audio libraries are needed as well as the two USB ones.
#
#   scripts/windows-deps.sh            # build if missing, print the prefix on the last line
#
# The prefix is ~/.cache/orv-windows-deps/<key> (ORV_WINDOWS_DEPS_CACHE overrides the parent):
# outside the clone, so CI keeps it between runs, and keyed by the source versions (those of
# the host's -dev packages), the compiler's version and this script, so it is rebuilt exactly
# when one of them changes.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
JOBS=${JOBS:-2}

# source package -> the host -dev package whose source version is built
declare -A devOf=(
  [hidapi]=libhidapi-dev [libusb-1.0]=libusb-1.0-0-dev [libpng1.6]=libpng-dev
  [libjpeg-turbo]=libjpeg62-turbo-dev [libogg]=libogg-dev [libvorbis]=libvorbis-dev [flac]=libflac-dev
  [libsodium]=libsodium-dev
)
sources=(hidapi libusb-1.0 libpng1.6 libjpeg-turbo libogg libvorbis flac libsodium)
declare -A version
key_text="$(x86_64-w64-mingw32-gcc-posix -dumpfullversion) $(sha256sum "$0" "$TOOLCHAIN" | cut -c1-16)"
for s in "${sources[@]}"; do
  version[$s]=$(dpkg-query -W -f='${source:Version}' "${devOf[$s]}")
  key_text+=" $s=${version[$s]}"
done
key=$(echo "$key_text" | sha256sum | cut -c1-16)
CACHE=${ORV_WINDOWS_DEPS_CACHE:-$HOME/.cache/orv-windows-deps}
PREFIX="$CACHE/$key"

if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

log() { echo "windows-deps: $*" >&2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-windows-deps.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
rm -rf "$PREFIX.partial"
mkdir -p "$PREFIX.partial" "$WORK/src" "$WORK/build"
STAGE="$PREFIX.partial"
export PKG_CONFIG_LIBDIR="$STAGE/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig"
log "building into $PREFIX ($key_text)"

fetch() {   # fetch <source package>: unpacks it (Debian's patches applied), prints its folder
  local s=$1
  mkdir -p "$WORK/src/$s"
  # Pinned to the host's version; the security suite's sources are not always downloadable
  # (404 seen for libpng1.6), so fall back to the release's own version.
  (cd "$WORK/src/$s" && { apt-get source -qq "$s=${version[$s]}" || apt-get source -qq "$s/bookworm"; } >"$WORK/fetch-$s.log" 2>&1) ||
    { cat "$WORK/fetch-$s.log" >&2; log "apt-get source $s failed (are deb-src entries enabled? scripts/windows-setup.sh does that)"; exit 1; }
  find "$WORK/src/$s" -maxdepth 1 -mindepth 1 -type d | head -1
}

cmake_dep() {   # cmake_dep <name> <source dir> <cmake args...>
  local name=$1 src=$2 start=$SECONDS
  shift 2
  { cmake -S "$src" -B "$WORK/build/$name" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DORV_WINDOWS_DEPS="$STAGE" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" \
        -DCMAKE_PREFIX_PATH="$STAGE" -DBUILD_SHARED_LIBS=OFF "$@" &&
    cmake --build "$WORK/build/$name" -j "$JOBS" &&
    cmake --install "$WORK/build/$name"; } >"$WORK/$name.log" 2>&1 ||
    { tail -40 "$WORK/$name.log" >&2; log "$name failed"; exit 1; }
  log "$name: $((SECONDS - start)) s"
}

# libsodium: autotools, without a generated configure in Debian's source (autoreconf makes it).
# MinGW's stack protector needs libssp, which a static program would have to carry; the
# library's own hardening does not depend on it.
src=$(fetch libsodium)
start=$SECONDS
mkdir -p "$WORK/build/libsodium"
(cd "$src" && autoreconf -fi && cd "$WORK/build/libsodium" &&
  "$src/configure" --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    --prefix="$STAGE" --enable-static --disable-shared --disable-ssp &&
  make -j"$JOBS" && make install) >"$WORK/libsodium.log" 2>&1 ||
  { tail -40 "$WORK/libsodium.log" >&2; log "libsodium failed"; exit 1; }
log "libsodium: $((SECONDS - start)) s"

# hidapi's Windows backend loads hid.dll and cfgmgr32.dll at run time; its pkg-config name is
# "hidapi" there (not hidapi-hidraw).
src=$(fetch hidapi)
cmake_dep hidapi "$src"

# libusb: autotools (the tarball has configure). Its Windows backends load their DLLs at run time.
src=$(fetch libusb-1.0)
start=$SECONDS
mkdir -p "$WORK/build/libusb"
(cd "$WORK/build/libusb" &&
  "$src/configure" --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    --prefix="$STAGE" --enable-static --disable-shared --disable-udev &&
  make -j"$JOBS" && make install) >"$WORK/libusb.log" 2>&1 ||
  { tail -40 "$WORK/libusb.log" >&2; log "libusb failed"; exit 1; }
log "libusb: $((SECONDS - start)) s"

src=$(fetch libpng1.6)
cmake_dep libpng "$src" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF
src=$(fetch libjpeg-turbo)
cmake_dep libjpeg "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm
# JUCE's JPEG loader defines JPEG_INTERNALS, so jpeglib.h includes jpegint.h, which Debian's
# -dev package installs and libjpeg-turbo's own install does not.
install -m 644 "$src/jpegint.h" "$STAGE/include/"
# jconfig.h typedefs "boolean" only when <rpcndr.h> has not; JUCE has included <windows.h>
# by then but includes jpeglib.h inside its own namespace and uses jpeglibNamespace::boolean
# on MinGW. The typedef is made unconditional (the same type as rpcndr.h's).
sed -i '/^#ifndef __RPCNDR_H__/,/^#endif/c\typedef unsigned char boolean;   /* unconditional: see scripts/windows-deps.sh */' \
  "$STAGE/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$STAGE/include/jconfig.h" || { log "jconfig.h not as expected"; exit 1; }

src=$(fetch libogg)
cmake_dep libogg "$src" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
src=$(fetch libvorbis)
cmake_dep libvorbis "$src"
src=$(fetch flac)
cmake_dep flac "$src" \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=ON

echo "$key_text" >"$STAGE/.versions"
touch "$STAGE/.complete"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
# The .pc files name the staging folder as their prefix: point them at the final one.
grep -rl -- "$STAGE" "$PREFIX/lib/pkgconfig" "$PREFIX/lib/cmake" 2>/dev/null | xargs -r sed -i "s|$STAGE|$PREFIX|g"
echo "$PREFIX"
