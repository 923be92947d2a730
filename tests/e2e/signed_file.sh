#!/usr/bin/env bash
# Signatures through the real window against the simulated device: a signed file that was changed
# ends at step 1's error with nothing sent; a signed file's information opens with "Signed by Orv
# test key." and it is flashed; a signed file rewritten in place after it was chosen (its time put
# back) fails at Start with nothing of it sent. The tests' key is trusted through ORV_TEST_KEYS.
#
# The verdict line is read back without OCR: the signed file and an unsigned one with the same
# notes differ on the first line of the box alone; an unsigned file whose notes end with that very
# line shares the plain file's first line ("Not signed.") and differs from it only further down,
# so no note can put its forged line where the verdict stands.
# Usage (inside an X server): signed_file.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"
[ -n "${ORV_TEST_KEYS:-}" ] || fail "ORV_TEST_KEYS is not set: the tests' key would not be trusted"

"$maker" "$work/signed.bin" --blocks 30 --delay 0 --notes '[en]Improves the reverb tails.[/en]' > /dev/null
"$maker" "$work/lookalike.bin" --blocks 30 --delay 0 --sign none \
    --notes $'[en]Improves the reverb tails.\n\nSigned by Orv test key.[/en]' > /dev/null
"$maker" "$work/plain.bin" --blocks 30 --delay 0 --sign none --notes '[en]Improves the reverb tails.[/en]' > /dev/null
payload_of "$work/signed.bin" "$work/payload.bin"
# One payload byte changed after signing: the file's size and header are as they were.
cp "$work/signed.bin" "$work/forged.bin"
printf "\\$(printf '%03o' $(( $(od -An -tu1 -j 2000 -N1 "$work/forged.bin") ^ 1 )))" | dd of="$work/forged.bin" bs=1 seek=2000 conv=notrunc status=none
printf 'not a firmware file' > "$work/junk.bin"

"$sim" --log "$work/device.log" --dump "$work/received.bin" -- "$app" > "$out/signed_file.log" 2>&1 & pid=$!
open_window 30
startEnabled=30B5B5; startDisabled=78BABA
info_box() { screenshot "$work/shot.png"; crop "$work/shot.png" "$left" $((top + 32)) 350 200 "$1"; }

sleep 1
choose_and_wait "$work/junk.bin"
sleep 0.5
step_text junk
choose_and_wait "$work/forged.bin"
sleep 0.5
step_text forged
cp "$work/shot.png" "$out/signed_file_forged.png"
[ "$(differing_pixels "$work/junk.png" "$work/forged.png")" -eq 0 ] || fail "a changed signed file is not refused as not a firmware file"
expect_pixel_near "$work/shot.png" "$startX" "$startY" "$startDisabled" 6 "Start Update disabled for a changed signed file"

choose_and_wait "$work/lookalike.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 20 || fail "the unsigned file was not matched to the device"
info_box "$work/info_lookalike.png"
choose_and_wait "$work/plain.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 20 || fail "the plain unsigned file was not matched to the device"
info_box "$work/info_plain.png"
choose_and_wait "$work/signed.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 20 || fail "the signed file was not matched to the device"
sleep 0.5
info_box "$work/info_signed.png"
cp "$work/shot.png" "$out/signed_file_ready.png"
cp "$work/info_signed.png" "$out/signed_file_info.png"

# difference_box A B: width, height, left and top of where two boxes differ
difference_box() {
    compare "$1" "$2" -compose src -highlight-color black -lowlight-color white "$work/diff.png" 2> /dev/null || true
    convert "$work/diff.png" -trim -format '%w %h %X %Y' info: | tr -d '+'
}
# The verdict is the box's first line: the signed and the plain file differ there and nowhere
# else; the look-alike begins as the plain file does and differs from it only below.
read -r sw sh _ sy <<< "$(difference_box "$work/info_signed.png" "$work/info_plain.png")"
read -r _ _ _ ly <<< "$(difference_box "$work/info_lookalike.png" "$work/info_plain.png")"
[ "$sy" -lt 20 ] && [ "$sh" -lt 20 ] && [ "$sw" -lt 350 ] \
    || fail "the signed and the plain file differ elsewhere than on the first line ($sw x $sh at row $sy)"
[ "$ly" -gt $((sy + sh)) ] \
    || fail "the look-alike's notes reach the verdict's line (it differs from the plain file from row $ly on)"

# Rewritten in place after it was chosen, with its time put back: Start fails (the red strip) and
# the unit gets nothing of it.
cp "$work/signed.bin" "$work/signed.keep"
touch -r "$work/signed.bin" "$work/stamp"
printf "\\$(printf '%03o' $(( $(od -An -tu1 -j 2000 -N1 "$work/signed.bin") ^ 1 )))" \
    | dd of="$work/signed.bin" bs=1 seek=2000 conv=notrunc status=none
touch -r "$work/stamp" "$work/signed.bin"
click_at "$startX" "$startY"
wait_for_pixel "$work/shot" $((left + SCREEN_W - 5)) $((top + STRIP_CY)) "$COLOUR_STRIP_FAILED" 4 30 \
    || fail "a file rewritten after it was chosen did not fail at Start"
cp "$work/shot.png" "$out/signed_file_rewritten.png"
# What the unit got of it is judged at the end: exactly one stream, the signed file's.
cp "$work/signed.keep" "$work/signed.bin"
choose_and_wait "$work/signed.bin"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startEnabled" 6 20 || fail "the signed file was not matched again"

click_at "$startX" "$startY"
wait_for_pixel "$work/shot" $((left + 345)) $((top + 238)) 20B5B4 4 60 || fail "the strip never filled"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startDisabled" 6 30 || fail "the update of the signed file did not succeed"
close_window 20 "$out/signed_file.log"
cat "$work/device.log"
# Exactly the signed file's payload, once: nothing of the changed file was sent.
cmp "$work/payload.bin" "$work/received.bin" || fail "the device did not receive exactly the signed file's payload"
[ "$(log_value "$work/device.log" firmware_reports)" = $((30 * 9)) ] || fail "the device received other firmware reports"
echo "signed_file: ok"
