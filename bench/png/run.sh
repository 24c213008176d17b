#!/usr/bin/env bash
# PNG decoding speed of our codec against Debian's libpng on the same images, natively:
# makes a set of window-sized and photo-sized images with ImageMagick, adds every PNG of
# Debian's wallpaper packages (desktop-base, plasma-workspace-wallpapers: installed here
# when missing, the benchmark's own need, not the test suite's), builds bench_png
# (optimised, no sanitizers) and prints both speeds and their ratio per image.
#   bash bench/png/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
rounds=${1:-20}
im=/usr/bin/convert-im6.q16
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_NATIVE=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$native" --target bench_png >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src.png
$im -seed 11 -size 1280x960 plasma:fractal -blur 0x1 \( -size 1280x960 gradient:white-black \) \
  -alpha off -compose CopyOpacity -composite "$src"
# ImageMagick's plasma is 16 bits deep: every 8-bit image says so with -depth 8, and
# bench_png prints each file's own depth, colour type and interlacing beside its name.
$im "$src" -depth 8 -define png:color-type=6 -define png:bit-depth=8 "png:$work/photo-rgba8.png"
$im "$src" -alpha off -depth 8 -define png:color-type=2 -define png:bit-depth=8 "png:$work/photo-rgb8.png"
$im "$src" -depth 8 -interlace PNG -define png:color-type=6 -define png:bit-depth=8 \
  "png:$work/photo-rgba8-adam7.png"
$im "$src" -alpha off -depth 8 -interlace PNG -define png:color-type=2 -define png:bit-depth=8 \
  "png:$work/photo-rgb8-adam7.png"
$im "$src" -depth 16 -define png:color-type=6 -define png:bit-depth=16 "png:$work/photo-rgba16.png"
$im "$src" -depth 16 -interlace PNG -define png:color-type=6 -define png:bit-depth=16 \
  "png:$work/photo-rgba16-adam7.png"
$im "$src" -alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16 "png:$work/photo-rgb16.png"
$im "$src" -alpha off +dither -colors 256 -define png:exclude-chunk=bKGD \
  -define png:color-type=3 "png:$work/photo-palette8.png"
# Window artwork: flat areas, a title band, soft alpha at the corners (the skin's kind).
$im -size 460x210 xc:white -fill '#2f6fd0' -draw 'rectangle 0,0 459,29' \
  \( -size 460x210 xc:black -fill white -draw 'roundrectangle 0,0 459,209 12,12' -blur 0x2 \) \
  -alpha off -compose CopyOpacity -composite -depth 8 -define png:color-type=6 \
  -define png:bit-depth=8 "png:$work/skin-460x210.png"
cmp -s "$work/photo-rgba8.png" "$work/photo-rgba16.png" && { echo "two rows are one image" >&2; exit 1; }

# Pictures nobody made for this benchmark: the wallpapers (up to 5120 x 2880) and the
# themes' logos and backgrounds, linked under names that keep their folders apart.
packages=(desktop-base plasma-workspace-wallpapers)
if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  sudo=; [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get install -y -o DPkg::Lock::Timeout=600 "${packages[@]}" >/dev/null
fi
mkdir "$work/corpus"
while IFS= read -r f; do
  name=${f#/usr/share/}
  name=${name//\/contents\//-}
  ln -s "$f" "$work/corpus/${name//\//-}"
done < <(find /usr/share/wallpapers /usr/share/desktop-base -name '*.png' -type f | sort)
"$native/bin/bench_png" -n "$rounds" "$work"/photo-*.png "$work"/skin-*.png "$work"/corpus/*.png
