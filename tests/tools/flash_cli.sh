#!/usr/bin/env bash
# orv-flash from the outside, through the real hidapi and libusb to the simulated device
# (orv-device-sim). One scenario per run; exit 77 skips it.
# Usage: flash_cli.sh SCENARIO ORV_FLASH ORV_FWTOOL ORV_DEVICE_SIM
set -uo pipefail
scenario=$1 flash=$2 fwtool=$3 sim=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL ($scenario): $*" >&2; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# make_firmware NAME BLOCKS [PACK OPTIONS...]: NAME.bin for the simulated device's identity,
# its payload in NAME.payload.
make_firmware() {
    local name=$1 blocks=$2
    shift 2
    head -c $((blocks * 540)) /dev/urandom > "$name.payload"
    "$fwtool" pack --out "$name.bin" --payload "$name.payload" --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 9.9.9 "$@" > /dev/null 2>&1 || fail "cannot pack $name.bin"
}

# flash EXPECTED_EXIT [SIM OPTIONS...] -- [ORV-FLASH ARGS...]: runs orv-flash with the device
# plugged in; output in out.txt and err.txt, the device's log in log.txt and what it received
# in dump.bin, the run time in $elapsed (ms).
flash() {
    local expected=$1
    shift
    local sim_args=()
    while [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
    shift
    local start
    start=$(now_ms)
    "$sim" --log log.txt --dump dump.bin "${sim_args[@]}" -- "$flash" "$@" > out.txt 2> err.txt
    local code=$?
    elapsed=$(($(now_ms) - start))
    [ "$code" -eq "$expected" ] || { cat out.txt err.txt log.txt >&2; fail "exit $code, expected $expected"; }
}

log_value() { sed -n "s/^$1=//p" log.txt; }
expect_err() { grep -qF -- "$1" err.txt || { cat err.txt >&2; fail "no message '$1'"; }; }
expect_nothing_sent() { [ "$(log_value reports)" = 0 ] || fail "the device received $(log_value reports) reports"; }
expect_payload_received() { cmp -s dump.bin "$1.payload" || fail "the device did not receive exactly the payload of $1.bin"; }

# flash_script EXPECTED_EXIT [SIM OPTIONS...] -- SCRIPT: runs the shell script SCRIPT (the
# scratch folder's line.sh, given orv-flash as $1) inside the simulator with the units paced like
# a full-speed bus; the device log in log.txt, what it received in dump.bin.
flash_script() {
    local expected=$1
    shift
    local sim_args=()
    while [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
    shift
    printf '%s\n' "$1" > line.sh
    "$sim" --log log.txt --dump dump.bin --pace-us 1000 "${sim_args[@]}" -- sh line.sh "$flash" > out.txt 2> err.txt
    local code=$?
    [ "$code" -eq "$expected" ] || { cat out.txt err.txt log.txt >&2; fail "the script exited $code, expected $expected"; }
}

# What a line script uses to wait for a flasher that writes JSON lines into a file to have sent at
# least PERCENT % of its firmware (a handshake, not a guess at its speed).
# (jq -e alone would not do: jq 1.6 exits 0 on an empty file, as the new one is at first.)
wait_progress='wait_progress() { for _ in $(seq 400); do
    [ -n "$(jq -c "select(.event == \"progress\" and .percent >= $2)" "$1" 2> /dev/null)" ] && return 0
    sleep 0.05; done; echo "no progress to $2% in $1" >&2; return 1; }'
# ... and starts a first flasher on the listed unit ($path) with FILE, waiting until it has sent
# PERCENT % or more: start_first FILE PERCENT (its pid in $first, its JSON lines in first.json).
start_first='start_first() { path=$("$flash" --list --json | jq -r ".devices[0].path")
    "$flash" --device "$path" --json "$1" > first.json 2> first.err & first=$!
    wait_progress first.json "$2"; }'

# expect_stream_of PAYLOADS...: the device received exactly these payloads one after the other,
# each whole and in order, and nothing but version requests outside them.
expect_stream_of() {
    cat "$@" > expected.dump
    cmp -s dump.bin expected.dump || fail "the device did not receive exactly $* in order"
    [ "$(log_value reports_amid_firmware)" = 0 ] || fail "$(log_value reports_amid_firmware) reports amid the firmware"
    [ $(($(log_value reports) - $(log_value firmware_reports))) = "$(log_value version_requests)" ] \
        || fail "the device received reports that are neither firmware nor version requests"
}

case $scenario in
success)
    make_firmware fw 40
    flash 0 -- fw.bin
    expect_payload_received fw
    [ "$(log_value firmware_reports)" = $((40 * 9)) ] || fail "$(log_value firmware_reports) firmware reports, expected 360"
    grep -q "Firmware update succeeded." out.txt || fail "no success message"
    flash 0 -- --quiet fw.bin
    expect_payload_received fw
    [ -s out.txt ] && { cat out.txt >&2; fail "--quiet still prints"; }
    ;;
