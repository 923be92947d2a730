# Helpers shared by the end-to-end scripts: they drive the real program in a real X
# server (Xvfb, no window manager) with xdotool and read pixels from screenshots.

fail() { echo "FAIL: $*" >&2; exit 1; }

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
