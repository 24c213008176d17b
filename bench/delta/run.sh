#!/usr/bin/env bash
# Patches against bsdiff, xdelta3 and zstd --patch-from on the corpus of corpus.sh, in one
# run: every tool's patch applied by that tool and compared with the new file, ours by the
# applier natively and under Wine.
#   bash bench/delta/run.sh [ROUNDS]
# Prints, per pair: the patch sizes and ours over the best peer; then the bytes a client
# fetches for the whole release with patches over the whole files; the applier's output
# rate under Wine next to bspatch and zstd natively on the same pair (ROUNDS interleaved
# rounds of 10 applications each); its memory beyond the output (every allocation counted)
# and the process's peak beyond its loaded inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
native=${LUMETRA_NATIVE_BUILD:-$root/build-native}
rounds=${1:-3}
bash "$root/bench/delta/setup.sh"
cmake --build "$build" --target bench_delta >/dev/null
cmake --build "$native" --target bench_delta >/dev/null
corpus=$build/bench-delta/corpus
bash "$root/bench/delta/corpus.sh" "$corpus" >/dev/null
work=$(mktemp -d /dev/shm/bench-delta.XXXXXX)
trap 'rm -rf "$work"' EXIT
ours=$native/bin/bench_delta
wine_ours=$build/bin/bench_delta.exe
winerun=$build/winerun.sh
size() { stat -c %s "$1"; }
same() { cmp -s "$1" "$2" || { echo "run.sh: $3 did not rebuild $(basename "$2")" >&2; exit 1; }; }

pairs=()
for f in "$corpus"/*.new; do pairs+=("$(basename "$f" .new)"); done
printf '%-14s %9s %9s %9s %9s %9s  %s\n' pair new ours bsdiff xdelta3 zstd "ours/best peer"
whole=0 fetched=0
for p in "${pairs[@]}"; do
  old=$corpus/$p.old new=$corpus/$p.new w=$work/$p
  "$ours" make "$old" "$new" "$w.ours" >/dev/null
  "$ours" apply "$old" "$w.ours" "$new" 1 >/dev/null
  bsdiff "$old" "$new" "$w.bsdiff"
  bspatch "$old" "$w.out" "$w.bsdiff"; same "$w.out" "$new" bspatch
  # xdelta3 at its strongest: level 9 with each secondary compressor, the smallest kept.
  best_x=
  for s in djw lzma fgk; do
    xdelta3 -e -9 -S "$s" -f -s "$old" "$new" "$w.x.$s" 2>/dev/null || continue
    [[ -z $best_x || $(size "$w.x.$s") -lt $(size "$best_x") ]] && best_x=$w.x.$s
  done
  mv "$best_x" "$w.xdelta3"
  xdelta3 -d -f -s "$old" "$w.xdelta3" "$w.out"; same "$w.out" "$new" xdelta3
  zstd -q -f --ultra -22 --patch-from="$old" "$new" -o "$w.zstd" 2>/dev/null
  zstd -q -f -d --patch-from="$old" "$w.zstd" -o "$w.out" 2>/dev/null; same "$w.out" "$new" zstd
  o=$(size "$w.ours") b=$(size "$w.bsdiff") x=$(size "$w.xdelta3") z=$(size "$w.zstd") n=$(size "$new")
  peer=$b; ((x < peer)) && peer=$x; ((z < peer)) && peer=$z
  printf '%-14s %9d %9d %9d %9d %9d  %.3f\n' "$p" "$n" "$o" "$b" "$x" "$z" \
    "$(python3 -c "print($o/$peer)")"
  whole=$((whole + n))
  # publish keeps a patch at three quarters of the file or less; else the whole file.
  ((o * 4 <= n * 3)) && fetched=$((fetched + o)) || fetched=$((fetched + n))
done
printf '\nrelease: %d bytes of whole files, %d fetched with patches: %.2f %%\n' "$whole" "$fetched" \
  "$(python3 -c "print(100*$fetched/$whole)")"

echo
echo "apply (MB/s of output; ours under Wine, peers natively with their process and files on tmpfs):"
timed() {  # MB/s of 10 runs of a command producing $1 bytes
  local bytes=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null 2>&1; done
  t1=$(date +%s%N)
  python3 -c "print('%.1f' % (10 * $bytes / (($t1 - $t0) / 1e9) / 1e6))"
}
for p in "${pairs[@]}"; do
  old=$corpus/$p.old new=$corpus/$p.new w=$work/$p n=$(size "$new")
  line=
  for r in $(seq "$rounds"); do
    wine_line=$("$winerun" "$wine_ours" apply "$old" "$w.ours" "$new" 10)
    bs=$(timed "$n" bspatch "$old" "$w.out" "$w.bsdiff")
    zs=$(timed "$n" zstd -q -f -d --patch-from="$old" "$w.zstd" -o "$w.out")
    best=$(sed -E 's/.*best ([0-9.]+) MB.*/\1/' <<<"$wine_line")
    mem=$(sed -E 's/.*output ([0-9.]+) MiB.*/\1/' <<<"$wine_line")
    line+=$(printf ' | ours %6.1f bspatch %6.1f zstd %6.1f' "$best" "$bs" "$zs")
  done
  printf '%-14s%s | applier memory beyond output %s MiB\n' "$p" "$line" "$mem"
done

echo
echo "peak resident memory of the native applier beyond its loaded inputs (old + patch + new):"
for p in "${pairs[@]}"; do
  old=$corpus/$p.old new=$corpus/$p.new w=$work/$p
  base=$(/usr/bin/time -f %M "$ours" apply "$old" "$w.ours" "$new" 0 2>&1 >/dev/null | tail -1)
  peak=$(/usr/bin/time -f %M "$ours" apply "$old" "$w.ours" "$new" 1 2>&1 >/dev/null | tail -1)
  n=$(size "$new")
  printf '%-14s %8d KiB = output %6d KiB + %5d KiB (limit output + 4096 KiB)\n' "$p" \
    $((peak - base)) $((n / 1024)) $((peak - base - n / 1024))
done