bad_file)
    make_firmware fw 4
    { printf 'X'; tail -c +2 fw.bin; } > no_magic.bin
    head -c 571 fw.bin > too_short.bin
    head -c 1500 fw.bin > truncated.bin
    # hidapi would take an id 0 for "any device".
    cp fw.bin no_vendor.bin && printf '\0\0' | dd of=no_vendor.bin bs=1 seek=16 conv=notrunc status=none
    cp fw.bin no_product.bin && printf '\0\0' | dd of=no_product.bin bs=1 seek=18 conv=notrunc status=none
    head -c 539 /dev/urandom > short.payload
    "$fwtool" pack --out short.bin --payload short.payload --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 9.9.9 > /dev/null 2>&1 || fail "cannot pack short.bin"
    # Packed with the payload's SHA-256, then one payload bit flipped after packing.
    head -c 2160 /dev/urandom > four.payload
    "$fwtool" pack --out damaged.bin --payload four.payload --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 9.9.9 --extended > /dev/null 2>&1 || fail "cannot pack damaged.bin"
    byte=$(od -An -tu1 -j 1500 -N1 damaged.bin)
    printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of=damaged.bin bs=1 seek=1500 conv=notrunc status=none
    for file in no_magic.bin:"no magic" too_short.bin:"too short" truncated.bin:"payload outside the file" \
                missing.bin:"not found" no_vendor.bin:"vendor id 0000" no_product.bin:"vendor id 9527, product id 0000" \
                short.bin:"no whole block of payload" \
                damaged.bin:"damaged: its payload does not match the SHA-256 digest it was packed with"; do
        flash 3 -- "${file%%:*}"
        expect_err "${file%%:*}: not a firmware file: ${file#*:}"
        expect_nothing_sent
    done
    ;;
not_a_regular_file)
    # A named pipe would block the open until someone wrote to it: the flasher must say at once
    # that it is no firmware file. The file is refused before any device is looked for.
    mkfifo pipe.bin
    mkdir folder.bin
    for file in pipe.bin:"not a regular file" folder.bin:"a folder" /dev/null:"not a regular file"; do
        start=$(now_ms)
        timeout 10 "$flash" "${file%%:*}" > out.txt 2> err.txt
        code=$? elapsed=$(($(now_ms) - start))
        [ "$code" -eq 3 ] || { cat out.txt err.txt >&2; fail "exit $code for ${file%%:*}, expected 3"; }
        [ "$elapsed" -lt 5000 ] || fail "took $elapsed ms to refuse ${file%%:*}"
        expect_err "${file%%:*}: not a firmware file: ${file#*:}"
    done
    ;;
two_devices)
    # Two devices with the same ids but other strings; the one the file names is on the bus
    # second. The firmware goes to it, and the other receives nothing.
    make_firmware fw 10
    flash 0 --other-product "FX Pedal" --other-log other.txt -- fw.bin
    expect_payload_received fw
    [ "$(sed -n 's/^reports=//p' other.txt)" = 0 ] || fail "the other device received reports"
    # The other way round: the file's device is on the bus first.
    flash 0 --product "FX Pedal" --other-product "FX Pedal DFU" --other-log other.txt -- fw.bin
    expect_nothing_sent
    [ "$(sed -n 's/^firmware_reports=//p' other.txt)" = 90 ] || fail "the file's device did not receive the firmware"
    ;;
no_device)
    make_firmware fw 4
    start=$(now_ms)
    "$flash" fw.bin > out.txt 2> err.txt
    code=$? elapsed=$(($(now_ms) - start))
    [ "$code" -eq 4 ] || fail "exit $code without a device, expected 4"
    [ "$elapsed" -lt 2000 ] || fail "took $elapsed ms to find no device without --wait"
    expect_err "no device 9527:c157 is connected"
    # The ids are there, but not the manufacturer and product the file names.
    flash 4 --product "Other Pedal" -- fw.bin
    expect_err "is not \"Orv\" \"FX Pedal DFU\""
    expect_nothing_sent
    ;;
wait_for_plug)
    make_firmware fw 20
    flash 0 --plug-after 1500 -- --wait 20 fw.bin
    expect_payload_received fw
    [ "$elapsed" -ge 1500 ] || fail "finished after $elapsed ms, before the device was plugged in"
    # Gives up when the wait ends before the device comes.
    flash 4 --plug-after 8000 -- --wait 1 fw.bin
    [ "$elapsed" -ge 1000 ] && [ "$elapsed" -lt 6000 ] || fail "gave up after $elapsed ms, --wait was 1 s"
    expect_err "waited 1 s"
    ;;
write_failure)
    make_firmware fw 40 --extended --delay 5
    flash 1 --fail-write-at 100 -- fw.bin
    [ "$(log_value firmware_reports)" = 100 ] || fail "$(log_value firmware_reports) reports arrived, the 101st failed"
    expect_err "update failed: a write to the device failed after 27%"
    [ "$elapsed" -lt 4000 ] || fail "a failed transfer waited for the completion delay ($elapsed ms)"
    ;;
plain_progress)
    make_firmware fw 300
    flash 0 -- fw.bin
    grep -q $'\r' out.txt && fail "carriage returns in output that is not a terminal"
    grep -E '^[0-9]+%$' out.txt | tr -d '%' > percents.txt
    [ "$(head -n 1 percents.txt)" = 0 ] && [ "$(tail -n 1 percents.txt)" = 100 ] \
        || { cat out.txt >&2; fail "progress lines do not run from 0% to 100%"; }
    sort -n -c -u percents.txt || fail "progress lines do not rise"
    ;;
