#!/usr/bin/env bash
# Where a download's time goes under Wine, by hand: one file of MIB MiB served by nginx on
# loopback, fetched by brannixget.exe (10 segments) into tmpfs (/dev/shm) or, with
# BENCH_PLACES=disk, into the build folder, once per library given (default: the loopback
# build), in ROUNDS interleaved rounds. Per library it prints the median of the rounds: the
# call's time, the host's CPU and the wineserver's CPU during the run; then, from one more
# run under strace, the host's system calls per MiB downloaded (the whole process, its
# start included).
#   bash bench/downloader/calls.sh [ROUNDS [MIB [DLL...]]]      default: 3 rounds, 256 MiB
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
rounds=${1:-3}
mib=${2:-256}
shift 2 || shift $# || true
dlls=("$@")
((${#dlls[@]})) || dlls=("$build/testbin/brannix-loopback/Brannix.dll")
command -v strace >/dev/null || { echo "calls.sh needs strace"; exit 1; }
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
source "$root/tests/support/fixture_servers.sh"

work=$build/bench-downloader-calls
rm -rf "$work"
mkdir -p "$work/www" "$work/out"
shm=$(mktemp -d /dev/shm/bench-downloader-calls.XXXXXX)
dir=$shm
[[ ${BENCH_PLACES:-tmpfs} == disk ]] && dir=$work/out
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/www/f.bin"
fixture_nginx "$work"
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work" "$shm"; session_stop' EXIT
session_start
wineserver_pid=${session_pids[1]}
hz=$(getconf CLK_TCK)
url=http://127.0.0.1:$port/f.bin
out=$dir/b.bin

# get DLL [WRAPPER...]: one download; prints "call_ms host_cpu_ms wineserver_cpu_ms"
get() {
  local dll=$1 w0 w1 result
  shift
  rm -f "$out" "$out.map"
  sync
  w0=$(awk '{print $14 + $15}' "/proc/$wineserver_pid/stat")
  result=$("$@" wine "$build/bin/brannixget.exe" --dll "$dll" get "$url" \
           00112233445566778899aabbccddeeff 10 "Z:${out//\//\\}" | grep '^result')
  w1=$(awk '{print $14 + $15}' "/proc/$wineserver_pid/stat")
  cmp -s "$out" "$work/www/f.bin" || { echo "output differs: $result"; exit 1; }
  sed -n 's/.* ms=\([0-9]*\) .*cpu_ms=\([0-9]*\).*/\1 \2/p' <<<"$result" |
    awk -v w=$((w1 - w0)) -v hz="$hz" '{ print $1, $2, w * 1000 / hz }'
}

for ((r = 1; r <= rounds; r++)); do
  for k in "${!dlls[@]}"; do get "${dlls[$k]}" >>"$work/times.$k"; done
done
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$mib MiB into ${BENCH_PLACES:-tmpfs}, median of $rounds interleaved rounds ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for k in "${!dlls[@]}"; do
  f=$work/times.$k
  echo "${dlls[$k]}"
  echo "  call $(cut -d' ' -f1 "$f" | median) ms, host CPU $(cut -d' ' -f2 "$f" | median) ms, wineserver CPU $(cut -d' ' -f3 "$f" | median) ms"
  get "${dlls[$k]}" strace -f -c -o "$work/strace.$k" >/dev/null
  # The host is a 32-bit process: its calls are in the table's 32-bit part (columns: %
  # time, seconds, usecs/call, calls, errors when there are any, name). The wineserver's
  # requests and replies are the host's writes and reads on its pipes; the file's data
  # goes out in pwrite64 (positioned writes) or in write after an _llseek.
  awk -v mib="$mib" '/32 bit mode/ { on = 1; next }
       on && (NF == 5 || NF == 6) && $4 ~ /^[0-9]+$/ { n[$NF] = $4 }
       END {
         split("recvmsg pwrite64 _llseek write writev read futex getsockopt total", names, " ")
         line = "  per MiB:"
         for (i = 1; i in names; ++i) line = line sprintf(" %s %.1f", names[i], n[names[i]] / mib)
         print line
       }' "$work/strace.$k"
done
