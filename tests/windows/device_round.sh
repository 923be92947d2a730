#!/usr/bin/env bash
# The Windows programs against the simulated unit, through Wine's own HID stack (winebus.sys on
# the testbed's hidraw node, hidclass, hid.dll, hidapi's Windows backend). Each case is judged by
# what the unit received: its log (the reports in order, the firmware digest, nothing foreign)
# and the firmware bytes it kept.
#
#   device_round.sh prepare   the device round's own Wine prefix, once
#   device_round.sh CASE      one case (see the end of this file for the list)
#
# From ctest, which sets: ORV_SIM (the Linux orv-device-sim), ORV_FWTOOL (the Linux orv-fwtool,
# which packs the files), ORV_FLASH_EXE, ORV_APP_EXE, ORV_REPAINT_EXE, ORV_CFGMGR32 (the test-only
# stand-in), ORV_HID_PREFIX and ORV_ARTIFACTS.
#
# Why a prefix and a wineserver of their own: winebus.sys runs in winedevice.exe, which the
# prefix's services start at boot. Only a wineserver and a boot started inside the testbed give
# it the umockdev preload library and the testbed's folder, so every case boots its own Wine
# inside its own testbed, and cases take turns on the prefix (ctest's RESOURCE_LOCK).
set -uo pipefail
case_name=$1
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$ORV_HID_PREFIX WINEDEBUG=-all
# wineusb.sys would open the testbed's usbfs node and poll it without end; the stand-in
# cfgmgr32 (in the prefix's system32) lists the HID interfaces hidapi asks for.
export WINEDLLOVERRIDES="cfgmgr32=n,b;mscoree,mshtml=;winemenubuilder.exe=d;wineusb.sys=d"

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

# ---- Inside the testbed ---------------------------------------------------------------------
if [ -n "${ORV_IN_TESTBED:-}" ]; then
    cd "$ORV_WORK" || exit 2
    # A server of this prefix left by an interrupted run would lack the testbed.
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    "$wineserver" -p >/dev/null 2>&1 </dev/null
    # The boot alone first: a program that booted the prefix would hand its output pipe to the
    # services, and whoever reads that pipe would wait for them.
    "$wine" wineboot </dev/null >/dev/null 2>&1

    # run NAME ARGS...: orv-flash.exe, its output in NAME.out / NAME.err, its exit code in NAME.code
    run() {
        local name=$1
        shift
        "$wine" "$ORV_FLASH_EXE" "$@" </dev/null 2>"$name.err" | tr -d '\r' >"$name.out"
        echo "${PIPESTATUS[0]}" >"$name.code"
        tr -d '\r' <"$name.err" >"$name.err.txt" && mv "$name.err.txt" "$name.err"
    }
    # wine_path FILE: the file as a Windows program names it (Z: is the Unix root)
    wine_path() { local p=$1; echo "Z:${p//\//\\}"; }

    # In a subshell: a case that gives up (exit) still ends this prefix's Wine below.
    (. "$ORV_WORK/inside.sh")
    code=$?
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    exit $code
fi

# ---- The prefix -----------------------------------------------------------------------------
if [ "$case_name" = prepare ]; then
    start=$SECONDS
    if [ ! -f "$WINEPREFIX/.orv-device-round" ]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        DISPLAY="" "$wine" wineboot --init </dev/null >/dev/null 2>&1 || fail "wineboot --init failed"
        # Wine 8.0 starts winebus's udev bus (hidraw) only when its SDL bus is off: the SDL bus
        # reports success even when SDL cannot be loaded, and udev is then never started.
        DISPLAY="" "$wine" reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
            /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || fail "cannot switch winebus's SDL bus off"
        "$wineserver" -k 2>/dev/null
        "$wineserver" -w 2>/dev/null
        grep -q '"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg" || fail "the registry does not hold Enable SDL = 0"
        touch "$WINEPREFIX/.orv-device-round"
    fi
    # libusb loads cfgmgr32 from system32 and keeps it after hid_exit() lets the program folder's
    # copy go: the next device search would get Wine's own, whose interface lists are stubs.
    cp "$ORV_CFGMGR32" "$WINEPREFIX/drive_c/windows/system32/cfgmgr32.dll" || fail "cannot place the cfgmgr32 stand-in"
    # The window's geometry, colours and file layout as the Windows build's own program states them
    # (a cross-build cannot run it while it builds); its lines end in CR LF there.
    DISPLAY="" "$wine" "$ORV_GEOMETRY_EXE" </dev/null 2>/dev/null | tr -d '\r' >"$WINEPREFIX/geometry.sh.new" \
        && mv "$WINEPREFIX/geometry.sh.new" "$WINEPREFIX/geometry.sh" || fail "orv-test-geometry failed"
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    echo "device round prefix ready in $((SECONDS - start)) s"
    exit 0
