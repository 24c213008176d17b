#!/usr/bin/env bash
# Benchmark of Velqor's core against nginx on loopback, in one run:
#  1. an update run over a 100-file listing (256 KiB each), with the real process ending,
#     fetch, placement and INI writes: its time beyond the pause per file (goal < 50 ms
#     per file), next to curl fetching the same 100 files one after another;
#  2. one 256 MiB file through FetchAndPlace (platform/http, written to its temporary file
#     through a few blocks as it arrives, then placed) against curl -o into the same place,
#     on disk and on tmpfs, ROUNDS rounds each (goal >= 0.9x curl's rate by median);
#  3. the fetch host's peak memory during that fetch (PeakWorkingSetSize and
#     PeakPagefileUsage) against the file size (goal <= 1.1 x size + 30 MiB);
#  4. the platform's floors for that file (http_floor.exe): bare read loops on WinHTTP,
#     WinINet and a Winsock socket, and ways of writing it, next to dd natively.
#   bash bench/updater/run.sh [ROUNDS] [PAUSE_MS]
# PAUSE_MS (default 1000, the run's own pace) only sets how long the run sleeps per file;
# what is measured is the time beyond it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
rounds=${1:-3}
pause=${2:-1000}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
source "$root/tests/support/fixture_servers.sh"
source "$root/bench/updater/curl_ms.sh"

work=$build/bench-updater
rm -rf "$work"
mkdir -p "$work/www/rel" "$work/install/Data" "$work/install/ressrc" "$work/curl"
files=100
{
  printf '[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=%d\r\n[FilesVersion]\r\n' "$files"
  for i in $(seq "$files"); do printf 'Value%d=2\r\n' "$i"; done
  printf '[FilesValue]\r\n'
  for i in $(seq "$files"); do printf 'Value%d=f%03d.dll\r\n' "$i" "$i"; done
} >"$work/install/Data/VersionFile.ini"
for i in $(seq "$files"); do head -c $((256 * 1024)) /dev/urandom >"$work/www/rel/$(printf 'f%03d.dllt' "$i")"; done
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/www/rel/big.datt"

# What the fixtures wrote goes to the disk now, not into the first flushes measured.
sync
fixture_nginx "$work"
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work"; session_stop' EXIT
session_start
base=http://127.0.0.1:$port/rel
winpath() { echo "Z:${1//\//\\}"; }
bench=$build/bin/velqor_bench.exe

# 1. The 100-file run.
printf '[UpdateConfig]\r\nVersion=1.0\r\nServerName=http://127.0.0.1:%d\r\nUpdateFolder=rel\r\n' \
  "$port" >"$work/install/Data/UpdateConfig.ini"
