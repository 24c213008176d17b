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
# BMP files of every kind ImageMagick writes: core and info headers, palettes of 1, 4 and
# 8 bits (RLE8 too), 16-bit bit fields, 24 and 32 bits.
$im -seed 5 -size 13x7 plasma:fractal "$out/bmp-src.png"
s=$out/bmp-src.png
$im "$s" -type truecolor BMP3:"$out/bmp-24.bmp"
$im "$s" -type truecolor BMP2:"$out/bmp-core24.bmp"
$im "$s" +dither -colors 200 -type palette BMP2:"$out/bmp-core8.bmp"
$im "$s" +dither -colors 200 -type palette -compress None BMP3:"$out/bmp-8.bmp"
$im "$s" +dither -colors 200 -type palette -compress RLE BMP3:"$out/bmp-rle8.bmp"
$im "$s" +dither -colors 12 -type palette -compress None BMP3:"$out/bmp-4.bmp"
$im "$s" -monochrome BMP3:"$out/bmp-1.bmp"
$im "$s" -define bmp:subtype=RGB565 BMP:"$out/bmp-565.bmp"
$im "$s" -define bmp:subtype=RGB555 BMP:"$out/bmp-555.bmp"
$im "$s" -alpha set -channel A -fx 'i/w' -type TrueColorAlpha BMP:"$out/bmp-32.bmp"
