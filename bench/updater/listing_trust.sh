#!/usr/bin/env bash
# Trusting a signed listing of 1,000 entries (listing_trust_bench.cpp) against a plain
# read and the run's profile reads of the same file, interleaved, in the build's prefix.
#   bash bench/updater/listing_trust.sh [BLOCKS=7] [PER_BLOCK=15]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
work=$build/bench-listing-trust
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"; session_stop' EXIT
bash "$root/scripts/wineprefix.sh" ensure
wineserver -p -f >/dev/null 2>&1 &
session_pids+=($!)
wine "$build/bin/listing_trust_bench.exe" "$(winepath -w "$work")" "${1:-7}" "${2:-15}"
