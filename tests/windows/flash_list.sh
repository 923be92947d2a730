#!/usr/bin/env bash
# orv-flash.exe --list under Wine, where hidapi finds no device: it ends with success and says
# that nothing is connected, in words and as JSON.
# The test-only cfgmgr32 stand-in sits next to a copy of the program, so that hid_init works
# under Wine 8 and the listing really asks hidapi.
# Usage: flash_list.sh ORV_FLASH_EXE CFGMGR32_STANDIN_DLL
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/orv-flash.exe" && cp "$2" "$work/cfgmgr32.dll" || exit 1
exe=$work/orv-flash.exe
export WINEDLLOVERRIDES="cfgmgr32=n,b;${WINEDLLOVERRIDES:-}"
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(/usr/lib/wine/wine64 "$exe" --list 2>&1 | tr -d '\r'); code=${PIPESTATUS[0]}
echo "$out"
[ "$code" = 0 ] || fail "--list ended with $code"
grep -qx 'orv-flash: no device 9527:c157 is connected' <<< "$out" || fail "--list did not say that no device is connected"

out=$(/usr/lib/wine/wine64 "$exe" --list --json --ids 1234:abcd 2>&1 | tr -d '\r'); code=${PIPESTATUS[0]}
echo "$out"
[ "$code" = 0 ] || fail "--list --json ended with $code"
grep -qx '{"vendor_id":"1234","product_id":"abcd","devices":\[\]}' <<< "$out" \
    || fail "--list --json did not list an empty set of devices"
echo "PASS"
