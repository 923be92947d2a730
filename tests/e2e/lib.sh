# Helpers shared by the end-to-end scripts: they drive the real program in a real X
# server (Xvfb, no window manager) with xdotool and read pixels from screenshots.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Where the window's parts lie and the colours it shows, and the firmware file's layout, as the
# build writes them from the program's own constants (tests/e2e/geometry): WINDOW_W, CLOSE_CX,
# START_X, STRIP_CY, COLOUR_START_ENABLED, FW_PAYLOAD_LENGTH_AT ... The frame's parts are in
# the window's coordinates, the screen's children in the screen's.
[ -r "${ORV_GEOMETRY:-}" ] || fail "ORV_GEOMETRY names no readable geometry file (${ORV_GEOMETRY:-unset})"
. "$ORV_GEOMETRY"

# scratch_setup ARTIFACT_DIR: the artifact folder, a fresh work folder ($work) with an empty
# home inside it ($HOME, so the settings file and documents of the user running the tests are
# never touched), a runtime folder of its own (where the one window keeps its lock) and an
# English locale. On exit the program ($pid, once started) is killed and
# the work folder removed; a script that defines at_exit() has it run first.
scratch_setup() {
    mkdir -p "$1"
    artifacts=$1
    work=$(mktemp -d)
    export HOME="$work/home" LANG=en_US.UTF-8 XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    trap 'if declare -F at_exit > /dev/null; then at_exit; fi; kill ${pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
}

# open_window TIMEOUT_S: waits for the program's window; sets wid, its geometry (X Y WIDTH
# HEIGHT), the screen's top-left corner (left top, inside the border and below the title bar),
# a point of "Start Update"'s fill left of its caption (startX startY) and the close button's
# centre (closeX closeY).
open_window() {
    wid=$(wait_for_window "Orv Device Updater" "$1") || fail "the window never appeared"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    left=$((X + SCREEN_X)); top=$((Y + SCREEN_Y))
    startX=$((left + START_X + 8)); startY=$((top + START_CY))
    closeX=$((X + CLOSE_CX)); closeY=$((Y + CLOSE_CY))
}

# close_window TIMEOUT_S LOG: the close button; the program must quit within the time and its
# output must be clean.
close_window() {
    click_at "$closeX" "$closeY"
    wait_for_exit "$pid" "$1" || fail "the program did not quit"
    expect_clean_output "$2"
}

# step_text NAME: the step label's visible part, cut from a fresh screenshot into $work/NAME.png
step_text() {
    screenshot "$work/shot.png"
    crop "$work/shot.png" $((left + STEP_X)) $((top + STEP_Y)) $((SCREEN_W - STEP_X)) "$STEP_H" "$work/$1.png"
}

# view NAME: what a choice shows (file information, path, strip and step text), cut from one
# fresh screenshot into $work/NAME.png; same A B: the two views are identical.
view() {
    screenshot "$work/shot.png"
    crop "$work/shot.png" $((left + FILE_INFO_X)) $((top + FILE_INFO_Y)) "$FILE_INFO_W" \
        $((STEP_Y + STEP_H - FILE_INFO_Y)) "$work/$1.png"
}
same() { [ "$(differing_pixels "$work/$1.png" "$work/$2.png")" -eq 0 ]; }
# same_as_chosen NAME PATH WHAT: what the window shows now ($work/NAME.png) must be what it shows
# once PATH, a file its device matches, is chosen with "Select File..."; WHAT names the first.
same_as_chosen() {
    view "$1"
    choose_and_wait "$2"
    wait_for_pixel "$work/$1_again" "$startX" "$startY" "$COLOUR_START_ENABLED" 6 20 || fail "the chooser's choice was not matched"
    view "$1_chosen"
    same "$1" "$1_chosen" || fail "$3 shows otherwise than the same file chosen"
}

# still_updating WHAT: the strip is not full yet, so the update still runs after WHAT (or the
# test would prove nothing); update_succeeds: then waits for it to end in success.
still_updating() {
    screenshot "$work/still.png"
    expect_pixel_near "$work/still.png" $((left + SCREEN_W - 5)) $((top + STRIP_CY)) "$COLOUR_STRIP_EMPTY" 4 \
        "the transfer had ended before $1 (the test would prove nothing)"
}
update_succeeds() {
    wait_for_pixel "$work/shot" $((left + SCREEN_W - 5)) $((top + STRIP_CY)) "$COLOUR_STRIP_FILLED" 4 90 \
        || fail "the strip never filled"
    wait_for_pixel "$work/shot" "$startX" "$startY" "$COLOUR_START_DISABLED" 6 30 || fail "the update did not succeed"
}

