#!/usr/bin/env bash
# A firmware file opened the desktop's way (`gio open`, what a file manager's double click
# does) starts the updater with the file chosen, through the desktop entry and the file type as
# they are installed and the program found on PATH: the window shows what choosing the same
# file with "Select File..." shows.
# Usage (inside an X server): open_with.sh APP FIRMWARE_MAKER DESKTOP_ENTRY MIME_XML ARTIFACT_DIR
set -euo pipefail
app=$1; maker=$2; entry=$3; mime=$4; out=$5
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

"$maker" "$work/firmware.bin" --blocks 2 > /dev/null
mkdir -p "$work/bin" "$work/xdg/mime/packages" "$work/xdg/applications"
ln -s "$app" "$work/bin/orv-device-updater"
cp "$mime" "$work/xdg/mime/packages/orv-device-updater.xml"
cp "$entry" "$work/xdg/applications/"
update-mime-database "$work/xdg/mime"
update-desktop-database "$work/xdg/applications"
export PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/xdg" XDG_DATA_DIRS=/usr/share

# gone PID: the process has ended (it is not our child: a zombie left to an init that does not
# reap counts as ended).
gone() { ! ps -o stat= -p "$1" 2>/dev/null | grep -qv '^Z'; }

gio open "$work/firmware.bin" > "$out/open_with.log" 2>&1
open_window 30
pid=$(xdotool getwindowpid "$wid")
sleep 1

view opened
step_text opened_step

# The same file chosen through the chooser must look the same.
choose_and_wait "$work/firmware.bin"
sleep 0.5
view chosen
[ "$(differing_pixels "$work/opened.png" "$work/chosen.png")" -eq 0 ] \
    || fail "the file opened with the desktop shows otherwise than the same file chosen"

click_at "$closeX" "$closeY"
for _ in $(seq 200); do gone "$pid" && break; sleep 0.1; done
gone "$pid" || fail "the program did not quit"
expect_clean_output "$out/open_with.log"

# And not like a window started with nothing chosen.
"$app" > "$out/open_with_plain.log" 2>&1 & pid=$!
open_window 30
sleep 1
step_text plain_step
[ "$(differing_pixels "$work/opened_step.png" "$work/plain_step.png")" -gt 0 ] \
    || fail "the file opened with the desktop was not chosen"
close_window 20 "$out/open_with_plain.log"
echo "open_with: ok"
