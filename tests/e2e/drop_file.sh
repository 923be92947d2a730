#!/usr/bin/env bash
# Files dropped onto the real window through the X drag-and-drop protocol, as a file manager
# drops them: one firmware file is chosen as "Select File..." chooses it (its device matched);
# two files, or a folder, choose nothing and give the step-1 error; during a transfer the window
# refuses the drag and the unit's stream stays the firmware alone. Against the simulated device.
# Usage (inside an X server): drop_file.sh APP DEVICE_SIM FIRMWARE_MAKER XDND_DROP ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; dropper=$4; out=$5
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

printf 'not a firmware file' > "$work/junk.bin"
"$maker" "$work/firmware.bin" --blocks 2 > /dev/null
# Paced at one report a millisecond, the big file's 9,000 reports last at least 9 seconds.
"$maker" "$work/big.bin" --blocks 1000 > "$work/big.info"
mkdir "$work/folder"

"$sim" --pace-us 1000 --log "$work/unit.log" -- "$app" > "$out/drop_file.log" 2>&1 & pid=$!
open_window 30
sleep 1
dropX=$((left + FILE_INFO_CX)); dropY=$((top + FILE_INFO_CY))
drop() { "$dropper" "$wid" "$dropX" "$dropY" "$@"; }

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

# During a transfer the window takes no drop: the step text and the transfer go on as they were.
# (The framework answers every XDND drag "accepted" at the protocol's level and then hands the
# drop to no part of the window that declines it, so the helper's answer proves nothing here.)
choose_and_wait "$work/big.bin"
wait_for_pixel "$work/big" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the big file was not matched"
click_at "$startX" "$startY"
sleep 2
step_text updating
drop "$work/firmware.bin" > /dev/null || true
sleep 0.5
step_text after_drop
[ "$(differing_pixels "$work/updating.png" "$work/after_drop.png")" -eq 0 ] || fail "a drop during the transfer changed the step text"
still_updating "the drop"
update_succeeds
sleep 1

close_window 20 "$out/drop_file.log"
[ "$(log_value "$work/unit.log" firmware_digest)" = "$(log_value "$work/big.info" firmware_digest)" ] \
    || fail "the unit's firmware stream is not the big file's payload in order"
[ "$(log_value "$work/unit.log" reports_amid_firmware)" -eq 0 ] || fail "reports went amid the firmware"
echo "drop_file: ok"
