#!/usr/bin/env bash
# What each change of the nearest scaler gained: GiplZoom.cpp of each named revision is
# built natively (clang 14, -O2, sanitizers off) into its own namespace, and all of them
# are raced in one process by bench_steps. Needs only the revisions' GiplZoom.cpp; the
# references and the rest come from the work tree.
#   bash bench/gipl/steps.sh REV...      e.g. bash bench/gipl/steps.sh main HEAD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
skin=$root/updater/skin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx="clang++-14 -O2 -DNDEBUG -I$skin -I$work"
objs=()
{
  echo "#pragma once"
  i=0
  for rev in "$@"; do
    # The version's own Block: the same fields as gipl::Block, under its namespace.
    echo "namespace v$i {"
    echo "struct Block { uint8_t* bits; int32_t pitch; int32_t width; int32_t height; };"
    echo "bool ZoomNearest(const Block&, const Block&);"
    echo "inline void Zoom(const gipl::Block& d, const gipl::Block& s) {"
    echo "  ZoomNearest({d.bits, d.pitch, d.width, d.height},"
    echo "              {s.bits, s.pitch, s.width, s.height});"
    echo "}"
    echo "}  // namespace v$i"
    i=$((i + 1))
  done
  echo "using Version = void (*)(const gipl::Block&, const gipl::Block&);"
  echo "const Version kVersions[] = {"
  i=0
  for rev in "$@"; do
    echo "  v$i::Zoom,"
    i=$((i + 1))
  done
  echo "};"
} >"$work/steps_versions.h"
i=0
for rev in "$@"; do
  git -C "$root" show "$rev:updater/skin/GiplZoom.cpp" >"$work/zoom$i.cpp"
  # The version's zoom and its own copy of the portable code it calls, renamed together.
  $cxx -Dgipl=v$i -c "$work/zoom$i.cpp" -o "$work/zoom$i.o"
  $cxx -Dgipl=v$i -c "$skin/GiplPixels.cpp" -o "$work/pixels$i.o"
  objs+=("$work/zoom$i.o" "$work/pixels$i.o")
  i=$((i + 1))
done
$cxx "$root/bench/gipl/bench_steps.cpp" "$skin/GiplPixels.cpp" "$skin/GiplZoom.cpp" \
  "$skin/AutoMem.cpp" "${objs[@]}" -o "$work/bench_steps"
"$work/bench_steps" "$@"
