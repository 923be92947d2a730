#!/usr/bin/env bash
# A second unit plugged in while the first is being flashed, through the real window with the
# simulated devices. The arrival asks for a device refresh, whose version request (the file asks
# for the device's version) would go into the firmware stream of the device being written: the
# refresh waits until the update has ended. The close button is refused while the device is
# being written.
# Usage (inside an X server): second_unit.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

# The devices take one report per millisecond, as a full-speed interrupt endpoint does, so the
# 21,600 reports last at least 21.6 seconds however fast the machine is; the second unit comes
# 15 seconds after the start, when the update has been running for a while.
plugAt=15
"$maker" "$work/firmware.bin" --blocks 2400 --version-query 2 > "$work/firmware.info"

# The unit being flashed is the one on the bus from the start (the simulator's "other" device,
# here with the same strings); the simulator's own device is the second unit.
"$sim" --pace-us 1000 --plug-after $((plugAt * 1000)) --log "$work/second.log" \
    --other-product "FX Pedal DFU" --other-log "$work/flashed.log" \
    -- "$app" > "$out/second_unit.log" 2>&1 & pid=$!
started=$SECONDS
open_window 30
stripY=$((top + STRIP_CY)); stripEndX=$((left + SCREEN_W - 5))

sleep 1
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the device was never matched"
click_at "$startX" "$startY"
[ $((SECONDS - started)) -lt $((plugAt - 3)) ] || fail "too slow: the update started too late for this test"

# The refresh comes due about 160 ms after the arrival; the update must still be running then.
while [ $((SECONDS - started)) -lt $((plugAt + 2)) ]; do sleep 0.2; done
screenshot "$work/after_arrival.png"
expect_pixel_near "$work/after_arrival.png" "$stripEndX" "$stripY" "$COLOUR_STRIP_EMPTY" 4 \
    "the update had ended before the second unit came (the test would prove nothing)"

# While the device is being written the close button does nothing.
click_at "$closeX" "$closeY"
sleep 1
kill -0 "$pid" 2> /dev/null && xdotool search --onlyvisible --name "^Orv Device Updater\$" > /dev/null \
    || fail "the window closed while the device was being written"

wait_for_pixel "$work/shot" "$stripEndX" "$stripY" "$COLOUR_STRIP_FILLED" 4 60 || fail "the strip never filled"
wait_for_pixel "$work/shot" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 30 || fail "the update did not succeed"
# The refresh that waited is served some 160 ms after the result; a loaded machine may take
# longer to get there.
sleep 3

close_window 20 "$out/second_unit.log"
echo "flashed unit:"; cat "$work/flashed.log"
echo "second unit:"; cat "$work/second.log"

reports=$(log_value "$work/flashed.log" reports)
firmware=$(log_value "$work/flashed.log" firmware_reports)
[ "$firmware" -eq "$(log_value "$work/firmware.info" firmware_reports)" ] \
    || fail "the flashed unit did not receive every firmware report"
[ "$(log_value "$work/flashed.log" firmware_digest)" = "$(log_value "$work/firmware.info" firmware_digest)" ] \
    || fail "the flashed unit's firmware stream is not the payload in order"
# Beside the firmware, only version requests of the device line (how many came before the
# update depends on when the start-up arrival was served), none of them amid the firmware
# reports, and the refresh that waited for the update once it had ended.
[ "$((reports - firmware))" -eq "$(log_value "$work/flashed.log" version_requests)" ] \
    || fail "the flashed unit received reports that are neither firmware nor version requests"
amid=$(log_value "$work/flashed.log" reports_amid_firmware)
[ "$amid" -eq 0 ] || fail "the flashed unit received $amid reports amid the firmware: something was sent to it during the update"
[ "$(log_value "$work/flashed.log" reports_after_firmware)" -ge 1 ] \
    || fail "the refresh that came due during the update was never served"
[ "$(log_value "$work/second.log" reports)" -eq 0 ] || fail "the second unit received reports"
echo "second_unit: ok"
