#!/usr/bin/env bash
# Tries the updater without hardware: writes a sample firmware file, then runs the updater
# with the simulated device plugged in (orv-device-sim). The device answers version 1.0.0,
# takes the firmware, reboots half a second after the last report and comes back with the
# file's version. When the updater is closed, the device's log is printed.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
app=$build/app/OrvDeviceUpdater_artefacts/Debug/orv-device-updater
sim=$build/tests/sim/orv-device-sim
maker=$build/tests/sim/orv-sample-firmware
for f in "$app" "$sim" "$maker" "$build/tools/orv-fwtool"; do
  [ -x "$f" ] || { echo "demo: $f not built (make build)" >&2; exit 1; }
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || echo "demo: no display; try: xvfb-run -a $0 $build" >&2

# The updater that runs here trusts only the maker's key and the system's key folders, like an
# installed one: the sample file is left unsigned (the file information says "Not signed.").
folder=$(mktemp -d "${TMPDIR:-/tmp}/orv-demo.XXXXXX")
firmware=$folder/orv-fx-pedal-2.0.1.bin
"$maker" "$firmware" --version 2.0.1 --delay 2 --sign none >"$folder/firmware.txt"
echo "Sample firmware: $firmware"
"$build/tools/orv-fwtool" info "$firmware" > /dev/null || { echo "demo: the sample firmware is refused" >&2; exit 1; }
echo "In the updater: Select File... -> $firmware, then Start Update."

status=0
"$sim" --version 1.0.0 --new-version 2.0.1 --reboot-after-idle 500 --replug-after 1500 \
  --log "$folder/device.log" -- "$app" || status=$?

echo "--- firmware file ---"
cat "$folder/firmware.txt"
echo "--- device log ---"
cat "$folder/device.log"
exit "$status"
