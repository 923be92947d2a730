#!/usr/bin/env bash
# The key sequence that switches to the second layout, and Ctrl+E that switches back and hides
# the refresh button, typed as a user types them: real X key events after a click into the
# window, letters without Shift.
# Usage (inside an X server): layout_keys.sh APP ARTIFACT_DIR
set -euo pipefail
app=$1; out=$2
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

"$app" > "$out/layout_keys.log" 2>&1 & pid=$!
open_window 20
refreshX=$((left + REFRESH_X + 3)); refreshY=$((top + REFRESH_CY))   # inside the button, left of its caption
editorX=$((left + REFRESH_X - 22)); editorY=$refreshY                 # the file information box beside it
stripX=$((left + 100))
stripY=$((top + STRIP_CY)); secondStripY=$((top + SECOND_STRIP_CY))

sleep 1
screenshot "$out/layout_keys_normal.png"
expect_pixel "$out/layout_keys_normal.png" "$stripX" "$stripY" "$COLOUR_STRIP_EMPTY" "progress strip in the normal layout"
shown=$(pixel_at "$out/layout_keys_normal.png" "$refreshX" "$refreshY")
box=$(pixel_at "$out/layout_keys_normal.png" "$editorX" "$editorY")
[ "$shown" != "$box" ] || fail "the refresh button is not to be seen at start"

# A click on the screen's background, left of "Start Update", as a user gives the window focus.
click_at $((left + START_X - 25)) $((top + START_Y + 10))
sequence() { xdotool key --delay 80 Up Up Down Down Left Right Left Right o r v d; }

sequence
# The second layout: the box reaches the top edge and the strip sits right below it.
wait_for_pixel "$out/layout_keys_second" "$stripX" "$secondStripY" "$COLOUR_STRIP_EMPTY" 0 5 \
    || fail "typing the sequence (letters without Shift) did not switch to the second layout"
expect_pixel "$out/layout_keys_second.png" "$stripX" "$stripY" "$COLOUR_BACKGROUND" "old place of the strip in the second layout"
expect_pixel "$out/layout_keys_second.png" "$refreshX" "$refreshY" "$shown" "refresh button in the second layout"

xdotool key ctrl+e
wait_for_pixel "$out/layout_keys_back" "$stripX" "$stripY" "$COLOUR_STRIP_EMPTY" 0 5 \
    || fail "Ctrl+E (without Shift) did not switch back to the normal layout"
expect_pixel "$out/layout_keys_back.png" "$refreshX" "$refreshY" "$box" "refresh button hidden after Ctrl+E"

# The sequence brings the button back.
sequence
wait_for_pixel "$out/layout_keys_again" "$refreshX" "$refreshY" "$shown" 0 5 \
    || fail "the refresh button did not come back with the sequence"

close_window 10 "$out/layout_keys.log"
echo "layout_keys: ok"
