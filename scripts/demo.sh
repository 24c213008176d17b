#!/usr/bin/env bash
# The main job: builds everything and shows the maintenance layer at work on its
# built-in defaults, one piece after another (scripts/demo.d/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh"
source "$root/scripts/session.sh"
session_start
export root build
bin=$build/bin
export bin
for piece in "$root"/scripts/demo.d/*.sh; do
  echo
  echo "=== $(sed -n 's/^# demo: //p' "$piece" | head -n1)"
  bash "$piece"
done
