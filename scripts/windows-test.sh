#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the test programs through ctest, the window's
# smoke test on Xvfb and the installer's silent install and removal.
#   scripts/windows-test.sh [build-windows] [ctest arguments...]
# One wineserver stays up for the whole run: each program then starts in about 0.1 s instead
# of 3 s (Wine's start-up). TMPDIR must stay the same for every test, because Wine finds the
# running server through a socket below it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-windows}")
shift || true
prefix=$(sed -n 's/^ORV_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "no ORV_WINEPREFIX in $build/CMakeCache.txt (configured with the toolchain file?)" >&2; exit 1; }
export WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# One X display for the whole run, there before Wine starts: the prefix's desktop process
# keeps the display it was started with, and the window's smoke test draws on it.
display=""
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=$n; break; }
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

start=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
fi
"$wineserver" -p >/dev/null 2>&1 </dev/null
trap 'exec 7>&-; "$wineserver" -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "${keep:-}"' EXIT
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
# Keep one Wine GUI program running for the whole run, waiting on a pipe that is closed at
# the end. Otherwise the prefix's desktop process ends when its last program does and the
# next test program starts it again; it inherits that test's output pipe, and ctest then waits
# for it to exit as well (tens of seconds, or the discovery's time-out).
keep=$(mktemp -d)
mkfifo "$keep/stdin"
exec 7<>"$keep/stdin"
"$wine" "$build/tests-bin/orv_wine_keepalive.exe" < "$keep/stdin" >/dev/null 2>&1 7>&- &
sleep 1
# Windows has SimSun (and Microsoft YaHei); Wine has no CJK face of its own but sees Debian's
# WenQuanYi through fontconfig. Listing it under the Windows names makes the prefix look like
# Windows to the program's font choice.
for face in SimSun "Microsoft YaHei"; do
  "$wine" reg.exe add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null
done
echo "Wine prefix ready: $((SECONDS - start)) s"

cd "$build"
ctest --output-on-failure -j "${JOBS:-2}" "$@"
