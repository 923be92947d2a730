#!/usr/bin/env bash
# The firmware daemon's Orv plugin from the outside: Debian's own fwupdtool (through
# linux-firmware-service/fwupdtool) and a daemon of the same source, with the plugin module,
# against the simulated unit in its umockdev test bed, judged by what the unit received.
# One scenario per run. Usage: fwupd_plugin.sh SCENARIO ORV_FWTOOL ORV_DEVICE_SIM
set -uo pipefail
scenario=$1 fwtool=$2 sim=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
tool="$ROOT/linux-firmware-service/fwupdtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export ORV_FWUPD_STATE="$work/state"

fail() { echo "FAIL ($scenario): $*" >&2; exit 1; }

# make_cab NAME BLOCKS [PACK OPTIONS...]: NAME.bin for the simulated unit (unless the options
# say otherwise), its payload in NAME.payload, its cabinet in NAME.cab.
make_cab() {
    local name=$1 blocks=$2
    shift 2
    head -c $((blocks * 540)) /dev/urandom > "$name.payload"
    "$fwtool" pack --out "$name.bin" --payload "$name.payload" --vid 9527 --pid c157 --product "FX Pedal DFU" \
        --manufacturer Orv --version 2.0.0 --extended "$@" > /dev/null 2>&1 || fail "cannot pack $name.bin"
    "$fwtool" cab "$name.bin" --out "$name.cab" > /dev/null || fail "cannot make $name.cab"
}

