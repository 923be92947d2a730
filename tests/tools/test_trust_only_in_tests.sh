#!/usr/bin/env bash
# The programs that `make run`, `make demo` and `make install` start read no test trust: given
# ORV_TEST_KEYS naming the folder of the key that signed a file, orv-fwtool and orv-flash still
# refuse it as signed by a key that is not trusted, and ORV_TEST_POLICY requires nothing; none
# of the three programs even holds the variables' names. (Their test builds, which the other
# tests run, do read them.)
# Usage: test_trust_only_in_tests.sh ORV_FLASH ORV_FWTOOL APP SAMPLE_FIRMWARE KEY_FOLDER
set -uo pipefail
flash=$1 fwtool=$2 app=$3 maker=$4 keys=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$maker" "$work/signed.bin" --blocks 4 > /dev/null || fail "cannot make a signed sample"
"$maker" "$work/unsigned.bin" --blocks 4 --sign none > /dev/null || fail "cannot make an unsigned sample"
echo "require-signature = true" > "$work/policy"
export ORV_TEST_KEYS=$keys ORV_TEST_POLICY=$work/policy

"$fwtool" info "$work/signed.bin" > "$work/info.txt" 2>&1
code=$?
[ "$code" = 1 ] && grep -q "which is not trusted" "$work/info.txt" \
    || { cat "$work/info.txt" >&2; fail "orv-fwtool trusts the key ORV_TEST_KEYS names (exit $code)"; }
"$fwtool" info "$work/unsigned.bin" > "$work/info.txt" 2>&1 \
    || { cat "$work/info.txt" >&2; fail "orv-fwtool reads the policy ORV_TEST_POLICY names"; }
"$flash" "$work/signed.bin" > /dev/null 2> "$work/flash.err"
code=$?
[ "$code" = 3 ] && grep -q "which is not trusted" "$work/flash.err" \
    || { cat "$work/flash.err" >&2; fail "orv-flash trusts the key ORV_TEST_KEYS names (exit $code)"; }

for program in "$flash" "$fwtool" "$app"; do
    ! grep -q -a -e ORV_TEST_KEYS -e ORV_TEST_POLICY "$program" || fail "$program holds the test variables' names"
done
echo "ok"
