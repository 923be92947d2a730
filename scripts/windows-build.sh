#!/usr/bin/env bash
# Configures and builds the Windows program, tools and tests (Release, cross-compiled) in the
# given folder, after the Windows libraries (built once, cached: scripts/windows-deps.sh).
#   scripts/windows-build.sh [build-windows] [cmake --build arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
shift || true
deps=$(scripts/windows-deps.sh | tail -1)
# Release: MinGW's Debug objects of JUCE link very slowly (tens of thousands of sections each).
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DORV_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release ${CMAKE_FLAGS:-}
cmake --build "$build" -j "${JOBS:-2}" "$@"
