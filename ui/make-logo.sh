#!/bin/sh
# Draws the product logo ui/solvane-logo.png: 720 x 240 pixels, transparent background.
# The mark is a sun rising over water on a blue tile, beside the word "Solvane" and the
# line "INTEGRATION" (the page's alt text reads "Solvane Integration").
# Needs ImageMagick (`convert`, installed by `make deps`) and the DejaVu Sans Bold font.
# The output carries no time stamps, so running it again gives the same file.
set -eu
out="${1:-$(dirname "$0")/solvane-logo.png}"

brand='#003894'
accent='#f5a300'
muted='#5b667a'
font='DejaVu-Sans-Bold'

convert -size 720x240 xc:none \
    -fill "$brand" -draw 'roundrectangle 32,32 207,207 40,40' \
    -fill "$accent" -draw 'path "M 76,134 A 44,44 0 0 1 164,134 Z"' \
    -stroke white -strokewidth 10 -fill none \
    -draw 'stroke-linecap round line 72,157 168,157' \
    -draw 'stroke-linecap round line 94,180 146,180' \
    -stroke none \
    -fill "$brand" -font "$font" -pointsize 92 -annotate +240+134 'Solvane' \
    -fill "$muted" -font "$font" -pointsize 26 -kerning 7 -annotate +246+182 'INTEGRATION' \
    -strip -define png:exclude-chunks=date,time \
    "PNG32:$out"
