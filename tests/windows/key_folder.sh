#!/usr/bin/env bash
# The Windows key folder and policy file, through orv-fwtool.exe under Wine: keys\ and policy
# beside the program decide the verdict, and nothing else does (ORV_TEST_KEYS is not read by a
# Windows build).
# Usage: key_folder.sh ORV_FWTOOL_EXE
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/program" "$work/elsewhere"
cp "$1" "$work/program/orv-fwtool.exe" || exit 1
cd "$work" || exit 1
fwtool() { /usr/lib/wine/wine64 "$work/program/orv-fwtool.exe" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

head -c 1080 /dev/urandom > payload.bin
fwtool keygen --secret-key signer.key --public-key elsewhere/signer.pub --signer "Wine Signer" > keygen.out \
    || { cat keygen.out; fail "keygen failed"; }
device=(--payload payload.bin --vid 9527 --pid c157 --product "FX Pedal DFU" --manufacturer Orv --version 1.0 --extended)
# The secret key's access list names its owner alone, set when the file was made: Wine keeps
# what Everyone may do as the file's mode, so others may not read it.
mode=$(stat -c %a signer.key)
[ $((8#$mode & 8#007)) = 0 ] || fail "the secret key is readable by others (mode $mode)"
fwtool pack --out signed.bin "${device[@]}" --sign signer.key > /dev/null || fail "pack --sign failed"
fwtool pack --out unsigned.bin "${device[@]}" > /dev/null || fail "pack failed"

# Not trusted while the key lies anywhere but keys\ beside the program.
out=$(ORV_TEST_KEYS='Z:'"${work//\//\\}"'\elsewhere' fwtool info signed.bin); code=$?
[ "$code" = 1 ] && grep -q "^Verdict: not a firmware file: signed by key [0-9A-F]*, which is not trusted$" <<< "$out" \
    || { echo "$out"; fail "a key outside keys\\ is trusted (exit $code)"; }

mkdir program/keys && cp elsewhere/signer.pub program/keys/
out=$(fwtool info signed.bin); code=$?
[ "$code" = 0 ] && grep -qx "  Trusted:           yes, as Wine Signer" <<< "$out" \
    || { echo "$out"; fail "the key in keys\\ beside the program is not trusted (exit $code)"; }

printf 'require-signature = true\r\n' > program/policy
out=$(fwtool info unsigned.bin); code=$?
[ "$code" = 1 ] && grep -q "^Verdict: not a firmware file: not signed, and signatures are required (the policy file .*policy says require-signature = true)$" <<< "$out" \
    || { echo "$out"; fail "the policy beside the program does not refuse an unsigned file (exit $code)"; }
fwtool info signed.bin > /dev/null || fail "the policy refuses a signed file"
# Trust that others may write is no trust: a key file or the folder of keys writable by every
# user is skipped (and told), a policy file others may write fails closed.
chmod 0666 program/keys/signer.pub
out=$(fwtool info signed.bin); code=$?
[ "$code" = 1 ] && grep -q "signer.pub: skipped, it is writable by .*Everyone" <<< "$out" \
    && grep -q "^Verdict: not a firmware file: signed by key [0-9A-F]*, which is not trusted$" <<< "$out" \
    || { echo "$out"; fail "a key file every user may write is trusted (exit $code)"; }
chmod 0644 program/keys/signer.pub && chmod 0777 program/keys
out=$(fwtool info signed.bin); code=$?
[ "$code" = 1 ] && grep -q "keys: not read, the folder .*keys is writable by .*Everyone" <<< "$out" \
    || { echo "$out"; fail "a folder of keys every user may write is read (exit $code)"; }
chmod 0755 program/keys
printf 'require-signature = false\r\n' > program/policy && chmod 0666 program/policy
out=$(fwtool info unsigned.bin); code=$?
[ "$code" = 1 ] && grep -q "^Verdict: not a firmware file: not signed, and the policy file .*policy .*is writable by .*Everyone.*so signatures are required" <<< "$out" \
    || { echo "$out"; fail "a policy file every user may write is honoured (exit $code)"; }
echo "PASS"