# choose_and_wait PATH: chooses the file and waits for the chooser to close.
choose_and_wait() {
    choose_file "$left" "$top" "$1"
    wait_for_window_gone "Choose a preset file to load." 10 || fail "the file chooser stayed open"
}

# wait_for_window NAME TIMEOUT_S -> prints the window id
wait_for_window() {
    local name=$1 timeout=$2 wid=""
    for _ in $(seq $((timeout * 10))); do
        wid=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || return 1
    echo "$wid"
}

# pixel_at IMAGE X Y -> "RRGGBB"
pixel_at() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1 | tr -d '#'
}

expect_pixel() { # IMAGE X Y RRGGBB WHAT
    local got
    got=$(pixel_at "$1" "$2" "$3")
    [ "${got^^}" = "${4^^}" ] || fail "$5: pixel ($2,$3) is #$got, expected #$4"
}

screenshot() { import -window root "$1"; }

click_at() { xdotool mousemove "$1" "$2"; sleep 0.2; xdotool click 1; }

# wait_for_exit PID TIMEOUT_S
wait_for_exit() {
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# pixel_near IMAGE X Y RRGGBB TOLERANCE: true when each channel is within TOLERANCE.
pixel_near() {
    python3 - "$(pixel_at "$1" "$2" "$3")" "$4" "$5" <<'PY'
import sys
got, want, tol = sys.argv[1], sys.argv[2], int(sys.argv[3])
g = [int(got[i:i + 2], 16) for i in (0, 2, 4)]
w = [int(want[i:i + 2], 16) for i in (0, 2, 4)]
sys.exit(0 if all(abs(a - b) <= tol for a, b in zip(g, w)) else 1)
PY
}

# expect_pixel_near IMAGE X Y RRGGBB TOLERANCE WHAT
expect_pixel_near() {
    pixel_near "$1" "$2" "$3" "$4" "$5" || fail "$6: pixel ($2,$3) is #$(pixel_at "$1" "$2" "$3"), expected about #$4"
}

# wait_for_pixel IMAGE_PREFIX X Y RRGGBB TOLERANCE TIMEOUT_S: screenshots until the pixel matches.
wait_for_pixel() {
    local shot="$1.png"
    for _ in $(seq $(($6 * 4))); do
        screenshot "$shot"
        pixel_near "$shot" "$2" "$3" "$4" "$5" && return 0
        sleep 0.25
    done
    return 1
}

# expect_clean_output LOG: the program's output (stdout and stderr) must report no leaked
# objects and no failed assertion; the Debug build prints both when it quits.
expect_clean_output() {
    if grep -n -e "Leaked objects" -e "JUCE Assertion failure" "$1" >&2; then
        fail "the program's output ($1) reports leaked objects or a failed assertion"
    fi
}

# crop IMAGE X Y W H OUT
crop() { convert "$1" -crop "$4x$5+$2+$3" +repage "$6"; }

# differing_pixels A B -> the number of pixels that differ between two images of one size
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1; }

# choose_file SCREEN_LEFT SCREEN_TOP PATH: "Select File..." and the path typed into the
# framework's own chooser (no desktop portal here); the first Return goes to the folder and
# fills in the name, the second opens the file.
choose_file() {
    local dialog
    click_at $(($1 + SELECT_CX)) $(($2 + SELECT_CY))
    dialog=$(wait_for_window "Choose a preset file to load." 20) || {
        screenshot "$artifacts/no_file_chooser.png"
        fail "the file chooser never appeared (the screen then: $artifacts/no_file_chooser.png)"
    }
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/DIALOG_/')"
    click_at $((DIALOG_X + DIALOG_WIDTH / 2)) $((DIALOG_Y + DIALOG_HEIGHT - 64))
    xdotool type --delay 20 "$3"
    xdotool key Return
    sleep 0.5
    xdotool key Return
}

# wait_for_window_gone NAME TIMEOUT_S
wait_for_window_gone() {
    for _ in $(seq $(($2 * 10))); do
        xdotool search --onlyvisible --name "^$1\$" > /dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

# payload_of FIRMWARE OUT: the bytes of FIRMWARE's payload that are sent (whole blocks)
payload_of() {
    python3 - "$1" "$2" "$FW_PAYLOAD_LENGTH_AT" "$FW_PAYLOAD_OFFSET_AT" "$FW_BLOCK_SIZE" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
length_at, offset_at, block = (int(a) for a in sys.argv[3:6])
(length,) = struct.unpack_from('<I', data, length_at)
(offset,) = struct.unpack_from('<I', data, offset_at)
open(sys.argv[2], 'wb').write(data[offset:offset + length // block * block])
PY
}

# log_value LOG KEY: a value from an orv-device-sim log (key=value lines)
log_value() { sed -n "s/^$2=//p" "$1"; }
