#!/usr/bin/env bash
# orv-flash --station from the outside, through the real hidapi and libusb to several simulated
# units (orv-device-sim --unit), each judged by what it received. One scenario per run.
# Usage: station.sh SCENARIO ORV_FLASH ORV_FWTOOL ORV_DEVICE_SIM
set -uo pipefail
scenario=$1 flash=$2 fwtool=$3 sim=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL ($scenario): $*" >&2; exit 1; }

# make_firmware NAME BLOCKS: NAME.bin (version 9.9.9) for the units, its payload in NAME.payload
make_firmware() {
    head -c $(($2 * 540)) /dev/urandom > "$1.payload"
    "$fwtool" pack --out "$1.bin" --payload "$1.payload" --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 9.9.9 > /dev/null 2>&1 || fail "cannot pack $1.bin"
}
unit_value() { sed -n "s/^$2=//p" "logs/$1.log"; }   # unit_value SERIAL KEY
# expect_stream SERIAL SEQUENCE_REGEX: the unit got exactly these runs of reports, and its last
# whole stream is the payload
expect_stream() {
    local sequence
    sequence=$(unit_value "$1" report_sequence)
    [[ $sequence =~ ^$2$ ]] || fail "unit $1 received '$sequence', expected /$2/"
    tail -c "$(stat -c %s fw.payload)" "logs/$1.dump" | cmp -s - fw.payload || fail "unit $1 did not keep the payload"
}
expect_nothing_written() {
    [ "$(unit_value "$1" firmware_reports)" = 0 ] || fail "unit $1 received $(unit_value "$1" firmware_reports) firmware reports"
}
# Every unit restarts once its stream has stopped for a second and comes back 300 ms later on
# the file's version, as a unit that took its update does. (A shorter pause would also restart
# a unit whose stream a sanitizer build merely slowed down.)
restart="--reboot-after-idle 1000 --replug-after 300 --new-version 9.9.9"
mkdir logs

