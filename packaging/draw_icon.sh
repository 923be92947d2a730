#!/usr/bin/env bash
# Draws the application icon (a teal tile with a white arrow into a device slot) at the
# sizes desktops look for. Usage: packaging/draw_icon.sh   (needs ImageMagick's convert)
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none -define png:color-type=6 \
    -fill '#21B5B5' -draw "roundrectangle 8,8 247,247 40,40" \
    -fill white -draw "rectangle 108,40 148,132" \
    -draw "polygon 72,124 184,124 128,184" \
    -draw "roundrectangle 56,196 200,216 8,8" \
    -strip PNG32:icons/orv-device-updater-256.png
for size in 16 24 32 48 64 128; do
    convert icons/orv-device-updater-256.png -resize ${size}x${size} -strip PNG32:icons/orv-device-updater-$size.png
done
