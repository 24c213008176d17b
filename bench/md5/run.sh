#!/usr/bin/env bash
# MD5 throughput against OpenSSL for both compilers: clang as the native build compiles
# (its bench_md5 target, optimised, no sanitizers) and GCC at -O3, the optimisation of the
# Windows build (built here natively, since OpenSSL is what it is measured against).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
cmake --build "$native" --target bench_md5 >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
skin=$root/updater/skin
g++ -O3 -std=c++17 -I"$skin" "$root/bench/md5/bench_md5.cpp" "$skin/Md5.cpp" "$skin/AutoMem.cpp" \
  -lcrypto -o "$out/bench_md5_gcc"
"$native/bin/bench_md5" "clang $(clang++-14 -dumpversion) -O2"
"$out/bench_md5_gcc" "GCC $(g++ -dumpversion) -O3"
