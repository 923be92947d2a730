#!/usr/bin/env bash
# Draws the title bar's close-button pictures: a dark cross (normal) and a light cross
# (mouse over / pressed), 64x64 RGBA on a transparent background.
# Usage: resources/draw_close_buttons.sh   (needs ImageMagick's convert)
set -euo pipefail
cd "$(dirname "$0")"
draw() { # colour, output file
    convert -size 64x64 xc:none -define png:color-type=6 \
        -stroke "$1" -strokewidth 7 -draw "line 14,14 50,50" -draw "line 50,14 14,50" \
        -strip "PNG32:$2"
}
draw '#4a4a4a' close_dark.png
draw '#f4f4f4' close_light.png