fi

# ---- Outside: files, the testbed, the judgement ---------------------------------------------
export ORV_GEOMETRY=$WINEPREFIX/geometry.sh   # written by the prepare step
. "$here/../e2e/lib.sh"   # screenshots, pixels, clicks
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
# Only the window needs a display (its own, below): the others keep off the run's shared one.
[ "$case_name" = window ] || export DISPLAY=""
work=$(mktemp -d)
export ORV_WORK=$work
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p "$ORV_ARTIFACTS"

# make_firmware NAME BLOCKS [PACK OPTIONS...]: NAME.bin for the simulated unit, its payload in
# NAME.payload (pack options given later win).
make_firmware() {
    local name=$1 blocks=$2
    shift 2
    head -c $((blocks * 540)) /dev/urandom >"$name.payload"
    "$ORV_FWTOOL" pack --out "$name.bin" --payload "$name.payload" --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 9.9.9 "$@" >/dev/null 2>&1 || fail "cannot pack $name.bin"
}

# testbed [ORV-DEVICE-SIM OPTIONS...]: the unit (serial 4711, version 2.4.1) with Wine inside its
# testbed; inside.sh (written by the case) runs there. The unit's log lands in log.txt and the
# firmware bytes it kept in dump.bin.
testbed() {
    local start=$SECONDS
    "$ORV_SIM" --wine8-strings --serial 4711 --version 2.4.1 --log log.txt --dump dump.bin "$@" \
        -- env ORV_IN_TESTBED=1 bash "$here/device_round.sh" "$case_name" >testbed.out 2>&1
    local code=$?
    echo "testbed: $((SECONDS - start)) s"
    [ "$code" = 0 ] || { cat testbed.out steps.txt >&2 2>/dev/null; fail "the run inside the testbed ended with $code"; }
    echo "unit's log:"
    sed 's/^/  /' log.txt
}

unit_value() { sed -n "s/^$1=//p" log.txt; }   # a value from the unit's log
code_of() { cat "$1.code"; }
show() { for f in "$@"; do echo "--- $f"; cat "$f" 2>/dev/null; done >&2; }
expect_code() {   # expect_code NAME CODE
    [ "$(code_of "$1")" = "$2" ] || { show "$1.out" "$1.err"; fail "$1: exit code $(code_of "$1"), expected $2"; }
}
expect_err() {   # expect_err NAME TEXT
    grep -qF -- "$2" "$1.err" || { show "$1.err"; fail "$1: no message '$2'"; }
}
# expect_sequence TEXT: the unit received exactly these reports, in this order (runs of one
# command: 56 the version request, 01 a firmware report, "!" a report out of its place)
expect_sequence() {
    [ "$(unit_value report_sequence)" = "$1" ] || fail "the unit received '$(unit_value report_sequence)', expected '$1'"
}
expect_sequence_like() {
    grep -qE "^report_sequence=$1\$" log.txt || fail "the unit received '$(unit_value report_sequence)', expected /$1/"
}
expect_nothing_written() {
    [ "$(unit_value write_attempts)" = 0 ] || fail "the unit was written to $(unit_value write_attempts) times"
}
# expect_stream PAYLOAD: the unit kept exactly this payload, and its digest is the payload's
expect_stream() {
    cmp -s dump.bin "$1" || fail "the unit did not receive exactly $1 ($(stat -c %s dump.bin) bytes kept)"
    [ "$(unit_value firmware_bytes)" = "$(stat -c %s "$1")" ] || fail "firmware_bytes $(unit_value firmware_bytes)"
    [ "$(unit_value reports_amid_firmware)" = 0 ] || fail "$(unit_value reports_amid_firmware) reports amid the firmware"
}
# The interface path a Windows program is given for the unit: hidapi's path of its HID interface.
interface_path_pattern='\\\\\?\\hid#vid_9527&pid_c157&mi_00#[^#]+#\{4d1e55b2-f16f-11cf-88cb-001111000030\}'

