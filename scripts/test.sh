#!/usr/bin/env bash
# Builds everything, then runs the Windows suite under Wine, the native sanitizer suite
# and the fuzz smoke run. Exit status 0 only when all of them pass.
#
# The native tree is built and its suite run alongside, at the lowest priority: they take
# the CPU that the Windows build leaves and that the Wine suite, which mostly waits, does
# not use. The native report follows the Wine suite's. The build's Wine prefix is made
# while the Windows tree compiles.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
jobs=${LUMETRA_JOBS:-$(nproc)}
# Most Wine tests wait on processes and timers, not the CPU, and the two Wine shards'
# chains run beside the long download tests.
(( jobs < 6 )) && jobs=6

bash "$root/scripts/bootstrap.sh"
source "$root/scripts/session.sh"
mkdir -p "$build"
native_log=$build/native-suite.log
# The Wine suite's test release is built by the native tree's publish, made first.
publish_ready=$native/publish.ready
rm -f "$publish_ready"
# Its own session, so that an early exit ends the whole of it. A session is also a group of
# its own to the scheduler (where the kernel groups by session): its priority is lowered
# for the group as a whole, or it would take half the CPU from the Windows build, and its
# fuzz targets, which take every core they get, the Wine suite's real input its timing.
setsid bash -c '
  status=0
  if [[ ${LUMETRA_SKIP_NATIVE:-0} != 1 ]]; then
    LUMETRA_SKIP_WINDOWS=1 LUMETRA_NATIVE_TARGETS=publish bash "$1/scripts/build.sh" &&
      touch "$4" || status=1
  fi
  echo 19 >/proc/self/autogroup 2>/dev/null || true
  if [[ ${LUMETRA_SKIP_NATIVE:-0} != 1 ]] && ((status == 0)); then
    LUMETRA_SKIP_WINDOWS=1 nice -n 10 bash "$1/scripts/build.sh" || status=1
  fi
  if ((status == 0)); then
    # LUMETRA_CTEST_ARGS narrows a run while working, e.g. "-R registry". The fuzz targets
    # run for a time, not for an amount of work: all of them at once, beside the tests and
    # below them (fourteen busy fuzzers at the priority of the tests starved their threads).
    nice -n 19 ctest --test-dir "$2" -L fuzz -j 64 --output-on-failure ${LUMETRA_CTEST_ARGS:-} \
      >"$5" 2>&1 &
    fuzz=$!
    nice -n 10 ctest --test-dir "$2" -LE fuzz -j "$3" --output-on-failure ${LUMETRA_CTEST_ARGS:-} ||
      status=1
    wait $fuzz || status=1
    echo "== fuzz smoke run"
    cat "$5"
  fi
  exit $status' native "$root" "$native" "$jobs" "$publish_ready" "$build/fuzz-smoke.log" \
  >"$native_log" 2>&1 &
native_job=$!
trap 'kill -- -$native_job 2>/dev/null || true; session_stop' EXIT

bash "$root/scripts/wineprefix.sh" ensure >/dev/null 2>&1 &
prefix_job=$!
linux_publish=
[[ ${LUMETRA_SKIP_NATIVE:-0} != 1 ]] && linux_publish=$native/bin/publish
LUMETRA_SKIP_NATIVE=1 LUMETRA_LINUX_PUBLISH=$linux_publish bash "$root/scripts/build.sh"
wait $prefix_job || true   # session_start makes the prefix (and says why) if this failed
if [[ -n $linux_publish ]]; then
  while [[ ! -e $publish_ready ]] && kill -0 $native_job 2>/dev/null; do sleep 0.2; done
fi
# Two Wine shards: the tests of one chain of locks run side by side in the two.
session_start 2

status=0
echo "== Windows suite (Wine)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 ${LUMETRA_CTEST_ARGS:-} || status=1
# Nothing else runs now: the native tree's session gets its normal share back (root only).
echo 0 >/proc/$native_job/autogroup 2>/dev/null || true
echo "== native suite and fuzz smoke run"
native_status=0
wait $native_job || native_status=1
cat "$native_log"
exit $((status | native_status))