# in_testbed EXPECTED_EXIT|failure [SIM OPTIONS...] -- COMMAND...: the command with the unit plugged in;
# its output in out.txt, the unit's log in log.txt and what it received in dump.bin.
in_testbed() {
    local expected=$1
    shift
    local sim_args=()
    while [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
    shift
    "$sim" --log log.txt --dump dump.bin "${sim_args[@]}" -- "$@" > out.txt 2>&1
    local code=$?
    [ "$expected" = failure ] && [ "$code" -ne 0 ] && return
    [ "$code" = "$expected" ] || { tr '\r' '\n' < out.txt | grep -av '…' >&2; cat log.txt >&2; fail "exit $code, expected $expected: $*"; }
}

log_value() { sed -n "s/^$1=//p" "${2:-log.txt}"; }
expect_out() { grep -aqF -- "$1" out.txt || { tr '\r' '\n' < out.txt | grep -av '…' >&2; fail "no '$1' in the output"; }; }
# expect_stream SEQUENCE: the unit's reports in order, as runs of command (hex) x count.
expect_stream() {
    [ "$(log_value report_sequence)" = "$1" ] || fail "the unit received '$(log_value report_sequence)', expected '$1'"
}
# A unit that restarts once its stream stops, and answers with its new version.
restarting=(--reboot-after-idle 300 --replug-after 500 --new-version 2.0.0)

# with_daemon CLIENT: run.sh runs Debian's own fwupd daemon, unmodified, with the plugin module
# and OnlyTrusted off (the test's cabinets are unsigned), on a system bus of the test's own with
# polkitd, runs the shell text CLIENT with mgr (Debian's fwupdmgr on that bus), stops them all
# and exits with CLIENT's status. polkitd reads the daemon's actions only from
# /usr/share/polkit-1/actions: it runs in a mount namespace of its own in which the daemon's
# actions are mounted there, so that nothing of the machine is changed.
with_daemon() {
    local root module
    { read -r root; read -r module; } < <("$tool" --debian-root)
    mkdir -p etc/fwupd var quirks lock
    printf '[fwupd]\nOnlyTrusted=false\n' > etc/fwupd/fwupd.conf
    cp "$root/usr/share/fwupd/quirks.d/builtin.quirk.gz" "$module/orv-hid.quirk" quirks/
    cat > bus.conf <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:abstract=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/>
    <allow send_type="method_call"/> <allow send_type="signal"/>
    <allow send_type="method_return"/> <allow send_type="error"/>
    <allow receive_type="method_call"/> <allow receive_type="signal"/>
    <allow receive_type="method_return"/> <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
    cat > run.sh <<EOF
# An abstract socket: polkitd runs as its own user, which may not pass the test folder's parents.
export DBUS_SYSTEM_BUS_ADDRESS="unix:abstract=$work/bus"
owned() { dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:\$1 2> /dev/null | grep -q true; }
await() { for _ in \$(seq 150); do owned \$1 && return 0; sleep 0.1; done; echo "no \$1 on the bus" >&2; return 1; }
dbus-daemon --config-file="$work/bus.conf" --nofork > bus.log 2>&1 &
bus=\$!
polkit= daemon= code=1
if await org.freedesktop.DBus; then
    unshare -m sh -c 'mount --bind "$root/usr/share/polkit-1/actions" /usr/share/polkit-1/actions && exec /usr/lib/polkit-1/polkitd --no-debug' > polkit.log 2>&1 &
    polkit=\$!
fi
export LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu:$root/usr/$folder"
export FWUPD_LIBDIR_PKG="$module" FWUPD_SYSCONFDIR="$work/etc" FWUPD_LOCALSTATEDIR="$work/var"
export FWUPD_DATADIR_QUIRKS="$work/quirks" FWUPD_LOCKDIR="$work/lock" FWUPD_DATADIR="$root/usr/share/fwupd"
if [ -n "\$polkit" ] && await org.freedesktop.PolicyKit1; then
    "$root/usr/libexec/fwupd/fwupd" -v > daemon.log 2>&1 &
    daemon=\$!
    await org.freedesktop.fwupd && code=0
fi
# fwupdmgr looks for the daemon's actions in the machine's folder; polkitd has them.
mgr() { FWUPD_POLKIT_NOCHECK=1 "$root/usr/bin/fwupdmgr" --no-unreported-check --no-remote-check --no-metadata-check "\$@"; }
if [ \$code = 0 ]; then
$1
code=\$?
fi
kill \$daemon \$polkit \$bus 2> /dev/null; wait
exit \$code
EOF
}

prefix=$("$ROOT/scripts/linux-fwupd-plugin.sh" --builtin | tail -1) || fail "the plugin cannot be built"
folder=$(cat "$prefix/module/plugin-folder")
# The daemon tree's own fwupdtool, the plugin built in, with folders of the test's own.
b="$prefix/builtin"
mkdir -p builtin/etc builtin/var builtin/lock
builtin_tool=(env LD_LIBRARY_PATH="$b/usr/lib/x86_64-linux-gnu:$b/usr/$folder"
    FWUPD_SYSCONFDIR="$work/builtin/etc" FWUPD_LOCALSTATEDIR="$work/builtin/var" FWUPD_LOCKDIR="$work/builtin/lock"
    FWUPD_DATADIR="$b/usr/share/fwupd" FWUPD_DATADIR_QUIRKS="$b/usr/share/fwupd/quirks.d"
    FWUPD_LIBDIR_PKG="$work/no-modules" "$b/usr/bin/fwupdtool" --plugins orv_hid)

case $scenario in
get_devices)
    # Input the unit queued before must not be taken for its answer to the version request.
    in_testbed 0 --stale 3 --version 1.4.2 -- "$tool" get-devices --json
    jq -e '[.Devices[] | select(.Plugin == "orv_hid")] | length == 1' out.txt > /dev/null || fail "not one Orv unit listed"
    unit=$(jq -c '.Devices[] | select(.Plugin == "orv_hid")' out.txt)
    for check in '.Name == "FX Pedal DFU"' '.Vendor == "Orv"' '.Version == "1.4.2"' '.VersionFormat == "plain"' \
                 '.Serial == "0001"' '.Protocols == ["com.orv.hid"]' \
                 '.Guid | index("a89b68db-5d1d-5754-bf35-81bba4817f72")' \
                 '.Flags | index("updatable") and index("unsigned-payload")'; do
        jq -e "$check" <<< "$unit" > /dev/null || fail "the unit does not have $check: $unit"
    done
    # One question, and nothing else.
    expect_stream "56x1"
    # A unit's strings and version answer are shown as the updater shows them: no escape
    # sequence or hidden text reaches a terminal.
    in_testbed 0 --manufacturer $'Orv\e[2J' --product $'FX \u202eDFU' --version $'1.0\e]0;x\a' -- "$tool" get-devices --json
    unit=$(jq -c '.Devices[] | select(.Plugin == "orv_hid")' out.txt)
    jq -e '.Vendor == "Orv\\x1b[2J" and .Name == "FX \\u202eDFU" and .Version == "1.0\\x1b]0;x\\x07"' <<< "$unit" > /dev/null ||
        fail "a unit's strings are not shown escaped: $unit"
    ;;
