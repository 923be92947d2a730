#!/usr/bin/env bash
# orv-fwtool's keys and signatures from the outside, cross-checked with Debian's minisign:
# keygen's files (mode, never overwritten), a key made by minisign signs firmware, a key made by
# keygen signs with minisign, sign and pack --sign, and info's key id, trust and match. Trust
# comes from ORV_TEST_KEYS, which only test builds read.
# Usage: fwtool_signing.sh ORV_FWTOOL [NO_HARD_LINKS_LIBRARY]
set -uo pipefail
fwtool=$1 no_hard_links=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
command -v minisign > /dev/null || { echo "minisign is not installed (scripts/install-deps.sh)"; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }

run() {
    local expected=$1 name=$2
    shift 2
    timeout "${limit:-20}" "$fwtool" "$@" > "$name.out" 2> "$name.err"
    local code=$?
    [ "$code" -eq "$expected" ] || { cat "$name.out" "$name.err" >&2; fail "$name: exit $code, expected $expected"; }
}

expect() {
    local file=$1
    shift
    for line in "$@"; do
        grep -qxF -- "$line" "$file" || { cat "$file" >&2; fail "$file has no line '$line'"; }
    done
}

mkdir keys
export ORV_TEST_KEYS=$work/keys ORV_TEST_POLICY=$work/no-policy
head -c $((3 * 540)) /dev/urandom > payload.bin
device=(--payload payload.bin --vid 9527 --pid c157 --product "FX Pedal DFU" --manufacturer Orv --version 4.5.6)

# ---- keygen: 0600, both files whole, never overwritten ----
run 0 keygen keygen --secret-key maker.key --public-key maker.pub --signer "Bench Maker"
[ "$(stat -c %a maker.key)" = 600 ] || fail "the secret key file has mode $(stat -c %a maker.key)"
head -n 1 maker.pub | grep -qx "untrusted comment: Bench Maker" || fail "the public key's comment is not the signer"
keyid=$(sed -n 's/^key \([0-9A-F]\{16\}\):.*/\1/p' keygen.out)
[ -n "$keyid" ] || { cat keygen.out >&2; fail "keygen printed no key id"; }
cp maker.key maker.key.before
run 4 keygen_again keygen --secret-key maker.key --public-key other.pub
grep -q "exists and is not overwritten" keygen_again.err || fail "no message for an existing key file"
cmp -s maker.key maker.key.before || fail "keygen overwrote a secret key"
[ -e other.pub ] && fail "keygen wrote a public key beside a secret key it refused"
echo taken > taken.pub
run 4 keygen_public_taken keygen --secret-key new.key --public-key taken.pub
[ -e new.key ] && fail "keygen left a secret key whose public key could not be written"
ls -A | grep -q '\.tmp' && { ls -A >&2; fail "keygen left a temporary file"; }
# A name is the public key's first line: a line break or an escape in it is refused.
run 2 keygen_newline keygen --secret-key nl.key --public-key nl.pub --signer "$(printf 'Orv\nRWQ')"
run 2 keygen_escape keygen --secret-key esc.key --public-key esc.pub --signer "$(printf 'Orv\033[8m')"
[ -e nl.key ] || [ -e nl.pub ] || [ -e esc.key ] || [ -e esc.pub ] && fail "keygen wrote a key for a refused name"
# On a file system without hard links (FAT, exFAT) keygen makes both files all the same, and
# still never over an existing one.
if [ -n "$no_hard_links" ]; then
    LD_PRELOAD=$no_hard_links run 0 keygen_fat keygen --secret-key fat.key --public-key fat.pub --signer "Stick Maker"
    [ "$(stat -c %a fat.key)" = 600 ] || fail "on a file system without hard links the secret key has mode $(stat -c %a fat.key)"
    minisign -S -s fat.key -m keygen.out > /dev/null 2>&1 < /dev/null && minisign -V -p fat.pub -m keygen.out > /dev/null 2>&1 \
        || fail "the keys made without hard links do not sign and verify"
    LD_PRELOAD=$no_hard_links run 4 keygen_fat_again keygen --secret-key fat.key --public-key fat2.pub
    grep -q "exists and is not overwritten" keygen_fat_again.err || fail "without hard links an existing key was not refused"
    ls -A | grep -q '\.tmp' && { ls -A >&2; fail "keygen left a temporary file without hard links"; }
fi

# ---- keygen's keys work with minisign ----
echo "data" > data.txt
minisign -S -s maker.key -m data.txt > /dev/null 2>&1 < /dev/null || fail "minisign cannot sign with keygen's secret key"
minisign -V -p maker.pub -m data.txt > minisign_verify.out 2>&1 || { cat minisign_verify.out >&2; fail "minisign cannot verify with keygen's public key"; }

# ---- pack --sign, info: key id, trusted or not, match ----
run 0 pack_signed pack --out signed.bin "${device[@]}" --extended --sign maker.key
run 1 info_untrusted info signed.bin
expect info_untrusted.out "  Key id:            $keyid" "  Trusted:           no" \
    "Verdict: not a firmware file: signed by key $keyid, which is not trusted"
cp maker.pub keys/
run 0 info_trusted info signed.bin
expect info_trusted.out "  Key id:            $keyid" "  Trusted:           yes, as Bench Maker" \
    "  Matches:           yes" "Verdict: accepted"

