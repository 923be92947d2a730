#!/usr/bin/env bash
# orv-fwtool cab from the outside: the cabinet holds the very file that was checked and a
# metainfo that AppStream's validator passes; what the updater refuses, cab refuses.
# Usage: fwtool_cab.sh ORV_FWTOOL
set -uo pipefail
fwtool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }

head -c 5400 /dev/urandom > p.payload
printf '[en]Fixes the <tail> & ]]> \001\033[31m.\n\nSecond paragraph.[/en][zh-CN]\xe4\xb8\xad[/zh-CN]' > notes.txt
"$fwtool" pack --out fw.bin --payload p.payload --notes notes.txt --vid 9527 --pid c157 --product "FX Pedal DFU" \
    --manufacturer Orv --version 2.0.1 --extended > /dev/null || fail "cannot pack"
"$fwtool" cab fw.bin --out fw.cab --date 2026-12-01 > out.txt 2> err.txt || { cat err.txt >&2; fail "cab failed"; }
grep -q "a89b68db-5d1d-5754-bf35-81bba4817f72" out.txt || fail "no GUID reported: $(cat out.txt)"
[ "$(gcab -t fw.cab | sort | tr '\n' ' ')" = "firmware.bin firmware.metainfo.xml " ] || fail "the cabinet holds $(gcab -t fw.cab)"
mkdir x && gcab -x fw.cab -C x > /dev/null || fail "gcab cannot read the cabinet"
cmp -s x/firmware.bin fw.bin || fail "the cabinet's firmware.bin is not the file"
appstreamcli validate --no-net x/firmware.metainfo.xml > validate.txt 2>&1 || { cat validate.txt >&2; fail "the metainfo does not validate"; }
grep -q "$(sha256sum fw.bin | cut -c1-64)" x/firmware.metainfo.xml || fail "no checksum of the file"
grep -q '<release version="2.0.1" date="2026-12-01"' x/firmware.metainfo.xml || fail "no release 2.0.1 of 2026-12-01"
grep -q '<p>Fixes the &lt;tail&gt; &amp; ]]&gt; \[31m.</p>' x/firmware.metainfo.xml || fail "notes not escaped: $(cat x/firmware.metainfo.xml)"
grep -q '\xe4\xb8\xad' x/firmware.metainfo.xml && fail "another language's notes in the release"
LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1f]' x/firmware.metainfo.xml && fail "control characters in the metainfo"

# Refusals: the updater's reason, exit 1, and no cabinet written.
{ printf 'X'; tail -c +2 fw.bin; } > no_magic.bin
cp fw.bin damaged.bin
byte=$(od -An -tu1 -j 1500 -N1 damaged.bin)
printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of=damaged.bin bs=1 seek=1500 conv=notrunc status=none
for case in "no_magic.bin:no magic" "damaged.bin:damaged: its payload does not match"; do
    "$fwtool" cab "${case%%:*}" --out refused.cab > out.txt 2> err.txt
    code=$?
    [ "$code" = 1 ] || fail "${case%%:*}: exit $code, expected 1"
    grep -qF "not a firmware file: ${case#*:}" err.txt || fail "${case%%:*}: $(cat err.txt)"
    [ -e refused.cab ] && fail "${case%%:*}: a cabinet was written"
done
"$fwtool" cab missing.bin --out refused.cab 2> err.txt; [ $? = 3 ] || fail "a missing file is not exit 3"
"$fwtool" cab fw.bin 2> err.txt; [ $? = 2 ] || fail "no --out is not a usage error"
"$fwtool" cab fw.bin --out x.cab --date 2026-13 2> err.txt; [ $? = 2 ] || fail "a bad date is not a usage error"

# Where the policy requires signatures, an unsigned file gets no cabinet (the test build reads
# the policy named by ORV_TEST_POLICY).
if [ -n "${ORV_TEST_POLICY+set}" ]; then
    echo 'require-signature = true' > policy
    ORV_TEST_POLICY="$work/policy" "$fwtool" cab fw.bin --out refused.cab > out.txt 2> err.txt
    code=$?
    [ "$code" = 1 ] || fail "unsigned with signatures required: exit $code, expected 1"
    grep -qF "not a firmware file: not signed, and signatures are required" err.txt || fail "$(cat err.txt)"
fi
echo PASS