# window_display: an X display of its own for a case with the window, there before Wine boots
# inside the testbed (the prefix's desktop keeps the display it was started with). Xvfb picks a
# free number itself and says which once it listens: other programs on this machine start X
# servers too, and a number seen free may be taken before it is used.
window_display() {
    exec {display_fd}>"$work/display"
    Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    exec {display_fd}>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    display=$(head -n 1 "$work/display")
    [ -n "$display" ] || fail "Xvfb did not start"
    export DISPLAY=":$display"
    export ORV_LIB=$here/../e2e/lib.sh ORV_WINDOW_LIB=$here/wine_window.sh
}

case $case_name in
list)
    # Both forms of the list name the unit with the strings, serial and version it has; each
    # asks it for its version once and sends nothing else.
    cat >inside.sh <<'EOF'
run list --list
run json --list --json
EOF
    testbed
    expect_code list 0
    expect_code json 0
    cat list.out
    grep -qE "^${interface_path_pattern}  -  \"Orv\" \"FX Pedal DFU\"  serial 4711  version 2\\.4\\.1\$" list.out \
        || { show list.out list.err; fail "--list does not show the unit as it is"; }
    [ "$(grep -c . list.out)" = 1 ] || fail "--list shows more than the one unit"
    jq . json.out
    [ "$(jq -c '[.vendor_id, .product_id, (.devices | length)]' json.out)" = '["9527","c157",1]' ] \
        || fail "--list --json does not list one unit on 9527:c157"
    [ "$(jq -c '.devices[0] | [.vendor_id, .product_id, .manufacturer, .product, .serial, .version, .busy, .bus_position]' json.out)" \
        = '["9527","c157","Orv","FX Pedal DFU","4711","2.4.1",false,null]' ] || fail "--list --json does not show the unit as it is"
    jq -r '.devices[0].path' json.out | grep -qE "^${interface_path_pattern}\$" || fail "--list --json gives no interface path"
    [ "$(jq -r '.devices[0].path' json.out)" = "$(cut -d' ' -f1 list.out)" ] || fail "the two forms give different paths"
    expect_sequence "56x2"
    ;;
flash)
    # The whole stream of a 100-block file, found by the file's ids and strings.
    make_firmware fw 100
    echo 'run flash "$(wine_path "$ORV_WORK/fw.bin")"' >inside.sh
    testbed
    expect_code flash 0
    grep -q "Firmware update succeeded." flash.out || { show flash.out; fail "no success message"; }
    expect_stream fw.payload
    expect_sequence "01x900"
    ;;
flash_device)
    # --device with the interface path --list printed: the unit is asked its version by the list
    # and by the JSON start event, then gets the whole stream.
    make_firmware fw 100
    cat >inside.sh <<'EOF'
run list --list --json
path=$(jq -r '.devices[0].path' list.out)
echo "$path" >path.txt
run flash --device "$path" --json "$(wine_path "$ORV_WORK/fw.bin")"
EOF
    testbed
    expect_code list 0
    expect_code flash 0
    grep -qE "^${interface_path_pattern}\$" path.txt || fail "--list gave no interface path: $(cat path.txt)"
    result=$(tail -n 1 flash.out)
    [ "$(jq -c '[.event, .exit_code, .device, .serial, .version_before, .bytes_written]' <<<"$result")" \
        = "$(jq -nc --arg p "$(cat path.txt)" '["result",0,$p,"4711","2.4.1",54000]')" ] \
        || { show flash.out; fail "the result does not name the unit flashed"; }
    expect_stream fw.payload
    expect_sequence "56x2 01x900"
    ;;
