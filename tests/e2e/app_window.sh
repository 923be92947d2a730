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
# 350 x 376 inside the frame's 1-pixel border: a 40-pixel title bar over the 350 x 336 screen.
[ "$WIDTH" -eq 352 ] && [ "$HEIGHT" -eq 378 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 352x378"
read -r screenW screenH < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
[ $((X - (screenW - WIDTH) / 2)) -le 1 ] && [ $(((screenW - WIDTH) / 2 - X)) -le 1 ] || fail "not centred horizontally: x=$X"
[ $((Y - (screenH - HEIGHT) / 2)) -le 1 ] && [ $(((screenH - HEIGHT) / 2 - Y)) -le 1 ] || fail "not centred vertically: y=$Y"
[ "$(xdotool getwindowname "$wid")" = "Orv Device Updater" ] || fail "wrong title"

sleep 1   # past the first poll: the strip shows 0 %
screenshot "$out/app_window.png"
expect_pixel "$out/app_window.png" $((X + 3)) $((Y + 3)) C0C0C0 "title bar"
expect_pixel "$out/app_window.png" $((left + 5)) $((top + 330)) C0C0C0 "screen background"
expect_pixel "$out/app_window.png" $((left + 100)) $((top + 238)) F0F0F0 "empty progress strip"
expect_pixel_near "$out/app_window.png" $((left + 48)) $((top + 306)) 78BABA 6 "Start Update disabled"

# A second start quits at once and shows no second window.
"$app" > "$out/app_window_second.log" 2>&1 & second=$!
wait_for_exit "$second" 10 || { kill "$second"; fail "a second instance kept running"; }
[ "$(xdotool search --onlyvisible --name '^Orv Device Updater$' | wc -l)" -eq 1 ] || fail "a second window appeared"

expect_clean_output "$out/app_window_second.log"
close_window 10 "$out/app_window.log"
echo "app_window: ok"
