#!/usr/bin/env bash
# Authenticode signing of the Windows programs (scripts/windows-sign.sh) with a throwaway
# certificate: each signed file verifies against it and still runs; a changed byte breaks the
# signature; the password reaches osslsigncode through a file, never its command line; a wrong
# password or no certificate leaves the file as it was.
# Usage: signing_test.sh ORV_FWTOOL_EXE INSTALLER_EXE   (from scripts/windows-test.sh: Wine set up)
set -euo pipefail
fwtool=$1; installer=$2
here=$(cd "$(dirname "$0")" && pwd)
sign=$here/../../scripts/windows-sign.sh
wine=/usr/lib/wine/wine64
fail() { echo "FAIL: $*" >&2; exit 1; }
# The run's own signing settings (CI signs the build with them) are not this test's: each case
# below names its own.
unset WINDOWS_SIGN_PFX WINDOWS_SIGN_PASSWORD WINDOWS_SIGN_PASSWORD_FILE WINDOWS_SIGN_TIMESTAMP
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$here/../../scripts/windows-throwaway-cert.sh" cert
cp "$fwtool" fwtool.exe
cp "$installer" setup.exe
verify() { osslsigncode verify -CAfile cert/cert.pem -in "$1" > "$1.verify" 2>&1; }

# No certificate: said, and nothing changed.
cp fwtool.exe plain.exe
WINDOWS_SIGN_PFX="" "$sign" plain.exe > unsigned.txt
grep -qx "windows-sign: plain.exe is unsigned (set WINDOWS_SIGN_PFX=FILE to sign)" unsigned.txt || fail "no 'unsigned' message: $(cat unsigned.txt)"
cmp -s plain.exe fwtool.exe || fail "an unsigned build changed the file"
verify plain.exe && fail "a file never signed verifies"

# A wrong password: refused, the file as it was, nothing left beside it.
echo "not the password" > wrong
cp fwtool.exe wrong.exe
WINDOWS_SIGN_PFX=cert/sign.pfx WINDOWS_SIGN_PASSWORD_FILE=wrong "$sign" wrong.exe > wrong.txt 2>&1 \
    && fail "signing with a wrong password succeeded"
grep -q "windows-sign: cannot sign wrong.exe" wrong.txt || fail "no refusal: $(cat wrong.txt)"
cmp -s wrong.exe fwtool.exe || fail "a failed signing changed the file"
[ ! -e wrong.exe.signing ] || fail "a failed signing left its half-made file"

# The password from the environment: it goes to osslsigncode in a file. A stand-in on PATH
# records the command line the real osslsigncode is given.
mkdir shim
real=$(command -v osslsigncode)
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/osslsigncode.args"\nexec "%s" "$@"\n' "$work" "$real" > shim/osslsigncode
chmod +x shim/osslsigncode
WINDOWS_SIGN_PFX=cert/sign.pfx WINDOWS_SIGN_PASSWORD=$(cat cert/password) PATH="$work/shim:$PATH" \
    "$sign" fwtool.exe setup.exe > signed.txt
[ "$(grep -c ' signed$' signed.txt)" -eq 2 ] || fail "not both signed: $(cat signed.txt)"
grep -q -- "-readpass" osslsigncode.args || fail "osslsigncode was not given a password file"
grep -qF -- "$(cat cert/password)" osslsigncode.args && fail "the password was on osslsigncode's command line"

for f in fwtool.exe setup.exe; do
    verify "$f" || { cat "$f.verify"; fail "$f: the signature does not verify"; }
    grep -q "Subject: /O=Orv/CN=Orv Device Updater throwaway signing" "$f.verify" || fail "$f: not signed by the certificate"
    grep -q "Text description: Orv Device Updater" "$f.verify" || fail "$f: no program name in the signature"
done
"$wine" fwtool.exe --help > help.txt 2>&1 || fail "the signed orv-fwtool.exe does not run"
grep -q "orv-fwtool" help.txt || fail "the signed orv-fwtool.exe printed no help"

# One byte changed in the program's code: the signature no longer holds.
cp fwtool.exe changed.exe
# Flipped, so it surely differs from the byte it replaces.
printf "\\$(printf '%03o' $(( $(od -An -tu1 -j4096 -N1 fwtool.exe) ^ 0xFF )))" \
    | dd of=changed.exe bs=1 seek=4096 conv=notrunc status=none
cmp -s changed.exe fwtool.exe && fail "the byte was not changed"
verify changed.exe && fail "a changed program still verifies"
echo "signing: ok"
