#!/usr/bin/env bash
# The Windows program's window under Wine on Xvfb, as a user first meets it: a window titled
# "Orv Device Updater" whose first paint shows the silver title bar, the screen's colour and
# the progress strip; a click on the drawn close button ends the program with exit 0.
# The first paint comes before the screen's first poll, so the strip still carries its first
# text, 100: a full teal bar (the poll empties it 16 ms later, which Wine does not repaint).
# Wine 8 paints a JUCE 7 window once and not again (its vertical-blank wait is a stub, and
# JUCE holds repaints back until one), so this checks the first paint and the exit only.
# Usage: window_smoke.sh ORVDEVICEUPDATER_EXE ARTIFACT_DIR   (DISPLAY, WINEPREFIX set by
# scripts/windows-test.sh, whose wineserver and Xvfb it shares)
set -euo pipefail
app=$1; out=$2
. "$(dirname "$0")/../e2e/lib.sh"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run through scripts/windows-test.sh"
mkdir -p "$out"
wine=/usr/lib/wine/wine64

LANG=en_US.UTF-8 "$wine" "$app" > "$out/window_smoke.log" 2>&1 & pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# xdotool's --sync search gives up on the X errors of the short-lived windows Wine makes at
# start: poll instead.
wid=$(wait_for_window "Orv Device Updater" 60) || fail "the window never appeared"
eval "$(xdotool getwindowgeometry --shell "$wid")"   # X Y WIDTH HEIGHT
echo "window $wid at $X,$Y size ${WIDTH}x${HEIGHT}"
# 350 x 376 inside the frame's 1-pixel border: a 40-pixel title bar over the 350 x 336 screen.
[ "$WIDTH" -eq 352 ] && [ "$HEIGHT" -eq 378 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 352x378"

left=$((X + 1)); top=$((Y + 1 + 40))   # the screen's top-left corner
wait_for_pixel "$out/window_smoke" $((X + 3)) $((Y + 3)) C0C0C0 0 20 || fail "the title bar was never painted silver"
shot="$out/window_smoke.png"
expect_pixel "$shot" $((X + 3)) $((Y + 3)) C0C0C0 "title bar"
expect_pixel "$shot" $((X + 200)) $((Y + 30)) C0C0C0 "title bar, right half"
expect_pixel "$shot" $((left + 5)) $((top + 330)) C0C0C0 "screen background"
# The 5-pixel strip 100 pixels above the screen's bottom, one pixel wider than the screen.
expect_pixel "$shot" $((left + 2)) $((top + 238)) 20B5B4 "progress strip, left end"
expect_pixel "$shot" $((left + 347)) $((top + 238)) 20B5B4 "progress strip, right end"
expect_pixel "$shot" $((left + 100)) $((top + 230)) FFFFFF "file information box above the strip"
expect_pixel "$shot" $((left + 100)) $((top + 243)) C0C0C0 "screen below the strip"

# The close button: 24 x 28 at (W - 38, 6) in the 350-pixel title bar.
click_at $((left + 350 - 38 + 12)) $((Y + 1 + 6 + 14))
wait_for_exit "$pid" 20 || fail "the program did not end after a click on its close button"
set +e
wait "$pid"
code=$?
set -e
[ "$code" -eq 0 ] || fail "the program ended with exit code $code"
echo "window_smoke: ok"
