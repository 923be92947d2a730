#!/usr/bin/env bash
# CI's Windows round, on a fresh Debian 12 machine or a warm one: packages, the Windows
# libraries (cached in ~/.cache/orv-windows-deps, outside the clone), the Release
# cross-build with warnings as errors, the installer signed with a throwaway certificate, then
# every Windows test under Wine.
# Prints the time of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-DORV_WERROR=ON ${CMAKE_FLAGS:-}"
jobs=${JOBS:-2}
timings=()
step() {   # step NAME COMMAND...
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  "$@"
  timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - start)))")
}
total=$SECONDS
step "packages" scripts/windows-setup.sh
step "Windows libraries" scripts/windows-deps.sh
step "cross-build (Release)" env JOBS="$jobs" CMAKE_FLAGS="$flags" scripts/windows-build.sh build-windows
# Signed as a release is, with a certificate made for this run only; the installer test then
# verifies the signature of the installer and of every program it installs (ORV_SIGN_CA).
signing=$(mktemp -d)
trap 'rm -rf "$signing"' EXIT
step "throwaway certificate" scripts/windows-throwaway-cert.sh "$signing/cert"
export WINDOWS_SIGN_PFX=$signing/cert/sign.pfx WINDOWS_SIGN_PASSWORD_FILE=$signing/cert/password
export ORV_SIGN_CA=$signing/cert/cert.pem
rm -f build-windows/OrvDeviceUpdater-*-setup.exe   # made again, signed
step "installer (signed)" cmake --build build-windows --target windows-installer
# The Windows orv-fwtool is compared with the Linux one, and the Linux orv-device-sim hosts the
# unit the Windows programs flash (both already built when make test ran).
step "Linux orv-fwtool, device sim" bash -c "make configure CMAKE_FLAGS='$flags' && cmake --build build -j $jobs --target orv-fwtool orv-device-sim orv-xdnd-drop"
step "tests under Wine" env JOBS="$jobs" scripts/windows-test.sh build-windows
printf '%s\n' "${timings[@]}"
echo "Windows round: $((SECONDS - total)) s"
