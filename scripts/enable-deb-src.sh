#!/usr/bin/env bash
# Enables Debian's source entries ("deb-src") when they are missing, so that "apt-get source"
# can fetch the source packages the project builds its own libraries from (hidapi for Linux,
# the Windows libraries), and updates the package lists when it changed anything. Debian 12's
# default sources file has only "deb". Uses sudo when not run as root.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

changed=0
for f in /etc/apt/sources.list.d/debian.sources; do
  if [ -f "$f" ] && grep -q '^Types: deb$' "$f"; then
    $sudo sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    changed=1
  fi
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb http' /etc/apt/sources.list &&
   ! grep -q '^deb-src http' /etc/apt/sources.list; then
  sed -n 's/^deb \(http.*\)/deb-src \1/p' /etc/apt/sources.list | $sudo tee -a /etc/apt/sources.list >/dev/null
  changed=1
fi
# Entries that were enabled by hand but never fetched count as missing too: "apt-get source"
# would find no source package.
if [ $changed -eq 0 ] && ! ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1; then
  changed=1
fi
if [ $changed -eq 1 ]; then
  echo "Enabling Debian's source entries (deb-src) and updating the package lists"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
fi
