#!/usr/bin/env bash
# Builds the Windows deliverables (build/) and the native sanitizer and fuzz build
# (build-native/). LUMETRA_BUILD and LUMETRA_NATIVE_BUILD choose other folders; extra
# arguments go to the Windows build's configure step (e.g. -DBRANNIX_PROBE_HOSTS=...).
# LUMETRA_SKIP_NATIVE=1 builds the Windows tree only, LUMETRA_SKIP_WINDOWS=1 the native one;
# LUMETRA_NATIVE_TARGETS names native targets to build instead of all of them, and
# LUMETRA_LINUX_PUBLISH a Linux publish for the Windows tree's tests (else it makes one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
jobs=${LUMETRA_JOBS:-$(nproc)}

bash "$root/scripts/bootstrap.sh"

if [[ ${LUMETRA_SKIP_WINDOWS:-0} != 1 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DLUMETRA_LINUX_PUBLISH="${LUMETRA_LINUX_PUBLISH:-}" "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
fi

if [[ ${LUMETRA_SKIP_NATIVE:-0} != 1 ]]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_NATIVE=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$native" -j "$jobs" ${LUMETRA_NATIVE_TARGETS:+--target $LUMETRA_NATIVE_TARGETS}
fi
