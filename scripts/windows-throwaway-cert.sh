#!/usr/bin/env bash
# A throwaway code-signing certificate for tests and CI, valid for two days:
#   scripts/windows-throwaway-cert.sh DIR
# writes DIR/sign.pfx (certificate and key, for WINDOWS_SIGN_PFX), DIR/password (its password,
# for WINDOWS_SIGN_PASSWORD_FILE) and DIR/cert.pem (the certificate alone, to verify against:
# osslsigncode verify -CAfile DIR/cert.pem). DIR is made private to the user; the key exists
# nowhere else.
set -euo pipefail
dir=${1:?usage: windows-throwaway-cert.sh DIR}
umask 077
mkdir -p "$dir"
chmod 700 "$dir"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" \
    -subj "/O=Orv/CN=Orv Device Updater throwaway signing" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2> "$dir/openssl.log" \
    || { cat "$dir/openssl.log" >&2; exit 1; }
head -c 24 /dev/urandom | base64 > "$dir/password"
openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/sign.pfx" -passout "file:$dir/password"
rm -f "$dir/key.pem" "$dir/openssl.log"