install)
    make_cab fw 30
    in_testbed 0 "${restarting[@]}" --version 1.0.0 -- \
        sh -c '"$1" install fw.cab --allow-reinstall --allow-older -y && "$1" get-devices --json > devices.json' sh "$tool"
    cmp -s dump.bin fw.payload || fail "the unit did not receive exactly the payload"
    [ "$(log_value reports_amid_firmware)" = 0 ] || fail "reports amid the firmware"
    # Its version before, every chunk of the 30 blocks in order, its version after the restart,
    # and once more for the get-devices after.
    expect_stream "56x1 01x270 56x2"
    [ "$(log_value plug_generation)" = 1 ] || fail "the unit did not restart"
    jq -e '.Devices[] | select(.Plugin == "orv_hid") | .Version == "2.0.0"' devices.json > /dev/null ||
        fail "the new version is not shown: $(cat devices.json)"
    ;;
completion_delay)
    # The file asks for 2 s to finish: the restart is awaited only after them.
    make_cab fw 4 --delay 2
    start=$(date +%s%N)
    in_testbed 0 "${restarting[@]}" -- "$tool" install fw.cab --allow-reinstall --allow-older -y
    elapsed=$((($(date +%s%N) - start) / 1000000))
    cmp -s dump.bin fw.payload || fail "the unit did not receive exactly the payload"
    [ "$elapsed" -ge 2000 ] || fail "done after $elapsed ms, before the 2 s completion delay"
    ;;
write_failure | unit_leaves)
    # The 41st report fails, or the unit leaves when it arrives: the daemon's error, and no
    # report after it.
    make_cab fw 10
    if [ "$scenario" = write_failure ]; then what=(--fail-write-at 41); else what=(--unplug-at 41); fi
    in_testbed failure "${what[@]}" -- "$tool" install fw.cab --allow-reinstall --allow-older -y
    expect_out "failed to send block 5 of 10"
    [ "$(log_value firmware_reports)" = 40 ] || fail "$(log_value firmware_reports) firmware reports, expected 40"
    expect_stream "56x1 01x40"
    cmp -s dump.bin <(head -c 2400 fw.payload) || fail "the unit did not receive the payload's first 40 chunks"
    ;;
refused)
    # Each ends before a report of firmware is sent, with the daemon's or the plugin's reason.
    make_cab fw 4
    # For other ids: the cabinet names a GUID no connected unit has.
    make_cab other_ids 4 --pid c158
    # For the same ids but another product: only the plugin can tell.
    head -c 2160 /dev/urandom > p.payload
    "$fwtool" pack --out other_product.bin --payload p.payload --vid 9527 --pid c157 --product "FX Pedal Mk2" \
        --manufacturer Orv --version 2.0.0 --extended > /dev/null && "$fwtool" cab other_product.bin --out other_product.cab > /dev/null ||
        fail "cannot make other_product.cab"
    # Damaged after packing, the cabinet's checksum made to match: the file's own digest refuses it.
    cp fw.bin damaged.bin
    byte=$(od -An -tu1 -j 1500 -N1 damaged.bin)
    printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of=damaged.bin bs=1 seek=1500 conv=notrunc status=none
    mkdir d && gcab -x fw.cab -C d && cp damaged.bin d/firmware.bin &&
        sed -i "s/>[0-9a-f]\{64\}</>$(sha256sum damaged.bin | cut -c1-64)</" d/firmware.metainfo.xml &&
        (cd d && gcab -c -z ../damaged.cab firmware.bin firmware.metainfo.xml) || fail "cannot make damaged.cab"
    for case in "other_ids.cab:No supported devices found" \
                "other_product.cab:the file is for \"FX Pedal Mk2\" by \"Orv\", not for this unit" \
                "damaged.cab:not a firmware file: damaged: its payload does not match the SHA-256 digest it was packed with"; do
        in_testbed failure -- "$tool" install "${case%%:*}" --allow-reinstall --allow-older -y
        expect_out "${case#*:}"
        [ "$(log_value firmware_reports)" = 0 ] || fail "${case%%:*}: the unit received firmware"
    done
    # The cabinet's checksum guards the file inside it too.
    mkdir e && gcab -x fw.cab -C e && cp damaged.bin e/firmware.bin &&
        (cd e && gcab -c -z ../swapped.cab firmware.bin firmware.metainfo.xml) || fail "cannot make swapped.cab"
    in_testbed failure -- "$tool" install swapped.cab --allow-reinstall --allow-older -y
    expect_out "checksum"
    [ "$(log_value firmware_reports)" = 0 ] || fail "swapped.cab: the unit received firmware"
    ;;
get_details)
    # What the daemon reads of a cabinet, and that it matches the unit.
    make_cab fw 3
    in_testbed 0 --version 1.0.0 -- "$tool" get-details fw.cab
    expect_out "FX Pedal DFU Update:"
    expect_out "New version:      2.0.0"
    expect_out "a89b68db-5d1d-5754-bf35-81bba4817f72"
    expect_stream "56x1"
    ;;
