#!/usr/bin/env bash
# Download benchmark: one 256 MiB file served by nginx on loopback, fetched in one run by
# Brannix with 10 segments (host program under Wine), curl with one connection and aria2c
# with 10 connections; and, as the platform's floor, 10 threads under Wine that only
# receive their ranges in 1 KiB calls (recv_floor.exe: no file, no lock, no record).
# Prints MB/s (10^6 bytes per second) for each, Brannix's ratios to them and CPU seconds
# per GB (user + system of the client; for Brannix also the wineserver's share). Each
# client runs ROUNDS times (default 3); the best run counts.
#   bash bench/downloader/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
rounds=${1:-3}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"

work=$build/bench-downloader
rm -rf "$work"
mkdir -p "$work/www" "$work/out"
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/www/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash "$root/tests/downloader/nginx.sh" "$work/nginx" "$work/www" "$port"
nginx_pid=$(cat "$work/nginx/nginx.pid")
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work"; session_stop' EXIT
session_start
wineserver_pid=${session_pids[1]}
url=http://127.0.0.1:$port/big.bin
# The deliverable's probe names are public sites; the loopback build is the same code with
# names that resolve here.
dll=$build/testbin/brannix-loopback/Brannix.dll
digest=00112233445566778899aabbccddeeff

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# run NAME COMMAND...: prints "seconds cpu_seconds" of the best round, checks the file.
run() {
  local name=$1 best_s="" best_cpu="" out=$work/out/$1.bin
  shift
  for _ in $(seq "$rounds"); do
    rm -f "$out" "$out.map" "$out.aria2"
    sync
    local t0 w0 t1 w1 s cpu
    w0=$(cpu_ticks "$wineserver_pid")
    t0=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
    t1=$(date +%s.%N)
    w1=$(cpu_ticks "$wineserver_pid")
    cmp -s "$out" "$work/www/big.bin" || { echo "$name: output differs"; cat "$work/log"; exit 1; }
    if [[ $name == brannix ]]; then
      # The host program times StartDownload to completion itself (no Wine start-up).
      s=$(sed -n 's/.* ms=\([0-9]*\) .*/\1/p' "$work/log" | tail -n1)
      s=$(awk -v m="$s" 'BEGIN { print m / 1000 }')
      cpu=$(awk -v w=$((w1 - w0)) -v hz="$hz" '{print $1 + $2 + w / hz}' "$work/cpu")
      sed -n 's/^result /  brannix run: /p' "$work/log" >&2
    else
      s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
      cpu=$(awk '{print $1 + $2}' "$work/cpu")
    fi
    if [[ -z $best_s ]] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s best_cpu=$cpu; fi
  done
  rm -f "$out"
  echo "$best_s $best_cpu"
}

read -r b_s b_cpu < <(run brannix wine "$build/bin/brannixget.exe" --dll "$dll" get "$url" \
  "$digest" 10 "Z:${work//\//\\}\\out\\brannix.bin")
read -r c_s c_cpu < <(run curl curl -s -o "$work/out/curl.bin" "$url")
read -r a_s a_cpu < <(run aria2 aria2c -q -x10 -s10 --file-allocation=none --allow-overwrite=true \
  -d "$work/out" -o aria2.bin "$url")

best_floor=0
for _ in $(seq "$rounds"); do
  mbs=$(wine "$build/bin/recv_floor.exe" "$port" /big.bin "$size" 10 1024 | awk '{print $1}')
  best_floor=$(awk -v a="$mbs" -v b="$best_floor" 'BEGIN { print (a > b ? a : b) }')
done

awk -v size="$size" -v bs="$b_s" -v bc="$b_cpu" -v cs="$c_s" -v cc="$c_cpu" -v as="$a_s" \
    -v ac="$a_cpu" -v rounds="$rounds" -v floor="$best_floor" 'BEGIN {
  mb = size / 1e6; gb = size / 1e9
  printf "256 MiB over loopback, best of %d rounds each\n", rounds
  printf "  %-26s %8.1f MB/s  %6.2f CPU s/GB\n", "Brannix, 10 segments (Wine)", mb / bs, bc / gb
  printf "  %-26s %8.1f MB/s  %6.2f CPU s/GB\n", "curl, 1 connection", mb / cs, cc / gb
  printf "  %-26s %8.1f MB/s  %6.2f CPU s/GB\n", "aria2c -x10", mb / as, ac / gb
  printf "  %-26s %8.1f MB/s\n", "Wine floor, 10 x 1 KiB recv", floor
  printf "  Brannix / aria2c = %.2f   Brannix / curl = %.2f   Brannix / floor = %.2f\n",
         as / bs, cs / bs, (mb / bs) / floor
}'
