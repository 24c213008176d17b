#!/usr/bin/env bash
# Runs one built program under Wine the way the tests and the demo do: in the build's own
# 32-bit prefix (made on first use, fonts mapped, no installer dialogs), with a warm
# wineserver and, when no display is set, a private Xvfb display. What it starts, it stops.
#
#   bash scripts/run.sh build/bin/commprobe.exe
#   bash scripts/run.sh build/bin/Mendral.exe -hide
#   bash scripts/run.sh --cp936 build/bin/Velqor.exe     (Chinese ANSI code page 936)
#
# LUMETRA_BUILD names another build folder; an existing DISPLAY is used as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
# --cp936: the program runs with code page 936 (locale generated when the system lacks it).
if [[ ${1:-} == --cp936 ]]; then
  shift
  source "$root/scripts/cp936.sh"
  cp936_env "$build"
fi
(($# >= 1)) || { echo "usage: scripts/run.sh [--cp936] PROGRAM.exe [ARGUMENTS...]" >&2; exit 2; }
[[ -f $1 ]] || { echo "scripts/run.sh: no such program: $1 (build first: bash scripts/build.sh)" >&2; exit 2; }
source "$root/scripts/session.sh"
if [[ -n ${DISPLAY:-} ]]; then
  bash "$root/scripts/wineprefix.sh" ensure
  wineserver -p -f >/dev/null 2>&1 &
  session_pids+=($!)
else
  session_start
fi
status=0
wine "$@" || status=$?
exit $status
