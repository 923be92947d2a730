#!/usr/bin/env bash
# The flashing station's two figures, against the simulated units (orv-device-sim) through the
# real hidapi and libusb:
#   speed: UNITS units (default 8) flashed at once by one orv-flash --station / one unit alone, each unit
#          accepting one report per millisecond, in alternating rounds; a round's time is from
#          its first attempt's start to its last attempt's end in the station's log (transfer,
#          restart and verification included)
#   idle:  the share of a core the station uses while it waits with no unit, from /proc over
#          SECONDS
# Usage: bench/station_bench.sh ORV_FLASH ORV_FWTOOL ORV_DEVICE_SIM [--units N] [--blocks N]
#        [--rounds R] [--idle SECONDS] [--quick]
set -euo pipefail
flash=$1 fwtool=$2 sim=$3
shift 3
blocks=500 rounds=3 idle=30 units=8
while [ $# -gt 0 ]; do
    case $1 in
    --blocks) blocks=$2; shift 2 ;;
    --units) units=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --quick) blocks=20 rounds=1 idle=2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((blocks * 540)) /dev/urandom > fw.payload
"$fwtool" pack --out fw.bin --payload fw.payload --vid 9527 --pid c157 --product "FX Pedal DFU" \
    --manufacturer Orv --version 9.9.9 > /dev/null

# span LOG: seconds from the first attempt's start to the last attempt's end
span() {
    jq -rs '(map(.end | sub("Z$"; "") | split(".") | (.[0] + "Z" | fromdate) + ("0." + .[1] | tonumber)) | max)
          - (map(.start | sub("Z$"; "") | split(".") | (.[0] + "Z" | fromdate) + ("0." + .[1] | tonumber)) | min)' "$1"
}
# round UNITS: one station run with UNITS units; prints its span
round() {
    rm -f station.log
    "$sim" --devices "$1" --pace-us 1000 --reboot-after-idle 100 --replug-after 100 --new-version 9.9.9 \
        -- "$flash" --station --count "$1" --log station.log fw.bin > /dev/null 2>&1 || true
    [ "$(jq -s 'map(select(.outcome == "succeeded")) | length' station.log)" = "$1" ] \
        || { echo "a round of $1 did not flash every unit" >&2; cat station.log >&2; exit 1; }
    span station.log
}

echo "speed: $blocks blocks ($((blocks * 9)) reports at 1 ms each), $rounds rounds"
ones=() eights=()
for r in $(seq "$rounds"); do
    one=$(round 1); eight=$(round "$units")
    ones+=("$one"); eights+=("$eight")
    printf '  round %d: one unit %.3f s, %d units %.3f s, ratio %.4f\n' "$r" "$one" "$units" "$eight" \
        "$(echo "$eight / $one" | bc -l)"
done
printf '  total: one %.3f s, all %.3f s, ratio %.4f\n' "$(IFS=+; echo "${ones[*]}" | bc -l)" \
    "$(IFS=+; echo "${eights[*]}" | bc -l)" \
    "$(echo "($(IFS=+; echo "${eights[*]}")) / ($(IFS=+; echo "${ones[*]}"))" | bc -l)"

echo "idle: the station waiting with no unit for $idle s"
cat > idle.sh << 'SH'
"$1" --station fw.bin > /dev/null 2>&1 &
pid=$!
sleep 2
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(ticks); start=$(date +%s.%N)
sleep "$2"
after=$(ticks); end=$(date +%s.%N)
kill -INT $pid; wait $pid
echo "$before $after $start $end" > idle.txt
SH
"$sim" --plug-when "$work/never" -- sh idle.sh "$flash" "$idle"
read -r before after start end < idle.txt
hz=$(getconf CLK_TCK)
printf '  %d ticks of %d Hz in %.1f s: %.3f %% of a core\n' $((after - before)) "$hz" "$(echo "$end - $start" | bc -l)" \
    "$(echo "100 * ($after - $before) / $hz / ($end - $start)" | bc -l)"
