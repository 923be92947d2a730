#!/usr/bin/env bash
# The Windows program's window under Wine on Xvfb, as a user first meets it: a window titled
# "Orv Device Updater" whose first paint shows the silver title bar, the screen's colour and
# the progress strip; a click on the drawn close button ends the program with exit 0.
# The first paint comes before the screen's first poll, so the strip still carries its first
# text, 100: a full teal bar (the poll empties it 16 ms later, which Wine does not repaint).
# Wine 8 paints a JUCE 7 window once and not again (its vertical-blank wait is a stub, and
# JUCE holds repaints back until one), so this checks the first paint and the exit only.
# Usage: window_smoke.sh ORVDEVICEUPDATER_EXE GEOMETRY_EXE ARTIFACT_DIR   (DISPLAY, WINEPREFIX
# set by scripts/windows-test.sh, whose wineserver and Xvfb it shares). GEOMETRY_EXE is the
# Windows build's orv-test-geometry: a cross-build cannot run it while it builds, so the window's
# geometry file is written here, by the Windows program itself.
set -euo pipefail
app=$1; geometry=$2; out=$3
mkdir -p "$out"
wine=/usr/lib/wine/wine64
# Its standard output is text: Windows' line ends, which the shell must not read.
"$wine" "$geometry" 2> "$out/window_smoke_geometry.log" | tr -d '\r' > "$out/window_smoke_geometry.sh" \
    || { cat "$out/window_smoke_geometry.log" >&2; echo "FAIL: orv-test-geometry failed" >&2; exit 1; }
export ORV_GEOMETRY="$out/window_smoke_geometry.sh"
. "$(dirname "$0")/../e2e/lib.sh"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run through scripts/windows-test.sh"

LANG=en_US.UTF-8 "$wine" "$app" > "$out/window_smoke.log" 2>&1 & pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# xdotool's --sync search gives up on the X errors of the short-lived windows Wine makes at
# start: poll instead.
wid=$(wait_for_window "Orv Device Updater" 60) || fail "the window never appeared"
eval "$(xdotool getwindowgeometry --shell "$wid")"   # X Y WIDTH HEIGHT
echo "window $wid at $X,$Y size ${WIDTH}x${HEIGHT}"
# The frame's border around a title bar over the screen.
[ "$WIDTH" -eq "$WINDOW_W" ] && [ "$HEIGHT" -eq "$WINDOW_H" ] || fail "window is ${WIDTH}x${HEIGHT}, expected ${WINDOW_W}x${WINDOW_H}"

left=$((X + SCREEN_X)); top=$((Y + SCREEN_Y))   # the screen's top-left corner
titleX=$((X + TITLE_BAR_X + 2)); titleY=$((Y + TITLE_BAR_Y + 2))
wait_for_pixel "$out/window_smoke" "$titleX" "$titleY" "$COLOUR_TITLE_BAR" 0 20 || fail "the title bar was never painted silver"
shot="$out/window_smoke.png"
expect_pixel "$shot" "$titleX" "$titleY" "$COLOUR_TITLE_BAR" "title bar"
expect_pixel "$shot" $((X + 200)) $((Y + TITLE_BAR_Y + TITLE_BAR_H - 11)) "$COLOUR_TITLE_BAR" "title bar, right half"
expect_pixel "$shot" $((left + 5)) $((top + SCREEN_H - 6)) "$COLOUR_BACKGROUND" "screen background"
# The strip, one pixel wider than the screen on each side: both ends of what the screen shows.
expect_pixel "$shot" $((left + 2)) $((top + STRIP_CY)) "$COLOUR_STRIP_FILLED" "progress strip, left end"
expect_pixel "$shot" $((left + SCREEN_W - 3)) $((top + STRIP_CY)) "$COLOUR_STRIP_FILLED" "progress strip, right end"
expect_pixel "$shot" $((left + 100)) $((top + STRIP_Y - 6)) FFFFFF "file information box above the strip"
expect_pixel "$shot" $((left + 100)) $((top + STRIP_Y + STRIP_H + 2)) "$COLOUR_BACKGROUND" "screen below the strip"

click_at $((X + CLOSE_CX)) $((Y + CLOSE_CY))
wait_for_exit "$pid" 20 || fail "the program did not end after a click on its close button"
set +e
wait "$pid"
code=$?
set -e
[ "$code" -eq 0 ] || fail "the program ended with exit code $code"
echo "window_smoke: ok"
