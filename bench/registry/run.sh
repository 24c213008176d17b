#!/usr/bin/env bash
# Builds the Windows tree and runs the registry benchmark under Wine in the build's prefix.
# Pass 1 measures (arguments go to the program: --rounds R --trips N --singles S --gap MS).
# Pass 2 counts the
# wineserver requests per round trip: a short run under a wineserver started with request
# tracing (-d), whose trace is cut at the benchmark's marker events; the count covers both
# processes of a block. Pass 2 is skipped with LUMETRA_BENCH_NO_TRACE=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
session_start
bench=$build/bin/registry_bench.exe
wine "$bench" "$@"
[[ ${LUMETRA_BENCH_NO_TRACE:-0} == 1 ]] && exit 0

# Pass 2: the session's quiet wineserver makes way for a tracing one, started and stopped
# here by its own PID.
trips=2000
trace=$(mktemp /tmp/registry_bench_trace.XXXXXX)
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -f -p -d2 2>"$trace" &
tracer=$!
sleep 1
wine "$bench" --rounds 1 --trips "$trips" --singles 0 >/dev/null
wineserver -k >/dev/null 2>&1 || true
wait "$tracer" 2>/dev/null || true
# Requests are the lines "<thread>: <request>( ... )"; replies read "<request>() = ...".
awk -v trips="$trips" '
  /name=L"sablink_bench_mark_registry_begin"/ { kind = "registry"; n[kind] = 0; next }
  /name=L"sablink_bench_mark_pipe_begin"/     { kind = "pipe"; n[kind] = 0; next }
  /name=L"sablink_bench_mark_floor_begin"/    { kind = "floor"; n[kind] = 0; next }
  /name=L"sablink_bench_mark_[a-z]*_end"/     { if (kind != "") last[kind] = n[kind]; kind = ""; next }
  kind != "" && /^[0-9a-f]+: [a-z_]+\(/ && !/\) = / { n[kind]++ }
  END {
    if (last["registry"] == 0 || last["pipe"] == 0 || last["floor"] == 0) { print "no trace was recorded"; exit 1 }
    # The last block of each kind is the measured one (the first is the warm-up).
    printf "wineserver requests per round trip (both processes, %d round trips): registry %.1f, pipe %.1f, floor %.1f\n",
           trips, last["registry"] / trips, last["pipe"] / trips, last["floor"] / trips
  }' "$trace"
rm -f "$trace"