refused_files)
    # Files the unit must never see a byte of: one for another unit (by the search and by
    # --device), a damaged one. Only the list's version request reaches the unit.
    make_firmware other 10 --product "FX Pedal"
    make_firmware fw 10 --extended
    cp fw.bin damaged.bin
    byte=$(od -An -tu1 -j 1500 -N1 damaged.bin)
    printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of=damaged.bin bs=1 seek=1500 conv=notrunc status=none
    cat >inside.sh <<'EOF'
run search "$(wine_path "$ORV_WORK/other.bin")"
run damaged "$(wine_path "$ORV_WORK/damaged.bin")"
run list --list --json
run device --device "$(jq -r '.devices[0].path' list.out)" "$(wine_path "$ORV_WORK/other.bin")"
EOF
    testbed
    expect_code search 4
    expect_err search 'is not "Orv" "FX Pedal"'
    expect_code damaged 3
    expect_err damaged "not a firmware file: damaged: its payload does not match the SHA-256 digest it was packed with"
    expect_code device 6
    expect_err device "nothing was written"
    expect_sequence "56x1"
    [ "$(unit_value firmware_reports)" = 0 ] || fail "firmware reached the unit"
    ;;
write_failure)
    # The unit fails the 101st firmware report (write 101, after the start event's version
    # request): exit 1, and not one write after it.
    make_firmware fw 100
    echo 'run flash --json "$(wine_path "$ORV_WORK/fw.bin")"' >inside.sh
    testbed --fail-write-at 101
    expect_code flash 1
    expect_err flash "a write to the device failed"
    [ "$(unit_value write_attempts)" = 102 ] || fail "$(unit_value write_attempts) writes reached the unit, expected 102"
    expect_sequence "56x1 01x100"
    head -c 6000 fw.payload >sent.payload
    expect_stream sent.payload
    # It counts the 11 whole blocks the unit has (the 12th had one report of nine).
    [ "$(tail -n 1 flash.out | jq -c '[.outcome, .bytes_written, .stopped_at_percent]')" = '["failed",5940,11]' ] \
        || { show flash.out; fail "the result does not say where it stopped"; }
    ;;
unplugged)
    # The unit leaves the bus when the 301st firmware report comes: the flash fails (exit 1) with nothing after
    # it, and Wine's HID stack takes the interface away (the next list finds no unit).
    make_firmware fw 100
    cat >inside.sh <<'EOF'
run flash --json "$(wine_path "$ORV_WORK/fw.bin")"
# Wine hears of the removal on its own thread: look until the interface has gone.
for attempt in $(seq 50); do
    run list --list
    grep -q 'no device 9527:c157 is connected' list.err && break
done
echo "$attempt" >list_attempts.txt
EOF
    testbed --unplug-at 301
    expect_code flash 1
    expect_err flash "a write to the device failed"
    [ "$(unit_value write_attempts)" = 302 ] || fail "$(unit_value write_attempts) writes reached the unit, expected 302"
    expect_sequence "56x1 01x300"
    head -c 18000 fw.payload >sent.payload
    expect_stream sent.payload
    grep -q 'no device 9527:c157 is connected' list.err || { show list.out list.err; fail "the unit is still listed after it left"; }
    echo "listed as gone at list number $(cat list_attempts.txt)"
    ;;