case $scenario in
units)
    # Units of every kind, two of them arriving after the start; the log checked field by field.
    # FAILS keeps failing where it failed (no restart: its update did not take).
    make_firmware fw 10
    # shellcheck disable=SC2086 # the options are words
    "$sim" --log-dir logs --pace-us 1000 $restart \
        --unit serial=LATE,plug-after=1500 \
        --unit serial=UPTODATE,version=9.9.9 \
        --unit serial=OTHER,product=Other \
        --unit serial=FAILS,fail-write-at=30,reboot-after-idle=-1 \
        --unit serial=LEAVES,unplug-at=40,replug-after=500 \
        --unit serial=LATER,plug-after=3000,product=FX$'\x1b'Pedal \
        -- "$flash" --station --name bench-1 --log station.log --idle-exit 3 fw.bin > out.txt 2> err.txt
    code=$?
    cat out.txt err.txt
    [ "$code" = 1 ] || fail "exit $code, expected 1 (one unit failed for good)"
    # 0001 was there from the start and restarted after its update: flashed once.
    expect_stream 0001 "56x[0-9]+ 01x90( 56x[0-9]+)?"
    expect_stream LATE "56x[0-9]+ 01x90( 56x[0-9]+)?"
    # Cut after 38 reports, back in its update mode, flashed again.
    expect_stream LEAVES "56x[0-9]+ 01x38 56x[0-9]+ 01x90( 56x[0-9]+)?"
    [ "$(unit_value FAILS report_sequence)" = "56x2 01x28" ] || fail "the failing unit received '$(unit_value FAILS report_sequence)'"
    [ "$(unit_value UPTODATE report_sequence)" = "56x1" ] || fail "the unit up to date received '$(unit_value UPTODATE report_sequence)'"
    for serial in OTHER LATER; do
        [ "$(unit_value $serial reports)" = 0 ] || fail "unit $serial, not for this file, received reports"
    done
    grep -q "serial LATER .*not for this file" out.txt || fail "the late unit with other strings is not shown"
    grep -q $'\x1b' out.txt err.txt && fail "a unit's escape character was printed raw"
    grep -q "serial UPTODATE .*: up to date" out.txt || fail "the unit up to date is not shown so"
    grep -q "serial FAILS .*: failed: update failed: a write to the device failed" out.txt || fail "the failure is not shown"
    grep -qx "done 3, failed 1, in progress 0, elapsed 0:[01][0-9]" out.txt || fail "wrong summary: $(tail -n 1 out.txt)"

    # One line per attempt, in the order the attempts ended; every field.
    cat station.log
    [ "$(wc -l < station.log)" = 5 ] || fail "$(wc -l < station.log) log lines, expected 5"
    sha=$(sha256sum fw.bin | cut -d' ' -f1)
    jq -e --arg sha "$sha" 'select(.station != "bench-1" or .file != "fw.bin" or .sha256 != $sha or .signer != "unsigned"
        or (.start | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$") | not)
        or (.end | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$") | not)
        or .end < .start or (.duration_s | type) != "number" or .duration_s < 0
        or (.device | test("^/dev/hidraw[0-9]+$") | not) or (.bus_position | test("^1-[0-9]+$") | not)
        or .version_before != "1.0.0")' station.log > bad.txt
    [ ! -s bad.txt ] || fail "log lines with a wrong common field: $(cat bad.txt)"
    row() { jq -c --arg s "$1" --argjson a "$2" 'select(.serial == $s and .attempt == $a)
        | [.outcome, .exit_code, .bytes_sent, .version_after]' station.log; }
    [ "$(row 0001 1)" = '["succeeded",0,5400,"9.9.9"]' ] || fail "0001's record: $(row 0001 1)"
    [ "$(row LATE 1)" = '["succeeded",0,5400,"9.9.9"]' ] || fail "LATE's record: $(row LATE 1)"
    [ "$(row FAILS 1)" = '["failed",1,1620,null]' ] || fail "FAILS's record: $(row FAILS 1)"
    [ "$(row LEAVES 1)" = '["failed",1,2160,null]' ] || fail "LEAVES's first record: $(row LEAVES 1)"
    [ "$(row LEAVES 2)" = '["succeeded",0,5400,"9.9.9"]' ] || fail "LEAVES's second record: $(row LEAVES 2)"
    ;;
count_serials_json)
    # --serials leaves 0001 alone; --count 2 stops after two of the three others, --parallel 1
    # one at a time; --json: one object per event.
    make_firmware fw 10
    printf '# the batch\n0002\n0003\n0004\n' > serials.txt
    # shellcheck disable=SC2086
    "$sim" --log-dir logs --devices 4 --pace-us 1000 $restart \
        -- "$flash" --station --json --serials serials.txt --count 2 --parallel 1 fw.bin > out.txt 2> err.txt
    code=$?
    cat out.txt err.txt
    [ "$code" = 0 ] || fail "exit $code"
    jq -e . out.txt > /dev/null || fail "not JSON lines"
    [ "$(jq -r 'select(.event == "unit" and .serial == "0001") | .state' out.txt)" = not_listed ] \
        || fail "0001 not shown as not listed"
    expect_nothing_written 0001
    [ "$(jq -c 'select(.event == "summary") | [.done, .failed]' out.txt)" = "[2,0]" ] || fail "wrong summary"
    written=0
    for serial in 0002 0003 0004; do
        [ "$(unit_value $serial firmware_reports)" = 90 ] && written=$((written + 1))
    done
    [ "$written" = 2 ] || fail "$written units written, expected 2 (--count 2)"
    # --parallel 1: never two units in writing at once.
    jq -r 'select(.event == "unit") | "\(.serial) \(.state)"' out.txt | awk '
        $2 == "writing" { if (++busy > 1) bad = 1 }
        $2 == "done" || $2 == "failed" { busy-- }
        END { exit bad }' || fail "two units were written at once under --parallel 1"
    ;;
interrupt)
    # Ctrl-C while two units are being written: both finish, a second Ctrl-C is answered, the
    # summary counts both; a unit plugged in after the Ctrl-C is not taken.
    make_firmware fw 300
    cat > run.sh << 'EOF'
