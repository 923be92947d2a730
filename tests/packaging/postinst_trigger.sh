#!/usr/bin/env bash
# The package's post-install script re-triggers udev for the target device only (the device
# and the hidraw node below it), never for every USB and hidraw device. It runs inside the
# simulated device's umockdev testbed, which gives it a /sys with the simulated bus; udevadm is
# a stand-in that records its arguments.
# Usage: postinst_trigger.sh ORV_DEVICE_SIM POSTINST
set -euo pipefail
sim=$1
postinst=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/udevadm" <<'STUB'
#!/bin/sh
echo "$*" >> "$UDEVADM_LOG"
STUB
chmod +x "$work/bin/udevadm"
failed=0

# case | simulator options | script argument | triggers expected
cases=(
  "one target device|--devices 1|configure|1"
  "three target devices|--devices 3|configure|3"
  "another device only|--vid 1234 --pid 5678|configure|0"
  "an aborted upgrade|--devices 1|abort-upgrade|0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name options action expected <<< "$entry"
  log="$work/udevadm-${name// /_}.log"
  : > "$log"
  # shellcheck disable=SC2086  # the options are words
  UDEVADM_LOG=$log PATH="$work/bin:$PATH" "$sim" $options -- \
    sh -c 'sh "$1" "$2" || exit 1
           for d in /sys/bus/usb/devices/*; do
             v=$(cat "$d/idVendor" 2> /dev/null) && echo "device $d $v:$(cat "$d/idProduct")"
           done; exit 0' \
    sh "$postinst" "$action" > "$work/devices.txt" || { echo "FAIL [$name]: the script failed"; failed=1; continue; }
  triggers=$(grep -c '^trigger' "$log" || true)
  # Every trigger names one target device by its sysfs path; none matches a whole subsystem.
  bad=$(grep '^trigger' "$log" | grep -v -- '^trigger --action=change --parent-match=/sys/bus/usb/devices/[^ ]*$' || true)
  targets=$(grep -c ' 9527:c157$' "$work/devices.txt" || true)
  for path in $(grep '^trigger' "$log" | sed 's/.*--parent-match=//'); do
    grep -q "^device $path 9527:c157$" "$work/devices.txt" || bad+=" (not a target device: $path)"
  done
  if ! grep -q '^device ' "$work/devices.txt"; then
    echo "FAIL [$name]: the testbed shows no USB device"; failed=1
  elif [ "$triggers" != "$expected" ] || [ -n "$bad" ]; then
    echo "FAIL [$name]: $triggers triggers, expected $expected; devices on the bus:"
    cat "$work/devices.txt"; echo "udevadm calls:"; cat "$log"; failed=1
  elif [ "$action" = configure ] && ! grep -qx 'control --reload' "$log"; then
    echo "FAIL [$name]: the rules are not reloaded"; failed=1
  else
    echo "ok [$name]: $triggers of $targets target devices triggered; on the bus: $(sed -n 's/^device [^ ]* //p' "$work/devices.txt" | tr '\n' ' ')"
  fi
done
[ "$failed" -eq 0 ] && echo "postinst trigger: ok"
exit "$failed"
