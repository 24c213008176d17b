#!/usr/bin/env bash
# Builds the Windows tree and runs the registry benchmark under Wine in the build's prefix,
# with a persistent wineserver for the run. Arguments go to the program (--rounds N).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
session_start
wine "$build/bin/registry_bench.exe" "$@"
