#!/usr/bin/env bash
# Benchmark of Velqor's fetch over HTTPS: one 256 MiB file through FetchAndPlace from nginx
# over TLS on loopback (tests/http/tls.sh: a CA made for the run, trusted in the build's
# prefix only while it runs) against curl --cacert over the same TLS into the same place,
# interleaved, ROUNDS rounds on disk and on tmpfs. Printed: the ratio of the rates per
# place (curl's time over FetchAndPlace's; goal >= 0.5), its median and spread; and the
# platform's floor over the same TLS (http_floor.exe wininet-tls: a blocking WinINet loop
# of 4 MiB reads that only reads) against curl to /dev/null, ROUNDS rounds interleaved.
#   bash bench/updater/tls.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMETRA_BUILD:-$root/build}
rounds=${1:-5}
LUMETRA_SKIP_NATIVE=1 bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/session.sh"
source "$root/bench/updater/curl_ms.sh"

work=$build/bench-updater-tls
tls=$work/tls
trust=$build/testbin/tls_root.exe
tmpfs=$(mktemp -d /dev/shm/lumetra-bench-tls.XXXXXX)
cleanup() {
  bash "$root/tests/http/tls.sh" stop "$tls" "$trust" >/dev/null 2>&1 || true
  rm -rf "$work" "$tmpfs"
  session_stop
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/install/Data"
session_start
bash "$root/tests/http/tls.sh" start "$tls" "$trust" >/dev/null
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom >"$tls/www/big.datt"
# The certificate names localhost (Wine's check matches names, not addresses); nginx
# listens on 127.0.0.1 only.
base=https://localhost:$(cat "$tls/good.port")
winpath() { echo "Z:${1//\//\\}"; }
bench=$build/bin/velqor_bench.exe

declare -A ratios rates
floor_rates=""
for where in disk tmpfs; do
  place=$work/install
  [[ $where == tmpfs ]] && place=$tmpfs
  mkdir -p "$place/Data"
  for _ in $(seq "$rounds"); do
    rm -f "$place/Data/big.dat" "$place/curl.big"
    line=$(wine "$bench" fetch "$base" "$(winpath "$place")\\" big.dat)
    ms=$(sed -n 's/.* ms=\([0-9.]*\) .*/\1/p' <<<"$line")
    [[ $line == *ok=1* ]] || { echo "FetchAndPlace failed: $line"; exit 1; }
    cmp -s "$place/Data/big.dat" "$tls/www/big.datt" || { echo "big.dat differs ($where)"; exit 1; }
    c=$(curl_ms --cacert "$tls/ca.pem" -o "$place/curl.big" "$base/big.datt")
    cmp -s "$place/curl.big" "$tls/www/big.datt" || { echo "curl's copy differs ($where)"; exit 1; }
    ratios[$where]+="$(awk -v c="$c" -v v="$ms" 'BEGIN { printf "%.3f", c / v }') "
    rates[$where]+="$(awk -v s="$size" -v v="$ms" -v c="$c" 'BEGIN { printf "%.0f/%.0f", s / 1e3 / v, s / 1e3 / c }') "
  done
  rm -f "$place/Data/big.dat" "$place/curl.big"
done
floors=""
for _ in $(seq "$rounds"); do
  line=$(wine "$build/bin/http_floor.exe" localhost "$(cat "$tls/good.port")" /big.datt wininet-tls 4194304)
  ms=$(sed -n 's/.* ms=\([0-9.]*\).*/\1/p' <<<"$line")
  [[ $line == *bytes=$size* ]] || { echo "http_floor failed: $line"; exit 1; }
  c=$(curl_ms --cacert "$tls/ca.pem" -o /dev/null "$base/big.datt")
  floors+="$(awk -v c="$c" -v v="$ms" 'BEGIN { printf "%.3f", c / v }') "
  floor_rates+="$(awk -v s="$size" -v v="$ms" -v c="$c" 'BEGIN { printf "%.0f/%.0f", s / 1e3 / v, s / 1e3 / c }') "
done
spread() {  # median, lowest and highest of the numbers given
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                            printf "median %.2f (%.2f-%.2f over %d rounds)", m, v[1], v[NR], NR }'
}
echo "256 MiB over TLS, FetchAndPlace against curl --cacert into the same place (goal >= 0.5):"
echo "  on disk  $(spread "${ratios[disk]}"); MB/s FetchAndPlace/curl per round: ${rates[disk]}"
echo "  on tmpfs $(spread "${ratios[tmpfs]}"); MB/s FetchAndPlace/curl per round: ${rates[tmpfs]}"
echo "the platform's floor over TLS (WinINet, 4 MiB reads, bytes dropped) against curl to /dev/null:"
echo "  $(spread "$floors"); MB/s floor/curl per round: $floor_rates"
