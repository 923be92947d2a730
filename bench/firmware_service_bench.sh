#!/usr/bin/env bash
# The firmware daemon's plugin against orv-flash on the same file: the simulated unit accepting
# one report per millisecond (a full-speed bus), restarting after its stream, each tool flashing
# it and reading its new version (orv-flash --verify; fwupdtool install, which awaits the
# restart). Rounds alternate the two; the time of a run is the whole command's, the test bed's
# start included for both. Prints each run and the ratio of the medians.
# Usage: bench/firmware_service_bench.sh ORV_FLASH ORV_FWTOOL ORV_DEVICE_SIM [--blocks N] [--rounds R]
set -euo pipefail
flash=$1 fwtool=$2 sim=$3
shift 3
blocks=1000 rounds=3
while [ $# -gt 0 ]; do
    case $1 in
    --blocks) blocks=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
tool="$ROOT/linux-firmware-service/fwupdtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export ORV_FWUPD_STATE="$work/state"
head -c $((blocks * 540)) /dev/urandom > fw.payload
"$fwtool" pack --out fw.bin --payload fw.payload --vid 9527 --pid c157 --product "FX Pedal DFU" \
    --manufacturer Orv --version 2.0.0 --extended > /dev/null
"$fwtool" cab fw.bin --out fw.cab > /dev/null
"$tool" --version > /dev/null # builds or fetches what the wrapper needs, outside the timing

unit=(--pace-us 1000 --reboot-after-idle 200 --replug-after 200 --new-version 2.0.0 --log log.txt --dump dump.bin)
# run NAME COMMAND...: seconds for the command in the test bed; the unit must have got the payload
run() {
    local name=$1 start
    shift
    start=$(date +%s%N)
    "$sim" "${unit[@]}" -- "$@" > out.txt 2>&1 || { cat out.txt >&2; echo "$name failed" >&2; exit 1; }
    cmp -s dump.bin fw.payload || { echo "$name: the unit did not receive the payload" >&2; exit 1; }
    echo "scale=3; ($(date +%s%N) - $start) / 1000000000" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > flash.times
: > fwupd.times
for r in $(seq "$rounds"); do
    f=$(run orv-flash "$flash" --verify fw.bin)
    d=$(run fwupdtool "$tool" install fw.cab --allow-reinstall --allow-older -y)
    echo "round $r: orv-flash ${f} s, fwupdtool install ${d} s"
    echo "$f" >> flash.times
    echo "$d" >> fwupd.times
done
mf=$(median < flash.times) md=$(median < fwupd.times)
echo "median: orv-flash $mf s, fwupdtool install $md s, ratio $(echo "scale=3; $md / $mf" | bc)"