line=$(wine "$bench" run "$(winpath "$work/install")\\" "$pause")
run_ms=$(sed -n 's/.* ms=\([0-9.]*\) .*/\1/p' <<<"$line")
placed=$(sed -n 's/.* files=\([0-9]*\) .*/\1/p' <<<"$line")
[[ $placed == "$files" ]] || { echo "run placed $placed of $files files: $line"; exit 1; }
cmp -s "$work/install/f050.dll" "$work/www/rel/f050.dllt" || { echo "f050.dll differs"; exit 1; }
urls=()
for i in $(seq "$files"); do urls+=(-o "$work/curl/$i" "$base/$(printf 'f%03d.dllt' "$i")"); done
curl_files_ms=0
for ((i = 0; i < ${#urls[@]}; i += 3)); do
  ms=$(curl_ms "${urls[@]:i:3}")
  curl_files_ms=$(awk -v a="$curl_files_ms" -v b="$ms" 'BEGIN { print a + b }')
done

# 2 and 3. The big file, fetched into a placement on disk (the build folder) and on tmpfs
# (/dev/shm), each round FetchAndPlace then curl into the same place; the ratio per round
# (curl's time over FetchAndPlace's), its median and spread.
peak_ws=0 peak_pf=0
declare -A ratios flushed
tmpfs=$(mktemp -d /dev/shm/lumetra-bench-updater.XXXXXX)
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work" "$tmpfs"; session_stop' EXIT
for where in disk tmpfs; do
  place=$work/install
  [[ $where == tmpfs ]] && place=$tmpfs
  mkdir -p "$place/Data"
  for _ in $(seq "$rounds"); do
    rm -f "$place/Data/big.dat" "$place/curl.big"
    # Each transfer starts with nothing of the last one left to write back: on ext4 with
    # ordered data a flush also waits for other files' pending writes, curl's included.
    sync
    line=$(wine "$bench" fetch "$base" "$(winpath "$place")\\" big.dat)
    ms=$(sed -n 's/.* ms=\([0-9.]*\) .*/\1/p' <<<"$line")
    ws=$(sed -n 's/.* peak_ws=\([0-9]*\).*/\1/p' <<<"$line")
    pf=$(sed -n 's/.* peak_pf=\([0-9]*\).*/\1/p' <<<"$line")
    cmp -s "$place/Data/big.dat" "$work/www/rel/big.datt" || { echo "big.dat differs ($where)"; exit 1; }
    (( ws > peak_ws )) && peak_ws=$ws
    (( pf > peak_pf )) && peak_pf=$pf
    sync
    c=$(curl_ms -o "$place/curl.big" "$base/big.datt")
    # The same copy made durable as the placement makes its file: curl's time with a flush
    # of that one file (coreutils' sync FILE), a second peer.
    t0=$(date +%s.%N)
    sync "$place/curl.big"
    t1=$(date +%s.%N)
    cmp -s "$place/curl.big" "$work/www/rel/big.datt" || { echo "curl's copy differs ($where)"; exit 1; }
    cf=$(awk -v c="$c" -v a="$t0" -v b="$t1" 'BEGIN { print c + (b - a) * 1000 }')
    ratios[$where]+="$(awk -v c="$c" -v v="$ms" 'BEGIN { printf "%.3f", c / v }') "
    flushed[$where]+="$(awk -v c="$cf" -v v="$ms" 'BEGIN { printf "%.3f", c / v }') "
  done
  rm -f "$place/Data/big.dat" "$place/curl.big"
done
spread() {  # median, lowest and highest of the numbers given
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                            printf "median %.2f (%.2f-%.2f over %d rounds)", m, v[1], v[NR], NR }'
}
disk_line=$(spread "${ratios[disk]}")
tmpfs_line=$(spread "${ratios[tmpfs]}")
disk_flushed=$(spread "${flushed[disk]}")
tmpfs_flushed=$(spread "${flushed[tmpfs]}")

# Where the fetch's time goes: the body into memory (platform/http) and its placement.
line=$(wine "$bench" parts "$base" "$(winpath "$work/install")\\Data\\" big.dat)
get_ms=$(sed -n 's/.* get_ms=\([0-9.]*\) .*/\1/p' <<<"$line")
place_ms=$(sed -n 's/.* place_ms=\([0-9.]*\).*/\1/p' <<<"$line")
curl_big_ms=$(curl_ms -o "$work/curl/big" "$base/big.datt")
rm -f "$work/curl/big" "$work/install/Data/big.dat"

# 4. Floors: best of ROUNDS for the fast loops, one run of WinHTTP's (it takes seconds).
floor=$build/bin/http_floor.exe
floor_ms() {
  local best="" ms
  for _ in $(seq "$1"); do
    ms=$(wine "$floor" "${@:2}" | sed -n 's/.* ms=\([0-9.]*\).*/\1/p')
    [[ -n $ms ]] || { echo "http_floor ${*:2} failed" >&2; exit 1; }
    [[ -z $best ]] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }' && best=$ms
  done
  echo "$best"
}
f_winhttp=$(floor_ms 1 127.0.0.1 "$port" /rel/big.datt winhttp-qda 65536)
f_winhttp_big=$(floor_ms 1 127.0.0.1 "$port" /rel/big.datt winhttp 4194304)
f_wininet=$(floor_ms "$rounds" 127.0.0.1 "$port" /rel/big.datt wininet 4194304)
f_socket=$(floor_ms "$rounds" 127.0.0.1 "$port" /rel/big.datt socket 4194304)
wfile=$(winpath "$work/install/Data/floor.tmp")
w_chunks=$(floor_ms "$rounds" write "$wfile" "$size" chunks)
w_whole=$(floor_ms "$rounds" write "$wfile" "$size" whole)
w_seq=$(floor_ms "$rounds" write "$wfile" "$size" sequential)
w_noflush=$(floor_ms "$rounds" write "$wfile" "$size" noflush)
best_dd=""
for _ in $(seq "$rounds"); do
  t0=$(date +%s.%N)
  dd if="$work/www/rel/big.datt" of="$work/dd.tmp" bs=16M conv=fsync status=none
  t1=$(date +%s.%N)
  rm -f "$work/dd.tmp"
  d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) * 1000 }')
  [[ -z $best_dd ]] || awk -v a="$d" -v b="$best_dd" 'BEGIN { exit !(a < b) }' && best_dd=$d