terminal_progress)
    command -v script > /dev/null || { echo "SKIP: script(1) is not installed"; exit 77; }
    make_firmware fw 300
    "$sim" --dump dump.bin -- script -qec "'$flash' fw.bin" /dev/null > out.txt 2> err.txt
    code=$?
    [ "$code" -eq 0 ] || { cat out.txt err.txt >&2; fail "exit $code on a terminal"; }
    expect_payload_received fw
    grep -qF "$(printf '\r[%s] 100%%' "$(printf '#%.0s' $(seq 40))")" out.txt || fail "no full progress bar redrawn with \\r"
    grep -qE '^[0-9]+%.?$' out.txt && fail "plain percentage lines on a terminal"
    ;;
completion_delay)
    make_firmware fw 4 --extended --delay 2
    flash 0 -- fw.bin
    expect_payload_received fw
    [ "$elapsed" -ge 2000 ] && [ "$elapsed" -lt 8000 ] || fail "success after $elapsed ms, the delay is 2 s"
    grep -q "Waiting 2 s for the device to finish" out.txt || fail "the delay is not announced"
    make_firmware none 4 --extended --delay 0
    flash 0 -- none.bin
    [ "$elapsed" -lt 2000 ] || fail "a file without delay took $elapsed ms"
    ;;
permission_denied)
    # The device's node is made unreadable. Root reads it anyway, unless the flasher runs
    # without the capabilities that bypass file permissions.
    drop=()
    if [ "$(id -u)" = 0 ]; then
        command -v setpriv > /dev/null || { echo "SKIP: setpriv is needed to drop root's file access"; exit 77; }
        setpriv --bounding-set=-dac_override,-dac_read_search true 2> /dev/null \
            || { echo "SKIP: capabilities cannot be dropped here"; exit 77; }
        drop=(setpriv --bounding-set=-dac_override,-dac_read_search --)
    fi
    make_firmware fw 4
    # shellcheck disable=SC2016 # expanded inside the testbed, where UMOCKDEV_DIR is set
    unreadable='chmod 000 "$(readlink -f "$UMOCKDEV_DIR"/dev/hidraw*)" && exec "$@"'
    "$sim" --log log.txt -- sh -c "$unreadable" sh "${drop[@]}" "$flash" fw.bin > out.txt 2> err.txt
    code=$?
    [ "$code" -eq 5 ] || { cat out.txt err.txt >&2; fail "exit $code, expected 5"; }
    expect_err "permission denied: the device is connected, but this user may not open /dev/hidraw"
    expect_err "70-orv-device-updater.rules"
    expect_err "/usr/lib/udev/rules.d"
    expect_nothing_sent
    ;;
exit_codes)
    # The codes a production line's orchestration acts on, each through the real tool against
    # simulated devices: which device, whether it was verified, and that nothing was written
    # wherever a device was refused.
    make_firmware fw 10
    mkdir logs
    # Inside the testbed, %N stands for the hidraw node of serial 000N as --list reports it.
    cat > run.sh << 'EOF'
flash=$1
shift
args=""
for word in "$@"; do
    case $word in
    %[0-9]) word=$("$flash" --list --json | jq -r --arg s "000${word#%}" '.devices[] | select(.serial == $s) | .path') ;;
    esac
    args="$args $word"
