#!/usr/bin/env bash
# Pictures the Windows tests of the UI layer read, made with ImageMagick before they run.
# Usage: make_images.sh OUTDIR
set -euo pipefail
out=$1
im=/usr/bin/convert-im6.q16
mkdir -p "$out"
# 32 x 16: the left half pure red, the right half pure blue (flat areas survive JPEG).
$im -size 16x16 xc:'#FF0000' -size 16x16 xc:'#0000FF' +append -quality 95 "$out/halves.jpg"
$im -size 16x16 xc:'#FF0000' -size 16x16 xc:'#0000FF' +append "$out/halves.png"
