#!/usr/bin/env bash
# Builds everything, then runs the Windows suite under Wine, the native sanitizer suite
# and the fuzz smoke run. Exit status 0 only when all of them pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
jobs=${LUMETRA_JOBS:-$(nproc)}
(( jobs < 4 )) && jobs=4   # most Wine tests wait on processes and timers, not the CPU

bash "$root/scripts/build.sh"
source "$root/scripts/session.sh"
session_start

status=0
echo "== Windows suite (Wine)"
# LUMETRA_CTEST_ARGS narrows a run while working, e.g. "-R registry".
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 ${LUMETRA_CTEST_ARGS:-} || status=1
echo "== native suite and fuzz smoke run"
ctest --test-dir "$native" -j "$jobs" --output-on-failure ${LUMETRA_CTEST_ARGS:-} || status=1
exit $status
