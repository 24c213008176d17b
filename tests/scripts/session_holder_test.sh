#!/usr/bin/env bash
# Run by ctest inside the test session: Wine's desktop process and service manager for the
# session's prefix are up from before the first test, stay up while no program of the suite
# runs, and write to /dev/null, never into a test's output (ctest reads a test's output to
# its end, so a desktop started by a test and kept by another held the first one's entry
# open until the last window of the suite had gone).
set -uo pipefail
: "${WINEPREFIX:?run inside the test session (scripts/test.sh)}"
# Longer than Wine's desktop and services linger after their last program.
sleep 8
fails=0
ctest_pid=$PPID
# Start time in clock ticks since boot (field 22; the name before it may hold blanks).
start_of() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $20}'; }
ctest_start=$(start_of "$ctest_pid")
for want in 'C:\windows\system32\explorer.exe /desktop' 'C:\windows\system32\services.exe'; do
  found=
  for pid in $(pgrep -f 'explorer\.exe|services\.exe'); do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null || continue
    [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's/ *$//') == "$want" ]] || continue
    found=$pid
  done
  if [[ -z $found ]]; then
    echo "FAIL: no [$want] of this prefix runs"
    fails=1
    continue
  fi
  for fd in 1 2; do
    out=$(readlink "/proc/$found/fd/$fd")
    [[ $out == /dev/null ]] || { echo "FAIL: [$want] ($found) writes its fd $fd to $out"; fails=1; }
  done
  start=$(start_of "$found")
  ((start <= ctest_start)) || { echo "FAIL: [$want] ($found) started after the tests began"; fails=1; }
done
((fails == 0)) && echo "desktop and services up for the whole session, on /dev/null"
exit $fails
