#!/usr/bin/env bash
# Files dropped onto the real window through the X drag-and-drop protocol, as a file manager
# drops them: one firmware file is chosen as "Select File..." chooses it (its device matched);
# two files, or a folder, choose nothing and give the step-1 error. Against the simulated device.
# Usage (inside an X server): drop_file.sh APP DEVICE_SIM FIRMWARE_MAKER XDND_DROP ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; dropper=$4; out=$5
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

printf 'not a firmware file' > "$work/junk.bin"
"$maker" "$work/firmware.bin" --blocks 2 > /dev/null
mkdir "$work/folder"

"$sim" -- "$app" > "$out/drop_file.log" 2>&1 & pid=$!
open_window 30
sleep 1
dropX=$((left + FILE_INFO_CX)); dropY=$((top + FILE_INFO_CY))
drop() { "$dropper" "$wid" "$dropX" "$dropY" "$@"; }

view() {
    screenshot "$work/shot.png"
    crop "$work/shot.png" $((left + FILE_INFO_X)) $((top + FILE_INFO_Y)) "$FILE_INFO_W" \
        $((STEP_Y + STEP_H - FILE_INFO_Y)) "$work/$1.png"
}

# One firmware file: chosen and matched, looking as the chooser's choice of it does.
[ "$(drop "$work/firmware.bin")" = dropped ] || fail "the window did not take a dropped file"
wait_for_pixel "$work/dropped" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 \
    || fail "a dropped firmware file did not lead to 'Start Update'"
view dropped
choose_and_wait "$work/junk.bin"
sleep 0.5
step_text junk_step
choose_and_wait "$work/firmware.bin"
wait_for_pixel "$work/chosen" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the chooser's choice was not matched"
view chosen
[ "$(differing_pixels "$work/dropped.png" "$work/chosen.png")" -eq 0 ] \
    || fail "the dropped file shows otherwise than the same file chosen"

# Two files, or a folder: nothing chosen, the step-1 error, "Start Update" off.
for what in two folder; do
    case $what in
        two) drop "$work/firmware.bin" "$work/junk.bin" > /dev/null ;;
        folder) drop "$work/folder" > /dev/null ;;
    esac
    wait_for_pixel "$work/$what" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 10 \
        || fail "a drop of $what left 'Start Update' on offer"
    step_text "${what}_step"
    [ "$(differing_pixels "$work/junk_step.png" "$work/${what}_step.png")" -eq 0 ] \
        || fail "a drop of $what does not give the step-1 error"
    choose_and_wait "$work/firmware.bin"
    wait_for_pixel "$work/again" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the file was not matched again"
done

close_window 20 "$out/drop_file.log"
echo "drop_file: ok"
