#!/usr/bin/env bash
# Runs ctest of the built Windows tree inside a test session (a display, the two Wine
# shards, warm wineservers), as scripts/test.sh does, without building anything first:
#   bash scripts/ctest.sh -R velqor --output-on-failure
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
[[ -f $build/CTestTestfile.cmake ]] ||
  { echo "scripts/ctest.sh: no Windows build in $build (bash scripts/build.sh first)" >&2; exit 2; }
source "$root/scripts/session.sh"
session_start 2
status=0
ctest --test-dir "$build" "$@" || status=$?
exit $status
