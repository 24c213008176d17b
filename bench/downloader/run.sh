#!/usr/bin/env bash
# Download benchmark: files of 64 MiB, 256 MiB and 1 GiB served by nginx on loopback,
# fetched by Brannix with 10 segments (brannixget.exe under Wine), curl (one connection),
# aria2c (-x10 -s10) and axel (-n 10), in interleaved rounds: round 1 runs every client
# once, then round 2, and so on. Every output is compared with the source.
#
# Every client is timed the same way, two figures each:
#   process  wall time of the whole client process, started and waited for by this script
#            (Brannix's includes starting Wine and loading the library);
#   call     from the download call to its end: Brannix's host program times StartDownload
#            to completion itself, curl reports %{time_total}; aria2c and axel report no
#            such figure, and their process time stands in (a native start costs ms).
# CPU seconds per GB, both ways too: process is user + system of the client process (and,
# for Brannix, of the wineserver during its run); call is, for Brannix, its host's own CPU
# time from the call to the end (cpu_ms, GetProcessTimes) plus the wineserver's from the
# host's "calling" line to its exit, and for the others their process CPU again. The median
# of the rounds counts; ratios are Brannix's time (CPU) against each peer's (above 1 in time:
# Brannix is faster; CPU below 1: Brannix spends less), and the spread is the lowest and
# highest ratio of a round against the peer's run of the same round.
# Beyond the pauses: Brannix's call less its two answer pauses of 100 ms (the size probe's,
# then the receivers' at once), against the peer's time.
# The outputs go to disk (inside the build folder) and to tmpfs (/dev/shm), both in every
# round: each client runs on disk, then on tmpfs. BENCH_PLACES="tmpfs" (or "disk") runs one.
# BENCH_BRANNIX_DLL names another build of the library to measure (an earlier one, say).
#   bash bench/downloader/run.sh [ROUNDS] [SIZES_MIB...]     default: 3 rounds, 64 256 1024
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
rounds=${1:-3}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(64 256 1024)
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
source "$root/tests/support/fixture_servers.sh"

work=$build/bench-downloader
rm -rf "$work"
mkdir -p "$work/www" "$work/out"
read -r -a places <<<"${BENCH_PLACES:-disk tmpfs}"
shm=$(mktemp -d /dev/shm/bench-downloader.XXXXXX)
for mib in "${sizes[@]}"; do head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/www/f$mib.bin"; done
fixture_nginx "$work"
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work" "$shm"; session_stop' EXIT
session_start
wineserver_pid=${session_pids[1]}
# The deliverable's probe names are public sites; the loopback build is the same code with
# names that resolve here.
dll=${BENCH_BRANNIX_DLL:-$build/testbin/brannix-loopback/Brannix.dll}
digest=00112233445566778899aabbccddeeff
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
clients=(brannix curl aria2c axel)

# run CLIENT MIB PLACE: one download; appends "process_s call_s cpu_s call_cpu_s" to
# $work/times.CLIENT.MIB.PLACE
run() {
  local client=$1 mib=$2 place=$3 url=http://127.0.0.1:$port/f$2.bin dir=$work/out
  [[ $place == tmpfs ]] && dir=$shm
  local out=$dir/$1.bin
  rm -f "$out" "$out.map" "$out.aria2" "$out.st"
  sync
  local cmd
  case $client in
    brannix) cmd=(wine "$build/bin/brannixget.exe" --dll "$dll" get "$url" "$digest" 10
                  "Z:${out//\//\\}") ;;
    curl) cmd=(curl -s -o "$out" -w '%{time_total}\n' "$url") ;;
    aria2c) cmd=(aria2c -q -x10 -s10 --file-allocation=none --allow-overwrite=true
                 -d "$dir" -o aria2c.bin "$url") ;;
    axel) cmd=(axel -q -n 10 -o "$out" "$url") ;;
  esac
  local w0 w1 t0 t1
  w0=$(cpu_ticks "$wineserver_pid")
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "${cmd[@]}" >"$work/log" 2>&1 &
  local pid=$!
  if [[ $client == brannix ]]; then
    # The wineserver's CPU is sampled again when the host says it is about to call (the log
    # is watched rather than piped: a pipe would also wait for any Wine process that
    # inherited it).
    while kill -0 "$pid" 2>/dev/null && ! grep -q '^calling' "$work/log"; do sleep 0.002; done
    cpu_ticks "$wineserver_pid" >"$work/wcall"
  fi
  wait "$pid" || { cat "$work/log"; exit 1; }
  t1=$(date +%s.%N)
  w1=$(cpu_ticks "$wineserver_pid")
  cmp -s "$out" "$work/www/f$mib.bin" || { echo "$client, $mib MiB: output differs"; cat "$work/log"; exit 1; }
  local process call cpu callcpu
  process=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  cpu=$(awk '{ print $1 + $2 }' "$work/cpu")
  callcpu=$cpu
  case $client in
    brannix) call=$(sed -n 's/^result .* ms=\([0-9]*\) .*/\1/p' "$work/log" | awk '{ print $1 / 1000 }')
             local server
             server=$(awk -v w=$((w1 - w0)) -v hz="$hz" 'BEGIN { print w / hz }')
             cpu=$(awk -v c="$cpu" -v s="$server" 'BEGIN { print c + s }')
             callcpu=$(sed -n 's/^result .* cpu_ms=\([0-9]*\) .*/\1/p' "$work/log" |
                       awk -v w=$((w1 - $(cat "$work/wcall"))) -v hz="$hz" '{ print $1 / 1000 + w / hz }') ;;
    curl) call=$(tail -n1 "$work/log") ;;
    *) call=$process ;;
  esac
  echo "$process $call $cpu $callcpu" >>"$work/times.$client.$mib.$place"
  rm -f "$out"
}

