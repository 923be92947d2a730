#!/usr/bin/env bash
# The program's window as a user meets it: one centred window titled
# "Orv Device Updater" with the silver title bar, the screen and its progress strip; a
# second start brings up no second window; the close button quits.
# Usage (inside an X server): app_window.sh APP ARTIFACT_DIR
set -euo pipefail
app=$1; out=$2
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

"$app" > "$out/app_window.log" 2>&1 & pid=$!
open_window 20
# The frame's border around a title bar over the screen.
[ "$WIDTH" -eq "$WINDOW_W" ] && [ "$HEIGHT" -eq "$WINDOW_H" ] || fail "window is ${WIDTH}x${HEIGHT}, expected ${WINDOW_W}x${WINDOW_H}"
read -r screenW screenH < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
[ $((X - (screenW - WIDTH) / 2)) -le 1 ] && [ $(((screenW - WIDTH) / 2 - X)) -le 1 ] || fail "not centred horizontally: x=$X"
[ $((Y - (screenH - HEIGHT) / 2)) -le 1 ] && [ $(((screenH - HEIGHT) / 2 - Y)) -le 1 ] || fail "not centred vertically: y=$Y"
[ "$(xdotool getwindowname "$wid")" = "Orv Device Updater" ] || fail "wrong title"

sleep 1   # past the first poll: the strip shows 0 %
screenshot "$out/app_window.png"
expect_pixel "$out/app_window.png" $((X + TITLE_BAR_X + 2)) $((Y + TITLE_BAR_Y + 2)) "$COLOUR_TITLE_BAR" "title bar"
# Bottom left, below the buttons and left of the version.
expect_pixel "$out/app_window.png" $((left + 5)) $((top + SCREEN_H - 6)) "$COLOUR_BACKGROUND" "screen background"
expect_pixel "$out/app_window.png" $((left + 100)) $((top + STRIP_CY)) "$COLOUR_STRIP_EMPTY" "empty progress strip"
expect_pixel_near "$out/app_window.png" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 "Start Update disabled"

# A second start quits at once and shows no second window.
"$app" > "$out/app_window_second.log" 2>&1 & second=$!
wait_for_exit "$second" 10 || { kill "$second"; fail "a second instance kept running"; }
[ "$(xdotool search --onlyvisible --name '^Orv Device Updater$' | wc -l)" -eq 1 ] || fail "a second window appeared"

expect_clean_output "$out/app_window_second.log"
close_window 10 "$out/app_window.log"
echo "app_window: ok"
