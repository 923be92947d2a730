#!/usr/bin/env bash
# Two devices on the same USB ids in one testbed, with different strings; the one listed first
# is not the one the firmware file names. The update goes to the device the match accepted:
# the second receives the whole payload, the first no firmware report at all.
# Usage (inside an X server): matched_device.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

# The file names the simulator's own device ("Orv" / "FX Pedal DFU").
"$maker" "$work/firmware.bin" --blocks 60 --delay 0 > /dev/null
payload_of "$work/firmware.bin" "$work/payload.bin"

"$sim" --log "$work/named.log" --dump "$work/named.bin" \
    --other-product "Other Pedal" --other-log "$work/other.log" \
    -- "$app" > "$out/matched_device.log" 2>&1 & pid=$!
open_window 30

sleep 1
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the named device was never matched"
click_at "$startX" "$startY"
wait_for_pixel "$work/shot" $((left + SCREEN_W - 5)) $((top + STRIP_CY)) "$COLOUR_STRIP_FILLED" 4 60 || fail "the strip never filled"
wait_for_pixel "$work/shot" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 30 || fail "the update did not succeed"

close_window 20 "$out/matched_device.log"
echo "named device:"; cat "$work/named.log"
echo "other device:"; cat "$work/other.log"
cmp "$work/payload.bin" "$work/named.bin" || fail "the named device did not receive exactly the payload"
[ "$(log_value "$work/other.log" firmware_reports)" -eq 0 ] || fail "the device listed first received firmware reports"
# It only ever answers the version request of the device line shown before a file is chosen.
[ "$(log_value "$work/other.log" reports)" -eq "$(log_value "$work/other.log" version_requests)" ] \
    || fail "the device listed first received reports other than version requests"
echo "matched_device: ok"
