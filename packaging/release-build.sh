#!/usr/bin/env bash
# Builds what the Debian package and `make install` ship, in a Release folder of its own (the
# Debug test build is never installed): Debian's -O2 and hardening flags; CPack strips the
# binaries when it packs them.
# Usage: release-build.sh SOURCE_DIR BUILD_DIR [extra cmake arguments...]
set -euo pipefail
src=$1
build=$2
shift 2
hardening="-fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2"
cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DORV_PACKAGE_BUILD=ON -DORV_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$hardening" -DCMAKE_CXX_FLAGS="$hardening" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" > /dev/null
cmake --build "$build" -j "${JOBS:-2}" --target OrvDeviceUpdater orv-flash orv-fwtool orv_package_files
