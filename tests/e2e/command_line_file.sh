#!/usr/bin/env bash
# A firmware file named on the command line (as a desktop's "Open with" passes it) is chosen as
# "Select File..." would choose it: the same file information, path and step text, and the
# device matched; a refused file and a missing path give the step-1 error; an option the
# program does not know is not taken for a file. Through the real window and the simulated
# device.
# Usage (inside an X server): command_line_file.sh APP DEVICE_SIM FIRMWARE_MAKER ARTIFACT_DIR
set -euo pipefail
app=$1; sim=$2; maker=$3; out=$4
. "$(dirname "$0")/lib.sh"
scratch_setup "$out"

printf 'not a firmware file' > "$work/junk.bin"
"$maker" "$work/firmware.bin" --blocks 2 > /dev/null

# start NAME ARGS...: the program with these arguments, from the work folder.
start() {
    local name=$1; shift
    (cd "$work" && exec "$sim" -- "$app" "$@") > "$out/command_line_$name.log" 2>&1 & pid=$!
    open_window 30
    sleep 1
}
stop() { close_window 20 "$out/command_line_$1.log"; }

# Nothing named: the first step, for the cases that choose nothing.
start plain
step_text nothing
stop plain

# A good file by a relative path: chosen and matched, exactly as the chooser then shows it.
start good firmware.bin
wait_for_pixel "$work/good" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 \
    || fail "a firmware file on the command line did not lead to 'Start Update'"
same_as_chosen good_cli "$work/firmware.bin" "the file from the command line"
stop good

# A file that is no firmware: refused as the chooser refuses it.
start junk "$work/junk.bin"
view junk_cli
step_text junk_step
expect_pixel_near "$work/shot.png" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 "Start Update for a refused file"
choose_and_wait "$work/junk.bin"
sleep 0.5
view junk_chosen
same junk_cli junk_chosen || fail "a refused file from the command line shows otherwise than chosen"
same nothing junk_step && fail "a refused file from the command line left the first step"
stop junk

# A path that names nothing: the step-1 error, nothing offered.
start missing "$work/missing.bin"
step_text missing_step
same junk_step missing_step || fail "a missing path does not give the step-1 error"
stop missing

# An option the program does not know is no file.
start option --no-such-option
step_text option_step
same nothing option_step || fail "an unknown option was taken for a file"
stop option
echo "command_line_file: ok"