done
# shellcheck disable=SC2086 # the arguments are words
exec "$flash" $args
EOF
    reboot="--reboot-after-idle 200 --replug-after 300"
    # EXIT | ORV-DEVICE-SIM OPTIONS | ORV-FLASH ARGUMENTS | MESSAGE | SERIALS THAT GET THE FIRMWARE
    while IFS='|' read -r expected sim_opts args message written; do
        rm -f logs/*
        # shellcheck disable=SC2086 # the options are words
        "$sim" --log-dir logs $sim_opts -- sh run.sh "$flash" $args > out.txt 2> err.txt
        code=$?
        [ "$code" -eq "$expected" ] || { cat out.txt err.txt >&2; fail "'$args' with '$sim_opts': exit $code, expected $expected"; }
        grep -qF -- "$message" err.txt out.txt || { cat out.txt err.txt >&2; fail "'$args': no message '$message'"; }
        for log in logs/*.log; do
            serial=$(sed -n 's/^serial=//p' "$log")
            reports=$(sed -n 's/^firmware_reports=//p' "$log")
            case " $written " in
            *" $serial "*) [ "$reports" = 90 ] || fail "'$args': device $serial received $reports firmware reports, expected 90" ;;
            *) [ "$reports" = 0 ] || fail "'$args': device $serial received $reports firmware reports, expected none" ;;
            esac
        done
    done << EOF
0|--devices 2|--device %2 fw.bin|Firmware update succeeded.|0002
7|--devices 2|fw.bin|several devices: 2 connected devices match "Orv" "FX Pedal DFU"|
7|--devices 3|--wait 5 fw.bin|/dev/hidraw2  1-3  "Orv" "FX Pedal DFU"  serial 0003|
6|--devices 2|--device /dev/hidraw9 fw.bin|wrong device: /dev/hidraw9 does not exist|
6|--devices 2|--device /dev/null fw.bin|wrong device: /dev/null is not a hidraw device node|
6|--devices 2|--device fw.bin fw.bin|wrong device: fw.bin is not a hidraw device node|
6|--other-product Other --other-log logs/other.log|--device /dev/hidraw0 fw.bin|wrong device: /dev/hidraw0 is "Orv" "Other", the file is for "Orv" "FX Pedal DFU"|
0|--devices 2 $reboot --new-version 9.9.9|--device %2 --verify fw.bin|Verified: the device runs version 9.9.9.|0002
8|--devices 2 $reboot|--device %1 --verify fw.bin|not verified: the firmware was written and the device came back as /dev/hidraw|0001
9|--devices 2 --reboot-after-idle 200 --new-version 9.9.9|--device %2 --verify --verify-timeout 2 fw.bin|device did not come back|0002
2||--device|--device needs a value|
2||--ids 9527:c157 fw.bin|--ids goes with --list only|
0|--devices 2|--wait 5 --device %1 fw.bin|Firmware update succeeded.|0001
EOF
    ;;
list_json)
    # A product name with what JSON must escape: the document still parses, the name whole.
    product='FX "Pedal" \ DFU é'
    head -c $((10 * 540)) /dev/urandom > fw.payload
    "$fwtool" pack --out fw.bin --payload fw.payload --vid 9527 --pid c157 --product "$product" \
        --manufacturer Orv --version 9.9.9 > /dev/null 2>&1 || fail "cannot pack fw.bin"
    "$sim" --devices 2 --product "$product" --other-product Other --log log.txt --unplug-at 138 -- \
        sh -c '"$1" --list --json "$2" > list.json && "$1" --list --ids 9527:c157 > list.txt &&
               "$1" --json --device "$(jq -r ".devices[1].path" list.json)" "$2" > flash.json;
               "$1" --json --device "$(jq -r ".devices[1].path" list.json)" "$2" > failed.json' \
        sh "$flash" fw.bin 2> err.txt
    jq -e . list.json > /dev/null || fail "--list --json is not one JSON document"
    [ "$(jq -c '[.devices[] | [.serial, .bus_position, .product, .version, .matches_file]]' list.json)" \
        = "$(jq -nc --arg p "$product" '[["0001","1-1","Other","1.0.0",false],["0001","1-2",$p,"1.0.0",true],["0002","1-3",$p,"1.0.0",true]]')" ] \
        || { cat list.json >&2; fail "--list --json does not list the three devices as they are"; }
    [ "$(grep -c '^/dev/hidraw[0-9]  1-[123]  .* serial 000[12]  version 1.0.0$' list.txt)" = 3 ] \
        || { cat list.txt >&2; fail "--list does not print the three devices"; }
    # Every event a line of its own that parses; progress rises to the whole payload.
    while read -r line; do jq -e . <<< "$line" > /dev/null || fail "not a JSON line: $line"; done < flash.json
    [ "$(head -n 1 flash.json | jq -r '.event + " " + .version_before + " " + .device.serial')" = "start 1.0.0 0001" ] \
        || fail "no start event first: $(head -n 1 flash.json)"
    jq -r 'select(.event == "progress") | "\(.percent) \(.bytes)"' flash.json > progress.txt
    [ "$(head -n 1 progress.txt)" = "0 0" ] && [ "$(tail -n 1 progress.txt)" = "100 5400" ] \
        || fail "progress does not run from 0 bytes to the whole payload"
    sort -n -c -u progress.txt || fail "progress does not rise"
    [ "$(tail -n 1 flash.json | jq -c '[.event, .exit_code, .outcome, .serial, .bus_position, .bytes_written, .version_after]')" \
        = '["result",0,"succeeded","0001","1-2",5400,null]' ] || fail "wrong result: $(tail -n 1 flash.json)"
    # The same device left the bus during the second flash: the result says after how much,
    # and the device got that many whole blocks and part of the next one.
    [ "$(tail -n 1 failed.json | jq -r '[.exit_code, .outcome] | @tsv')" = "1	failed" ] \
        || fail "the failed flash's result is not a failure: $(tail -n 1 failed.json)"
    stopped=$(tail -n 1 failed.json | jq -r '"\(.stopped_at_percent) \(.bytes_written)"')
    read -r percent bytes <<< "$stopped"
    [ "$percent" -gt 0 ] && [ "$percent" -lt 100 ] && [ "$bytes" = $((percent * 54)) ] \
        || fail "the failed flash's result does not say where it stopped: $stopped"
    second=$(($(log_value firmware_reports) - 90))
    [ "$second" -ge $((bytes / 60)) ] && [ "$second" -lt $((bytes / 60 + 9)) ] \
        || fail "the device got $second reports of the second flash, the result says $bytes bytes"
    ;;
busy_list)
    # --list while another orv-flash writes the unit: the unit is listed busy and sent nothing.
    make_firmware fw 400
    flash_script 0 -- "$wait_progress
$start_first"'
flash=$1
start_first fw.bin 1 || exit 1
"$1" --list > list.txt 2> list.err || exit 1
"$1" --list --json fw.bin > list.json 2> list.err || exit 1
kill -0 $first 2> /dev/null && touch listed_during_flash
wait $first'
    [ -e listed_during_flash ] || fail "the flash had ended before the lists (the test would prove nothing)"
    grep -q '^/dev/hidraw[0-9]  1-1  "Orv" "FX Pedal DFU"  serial 0001  busy$' list.txt \
        || { cat list.txt >&2; fail "--list does not show the unit busy"; }
    [ "$(jq -c '[.devices[] | [.busy, .version, .matches_file]]' list.json)" = '[[true,null,true]]' ] \
        || { cat list.json >&2; fail "--list --json does not show the unit busy"; }
    # One version request before the flash (the first --list), one for the flash's start event.
    expect_stream_of fw.payload
    [ "$(log_value version_requests)" = 2 ] || fail "$(log_value version_requests) version requests, expected 2"
    ;;
busy_second)
    # A second orv-flash on the unit being written: refused with exit code 10 and nothing written,
    # by --device and by the file's match alike; with --wait it flashes once the first is done.
    make_firmware fw1 300
    make_firmware fw2 20
    flash_script 0 -- "$wait_progress
$start_first"'
flash=$1
start_first fw1.bin 1 || exit 1
"$1" --device "$path" fw2.bin > second.out 2> second.err; echo $? > second.code
"$1" --json fw2.bin > second.json 2> second_match.err; echo $? > second_match.code
kill -0 $first 2> /dev/null && touch refused_during_flash
"$1" --device "$path" --wait 60 fw2.bin > third.out 2> third.err; echo $? > third.code
wait $first'
    [ -e refused_during_flash ] || fail "the flash had ended before the second flasher (the test would prove nothing)"
    [ "$(cat second.code)" = 10 ] || { cat second.err >&2; fail "a second flasher on the busy unit: exit $(cat second.code), expected 10"; }
    grep -qF "busy: another program is updating this unit (" second.err || { cat second.err >&2; fail "no busy message"; }
    grep -qF "nothing was written" second.err || fail "the busy message does not say that nothing was written"
    [ "$(cat second_match.code)" = 10 ] || { cat second_match.err >&2; fail "the matched busy unit: exit $(cat second_match.code), expected 10"; }
    [ "$(tail -n 1 second.json | jq -c '[.event, .exit_code, .outcome, .bytes_written]')" = '["result",10,"busy",0]' ] \
        || fail "the JSON result of a busy unit is $(tail -n 1 second.json)"
    [ "$(cat third.code)" = 0 ] || { cat third.err >&2; fail "--wait on the busy unit: exit $(cat third.code), expected 0"; }
    grep -q "busy" third.out || fail "--wait does not say that it waits for the busy unit"
    expect_stream_of fw1.payload fw2.payload
    ;;
busy_delay)
    # The unit stays held while it applies the firmware (the file's completion delay): a second
    # flasher with --wait waits through the delay and writes only after the first has ended.
    make_firmware fw1 20 --extended --delay 3
    make_firmware fw2 20
    flash_script 0 -- "$wait_progress
$start_first"'
flash=$1
start_first fw1.bin 100 || exit 1
kill -0 $first 2> /dev/null && touch started_during_delay
"$1" --device "$path" --wait 60 fw2.bin > second.out 2> second.err; echo $? > second.code
kill -0 $first 2> /dev/null && touch first_still_running
wait $first; echo $? > first.code'
    [ -e started_during_delay ] || fail "the first flash had ended before the second began (the test would prove nothing)"
    [ "$(cat first.code) $(cat second.code)" = "0 0" ] || { cat first.err second.err >&2; fail "exit codes $(cat first.code) $(cat second.code)"; }
    [ ! -e first_still_running ] || fail "the second flasher wrote the unit during the first one's completion delay"
    grep -q "busy" second.out || fail "the second flasher does not say that it waits for the busy unit"
    expect_stream_of fw1.payload fw2.payload
    ;;
trust_files)
    # Policy and key files as an attacker or a crash could leave them: each policy below fails
    # closed at once (exit 3, nothing sent); a key folder holding /dev/zero, a named pipe and a
    # folder next to the real key is read at once, the real key trusted and the others named.
    test_key=$ORV_TEST_KEYS/orv-test.key
    make_firmware signed 4 --extended --sign "$test_key"
    make_firmware unsigned 4 --extended
    printf '\0require-signature = true\n' > nul_policy
    head -c 4096 /dev/zero > zero_policy
    ln -s /dev/zero devzero_policy
    mkfifo pipe_policy
    for policy in nul_policy zero_policy devzero_policy pipe_policy; do
        ORV_TEST_POLICY=$PWD/$policy timeout 20 "$sim" --log log.txt -- "$flash" unsigned.bin > out.txt 2> err.txt
        code=$?
        [ "$code" = 3 ] || { cat err.txt >&2; fail "policy $policy: exit $code, expected 3"; }
        expect_err "not signed, and the policy file $PWD/$policy"
        expect_err "so signatures are required"
        expect_nothing_sent
    done
    mkdir keys
    cp "$ORV_TEST_KEYS"/*.pub keys/
    ln -s /dev/zero keys/zero.pub
    mkfifo keys/pipe.pub
    mkdir keys/dir.pub
    ORV_TEST_KEYS=$PWD/keys timeout 20 "$fwtool" info signed.bin > info.txt 2> info.err \
        || { cat info.txt info.err >&2; fail "orv-fwtool info with a hostile key folder did not end in time or failed"; }
    grep -q "Trusted: *yes, as Orv test key" info.txt || { cat info.txt >&2; fail "the real key is not trusted"; }
    for entry in zero.pub pipe.pub; do
        grep -qF "key $PWD/keys/$entry: skipped, it is not a regular file" info.err \
            || { cat info.err >&2; fail "orv-fwtool does not say why $entry was skipped"; }
    done
    ORV_TEST_KEYS=$PWD/keys flash 0 -- signed.bin
    expect_payload_received signed
    expect_err "key $PWD/keys/pipe.pub: skipped, it is not a regular file"
    ;;
hostile_names)
    # A file's and a unit's names are printed escaped: a line break or an escape sequence in them
    # neither prints a line of its own (a forged "Signed by Orv.") nor reaches the terminal.
    forged=$(printf 'Orv Device\nSigned by Orv.\033[8m')
    head -c 5400 /dev/urandom > fw.payload
    "$fwtool" pack --out fw.bin --payload fw.payload --vid 9527 --pid c157 --product "$forged" \
        --manufacturer Orv --version 9.9.9 > /dev/null 2>&1 || fail "cannot pack a file with a hostile product name"
    flash 4 -- fw.bin
    "$sim" --product "$(printf 'FX Pedal\033[8m DFU')" --log log.txt -- "$flash" --list >> out.txt 2>> err.txt \
        || fail "--list failed"
    cat out.txt err.txt > all.txt
    ! grep -q $'\033' all.txt || { cat -v all.txt >&2; fail "an escape character was printed raw"; }
    ! grep -qx "Signed by Orv." all.txt || { cat all.txt >&2; fail "a name printed a line of its own"; }
    grep -qF 'Orv Device\x0aSigned by Orv.\x1b[8m' err.txt || { cat all.txt >&2; fail "the file's name is not shown escaped"; }
    grep -qF '"Orv" "FX Pedal\x1b[8m DFU"' out.txt || { cat all.txt >&2; fail "the unit's name is not shown escaped"; }
    ;;
busy_killed)
    # A flasher killed with SIGKILL mid-stream leaves no lock behind: the next one writes the unit.
    make_firmware fw1 300
    make_firmware fw2 20
    flash_script 0 -- "$wait_progress
$start_first"'
flash=$1
start_first fw1.bin 5 || exit 1
kill -KILL $first
wait $first
"$1" --device "$path" fw2.bin > second.out 2> second.err'
    size=$(stat -c %s fw2.payload)
    tail -c "$size" dump.bin | cmp -s - fw2.payload || fail "the unit did not receive the second firmware whole after the kill"
    head -c $(($(stat -c %s dump.bin) - size)) dump.bin > first.part
    [ -s first.part ] && cmp -s -n "$(stat -c %s first.part)" first.part fw1.payload \
        || fail "before the kill the unit received other data than the start of the first firmware"
    ;;
file_changed)
    # The file that was checked is the file that is sent: cut short or rewritten in place while it
    # is sent, the flash fails (exit 1) and the unit can be flashed again; a file renamed over the
    # chosen name is no change of what is read, and that flash succeeds.
    make_firmware fw 300
    make_firmware other 300
    cp fw.bin original.bin
    for change in truncate rewrite rewrite_time_kept rename; do
        cp original.bin fw.bin
        case $change in
            truncate) act='truncate -s 100000 fw.bin' ;;
            rewrite) act='head -c 60000 /dev/urandom | dd of=fw.bin bs=1 seek=100000 conv=notrunc status=none' ;;
            # Every byte from 100000 on flipped in one write, the modification time put back at
            # once (to the nanosecond): the size and the time say nothing changed.
            rewrite_time_kept) act='python3 -c "
import os
st = os.stat(\"fw.bin\")
with open(\"fw.bin\", \"r+b\") as f:
    f.seek(100000); tail = f.read(); f.seek(100000); f.write(bytes(b ^ 0x80 for b in tail))
os.utime(\"fw.bin\", ns=(st.st_atime_ns, st.st_mtime_ns))"' ;;
            rename) act='cp other.bin fw.new && mv fw.new fw.bin' ;;
        esac
        flash_script 0 -- "$wait_progress"'
"$1" --json fw.bin > changed.json 2> changed.err & first=$!
wait_progress changed.json 5 || exit 1
'"$act"'
wait $first; echo $? > changed.code
cp original.bin fw.bin
"$1" fw.bin > again.out 2> again.err; echo $? > again.code'
        if [ "$change" = rename ]; then
            [ "$(cat changed.code)" = 0 ] || { cat changed.err >&2; fail "$change: exit $(cat changed.code), expected 0"; }
            expect_stream_of fw.payload fw.payload
        else
            [ "$(cat changed.code)" = 1 ] || { cat changed.err >&2; fail "$change: exit $(cat changed.code), expected 1"; }
            grep -qF "update failed: the firmware file changed while it was being sent" changed.err \
                || { cat changed.err >&2; fail "$change: no message that the file changed"; }
            [ "$(tail -n 1 changed.json | jq -r .outcome)" = failed ] || fail "$change: the JSON result is not a failure"
            size=$(stat -c %s fw.payload)
            [ "$(stat -c %s dump.bin)" -lt $((size * 2)) ] || fail "$change: the changed file was sent whole"
            tail -c "$size" dump.bin | cmp -s - fw.payload || fail "$change: the unit was not flashed whole again afterwards"
            # Before it failed, the unit got a beginning of the checked payload and nothing else.
            head -c $(($(stat -c %s dump.bin) - size)) dump.bin > first.part
            cmp -s -n "$(stat -c %s first.part)" first.part fw.payload \
                || fail "$change: the unit received bytes that differ from the checked file"
        fi
        [ "$(cat again.code)" = 0 ] || { cat again.err >&2; fail "$change: flashing again: exit $(cat again.code)"; }
    done
    ;;
unit_match)
    # Which unit a file is for, by one rule everywhere (the rows of UnitMatch.EveryCallerFollowsTheOneRule):
    # the strings are compared only when the file gives both. Through --list's matches_file,
    # --device (exit 6 for a unit that is not the file's) and the choice without --device (4).
    head -c $((10 * 540)) /dev/urandom > fw.payload
    while IFS='|' read -r file_m file_p unit_m unit_p matches; do
        "$fwtool" pack --out fw.bin --payload fw.payload --vid 9527 --pid c157 --manufacturer "$file_m" \
            --product "$file_p" --version 9.9.9 > /dev/null 2>&1 || fail "cannot pack a file for \"$file_m\" \"$file_p\""
        "$sim" --manufacturer "$unit_m" --product "$unit_p" --log log.txt -- sh -c '
            "$1" --list --json "$2" > list.json || exit 1
            "$1" --device "$(jq -r ".devices[0].path" list.json)" "$2" > device.out 2>&1; echo $? > device.code
            "$1" "$2" > match.out 2>&1; echo $? > match.code' sh "$flash" fw.bin > out.txt 2> err.txt \
            || { cat out.txt err.txt >&2; fail "--list failed"; }
        row="file \"$file_m\" \"$file_p\", unit \"$unit_m\" \"$unit_p\""
        [ "$(jq -c '[.devices[].matches_file]' list.json)" = "[$matches]" ] \
            || fail "$row: --list says $(jq -c '[.devices[].matches_file]' list.json)"
        if [ "$matches" = true ]; then codes="0 0"; else codes="6 4"; fi
        [ "$(cat device.code) $(cat match.code)" = "$codes" ] \
            || { cat device.out match.out >&2; fail "$row: --device and the match exit $(cat device.code) $(cat match.code), expected $codes"; }
    done << 'EOF'
Orv|FX Pedal DFU|Orv|FX Pedal DFU|true
Orv|FX Pedal DFU|Orv|Other Pedal|false
Orv|FX Pedal DFU|Other|FX Pedal DFU|false
Orv|FX Pedal DFU|orv|FX Pedal DFU|false
Orv|FX Pedal DFU|||false
|FX Pedal DFU|Orv|FX Pedal DFU|true
|FX Pedal DFU|Orv|Other Pedal|true
Orv||Other|FX Pedal DFU|true
||Orv|FX Pedal DFU|true
||||true
EOF
    ;;
refusals)
    # One list of refusals, one reason each: orv-flash and orv-fwtool info say the same of every
    # file that is not a firmware file (the list, in the check's order, is Refusal in
    # update/FirmwareFile.h; FirmwareFileCheck covers it in the check itself).
    make_firmware fw 4
    mkfifo pipe.bin
    mkdir folder.bin
    head -c 571 fw.bin > too_short.bin
    { printf 'X'; tail -c +2 fw.bin; } > no_magic.bin
    cp fw.bin id_zero.bin && printf '\0\0' | dd of=id_zero.bin bs=1 seek=16 conv=notrunc status=none
    head -c 539 /dev/urandom > short.payload
    "$fwtool" pack --out no_block.bin --payload short.payload --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 9.9.9 > /dev/null 2>&1 || fail "cannot pack no_block.bin"
    head -c 1500 fw.bin > outside.bin
    make_firmware damaged 4 --extended
    byte=$(od -An -tu1 -j 1500 -N1 damaged.bin)
    printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of=damaged.bin bs=1 seek=1500 conv=notrunc status=none
    # Signed by the tests' key (trusted through ORV_TEST_KEYS), then changed; signed by a key
    # nobody trusts; signed and cut inside its signature field.
    test_key=$ORV_TEST_KEYS/orv-test.key
    make_firmware forged 4 --extended --sign "$test_key"
    printf "\\$(printf '%03o' $(( $(od -An -tu1 -j 1500 -N1 forged.bin) ^ 1 )))" | dd of=forged.bin bs=1 seek=1500 conv=notrunc status=none
    "$fwtool" keygen --secret-key stranger.key --public-key stranger.pub > /dev/null || fail "keygen failed"
    make_firmware untrusted 4 --extended --sign stranger.key
    make_firmware cut 4 --extended --sign "$test_key"
    truncate -s $(($(stat -c %s cut.bin) - 256 + 60)) cut.bin
    while IFS='|' read -r file reason; do
        timeout 20 "$flash" "$file" > /dev/null 2> flash.err
        code=$?
        [ "$code" = 3 ] || { cat flash.err >&2; fail "$file: orv-flash exit $code, expected 3"; }
        timeout 20 "$fwtool" info "$file" > info.out 2> info.err
        flash_reason=$(sed -n "s|^orv-flash: $file: not a firmware file: ||p" flash.err)
        info_reason=$(cat info.out info.err | sed -n 's|^.*Verdict: not a firmware file: ||p' | head -n 1)
        # A file that cannot be examined at all is refused before the report.
        [ -z "$info_reason" ] && info_reason=$(sed -n "s|^orv-fwtool: cannot read firmware file .*/$file: ||p" info.err)
        [ "$flash_reason" = "$info_reason" ] \
            || fail "$file: orv-flash says \"$flash_reason\", orv-fwtool info says \"$info_reason\""
        case $flash_reason in
        "$reason"*) ;;
        *) fail "$file: the reason is \"$flash_reason\", expected \"$reason...\"" ;;
        esac
    done << 'EOF'
