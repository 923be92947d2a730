#!/usr/bin/env bash
# A named pipe chosen as the firmware file in the real window is refused at once as not a
# firmware file, and the window stays responsive: opening a pipe for reading waits for a writer.
# Usage (inside an X server): chosen_pipe.sh APP FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; maker=$2; out=$3
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"
# Lets a reader blocked on the pipe go (it then reads an empty pipe); no-op without one.
release_pipe() {
    python3 -c 'import os, sys
try: os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))
except OSError: pass' "$work/pipe.bin"
}
at_exit() { release_pipe; }

mkfifo "$work/pipe.bin"
printf 'not a firmware file' > "$work/junk.bin"
"$maker" "$work/firmware.bin" --blocks 2 > /dev/null

"$app" > "$out/chosen_pipe.log" 2>&1 & pid=$!
open_window 30

sleep 1
# The step a plain file that is no firmware gives, then another one (a valid file, no device).
choose_and_wait "$work/junk.bin"
sleep 0.5
step_text junk
choose_and_wait "$work/firmware.bin"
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
choose_and_wait "$work/firmware.bin"
sleep 0.5
step_text firmware_again
[ "$(differing_pixels "$work/firmware.png" "$work/firmware_again.png")" -eq 0 ] || fail "the window stopped answering"

close_window 20 "$out/chosen_pipe.log"
echo "chosen_pipe: ok"
