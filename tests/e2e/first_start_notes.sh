#!/usr/bin/env bash
# First start under an English (United States) locale, with a firmware file whose release notes
# have a section per language: the file information shows the English section alone, not the
# raw tagged notes.
# Usage (inside an X server): first_start_notes.sh APP FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; maker=$2; out=$3
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"
{ unset LC_ALL LC_MESSAGES; } 2> /dev/null

# The whole notes run to eleven lines; the English section is one line, the box's fourth.
firmware="$work/firmware.bin"
"$maker" "$firmware" --blocks 2 \
    --notes "$(printf '[zh-CN]\n一\n二\n三\n四\n五\n六\n[/zh-CN][en]English notes[/en]')" > /dev/null

"$app" > "$out/first_start_notes.log" 2>&1 & pid=$!
open_window 20
boxLeft=$((left + FILE_INFO_X)); boxTop=$((top + FILE_INFO_Y))
sleep 1
choose_and_wait "$firmware"
sleep 1
screenshot "$out/first_start_notes.png"

# The box's background, from a corner that no text reaches.
background=$(pixel_at "$out/first_start_notes.png" $((boxLeft + FILE_INFO_W - 20)) $((boxTop + FILE_INFO_H - 9)))
# Inside the box's shaded 3-pixel edge.
crop "$out/first_start_notes.png" $((boxLeft + 5)) $((boxTop + 5)) 250 40 "$work/head.png"
crop "$out/first_start_notes.png" $((boxLeft + 5)) $((boxTop + 100)) 250 100 "$work/below.png"
convert -size 250x40 "xc:#$background" "$work/blank_head.png"
convert -size 250x100 "xc:#$background" "$work/blank_below.png"
[ "$(differing_pixels "$work/head.png" "$work/blank_head.png")" -gt 0 ] || fail "the file information is empty"
[ "$(differing_pixels "$work/below.png" "$work/blank_below.png")" -eq 0 ] \
    || fail "the file information runs past its fourth line: the raw tagged notes are shown, not the English section"

close_window 10 "$out/first_start_notes.log"
echo "first_start_notes: ok"
