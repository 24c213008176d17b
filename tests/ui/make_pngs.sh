#!/usr/bin/env bash
# Makes PNG test images in every colour type, bit depth and interlacing with ImageMagick,
# each beside ImageMagick's own decoding of it as 16-bit RGBA (<name>.rgba).
# Usage: make_pngs.sh OUTDIR
set -euo pipefail
out=$1
im=/usr/bin/convert-im6.q16
mkdir -p "$out"
cd "$out"
rm -f ./*.png ./*.rgba ./*.rgba8
# A colourful source with a full alpha ramp, and one whose transparent pixels share one
# colour (so that a tRNS key can describe it).
$im -seed 3 -size 37x19 plasma:fractal \( -size 37x19 gradient:white-black \) -alpha off \
  -compose CopyOpacity -composite src.png
$im -seed 5 -size 37x19 plasma:fractal -alpha set -channel A \
  -fx 'i>=3&&i<12&&j>=2&&j<10?0:1' +channel -background '#336699' -alpha background key.png

make() {  # name, then the arguments that make it from a source
  local name=$1; shift
  for il in None PNG; do
    $im "$@" -interlace $il "png:${name}_${il}.png"
    $im "${name}_${il}.png" -endian MSB -depth 16 rgba:"${name}_${il}.rgba"
    $im "${name}_${il}.png" -depth 8 rgba:"${name}_${il}.rgba8"
  done
}
for d in 1 2 4 8 16; do
  make g$d src.png -alpha off -colorspace Gray -depth $d \
    -define png:color-type=0 -define png:bit-depth=$d
done
make g8t key.png -colorspace Gray -define png:color-type=0 -define png:bit-depth=8
make g16t key.png -colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16
for d in 8 16; do
  make rgb$d src.png -alpha off -depth $d -define png:color-type=2 -define png:bit-depth=$d
  make rgbt$d key.png -depth $d -define png:color-type=2 -define png:bit-depth=$d
  make ga$d src.png -colorspace Gray -depth $d -define png:color-type=4 -define png:bit-depth=$d
  make rgba$d src.png -depth $d -define png:color-type=6 -define png:bit-depth=$d
done
# Without bKGD, whose colour would otherwise take a palette entry of its own.
for d in 1 2 4 8; do
  make p$d src.png -alpha off +dither -colors $((1 << d)) -define png:exclude-chunk=bKGD \
    -define png:color-type=3 -define png:bit-depth=$d
done
for il in None PNG; do  # palette with tRNS
  $im src.png -interlace $il PNG8:p8t_$il.png
  $im p8t_$il.png -endian MSB -depth 16 rgba:p8t_$il.rgba
  $im p8t_$il.png -depth 8 rgba:p8t_$il.rgba8
done
# Rows wider than the decoder's window of rows, which it must carry across refills.
$im -seed 7 -size 4500x9 plasma:fractal \( -size 4500x9 gradient:white-black \) -alpha off \
  -compose CopyOpacity -composite wide.png
make widergba8 wide.png -depth 8 -define png:color-type=6 -define png:bit-depth=8
make widergb16 wide.png -alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16
rm -f src.png key.png wide.png