verify)
    # --verify: the unit leaves after the last block and comes back (a new interface) with the
    # file's version; orv-flash finds it again by its serial. A unit that comes back with its
    # old version is "not verified" (exit 8).
    make_firmware fw 100
    echo 'run flash --verify --verify-timeout 30 --json "$(wine_path "$ORV_WORK/fw.bin")"' >inside.sh
    testbed --reboot-after-idle 300 --replug-after 1000 --new-version 9.9.9
    expect_code flash 0
    [ "$(tail -n 1 flash.out | jq -c '[.outcome, .version_before, .version_after, .serial]')" = '["succeeded","2.4.1","9.9.9","4711"]' ] \
        || { show flash.out; fail "the result does not say the unit came back with 9.9.9"; }
    [ "$(unit_value plug_generation)" = 1 ] || fail "the unit was plugged in $(unit_value plug_generation) times since"
    expect_stream fw.payload
    # orv-flash asks a unit that has just come back again when it does not answer yet (seen once
    # under Wine: two requests after the return, the first unanswered in time).
    expect_sequence_like "56x1 01x900 56x[1-9]"
    testbed --reboot-after-idle 300 --replug-after 1000
    expect_code flash 8
    expect_err flash "not verified"
    expect_stream fw.payload
    ;;
unit_lock)
    # A second orv-flash.exe on the unit being flashed is refused (exit 10) with nothing written,
    # and --list shows the unit busy and asks it nothing. The unit takes a report every 20 ms,
    # so that the first flash lasts 18 s; that it still ran when the others had is checked.
    # (A unit that held one write until the others had run would be a handshake, but under
    # Wine 8 it holds up the whole HID stack: winedevice.exe serves every request of every HID
    # device on one thread, and the others' requests would wait behind the held write.)
    make_firmware fw 100
    cat >inside.sh <<'EOF'
# Straight into the file (no tr, which would hold the lines back): jq reads CR as white space.
"$wine" "$ORV_FLASH_EXE" --json "$(wine_path "$ORV_WORK/fw.bin")" </dev/null 2>first.err >first.out &
first=$!
# Slurped: jq 1.6's -e exits 0 on an empty input, before the flash has said anything.
for _ in $(seq 1200); do
    jq -s -e 'any(.[]; .event == "progress" and .percent >= 1)' first.out >/dev/null 2>&1 && break
    sleep 0.05
done
run second "$(wine_path "$ORV_WORK/fw.bin")"
run list --list
run json --list --json
kill -0 $first 2>/dev/null && touch first_still_running
wait $first
echo $? >first.code
EOF
    testbed --pace-us 20000
    [ -e first_still_running ] || { show first.out first.err; fail "the first flash had ended before the others ran"; }
    expect_code first 0
    expect_code second 10
    expect_err second "busy: another program is updating this unit"
    expect_err second "nothing was written"
    expect_code list 0
    grep -qE "^${interface_path_pattern}  -  \"Orv\" \"FX Pedal DFU\"  serial 4711  busy\$" list.out \
        || { show list.out list.err; fail "--list does not show the unit busy"; }
    [ "$(jq -c '[.devices[] | [.busy, .version, .serial]]' json.out)" = '[[true,null,"4711"]]' ] \
        || { show json.out; fail "--list --json does not show the unit busy"; }
    # The first flash's start event asks the version; nothing else but its stream.
    expect_sequence "56x1 01x900"
    expect_stream fw.payload
    ;;
window)
    window_display
    # A file whose header asks the updater to read the unit's version.
    make_firmware fw 100 --version-query 2
    cat >inside.sh <<'EOF'
