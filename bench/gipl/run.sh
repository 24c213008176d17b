#!/usr/bin/env bash
# Speed of the PNG window imaging unit. Natively (optimised, no sanitizers): the shipped
# SSE2 scalers against their scalar references and against memcpy of the destination's
# bytes; the same for the i686 build as shipped, and building a window region from a PNG's
# alpha plane, under Wine.
#   bash bench/gipl/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
build=${LUMETRA_BUILD:-$root/build}
rounds=${1:-20}
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_NATIVE=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$native" --target bench_gipl >/dev/null
echo "== scalers (native, destination megapixels per second)"
"$native/bin/bench_gipl" -n "$rounds"
if [[ -d $build ]]; then
  cmake --build "$build" --target bench_gipl bench_gipl_region >/dev/null
  export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=-all
  echo "== scalers (i686 as shipped, under Wine)"
  wine "$build/bin/bench_gipl.exe" -n "$rounds" 2>/dev/null
  echo "== window regions (i686, under Wine)"
  wine "$build/bin/bench_gipl_region.exe" "$rounds" 2>/dev/null
fi