missing.bin|not found
folder.bin|a folder
pipe.bin|not a regular file
too_short.bin|too short (571 bytes
no_magic.bin|no magic
id_zero.bin|vendor id 0000, product id c157 (an id 0 names no device)
no_block.bin|no whole block of payload (539 bytes
outside.bin|payload outside the file
damaged.bin|damaged: its payload does not match the SHA-256 digest it was packed with
forged.bin|its signature by key
untrusted.bin|signed by key
cut.bin|signature field cut short
EOF
    ;;
signatures)
    # A signed file is flashed and says who signed it; a changed one is refused before anything is
    # sent; an unsigned one is refused when signatures are required, by the option or the policy
    # file, and a policy file that cannot be read requires them.
    test_key=$ORV_TEST_KEYS/orv-test.key
    make_firmware signed 4 --extended --sign "$test_key"
    flash 0 -- signed.bin
    expect_payload_received signed
    grep -qx "Signed by Orv test key." out.txt || { cat out.txt >&2; fail "no signer named"; }
    cp signed.bin forged.bin
    printf "\\$(printf '%03o' $(( $(od -An -tu1 -j 1000 -N1 forged.bin) ^ 1 )))" | dd of=forged.bin bs=1 seek=1000 conv=notrunc status=none
    flash 3 -- forged.bin
    expect_nothing_sent
    expect_err "forged.bin: not a firmware file: its signature by key"
    make_firmware unsigned 4 --extended
    flash 0 -- unsigned.bin
    grep -qx "Not signed." out.txt || { cat out.txt >&2; fail "an unsigned file is not said to be unsigned"; }
    flash 3 -- --require-signature unsigned.bin
    expect_nothing_sent
    expect_err "unsigned.bin: not a firmware file: not signed, and signatures are required (--require-signature)"
    flash 0 -- --require-signature signed.bin
    expect_payload_received signed
    echo "require-signature = true" > policy
    ORV_TEST_POLICY=$PWD/policy flash 3 -- unsigned.bin
    expect_nothing_sent
    expect_err "not signed, and signatures are required (the policy file $PWD/policy says require-signature = true)"
    mkdir unreadable-policy
    ORV_TEST_POLICY=$PWD/unreadable-policy flash 3 -- unsigned.bin
    expect_nothing_sent
    expect_err "not signed, and the policy file $PWD/unreadable-policy is not a regular file, so signatures are required"
    ORV_TEST_POLICY=$PWD/unreadable-policy flash 0 -- signed.bin
    expect_payload_received signed
    ;;
parallel)
    # Four units on one hub, one orv-flash per unit in the background, as the README's script
    # does: each must receive exactly its own firmware; the unit that leaves the bus mid-flash
    # fails its own process only.
    for n in 1 2 3 4; do make_firmware "fw$n" 60; done
    mkdir logs
    cat > line.sh << 'EOF'