shared_unit)
    # While another program holds the unit (the updater's lock on its node, here flock(1)'s,
    # inherited by the command), the plugin neither asks it anything nor writes to it.
    make_cab fw 4
    in_testbed failure -- flock -n /dev/hidraw0 "$tool" install fw.cab --allow-reinstall --allow-older -y
    [ "$(log_value reports)" = 0 ] || fail "the unit received $(log_value reports) reports while another program held it"
    in_testbed failure -- flock -n /dev/hidraw0 "$tool" get-devices
    expect_out "failed to setup: the unit is in use by another program"
    [ "$(log_value reports)" = 0 ] || fail "the unit was asked its version while another program held it"
    ;;
daemon)
    # Debian's daemon itself and fwupdmgr through it: the unit listed, installed, its new version.
    make_cab fw 12
    with_daemon 'mgr get-devices --json > devices.json &&
        id=$(jq -r ".Devices[] | select(.Plugin == \"orv_hid\") | .DeviceId" devices.json) &&
        mgr install fw.cab "$id" --allow-reinstall --allow-older --no-reboot-check -y > install.txt 2>&1 &&
        mgr get-devices --json > after.json'
    in_testbed 0 "${restarting[@]}" --version 1.0.0 -- sh run.sh
    jq -e '.Devices[] | select(.Plugin == "orv_hid") | .Name == "FX Pedal DFU" and .Version == "1.0.0"' devices.json > /dev/null ||
        fail "fwupdmgr did not list the unit: $(cat devices.json)"
    cmp -s dump.bin fw.payload || fail "the unit did not receive exactly the payload"
    expect_stream "56x1 01x108 56x1"
    jq -e '.Devices[] | select(.Plugin == "orv_hid") | .Version == "2.0.0"' after.json > /dev/null ||
        fail "the daemon does not show the new version: $(cat after.json)"
    ;;
two_units)
    # Of two units on the same ids, an install naming one updates that one, once, and the other
    # gets nothing: through Debian's daemon, and through the daemon tree's fwupdtool built with the
    # upstream fix (Debian's fwupdtool 2.0.20 writes a named unit twice: upstream/0002-*.patch).
    make_cab fw 6
    with_daemon 'id=$(mgr get-devices --json | jq -r ".Devices[] | select(.Serial == \"0002\") | .DeviceId") &&
        [ -n "$id" ] && mgr install fw.cab "$id" --allow-reinstall --allow-older --no-reboot-check -y'
    for how in daemon builtin; do
        rm -rf logs && mkdir logs
        if [ $how = daemon ]; then command=(sh run.sh); else
            command=(sh -c 'id=$("$@" get-devices --json | jq -r ".Devices[] | select(.Serial == \"0002\") | .DeviceId") &&
                [ -n "$id" ] && "$@" install fw.cab "$id" --allow-reinstall --allow-older -y' sh "${builtin_tool[@]}"); fi
        "$sim" --log-dir logs --devices 2 "${restarting[@]}" -- "${command[@]}" > out.txt 2>&1 ||
            { tr '\r' '\n' < out.txt | grep -av '…' >&2; fail "$how: the install on unit 0002 failed"; }
        cmp -s logs/0002.dump fw.payload || fail "$how: unit 0002 did not receive the payload exactly once"
        # Its version asked by each process (the daemon once; get-devices and install), then
        # the firmware once, then its version after the restart.
        if [ $how = daemon ]; then asked=56x1; else asked=56x2; fi
        [ "$(log_value report_sequence logs/0002.log)" = "$asked 01x54 56x1" ] ||
            fail "$how: unit 0002 received $(log_value report_sequence logs/0002.log)"
        [ "$(log_value firmware_reports logs/0001.log)" = 0 ] || fail "$how: unit 0001 received firmware"
    done
    ;;
builtin)
    # The same sources built into the daemon's own tree, as its plugins are (with the upstream
    # patches): its fwupdtool finds the unit with no module and no quirk of ours beside it.
    in_testbed 0 --version 1.0.3 -- "${builtin_tool[@]}" get-devices --json
    jq -e '.Devices[] | select(.Plugin == "orv_hid") | .Name == "FX Pedal DFU" and .Version == "1.0.3"' out.txt > /dev/null ||
        fail "the built-in plugin did not list the unit: $(cat out.txt)"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
echo "PASS ($scenario)"
