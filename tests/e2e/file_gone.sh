#!/usr/bin/env bash
# A firmware file deleted after it was chosen (with its device present, "Start Update" on offer)
# is found out when the interface language is switched: the screen goes to "not a firmware
# file" and "Start Update" is disabled. Through the real window, with the simulated device.
# Usage (inside an X server): file_gone.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
mkdir -p "$out"
work=$(mktemp -d)
export HOME="$work/home" LANG=en_US.UTF-8
mkdir -p "$HOME"
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

printf 'not a firmware file' > "$work/junk.bin"
python3 "$maker" "$work/firmware.bin" --blocks 2 > /dev/null

"$sim" -- "$app" > "$out/file_gone.log" 2>&1 & pid=$!
wid=$(wait_for_window "Orv Device Updater" 30) || fail "the window never appeared"
eval "$(xdotool getwindowgeometry --shell "$wid")"
left=$((X + 1)); top=$((Y + 1 + 40))
startX=$((left + 40 + 8)); startY=$((top + 290 + 16))
startEnabled=30B5B5; startDisabled=78BABA

# step_text NAME: the step label's visible part, cut from a fresh screenshot
step_text() {
    screenshot "$work/shot.png"
    crop "$work/shot.png" "$left" $((top + 256)) 350 28 "$work/$1.png"
}

sleep 1
step_text first

# The step of a file that is no firmware, for comparison.
choose_file "$left" "$top" "$work/junk.bin"
wait_for_window_gone "Choose a preset file to load." 10 || fail "the file chooser stayed open"
sleep 0.5
step_text junk
[ "$(differing_pixels "$work/first.png" "$work/junk.png")" -gt 0 ] || fail "no step text for a file that is no firmware"

# A valid file with its device present: "Start Update" is offered.
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_pixel "$work/ready" "$startX" "$startY" "$startEnabled" 6 20 || fail "the device was never matched"

# The file goes; the language switch checks it again.
rm "$work/firmware.bin"
language_item() { # N: the Nth item of the language menu, chosen with the keyboard
    click_at $((left + 272 + 35)) $((top + 64 + 12))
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

click_at $((X + 1 + 350 - 38 + 12)) $((Y + 1 + 6 + 14))
wait_for_exit "$pid" 20 || fail "the program did not quit"
expect_clean_output "$out/file_gone.log"
echo "file_gone: ok"
