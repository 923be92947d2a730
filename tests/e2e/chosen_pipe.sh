#!/usr/bin/env bash
# A named pipe chosen as the firmware file in the real window is refused at once as not a
# firmware file, and the window stays responsive: opening a pipe for reading waits for a writer.
# Usage (inside an X server): chosen_pipe.sh APP FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; maker=$2; out=$3
. "$(dirname "$0")/lib.sh"
mkdir -p "$out"
work=$(mktemp -d)
export HOME="$work/home" LANG=en_US.UTF-8
mkdir -p "$HOME"
# Lets a reader blocked on the pipe go (it then reads an empty pipe); no-op without one.
release_pipe() {
    python3 -c 'import os, sys
try: os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))
except OSError: pass' "$work/pipe.bin"
}
trap 'release_pipe; kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/pipe.bin"
printf 'not a firmware file' > "$work/junk.bin"
python3 "$maker" "$work/firmware.bin" --blocks 2 > /dev/null

"$app" > "$out/chosen_pipe.log" 2>&1 & pid=$!
wid=$(wait_for_window "Orv Device Updater" 30) || fail "the window never appeared"
eval "$(xdotool getwindowgeometry --shell "$wid")"
left=$((X + 1)); top=$((Y + 1 + 40))

# step_text NAME: the step label's visible part, cut from a fresh screenshot
step_text() {
    screenshot "$work/shot.png"
    crop "$work/shot.png" "$left" $((top + 256)) 350 28 "$work/$1.png"
}

sleep 1
# The step a plain file that is no firmware gives, then another one (a valid file, no device).
choose_file "$left" "$top" "$work/junk.bin"
wait_for_window_gone "Choose a preset file to load." 10 || fail "the file chooser stayed open"
sleep 0.5
step_text junk
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_window_gone "Choose a preset file to load." 10 || fail "the file chooser stayed open"
sleep 0.5
step_text firmware
[ "$(differing_pixels "$work/junk.png" "$work/firmware.png")" -gt 0 ] || fail "a firmware file shows the same step as junk"

# The pipe: within two seconds the window shows the junk file's step again. A window that
# hangs does not repaint where the chooser was.
choose_file "$left" "$top" "$work/pipe.bin"
refused=""
for _ in $(seq 8); do
    sleep 0.25
    step_text pipe
    [ "$(differing_pixels "$work/junk.png" "$work/pipe.png")" -eq 0 ] && { refused=1; break; }
done
cp "$work/pipe.png" "$out/chosen_pipe_step.png"
if [ -z "$refused" ]; then
    release_pipe
    fail "choosing a named pipe did not show 'not a firmware file' at once: the window waits for a writer to open the pipe (see chosen_pipe_step.png)"
fi

# And it goes on answering.
choose_file "$left" "$top" "$work/firmware.bin"
wait_for_window_gone "Choose a preset file to load." 10 || fail "the file chooser stayed open"
sleep 0.5
step_text firmware_again
[ "$(differing_pixels "$work/firmware.png" "$work/firmware_again.png")" -eq 0 ] || fail "the window stopped answering"

click_at $((X + 1 + 350 - 38 + 12)) $((Y + 1 + 6 + 14))
wait_for_exit "$pid" 20 || fail "the program did not quit"
expect_clean_output "$out/chosen_pipe.log"
echo "chosen_pipe: ok"