done

awk -v files="$files" -v run="$run_ms" -v pause="$pause" -v curlf="$curl_files_ms" \
    -v size="$size" -v disk="$disk_line" -v tmpfs="$tmpfs_line" -v diskf="$disk_flushed" -v tmpfsf="$tmpfs_flushed" -v ws="$peak_ws" -v pf="$peak_pf" \
    -v rounds="$rounds" -v curlbig="$curl_big_ms" -v get="$get_ms" -v place="$place_ms" -v fh="$f_winhttp" \
    -v fhb="$f_winhttp_big" -v fi="$f_wininet" -v fs="$f_socket" -v wc="$w_chunks" \
    -v ww="$w_whole" -v wq="$w_seq" -v wn="$w_noflush" -v dd="$best_dd" 'BEGIN {
  per = (run - files * pause) / files
  printf "100-file run: %.0f ms with a %d ms pause per file: %.1f ms per file beyond the pause (goal < 50: ratio %.2f of the goal); curl %.1f ms per file\n", run, pause, per, per / 50, curlf / files
  printf "256 MiB fetch, FetchAndPlace against curl -o into the same place (goal >= 0.9): on disk %s; on tmpfs %s\n", disk, tmpfs
  printf "  against curl -o with a flush of its file after it (the durability the placement gives): on disk %s; on tmpfs %s\n", diskf, tmpfsf
  cm = size / 1e6 / (curlbig / 1000)
  printf "  one fetch split in two (the body into memory, then its placement, not overlapped): body %.0f MB/s (%.2fx curl), placement %.0f MB/s\n", size / 1e6 / (get / 1000), size / 1e6 / (get / 1000) / cm, size / 1e6 / (place / 1000)
  goal = 1.1 * size + 30 * 1048576
  mb = size / 1e6
  printf "read floors: WinHTTP 64 KiB reads after WinHttpQueryDataAvailable %.0f MB/s (%.2fx curl), WinHTTP 4 MiB reads %.0f MB/s (%.2fx), WinINet 4 MiB reads %.0f MB/s (%.2fx), Winsock recv 4 MiB %.0f MB/s (%.2fx)\n", mb / (fh / 1000), mb / (fh / 1000) / cm, mb / (fhb / 1000), mb / (fhb / 1000) / cm, mb / (fi / 1000), mb / (fi / 1000) / cm, mb / (fs / 1000), mb / (fs / 1000) / cm
  printf "write floors (flushed unless said): 16 MiB WriteFiles %.0f MB/s, one WriteFile %.0f MB/s, FILE_FLAG_SEQUENTIAL_SCAN %.0f MB/s, no flush %.0f MB/s; dd natively (conv=fsync) %.0f MB/s\n", mb / (wc / 1000), mb / (ww / 1000), mb / (wq / 1000), mb / (wn / 1000), mb / (dd / 1000)
  printf "peak memory: working set %.0f MiB (%.2fx the file), pagefile %.0f MiB (%.2fx); goal %.0f MiB: ratio %.2f of the goal\n", ws / 1048576, ws / size, pf / 1048576, pf / size, goal / 1048576, (ws > pf ? ws : pf) / goal
}'
