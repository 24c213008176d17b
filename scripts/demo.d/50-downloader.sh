# demo: download component: a sample file in 10 segments from a local nginx, stopped, continued and verified
set -euo pipefail
work=$build/demo-downloader
rm -rf "$work"
mkdir -p "$work/www/slow" "$work/out"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/www/slow/sample.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# 256 KB/s per connection, so that there is a moment to stop in: nginx lets each connection
# have one second's worth at once, and a segment (839 KB) must not be complete by then, or a
# stop ends with some segments done and the rest stopped, which is a failed download.
bash "$root/tests/downloader/nginx.sh" "$work/nginx" "$work/www" "$port" "limit_rate 256k;"
nginx_pid=$(cat "$work/nginx/nginx.pid")
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
url=http://127.0.0.1:$port/slow/sample.bin
# The library built with probe names that resolve here (the deliverable's are public sites).
dll=$build/testbin/brannix-loopback/Brannix.dll
get() { wine "$bin/brannixget.exe" --dll "$dll" get "$url" "$@" || true; }
win_out="Z:${work//\//\\}\\out"
sum() { sha256sum "$1" | cut -c1-16; }

echo "-- one host: stop at 3 MiB, then continue"
get 00112233445566778899aabbccddeeff 10 "$win_out\\a.bin" --stop-at 3145728 --continue
echo "source $(sum "$work/www/slow/sample.bin")  download $(sum "$work/out/a.bin")"
cmp "$work/www/slow/sample.bin" "$work/out/a.bin" && echo "identical; record file left: $(ls "$work/out"/*.map 2>/dev/null | wc -l)"

echo "-- stop at 2 MiB and end the host; a second host continues from the record"
get 00112233445566778899aabbccddeeff 10 "$win_out\\b.bin" --stop-at 2097152
ls -l "$work/out/b.bin.map" | awk '{print "record file kept:", $NF, $5, "bytes (data + 264-byte record)"}'
get 00112233445566778899AABBCCDDEEFF 10 "$win_out\\b.bin"
cmp "$work/www/slow/sample.bin" "$work/out/b.bin" && echo "identical; record file left: $(ls "$work/out"/*.map 2>/dev/null | wc -l)"
grep -c 'range=\[bytes=' "$work/nginx/access.log" | sed 's/^/ranged requests nginx served: /'