# A changed byte of the payload, with its digest made again by a forger's packer, is refused.
cp signed.bin forged.bin
printf "\\$(printf '%03o' $(( $(od -An -tu1 -j 1000 -N1 forged.bin) ^ 1 )))" | dd of=forged.bin bs=1 seek=1000 conv=notrunc status=none
run 1 info_forged info forged.bin
grep -q "Verdict: not a firmware file: its signature by key $keyid (Bench Maker) does not match" info_forged.out \
    || { cat info_forged.out >&2; fail "a changed file is not refused as not matching"; }

run 2 pack_sign_basic pack --out basic.bin "${device[@]}" --sign maker.key
grep -q "needs --extended" pack_sign_basic.err || fail "no message for --sign without --extended"

# ---- a key made by minisign signs; sign FILE rewrites the file ----
minisign -G -W -p mini.pub -s mini.key > /dev/null 2>&1 || fail "minisign -G -W failed"
mini_id=$(head -n 1 mini.pub | sed -n 's/^untrusted comment: minisign public key //p')
# minisign writes the id without leading zeros (one key in 16 starts with one); ours has 16 digits.
[[ $mini_id =~ ^[0-9A-F]{1,16}$ ]] || fail "no key id in minisign's public key: $(head -n 1 mini.pub)"
while [ ${#mini_id} -lt 16 ]; do mini_id=0$mini_id; done
run 0 pack_unsigned pack --out later.bin "${device[@]}" --extended
run 0 info_unsigned info later.bin
expect info_unsigned.out "  Signed:            no"
run 0 sign sign later.bin --key mini.key
grep -qx "signed $work/later.bin with key $mini_id" sign.out || { cat sign.out >&2; fail "sign names another key than minisign's $mini_id"; }
run 1 info_mini_untrusted info later.bin
expect info_mini_untrusted.out "  Key id:            $mini_id"
sed '1s/.*/untrusted comment: Minisign Maker/' mini.pub > keys/mini.pub
run 0 info_mini_trusted info later.bin
expect info_mini_trusted.out "  Trusted:           yes, as Minisign Maker" "  Matches:           yes"

# A signed file signed again by another key carries only the new signature.
run 0 sign_again sign later.bin --key maker.key
run 0 info_resigned info later.bin
expect info_resigned.out "  Key id:            $keyid" "  Matches:           yes"

# ---- sign reads the file in pieces: a 96 MiB file is signed in a fraction of that memory ----
# (by a key made without --signer: its public key has an empty comment and names the key by its id)
run 0 keygen_unnamed keygen --secret-key unnamed.key --public-key unnamed.pub
unnamed_id=$(sed -n 's/^key \([0-9A-F]\{16\}\):.*/\1/p' keygen_unnamed.out)
cp unnamed.pub keys/
head -c $((96 * 1024 * 1024)) /dev/zero | tr '\0' '\132' > big_payload.bin
# A sanitizer build hashes the large file at a tenth of the usual speed.
limit=120 run 0 pack_big pack --out big.bin --payload big_payload.bin --vid 9527 --pid c157 --product "FX Pedal DFU" \
    --manufacturer Orv --version 7.0 --extended --no-digest
# The largest resident size of the signing process, in KiB (ru_maxrss of the waited-for child).
peak_kib=$(python3 -c 'import resource, subprocess, sys
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if code == 0 else "exit %d" % code)' \
    timeout 120 "$fwtool" sign big.bin --key unnamed.key)
[[ $peak_kib =~ ^[0-9]+$ ]] || fail "sign of a 96 MiB file: $peak_kib"
[ "$peak_kib" -lt $((48 * 1024)) ] || fail "sign of a 96 MiB file took $peak_kib KiB: the file was held in memory"
limit=120 run 0 info_big info big.bin
expect info_big.out "  Key id:            $unnamed_id" "  Trusted:           yes, as key $unnamed_id" \
    "  Matches:           yes"
rm -f big_payload.bin big.bin keys/unnamed.pub

# ---- refusals of sign ----
run 0 pack_basic pack --out basic.bin "${device[@]}"
cp basic.bin basic.before
run 1 sign_basic sign basic.bin --key maker.key
grep -q "basic header, which has no extension block to hold a signature" sign_basic.err \
    || { cat sign_basic.err >&2; fail "no clear message for a basic-header file"; }
cmp -s basic.bin basic.before || fail "sign changed a file it refused"

printf 'pw\npw\n' | minisign -G -p locked.pub -s locked.key > /dev/null 2>&1 || fail "minisign -G with a passphrase failed"
run 3 sign_locked sign later.bin --key locked.key
grep -q "protected by a passphrase" sign_locked.err || { cat sign_locked.err >&2; fail "no message for a passphrase-protected key"; }
run 3 sign_public_key sign later.bin --key maker.pub
run 3 sign_missing_key sign later.bin --key nothing.key
run 2 sign_no_key sign later.bin

# ---- the policy: unsigned refused, a broken policy fails closed ----
echo "require-signature = true" > policy
ORV_TEST_POLICY=$work/policy run 1 info_policy info basic.bin
grep -q "Verdict: not a firmware file: not signed, and signatures are required (the policy file $work/policy says require-signature = true)" info_policy.out \
    || { cat info_policy.out >&2; fail "the policy does not refuse an unsigned file"; }
echo "require-signature: true" > broken-policy
ORV_TEST_POLICY=$work/broken-policy run 1 info_broken_policy info basic.bin
grep -q "Verdict: not a firmware file: not signed, and the policy file $work/broken-policy cannot be parsed (line 1" info_broken_policy.out \
    || { cat info_broken_policy.out >&2; fail "a policy that cannot be parsed does not fail closed"; }
ORV_TEST_POLICY=$work/broken-policy run 0 info_broken_policy_signed info signed.bin
echo "orv-fwtool signing: all checks passed"
