#!/usr/bin/env bash
# A second start of the program hands its file to the running window and ends: the window
# chooses it as "Select File..." would and comes to the front; without a file the second start
# just ends; during a transfer the file is refused in the step text and the unit's stream goes
# on untouched. Through the real window and the simulated device.
# Usage (inside an X server): second_start.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

"$maker" "$work/firmware.bin" --blocks 2 > /dev/null
# Paced at one report a millisecond, the big file's 9,000 reports last at least 9 seconds.
"$maker" "$work/big.bin" --blocks 1000 > "$work/big.info"
printf 'not a firmware file' > "$work/junk.bin"

# A window manager, as on a desktop: it is what brings a window to the front when asked.
openbox --sm-disable > "$out/second_start_wm.log" 2>&1 & wm=$!
cover=""
at_exit() { kill $cover "$wm" 2> /dev/null || true; }
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "the window manager did not start"

"$sim" --pace-us 1000 --log "$work/unit.log" -- "$app" > "$out/second_start.log" 2>&1 & pid=$!
open_window 30
sleep 1

# second NAME ARGS...: a second start from the work folder; it must end by itself, cleanly,
# leaving one window.
second() {
    local name=$1 other; shift
    (cd "$work" && exec "$app" "$@") > "$out/second_start_$name.log" 2>&1 & other=$!
    wait_for_exit "$other" 10 || { kill "$other"; fail "the second start ($name) kept running"; }
    wait "$other" || fail "the second start ($name) ended with $?"
    [ "$(xdotool search --onlyvisible --name '^Orv Device Updater$' | wc -l)" -eq 1 ] \
        || fail "the second start ($name) left a second window"
    expect_clean_output "$out/second_start_$name.log"
}

# Without a file: nothing changes.
step_text first
second bare
step_text after_bare
same first after_bare || fail "a second start without a file changed the window"

# Another window over ours, then a second start with a file (by a relative path, from its own
# working folder): the file is chosen and matched, and the window is in front again.
xmessage -geometry "${WIDTH}x${HEIGHT}+${X}+${Y}" "over the updater" & cover=$!
wait_for_window xmessage 10 > /dev/null || fail "the covering window never appeared"
sleep 0.5
screenshot "$work/covered.png"
second good firmware.bin
wait_for_pixel "$work/handed" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 \
    || fail "a handed-over file did not lead to 'Start Update' with the window in front"
same_as_chosen handed "$work/firmware.bin" "the handed-over file"

# A refused file: the step-1 error, as the chooser gives it.
second junk "$work/junk.bin"
wait_for_pixel "$work/junk" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 10 || fail "a refused file left 'Start Update' on"
step_text junk_handed
choose_and_wait "$work/junk.bin"
sleep 0.5
step_text junk_chosen
same junk_handed junk_chosen || fail "a refused handed-over file shows otherwise than chosen"

# During a transfer: the file is refused in the step text; the transfer goes on to the end.
choose_and_wait "$work/big.bin"
wait_for_pixel "$work/big" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the big file was not matched"
click_at "$startX" "$startY"
sleep 2
step_text updating
second during "$work/firmware.bin"
sleep 0.5
step_text refused
same updating refused && fail "a file handed over during the transfer was not refused in the step text"
still_updating "the hand-over"
update_succeeds
sleep 1

close_window 20 "$out/second_start.log"
cat "$work/unit.log"
[ "$(log_value "$work/unit.log" firmware_reports)" -eq "$(log_value "$work/big.info" firmware_reports)" ] \
    || fail "the unit did not receive every firmware report"
[ "$(log_value "$work/unit.log" firmware_digest)" = "$(log_value "$work/big.info" firmware_digest)" ] \
    || fail "the unit's firmware stream is not the payload in order"
[ "$(log_value "$work/unit.log" reports_amid_firmware)" -eq 0 ] || fail "reports went amid the firmware"
echo "second_start: ok"
