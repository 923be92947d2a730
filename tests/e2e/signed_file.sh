#!/usr/bin/env bash
# Signatures through the real window against the simulated device: a signed file that was changed
# ends at step 1's error with nothing sent; a signed file ends its file information with
# "Signed by Orv test key." and is flashed. The tests' key is trusted through ORV_TEST_KEYS.
#
# The signer's line is read back without OCR: an unsigned file whose notes end with that very
# line shows the same pixels down to it, and below it only "Not signed.", where the signed
# file's box is empty; and an unsigned file with the signed file's notes differs from it already
# on that line (so the line is there, and is the signer's).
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
printf 'X' | dd of="$work/forged.bin" bs=1 seek=2000 conv=notrunc status=none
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
# Where the signed box and the look-alike differ: only "Not signed." of the look-alike, below
# everything they share; the plain file differs from the signed one from the signer's line on.
read -r bw bh bx by <<< "$(difference_box "$work/info_signed.png" "$work/info_lookalike.png")"
read -r _ _ _ plain_top <<< "$(difference_box "$work/info_signed.png" "$work/info_plain.png")"
[ "$bw" -lt 350 ] && [ "$bh" -lt 200 ] && [ "$plain_top" -gt 40 ] \
    || fail "the signed file's information differs from the unsigned ones above its last line ($bw x $bh at $bx,$by; plain from $plain_top)"
[ "$by" -gt $((plain_top + 5)) ] \
    || fail "no \"Signed by Orv test key.\" line: the look-alike differs from row $by on, the plain file from row $plain_top"
crop "$work/info_signed.png" "$bx" "$by" "$bw" "$bh" "$work/signed_below.png"
[ "$(convert "$work/signed_below.png" -format %k info:)" -eq 1 ] \
    || fail "the signed file's information goes on below \"Signed by Orv test key.\""
crop "$work/info_lookalike.png" "$bx" "$by" "$bw" "$bh" "$work/lookalike_below.png"
[ "$(convert "$work/lookalike_below.png" -format %k info:)" -gt 1 ] || fail "the unsigned file shows no \"Not signed.\""

click_at "$startX" "$startY"
wait_for_pixel "$work/shot" $((left + 345)) $((top + 238)) 20B5B4 4 60 || fail "the strip never filled"
wait_for_pixel "$work/shot" "$startX" "$startY" "$startDisabled" 6 30 || fail "the update of the signed file did not succeed"
close_window 20 "$out/signed_file.log"
cat "$work/device.log"
# Exactly the signed file's payload, once: nothing of the changed file was sent.
cmp "$work/payload.bin" "$work/received.bin" || fail "the device did not receive exactly the signed file's payload"
[ "$(log_value "$work/device.log" firmware_reports)" = $((30 * 9)) ] || fail "the device received other firmware reports"
echo "signed_file: ok"