. "$ORV_WINDOW_LIB"
LANG=en_US.UTF-8 "$wine" "$ORV_APP_EXE" </dev/null >app.log 2>&1 &
app=$!
open_window 60 || exit 1
echo "window at $X,$Y ${WIDTH}x${HEIGHT}" >window.txt
selectX=$((left + SELECT_CX)); selectY=$((top + SELECT_CY)); stripY=$((top + STRIP_CY))
# "Start Update" while disabled (half transparent over silver) and enabled.
startDisabled=$COLOUR_START_DISABLED; startEnabled=$COLOUR_START_ENABLED
shot started
# The file, in Wine's own file dialog: its name box has the focus; the path is typed.
click_at "$selectX" "$selectY"
dialog=$(wait_for_window "Choose a preset file to load." 30) || { echo "no file dialog" >steps.txt; exit 1; }
xdotool windowfocus --sync "$dialog" 2>/dev/null
xdotool type --delay 20 "$(wine_path "$ORV_WORK/fw.bin")"
xdotool key Return
wait_for_window_gone "Choose a preset file to load." 20 || { echo "the file dialog stayed" >steps.txt; exit 1; }
shot chosen
crop chosen.png "$left" $((top + STEP_Y)) "$SCREEN_W" "$STEP_H" step_chosen.png
# Plugged in now: only the system's arrival notification can tell the screen, which does not
# look for devices by itself. It asks the unit's version and offers Start Update (step 3).
touch plug
wait_shot ready "$startX" "$startY" "$startEnabled" 60 || { echo "never ready" >steps.txt; exit 1; }
crop ready.png "$left" $((top + STEP_Y)) "$SCREEN_W" "$STEP_H" step_ready.png
click_at "$startX" "$startY"
# Step 4: the strip full, Start Update disabled again, Select File... enabled.
wait_shot done $((left + SCREEN_W - 5)) "$stripY" "$COLOUR_STRIP_FILLED" 120 || { echo "the strip never filled" >steps.txt; exit 1; }
wait_shot done "$startX" "$startY" "$startDisabled" 30 || { echo "Start stayed enabled" >steps.txt; exit 1; }
crop done.png "$left" $((top + STEP_Y)) "$SCREEN_W" "$STEP_H" step_done.png
pixel_near done.png "$selectX" "$selectY" "$COLOUR_SELECT_ENABLED" 8 || { echo "Select File... disabled after the update" >steps.txt; exit 1; }
echo ok >steps.txt
close_app
EOF
    testbed --plug-when "$work/plug"
    for f in started chosen ready done; do [ -e "$f.png" ] && cp "$f.png" "$ORV_ARTIFACTS/windows_device_window_$f.png"; done
    cat window.txt steps.txt 2>/dev/null
    [ "$(cat steps.txt 2>/dev/null)" = ok ] || fail "the window: $(cat steps.txt 2>/dev/null || echo 'did not appear')"
    [ "$(cat app.code 2>/dev/null)" = 0 ] || { show app.log closed.txt; fail "the program ended with $(cat app.code 2>/dev/null || echo '?'), not 0"; }
    [ "$(differing_pixels step_chosen.png step_ready.png)" -gt 100 ] || fail "the step did not change when the unit arrived"
    [ "$(differing_pixels step_ready.png step_done.png)" -gt 100 ] || fail "the step did not change after the update"
    [ "$(unit_value plug_generation)" = 1 ] || fail "the unit was plugged in $(unit_value plug_generation) times, expected once"
    # The arrival's version request, the stream, and the version request of the refresh after
    # success; nothing else.
    expect_sequence "56x1 01x900 56x1"
    expect_stream fw.payload
    ;;
station)
    # orv-flash.exe --station under Wine: the unit there from the start and one plugged in once
    # the first is done (an arrival through Wine's Plug and Play), each flashed, restarted and
    # verified once (each leaves and comes back during its verification and is not flashed
    # again), and one log line each.
    make_firmware fw 100
    mkdir units
    cat >inside.sh <<'EOF'
"$wine" "$ORV_FLASH_EXE" --station --name wine --idle-exit 6 --log "$(wine_path "$ORV_WORK/station.log")" \
    "$(wine_path "$ORV_WORK/fw.bin")" </dev/null 2>station.err >station.raw &
flash=$!
for _ in $(seq 600); do grep -q "serial 4711 .*: done" station.raw && break; sleep 0.1; done
touch plug
wait $flash
echo $? >station.code
tr -d '\r' <station.raw >station.out
EOF
    testbed --pace-us 1000 --reboot-after-idle 300 --replug-after 500 --new-version 9.9.9 --log-dir units \
        --unit serial=4712,plug-when="$work/plug"
    show station.out station.err station.log
    expect_code station 0
    grep -q "^done 2, failed 0, in progress 0" station.out || fail "the summary does not count two units done"
    # The second unit was first seen after the first was done.
    [ "$(grep -n "serial 4712 .*: waiting" station.out | cut -d: -f1)" -gt "$(grep -n "serial 4711 .*: done" station.out | cut -d: -f1)" ] \
        || fail "the second unit was there before the first was done"
    for serial in 4711 4712; do
        sequence=$(sed -n 's/^report_sequence=//p' "units/$serial.log")
        [[ $sequence =~ ^56x[0-9]+\ 01x900(\ 56x[0-9]+)?$ ]] || fail "unit $serial received '$sequence'"
        cmp -s "units/$serial.dump" fw.payload || fail "unit $serial did not keep the payload"
        [ "$(jq -r --arg s "$serial" 'select(.serial == $s) | "\(.outcome) \(.version_after) \(.attempt)"' station.log)" \
            = "succeeded 9.9.9 1" ] || fail "unit $serial's log line"
    done
    [ "$(wc -l < station.log)" = 2 ] || fail "$(wc -l < station.log) log lines, expected 2"
    ;;
