#!/usr/bin/env bash
# Makes the benchmark's pairs under OUT (default build/bench-delta/corpus), each as
# NAME.old and NAME.new:
#  - the five deliverables built from two nearby revisions of this repository (OLD_REV and
#    NEW_REV, default 988dbff and 271b041), each in a scratch copy with the Windows
#    toolchain; pairs whose bytes are equal are left out (a release would not list them);
#  - a data pack of fixed-size records, 3 % of them changed and 2 % appended;
#  - the default skin's resource package (Data\Resource.dat, packed by skinpack) with one
#    picture redrawn.
# Existing pairs are kept; delete OUT to make them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
out=${1:-$build/bench-delta/corpus}
old_rev=${OLD_REV:-988dbff}
new_rev=${NEW_REV:-271b041}
jobs=${LUMETRA_JOBS:-4}
scratch=$build/bench-delta/revisions
mkdir -p "$out" "$scratch"

deliverables=(Velqor.exe Brannix.dll Sablink.dll Ostrel.exe Mendral.exe)
build_rev() {
  local rev=$1 dir=$scratch/$1
  [[ -f $dir/done ]] && return
  rm -rf "$dir"; mkdir -p "$dir/src"
  git -C "$root" archive "$rev" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$dir/src/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$dir/build" -j "$jobs" --target Velqor Brannix Sablink Ostrel Mendral >/dev/null
  touch "$dir/done"
}
if [[ ! -f $out/programs.done ]]; then
  build_rev "$old_rev"
  build_rev "$new_rev"
  for f in "${deliverables[@]}"; do
    a=$scratch/$old_rev/build/bin/$f b=$scratch/$new_rev/build/bin/$f
    if cmp -s "$a" "$b"; then
      echo "corpus: $f is the same at $old_rev and $new_rev; left out"
      continue
    fi
    cp "$a" "$out/$f.old"; cp "$b" "$out/$f.new"
  done
  touch "$out/programs.done"
fi

if [[ ! -f $out/pack.dat.old ]]; then
  python3 - "$out/pack.dat" <<'PY'
import random, struct, sys
# 64-byte records: id, kind, counters, a time, a name padded with zeros.
rnd = random.Random(25)
names = ["%s-%s" % (rnd.choice(["north", "south", "east", "west", "core", "edge"]),
                    rnd.choice(["gate", "node", "link", "port", "hub"])) for _ in range(400)]
def record(i, r):
    name = ("%s-%05d" % (r.choice(names), i)).encode()[:32]
    return struct.pack("<IHHIIIIIQ", i, r.randrange(8), 0, r.randrange(1 << 20), r.randrange(1 << 16),
                       r.randrange(100), r.randrange(1 << 30), 0, 1700000000 + i * 37) + name.ljust(24, b"\0")[:24]
count = 60000
old = [record(i, random.Random(i)) for i in range(count)]
new = list(old)
for i in rnd.sample(range(count), count * 3 // 100):
    new[i] = record(i, random.Random(i + 1000003))
new += [record(i, random.Random(i)) for i in range(count, count + count * 2 // 100)]
open(sys.argv[1] + ".old", "wb").write(b"".join(old))
open(sys.argv[1] + ".new", "wb").write(b"".join(new))
PY
fi

if [[ ! -f $out/Resource.dat.old ]]; then
  pictures=$build/updater/skin/art/pictures skinpack=$build/host/skinpack/skinpack
  [[ -f $pictures/skin.lst && -x $skinpack ]] || { echo "corpus: build the Windows tree first" >&2; exit 1; }
  work=$build/bench-delta/skin; rm -rf "$work"; cp -r "$pictures" "$work"
  "$skinpack" build "$out/Resource.dat.old" @"$work/skin.lst" >/dev/null
  # One picture redrawn: the action button's normal face with a band across it.
  convert "$work/action_normal.png" -fill '#2a7fd4' -draw 'rectangle 0,8 400,14' "$work/action_normal.png"
  "$skinpack" build "$out/Resource.dat.new" @"$work/skin.lst" >/dev/null
fi
ls -l "$out"