flash=$1
"$flash" --list --json > list.json || exit 1
jq -r '.devices[] | "\(.path) \(.serial)"' list.json > units.txt
while read -r path serial; do
    n=${serial#000}
    "$flash" --device "$path" --verify --json "fw$n.bin" > "result.$serial.json" 2> "err.$serial.txt" &
    echo "$! $serial" >> pids.txt
done < units.txt
while read -r pid serial; do
    wait "$pid"
    echo $? > "code.$serial"
done < pids.txt
EOF
    "$sim" --devices 4 --log-dir logs --pace-us 1000 --unplug-at 200 --reboot-after-idle 200 --replug-after 300 \
        --new-version 9.9.9 -- sh line.sh "$flash" > out.txt 2> err.txt || fail "the line script failed"
    [ "$(wc -l < units.txt)" = 4 ] || fail "--list found $(wc -l < units.txt) units"
    for serial in 0001 0002 0003 0004; do
        n=${serial#000}
        code=$(cat "code.$serial")
        size=$(stat -c %s "logs/$serial.dump")
        if [ "$serial" = 0001 ]; then
            [ "$code" = 1 ] || { cat "err.$serial.txt" >&2; fail "unit $serial left the bus, exit $code, expected 1"; }
            jq -e 'select(.event == "result") | .stopped_at_percent > 0 and .stopped_at_percent < 100' \
                "result.$serial.json" > /dev/null || fail "the result of unit $serial does not say where it stopped"
            [ "$size" -gt 0 ] && cmp -s -n "$size" "logs/$serial.dump" "fw$n.payload" \
                || fail "unit $serial received other data than the start of its own firmware"
        else
            [ "$code" = 0 ] || { cat "err.$serial.txt" >&2; fail "unit $serial: exit $code, expected 0"; }
            cmp -s "logs/$serial.dump" "fw$n.payload" || fail "unit $serial did not receive exactly its own firmware"
            jq -e 'select(.event == "result") | .version_after == "9.9.9" and .serial == "'"$serial"'"' \
                "result.$serial.json" > /dev/null || fail "unit $serial was not verified: $(tail -n 1 "result.$serial.json")"
        fi
    done
    ;;
usage)
    for args in "--colour fw.bin" "--wait" "--wait soon fw.bin" "a.bin b.bin" ""; do
        # shellcheck disable=SC2086 # the words are the arguments
        "$flash" $args > out.txt 2> err.txt
        code=$?
        [ "$code" -eq 2 ] || fail "'orv-flash $args' exits $code, expected 2"
        grep -q "orv-flash: " err.txt || fail "'orv-flash $args' gives no message"
    done
    "$flash" --help > out.txt || fail "--help fails"
    for code in 0 1 2 3 4 5 6 7 8 9; do
        grep -qE "^  $code  " out.txt || fail "--help does not document exit code $code"
    done
    grep -q "70-orv-device-updater.rules" out.txt || fail "--help does not name the udev rule"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
echo "orv-flash $scenario: passed"
