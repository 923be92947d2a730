#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode), so that Windows names the
# publisher instead of warning of an unknown one:
#   scripts/windows-sign.sh [--as NAME] FILE.exe...    (NAME: what the messages call a single
#                                                     FILE, e.g. a temporary file's purpose)
# The certificate and its key: a PKCS#12 file named by WINDOWS_SIGN_PFX. Its password: a file
# named by WINDOWS_SIGN_PASSWORD_FILE, else the variable WINDOWS_SIGN_PASSWORD (handed to
# osslsigncode through a private file, never on a command line, where any user could read it
# in the process list), else none. WINDOWS_SIGN_TIMESTAMP: an RFC 3161 time-stamp server, so
# that the signature stays valid after the certificate expires.
# Without WINDOWS_SIGN_PFX the files are left as they are, and the build says they are unsigned.
set -euo pipefail
label=""
if [ "${1:-}" = --as ]; then label=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: windows-sign.sh [--as NAME] FILE..." >&2; exit 2; }
name() { if [ -n "$label" ]; then echo "$label"; else basename "$1"; fi; }

if [ -z "${WINDOWS_SIGN_PFX:-}" ]; then
    for f in "$@"; do echo "windows-sign: $(name "$f") is unsigned (set WINDOWS_SIGN_PFX=FILE to sign)"; done
    exit 0
fi
command -v osslsigncode > /dev/null || { echo "windows-sign: osslsigncode not found (package osslsigncode)" >&2; exit 1; }
[ -f "$WINDOWS_SIGN_PFX" ] && [ -r "$WINDOWS_SIGN_PFX" ] \
    || { echo "windows-sign: WINDOWS_SIGN_PFX: no readable file $WINDOWS_SIGN_PFX" >&2; exit 1; }

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
password=()
if [ -n "${WINDOWS_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$WINDOWS_SIGN_PASSWORD_FILE" ] \
        || { echo "windows-sign: WINDOWS_SIGN_PASSWORD_FILE: cannot read $WINDOWS_SIGN_PASSWORD_FILE" >&2; exit 1; }
    password=(-readpass "$WINDOWS_SIGN_PASSWORD_FILE")
elif [ -n "${WINDOWS_SIGN_PASSWORD:-}" ]; then
    (umask 077 && printf '%s' "$WINDOWS_SIGN_PASSWORD" > "$private/password")
    password=(-readpass "$private/password")
fi
timestamp=()
[ -z "${WINDOWS_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$WINDOWS_SIGN_TIMESTAMP")

for f in "$@"; do
    # Into a new file beside it, then over it: a failed signing leaves no half-written program.
    rm -f "$f.signing"
    osslsigncode sign -pkcs12 "$WINDOWS_SIGN_PFX" "${password[@]}" -h sha256 \
        -n "Orv Device Updater" -i "https://orv.example.com/device-updater/" "${timestamp[@]}" \
        -in "$f" -out "$f.signing" > "$private/log" 2>&1 \
        || { cat "$private/log" >&2; rm -f "$f.signing"; echo "windows-sign: cannot sign $(name "$f")" >&2; exit 1; }
    mv -f "$f.signing" "$f"
    echo "windows-sign: $(name "$f") signed"
done
