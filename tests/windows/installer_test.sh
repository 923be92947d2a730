#!/usr/bin/env bash
# The installer, silently, as an administrator deploying it would run it: it puts the program
# and both tools into Program Files, a Start-menu shortcut to the program and an uninstall
# entry, and a keys folder only administrators may write; the installed tool runs and trusts
# a key put there; the silent uninstall removes all of it but the keys. In a signed build every
# one of those programs carries a signature that verifies.
# Usage: installer_test.sh SETUP_EXE   (WINEPREFIX and the wineserver from scripts/windows-test.sh)
set -uo pipefail
setup=$1
wine=/usr/lib/wine/wine64
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$setup" ] || fail "no installer at $setup (make windows-installer)"
[ -n "${WINEPREFIX:-}" ] || fail "no WINEPREFIX: run through scripts/windows-test.sh"

dir="$WINEPREFIX/drive_c/Program Files/Orv Device Updater"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orv Device Updater/Orv Device Updater.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvDeviceUpdater'

"$wine" "$setup" /S || fail "the installer ended with $?"
for f in OrvDeviceUpdater.exe orv-flash.exe orv-fwtool.exe uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$f was not installed"
done
# A signed build (ORV_SIGN_CA: the certificate it was signed with, as CI's run makes one): the
# installer and each file it installed, the uninstaller too, carry a signature that verifies.
if [ -n "${ORV_SIGN_CA:-}" ]; then
    for f in "$setup" "$dir/OrvDeviceUpdater.exe" "$dir/orv-flash.exe" "$dir/orv-fwtool.exe" "$dir/uninstall.exe"; do
        osslsigncode verify -CAfile "$ORV_SIGN_CA" -in "$f" > verify.txt 2>&1 \
            || { cat verify.txt; fail "$(basename "$f"): its signature does not verify"; }
        echo "signature verified: $(basename "$f")"
    done
fi
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
# A shell link names its target in its link-info block.
grep -qa 'OrvDeviceUpdater.exe' "$shortcut" || fail "the shortcut does not point at the program"
"$wine" reg.exe query "$key" /v DisplayName /reg:64 | grep 'Orv Device Updater' > /dev/null || fail "no uninstall entry"
"$wine" reg.exe query "$key" /v UninstallString /reg:64 | grep 'uninstall.exe' > /dev/null || fail "no uninstall command"
# "Open with" for .bin files, beside their default program, which the installer leaves alone.
classes='HKLM\Software\Classes'
"$wine" reg.exe query "$classes\.bin\OpenWithProgids" /v OrvDeviceUpdater.Firmware /reg:64 > /dev/null 2>&1 \
    || fail "no 'Open with' entry for .bin files"
"$wine" reg.exe query "$classes\OrvDeviceUpdater.Firmware\shell\open\command" /reg:64 2>/dev/null | tr -d '\r' \
    | grep -F '"C:\Program Files\Orv Device Updater\OrvDeviceUpdater.exe" "%1"' > /dev/null \
    || fail "the open verb does not start the installed program with the file"
"$wine" reg.exe query "$classes\.bin" /ve /reg:64 2>/dev/null | tr -d '\r' | grep -q OrvDeviceUpdater \
    && fail "the installer made itself the default program of every .bin file"
"$wine" "C:\\Program Files\\Orv Device Updater\\orv-fwtool.exe" --help > help.txt 2>&1 || fail "the installed orv-fwtool does not run"
grep -q 'usage' help.txt || fail "the installed orv-fwtool printed no usage"
rm -f help.txt

# keys\ is made with the program folder's protected access list (only administrators and the
# system may write; the installer stops if it cannot set it), and a key an administrator puts
# there is trusted by the installed tool.
[ -d "$dir/keys" ] || fail "no keys folder"
fwtool="C:\\Program Files\\Orv Device Updater\\orv-fwtool.exe"
work=$(mktemp -d)
head -c 1080 /dev/urandom > "$work/payload.bin"
(cd "$work" && "$wine" "$fwtool" keygen --secret-key s.key --public-key s.pub --signer "Installed Signer" > /dev/null 2>&1 \
    && "$wine" "$fwtool" pack --out signed.bin --payload payload.bin --vid 9527 --pid c157 --product P --manufacturer M \
           --version 1.0 --extended --sign s.key > /dev/null 2>&1) || fail "could not make a signed file"
cp "$work/s.pub" "$dir/keys/" || fail "could not put a key into keys"
(cd "$work" && "$wine" "$fwtool" info signed.bin 2>&1 | tr -d '\r') > "$work/info.txt"
grep -qx "  Trusted:           yes, as Installed Signer" "$work/info.txt" \
    || { cat "$work/info.txt"; fail "a key in the installed keys folder is not trusted"; }
rm -rf "$work"

# The uninstaller copies itself to TEMP and returns at once: wait for its work (the
# Start-menu folder and the uninstall entry go last).
"$wine" "C:\\Program Files\\Orv Device Updater\\uninstall.exe" /S || fail "the uninstaller ended with $?"
for _ in $(seq 300); do
    [ -e "$dir/uninstall.exe" ] || [ -e "$(dirname "$shortcut")" ] || break
    sleep 0.1
done
for _ in $(seq 20); do
    "$wine" reg.exe query "$key" /reg:64 > /dev/null 2>&1 || break
    sleep 0.25
done
# An administrator's keys stay, and the folder with them; without them it all goes.
[ -f "$dir/keys/s.pub" ] || fail "the uninstaller removed a key an administrator put there"
rm -f "$dir/keys/s.pub" && rmdir "$dir/keys" && rmdir "$dir" 2>/dev/null
[ ! -e "$dir" ] || fail "the program folder is still there: $(ls "$dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
[ ! -e "$(dirname "$shortcut")" ] || fail "the Start-menu folder is still there"
"$wine" reg.exe query "$key" /reg:64 > /dev/null 2>&1 && fail "the uninstall entry is still there"
"$wine" reg.exe query "$classes\OrvDeviceUpdater.Firmware" /reg:64 > /dev/null 2>&1 && fail "the file type is still there"
"$wine" reg.exe query "$classes\.bin\OpenWithProgids" /v OrvDeviceUpdater.Firmware /reg:64 > /dev/null 2>&1 \
    && fail "the 'Open with' entry is still there"
echo "installer: ok"