"$1" --station fw.bin > out.txt 2> err.txt &
flash=$!
for _ in $(seq 200); do [ "$(grep -c ': writing' out.txt)" -ge 2 ] && break; sleep 0.05; done
kill -INT $flash
sleep 0.3
kill -INT $flash
wait $flash
echo $? > code.txt
EOF
    # shellcheck disable=SC2086
    "$sim" --log-dir logs --devices 2 --pace-us 1000 $restart --unit serial=AFTER,plug-after=1500 -- sh run.sh "$flash"
    cat out.txt err.txt
    [ "$(cat code.txt)" = 0 ] || fail "exit $(cat code.txt)"
    grep -q "2 units are still being written; waiting for them to finish" err.txt || fail "the second Ctrl-C was not answered"
    grep -qx "done 2, failed 0, in progress 0, elapsed 0:[01][0-9]" out.txt || fail "wrong summary"
    for serial in 0001 0002; do expect_stream $serial "56x[0-9]+ 01x2700( 56x[0-9]+)?"; done
    [ "$(unit_value AFTER reports)" = 0 ] || fail "a unit plugged in after Ctrl-C was sent reports"
    ;;
refusals)
    # What stops the station before any unit is touched.
    make_firmware fw 10
    mkdir readonly && chmod 555 readonly
    if [ "$(id -u)" != 0 ]; then target=readonly/station.log; else target=/proc/version; fi
    "$sim" --log-dir logs -- "$flash" --station --log "$target" fw.bin > out.txt 2> err.txt
    code=$?
    [ "$code" = 2 ] || fail "an unwritable log: exit $code"
    grep -q "the station does not start without its record" err.txt || fail "no reason: $(cat err.txt)"
    [ "$(unit_value 0001 reports)" = 0 ] || fail "the unit was sent something before the refusal"
    printf 'not firmware' > junk.bin
    "$sim" --log-dir logs -- "$flash" --station junk.bin > out.txt 2> err.txt
    [ $? = 3 ] || fail "a bad file: not exit 3"
    for args in "--station --device /dev/hidraw0 fw.bin" "--count 2 fw.bin" "--station --parallel -1 fw.bin" \
                "--station --serials missing.txt fw.bin"; do
        # shellcheck disable=SC2086
        "$flash" $args > out.txt 2> err.txt
        [ $? = 2 ] || fail "'$args': not exit 2"
    done
    ;;
no_serial)
    # A unit without a serial number is known by its place on the bus: its restart after the
    # update does not make it a new unit, and the summary says it could not be told apart.
    make_firmware fw 10
    # shellcheck disable=SC2086
    "$sim" --log-dir logs --serial "" $restart -- "$flash" --station --idle-exit 2 fw.bin > out.txt 2> err.txt
    code=$?
    cat out.txt err.txt
    [ "$code" = 0 ] || fail "exit $code"
    [ "$(sed -n 's/^firmware_reports=//p' logs/.log)" = 90 ] || fail "the unit was not flashed once"
    grep -q "serial (none) .*: done" out.txt || fail "the unit is not shown done"
    grep -q "1 unit had no serial number and could be told apart only by their place on the bus" out.txt \
        || fail "the summary does not say so"
    ;;
terminal)
    # The live table on a real terminal (tmux), after the units are done.
    command -v tmux > /dev/null || exit 77
    make_firmware fw 10
    socket=$work/tmux.socket
    # shellcheck disable=SC2086
    tmux -S "$socket" new-session -d -x 100 -y 20 \
        "'$sim' --log-dir logs --devices 2 --pace-us 1000 $restart -- '$flash' --station --idle-exit 2 fw.bin; echo EXIT=\$?; sleep 30"
    for _ in $(seq 300); do
        tmux -S "$socket" capture-pane -p > screen.txt
        grep -q "^EXIT=" screen.txt && break
        sleep 0.1
    done
    tmux -S "$socket" kill-server
    cat screen.txt
    grep -q "^EXIT=0" screen.txt || fail "the station did not end with 0"
    grep -qE "^BUS +SERIAL +STATE" screen.txt || fail "no table header"
    [ "$(grep -cE "^1-[0-9] +000[12] +done" screen.txt)" = 2 ] || fail "the table does not show both units done"
    [ "$(grep -cE "^BUS" screen.txt)" = 1 ] || fail "the table was not redrawn in place"
    grep -q "^done 2, failed 0, in progress 0" screen.txt || fail "no summary line"
    ;;
*)
    fail "no such scenario"
    ;;
esac
echo "station $scenario: ok"
