#!/usr/bin/env bash
# A named pipe chosen as the firmware file in the real window is refused at once as not a
# firmware file, and the window stays responsive: opening a pipe for reading waits for a writer.
# Usage (inside an X server): chosen_pipe.sh APP ARTIFACT_DIR
set -euo pipefail
app=$1; out=$2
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
step_text first

# The pipe: the step text must change within two seconds (the window answers at all).
choose_file "$left" "$top" "$work/pipe.bin"
changed=""
for _ in $(seq 8); do
    sleep 0.25
    step_text pipe
    [ "$(differing_pixels "$work/first.png" "$work/pipe.png")" -gt 0 ] && { changed=1; break; }
done
if [ -z "$changed" ]; then
    release_pipe
    fail "choosing a named pipe froze the window (it waits for a writer to open the pipe)"
fi
cp "$work/pipe.png" "$out/chosen_pipe_pipe_step.png"

# A plain file that is no firmware shows the same text as the pipe.
choose_file "$left" "$top" "$work/junk.bin"
wait_for_window_gone "Choose a preset file to load." 10 || fail "the file chooser stayed open: the window hangs"
sleep 0.5
step_text junk
[ "$(differing_pixels "$work/pipe.png" "$work/junk.png")" -eq 0 ] \
    || fail "the pipe did not give the 'not a firmware file' step (see chosen_pipe_pipe_step.png)"

click_at $((X + 1 + 350 - 38 + 12)) $((Y + 1 + 6 + 14))
wait_for_exit "$pid" 20 || fail "the program did not quit"
expect_clean_output "$out/chosen_pipe.log"
echo "chosen_pipe: ok"