for mib in "${sizes[@]}"; do
  for ((r = 1; r <= rounds; r++)); do
    for client in "${clients[@]}"; do
      for place in "${places[@]}"; do run "$client" "$mib" "$place"; done
    done
  done
done

# median COLUMN FILE
median() { cut -d' ' -f"$1" "$2" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# spread PEER_FILE BRANNIX_FILE PEER_COLUMN BRANNIX_COLUMN PAUSE_S: the lowest and highest of
# the rounds' ratios (peer's time / Brannix's, less the pause), as "low-high".
spread() {
  paste -d' ' "$1" "$2" | awk -v pc="$3" -v bc="$4" -v z="$5" '{
    n = split($0, f, " "); r = f[pc] / (f[4 + bc] - z)
    if (NR == 1 || r < lo) lo = r
    if (NR == 1 || r > hi) hi = r } END { printf "%.2f-%.2f", lo, hi }'
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Loopback downloads, median of $rounds interleaved rounds ($(nproc) cores, load $load)"
for place in "${places[@]}"; do
for mib in "${sizes[@]}"; do
  bytes=$((mib * 1024 * 1024))
  declare -A p c u v
  for client in "${clients[@]}"; do
    f=$work/times.$client.$mib.$place
    p[$client]=$(median 1 "$f") c[$client]=$(median 2 "$f")
    u[$client]=$(median 3 "$f") v[$client]=$(median 4 "$f")
  done
  echo "$mib MiB on $place"
  for client in "${clients[@]}"; do
    awk -v n="$client" -v b="$bytes" -v p="${p[$client]}" -v c="${c[$client]}" \
        -v u="${u[$client]}" -v v="${v[$client]}" 'BEGIN {
      printf "  %-8s process %7.1f MB/s %6.2f CPU s/GB   call %7.1f MB/s %6.2f CPU s/GB\n",
             n, b / 1e6 / p, u / (b / 1e9), b / 1e6 / c, v / (b / 1e9) }'
  done
  for peer in curl aria2c axel; do
    awk -v n="$peer" -v bp="${p[brannix]}" -v bc="${c[brannix]}" -v bu="${u[brannix]}" \
        -v bv="${v[brannix]}" -v pp="${p[$peer]}" -v pc="${c[$peer]}" -v pu="${u[$peer]}" \
        -v pv="${v[$peer]}" -v s="$(spread "$work/times.$peer.$mib.$place" \
                                   "$work/times.brannix.$mib.$place" 2 2 0)" 'BEGIN {
      printf "  Brannix / %-6s  process %.2f, CPU per GB %.2f x   call %.2f (rounds %s), CPU per GB %.2f x\n",
             n, pp / bp, bu / pu, pc / bc, s, bv / pv }'
  done
  awk -v bc="${c[brannix]}" -v pc="${c[aria2c]}" -v s="$(spread "$work/times.aria2c.$mib.$place" \
      "$work/times.brannix.$mib.$place" 2 2 0.2)" 'BEGIN {
    printf "  Brannix / aria2c  beyond the pauses (call - 0.2 s: %.3f s) %.2f (rounds %s)\n",
           bc - 0.2, pc / (bc - 0.2), s }'
done
done
