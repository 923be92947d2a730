#!/usr/bin/env bash
# A firmware file deleted after it was chosen (with its device present, "Start Update" on offer)
# is found out when the interface language is switched: the screen goes to "not a firmware
# file" and "Start Update" is disabled. Through the real window, with the simulated device.
# Usage (inside an X server): file_gone.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

printf 'not a firmware file' > "$work/junk.bin"
"$maker" "$work/firmware.bin" --blocks 2 > /dev/null

"$sim" -- "$app" > "$out/file_gone.log" 2>&1 & pid=$!
open_window 30
startEnabled=$COLOUR_START_ENABLED; startDisabled=$COLOUR_START_DISABLED

sleep 1
step_text first

# The step of a file that is no firmware, for comparison.
choose_and_wait "$work/junk.bin"
sleep 0.5
step_text junk
[ "$(differing_pixels "$work/first.png" "$work/junk.png")" -gt 0 ] || fail "no step text for a file that is no firmware"

# A valid file with its device present: "Start Update" is offered.
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_pixel "$work/ready" "$startX" "$startY" "$startEnabled" 6 20 || fail "the device was never matched"

# The file goes; the language switch checks it again.
rm "$work/firmware.bin"
language_item() { # N: the Nth item of the language menu, chosen with the keyboard
    click_at $((left + LANGUAGE_CX)) $((top + LANGUAGE_CY))
    sleep 0.5
    for _ in $(seq "$1"); do xdotool key Down; sleep 0.1; done
    xdotool key Return
}
language_item 2
wait_for_pixel "$work/switched" "$startX" "$startY" "$startDisabled" 6 5 \
    || fail "after the language switch 'Start Update' is still offered for a file that is gone"
language_item 1
sleep 0.5
step_text english_again
[ "$(differing_pixels "$work/junk.png" "$work/english_again.png")" -eq 0 ] \
    || fail "a deleted file does not give the 'not a firmware file' step"

close_window 20 "$out/file_gone.log"
echo "file_gone: ok"