window_file)
    # The ways a file reaches the window besides its chooser, each followed by the update it
    # leads to: a file named on the command line (the unit there from the start), a file a
    # second start hands over, a file dropped from a file manager (X drag and drop, which Wine
    # turns into Windows' own). Each file is another payload; the unit must keep the three in
    # this order.
    window_display
    for f in argument handed dropped; do make_firmware "$f" 10; done
    cat >inside.sh <<'EOF'
. "$ORV_WINDOW_LIB"
LANG=en_US.UTF-8 "$wine" "$ORV_APP_EXE" "$(wine_path "$ORV_WORK/argument.bin")" </dev/null >app.log 2>&1 &
app=$!
open_window 60 || exit 1
stripY=$((top + STRIP_CY))
# update NAME: Start Update once the file is matched, then the update to its end
update() {
    wait_shot "$1_ready" "$startX" "$startY" "$COLOUR_START_ENABLED" 60 || { echo "$1: never ready" >steps.txt; exit 1; }
    click_at "$startX" "$startY"
    xdotool mousemove 5 5   # off the button: a button under the pointer is drawn lighter
    wait_shot "$1_done" $((left + SCREEN_W - 5)) "$stripY" "$COLOUR_STRIP_FILLED" 60 || { echo "$1: the strip never filled" >steps.txt; exit 1; }
    wait_shot "$1_done" "$startX" "$startY" "$COLOUR_START_DISABLED" 30 || { echo "$1: Start stayed enabled" >steps.txt; exit 1; }
}
update argument
timeout 60 "$wine" "$ORV_APP_EXE" "$(wine_path "$ORV_WORK/handed.bin")" </dev/null >second.log 2>&1
echo $? >second.code
[ "$(xdotool search --onlyvisible --name '^Orv Device Updater$' | wc -l)" = 1 ] || { echo "a second window" >steps.txt; exit 1; }
update handed
"$ORV_XDND_DROP" "$wid" $((left + FILE_INFO_CX)) $((top + FILE_INFO_CY)) "$ORV_WORK/dropped.bin" >drop.txt 2>&1
update dropped
echo ok >steps.txt
close_app
EOF
    testbed
    for f in argument_ready handed_ready dropped_ready dropped_done; do
        [ -e "$f.png" ] && cp "$f.png" "$ORV_ARTIFACTS/windows_device_window_file_$f.png"
    done
    cat steps.txt drop.txt 2>/dev/null
    [ "$(cat steps.txt 2>/dev/null)" = ok ] || { show app.log second.log; fail "$(cat steps.txt 2>/dev/null || echo 'the window did not appear')"; }
    [ "$(cat second.code)" = 0 ] || { show second.log; fail "the second start ended with $(cat second.code)"; }
    [ "$(cat app.code 2>/dev/null)" = 0 ] || { show app.log closed.txt; fail "the program ended with $(cat app.code 2>/dev/null || echo '?'), not 0"; }
    # Three streams of 90 reports, each whole and each the file's, and nothing else (the files
    # do not ask for the unit's version).
    expect_sequence "01x270"
    cat argument.payload handed.payload dropped.payload >three.payload
    cmp -s dump.bin three.payload || fail "the unit did not keep the three files' payloads in order"
    ;;
*)
    fail "no such case"
    ;;
esac
echo "PASS ($case_name)"
