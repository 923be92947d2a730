#!/usr/bin/env bash
# One writer per unit, between the window and orv-flash, through the real programs and the
# simulated devices paced like a full-speed bus (one report per millisecond).
#  1. The window started while orv-flash flashes the unit, and a second unit plugged in
#     mid-flash: the window sends nothing into the stream, says the unit is busy and keeps
#     "Start Update" disabled; once the flash has ended it offers the unit again.
#  2. The reverse: orv-flash (and --list) while the window flashes the unit: exit code 10, the
#     unit listed busy, nothing written by them.
# Usage (inside an X server): unit_busy.sh APP DEVICE_SIM FIRMWARE_MAKER ORV_FLASH ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; flash=$4; out=$5
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"
startEnabled=$COLOUR_START_ENABLED; startDisabled=$COLOUR_START_DISABLED

"$maker" "$work/firmware.bin" --blocks 1500 --version-query 2 --delay 0 > "$work/firmware.info"
payload_of "$work/firmware.bin" "$work/payload.bin"

# Waits (inside the testbed) until the flasher writing JSON lines to $1 has sent $2 % or more.
cat > "$work/wait_progress.sh" << 'EOF'
wait_progress() {
    for _ in $(seq 400); do
        # Not jq -e alone: jq 1.6 exits 0 on an empty file, as the new one is at first.
        [ -n "$(jq -c "select(.event == \"progress\" and .percent >= $2)" "$1" 2> /dev/null)" ] && return 0
        sleep 0.05
    done
    echo "no progress to $2% in $1" >&2
    return 1
}
EOF

# ---- 1. The window during orv-flash's flash ----------------------------------------------
# The flashed unit is the simulator's "other" device, on the bus from the start; the
# simulator's own device is the second unit, plugged in 8 s after the start.
cat > "$work/during_flash.sh" << 'EOF'
flash=$1 app=$2 work=$3 log=$4
. "$work/wait_progress.sh"
path=$("$flash" --list --json | jq -r '.devices[0].path')
"$flash" --device "$path" --json "$work/firmware.bin" > "$work/flash.json" 2> "$work/flash.err" & flasher=$!
wait_progress "$work/flash.json" 1 || exit 1
"$app" > "$log" 2>&1 & window=$!
wait $flasher
echo $? > "$work/flash.code"
wait $window
EOF
"$sim" --pace-us 1000 --plug-after 8000 --log "$work/second.log" \
    --other-product "FX Pedal DFU" --other-log "$work/flashed.log" \
    -- sh "$work/during_flash.sh" "$flash" "$app" "$work" "$out/unit_busy.log" > "$out/unit_busy_sim.log" 2>&1 & pid=$!
started=$SECONDS
open_window 30
sleep 1
[ ! -e "$work/flash.code" ] || fail "the flash had ended before the window was up (the test would prove nothing)"
screenshot "$work/shot.png"
crop "$work/shot.png" $((left + DEVICE_LINE_X)) $((top + DEVICE_LINE_Y)) "$DEVICE_LINE_W" "$DEVICE_LINE_H" "$work/line_busy.png"
cp "$work/line_busy.png" "$out/unit_busy_device_line.png"

choose_and_wait "$work/firmware.bin"
sleep 2
screenshot "$work/chosen.png"
expect_pixel_near "$work/chosen.png" "$startX" "$startY" "$startDisabled" 6 \
    "'Start Update' is offered for a unit that another program is updating"
[ ! -e "$work/flash.code" ] || fail "the flash had ended before the file was chosen (the test would prove nothing)"

# The second unit arrives during the flash: its refresh must not touch the busy unit either.
while [ $((SECONDS - started)) -lt 10 ]; do sleep 0.2; done
[ ! -e "$work/flash.code" ] || fail "the flash had ended before the second unit came (the test would prove nothing)"
screenshot "$work/shot.png"
expect_pixel_near "$work/shot.png" "$startX" "$startY" "$startDisabled" 6 \
    "'Start Update' is offered after the second unit came, while the first is being written"
for _ in $(seq 300); do [ -e "$work/flash.code" ] && break; sleep 0.1; done
[ "$(cat "$work/flash.code")" = 0 ] || { cat "$work/flash.err" >&2; fail "orv-flash failed beside the window"; }
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 10 \
    || fail "'Start Update' is not offered once the unit is free"
screenshot "$work/shot.png"
crop "$work/shot.png" $((left + DEVICE_LINE_X)) $((top + DEVICE_LINE_Y)) "$DEVICE_LINE_W" "$DEVICE_LINE_H" "$work/line_free.png"
[ "$(differing_pixels "$work/line_busy.png" "$work/line_free.png")" -gt 0 ] \
    || fail "the device line shows the same while the unit is busy and once it is free"

close_window 20 "$out/unit_busy.log"
wait "$pid" || fail "the simulator's script failed"
echo "flashed unit:"; cat "$work/flashed.log"
echo "second unit:"; cat "$work/second.log"
[ "$(log_value "$work/flashed.log" firmware_digest)" = "$(log_value "$work/firmware.info" firmware_digest)" ] \
    || fail "the flashed unit's firmware stream is not the payload in order"
[ "$(log_value "$work/flashed.log" reports_amid_firmware)" -eq 0 ] \
    || fail "the window sent reports into the stream of the unit orv-flash was writing"
# --list's request, the flasher's own for its start event, and the window's once the unit was free.
[ "$(log_value "$work/flashed.log" version_requests)" -ge 3 ] \
    || fail "the window never asked the unit for its version once it was free"
reports=$(log_value "$work/flashed.log" reports)
[ $((reports - $(log_value "$work/flashed.log" firmware_reports))) -eq "$(log_value "$work/flashed.log" version_requests)" ] \
    || fail "the flashed unit received reports that are neither firmware nor version requests"
[ "$(log_value "$work/second.log" plug_generation)" = 1 ] || fail "the second unit was never plugged in"
[ "$(log_value "$work/second.log" firmware_reports)" -eq 0 ] || fail "the second unit received firmware"

# ---- 2. orv-flash during the window's flash ------------------------------------------------
"$maker" "$work/other.bin" --blocks 10 > /dev/null
cat > "$work/during_window.sh" << 'EOF'
flash=$1 app=$2 work=$3 log=$4
"$app" > "$log" 2>&1 & window=$!
for _ in $(seq 600); do [ -e "$work/go" ] && break; sleep 0.1; done
path=$("$flash" --list --json | jq -r '.devices[0].path')
"$flash" --list > "$work/list.txt" 2>&1
"$flash" --device "$path" "$work/other.bin" > "$work/second.out" 2> "$work/second.err"
echo $? > "$work/second.code"
wait $window
EOF
rm -f "$work/go"
"$sim" --pace-us 1000 --log "$work/device.log" --dump "$work/device.bin" \
    -- sh "$work/during_window.sh" "$flash" "$app" "$work" "$out/unit_busy_window.log" > "$out/unit_busy_sim2.log" 2>&1 & pid=$!
open_window 30
sleep 1
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 20 || fail "the device was never matched"
click_at "$startX" "$startY"
sleep 1
touch "$work/go"
for _ in $(seq 300); do [ -e "$work/second.code" ] && break; sleep 0.1; done
screenshot "$work/shot.png"
expect_pixel_near "$work/shot.png" $((left + SCREEN_W - 5)) $((top + STRIP_CY)) "$COLOUR_STRIP_EMPTY" 4 \
    "the window's update had ended before orv-flash ran (the test would prove nothing)"
[ "$(cat "$work/second.code")" = 10 ] \
    || { cat "$work/second.err" >&2; fail "orv-flash on the unit the window writes: exit $(cat "$work/second.code"), expected 10"; }
grep -q "  busy$" "$work/list.txt" || { cat "$work/list.txt" >&2; fail "--list does not show the unit busy"; }

wait_for_pixel "$work/shot" $((left + SCREEN_W - 5)) $((top + STRIP_CY)) "$COLOUR_STRIP_FILLED" 4 60 || fail "the strip never filled"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startDisabled" 6 30 || fail "the update did not succeed"
close_window 20 "$out/unit_busy_window.log"
wait "$pid" || fail "the simulator's script failed"
cat "$work/device.log"
cmp -s "$work/payload.bin" "$work/device.bin" || fail "the unit did not receive exactly the window's firmware"
[ "$(log_value "$work/device.log" reports_amid_firmware)" -eq 0 ] || fail "something was sent amid the window's firmware"
echo "unit_busy: ok"
