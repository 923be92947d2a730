#!/usr/bin/env bash
# A whole update as a user does it, against the simulated device: pick the firmware file in
# the file chooser, start the update, watch the strip fill and the success step appear,
# and check that the device received exactly the payload.
# Usage (inside an X server): update_flow.sh APP DEVICE_SIM FIRMWARE_MAKER LANGUAGE_CODE ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; language=$4; out=$5
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

# The interface language comes from the settings file: 32 bytes, the code, zeros.
settings="$HOME/Documents/Orv/USB_HID_Updater"
mkdir -p "$settings"
python3 -c "import sys; open(sys.argv[1], 'wb').write(sys.argv[2].encode().ljust(32, b'\0'))" "$settings/config.cfg" "$language"

firmware="$work/firmware.bin"
"$maker" "$firmware" --blocks 60 --delay 0 > /dev/null
payload_of "$firmware" "$work/payload.bin"

"$sim" --log "$work/device.log" --dump "$work/received.bin" -- "$app" > "$out/update_flow_$language.log" 2>&1 & pid=$!
open_window 30
selectX=$((left + SELECT_CX)); selectY=$((top + SELECT_CY))
stripY=$((top + STRIP_CY))
startEnabled=$COLOUR_START_ENABLED; startDisabled=$COLOUR_START_DISABLED

sleep 1
screenshot "$out/update_flow_${language}_start.png"
expect_pixel_near "$out/update_flow_${language}_start.png" "$startX" "$startY" "$startDisabled" 6 "Start Update disabled before a file is chosen"

choose_file "$left" "$top" "$firmware"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 20 || fail "the device was never matched (Start Update stays disabled)"
screenshot "$out/update_flow_${language}_ready.png"

click_at "$startX" "$startY"
# Success: the strip is full teal and "Select File..." is enabled again, "Start Update" not.
wait_for_pixel "$work/shot" $((left + SCREEN_W - 5)) "$stripY" "$COLOUR_STRIP_FILLED" 4 60 || fail "the strip never filled"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startDisabled" 6 30 || fail "Start Update still enabled: the update did not succeed"
screenshot "$out/update_flow_${language}_done.png"
convert "$out/update_flow_${language}_done.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "$out/update_flow_${language}_window.png"
expect_pixel_near "$out/update_flow_${language}_done.png" "$selectX" "$selectY" "$COLOUR_SELECT_ENABLED" 8 "Select File... enabled after success"

close_window 20 "$out/update_flow_$language.log"
cat "$work/device.log"
cmp "$work/payload.bin" "$work/received.bin" || fail "the device did not receive exactly the payload"
echo "update_flow ($language): ok"
