#!/usr/bin/env bash
# The real web servers the download component is tried against, started natively as a
# ctest fixture, each with a config written now and on a free loopback port:
#   real_servers.sh start DIR   nginx, Apache httpd, lighttpd, and varnish in front of
#                               that nginx, all serving DIR/www (the site of
#                               tests/support/web_site.sh); ports in DIR/<server>.port
#   real_servers.sh stop DIR    stops each by the PID it recorded
# DIR/www is a folder every user may read (httpd serves as nobody when run as root); the
# tests write their own files into it while the servers run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../support
action=$1 dir=$2
servers=(nginx apache lighttpd varnish)
declare -A pidfile=([nginx]=nginx/nginx.pid [apache]=apache/httpd.pid
                    [lighttpd]=lighttpd/lighttpd.pid [varnish]=varnish/varnishd.pid)

stop_all() {
  local s pid
  for s in "${servers[@]}"; do
    [[ -s $dir/${pidfile[$s]} ]] || continue
    pid=$(cat "$dir/${pidfile[$s]}")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    rm -f "$dir/${pidfile[$s]}"
  done
  if [[ -f $dir/www.path ]]; then rm -rf "$(cat "$dir/www.path")"; fi
}

stop_all
[[ $action == stop ]] && exit 0
rm -rf "$dir"
mkdir -p "$dir"
www=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-www.XXXXXX")
chmod 755 "$www"
echo "$www" >"$dir/www.path"
ln -s "$www" "$dir/www"
mkdir -p "$www/slow" "$www/vslow" "$www/gzstore"
head -c $((2 * 1024 * 1024 + 777)) /dev/urandom >"$www/ten.bin"
# A text without "<" (nginx reads /chunked/ through its include filter) of 20,000 bytes,
# and the same stored gzip for /gz/.
python3 -c '
import random, sys
r = random.Random(24)
words = ["range", "chunk", "cache", "etag", "resume", "segment", "server", "file"]
text = ""
while len(text) < 20000:
    text += " ".join(r.choice(words) for _ in range(r.randint(3, 12))) + "\n"
sys.stdout.write(text[:20000])' >"$www/page.txt"
gzip -9 -n -c "$www/page.txt" >"$www/gzstore/page.txt"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
for s in "${servers[@]}"; do free_port >"$dir/$s.port"; done
# /slow/: 256 KiB a second per connection, a second's worth at once (as nginx and
# lighttpd give it; httpd is told the same burst). varnish's one fetch comes from /vslow/.
rate=256
bash "$here/nginx.sh" "$dir/nginx" "$www" "$(cat "$dir/nginx.port")" "limit_rate ${rate}k;" "
    location /vslow/ { limit_rate 1m; }
    location /gz/ { alias $www/gzstore/; add_header Content-Encoding gzip; }
    location /chunked/ { alias $www/; ssi on; ssi_types *; limit_rate 12k; }
    location = /err500 { return 500; }"
bash "$support/apache.sh" "$dir/apache" "$www" "$(cat "$dir/apache.port")" "$rate"
bash "$support/lighttpd.sh" "$dir/lighttpd" "$www" "$(cat "$dir/lighttpd.port")" "$rate"
bash "$support/varnish.sh" "$dir/varnish" "$(cat "$dir/varnish.port")" "$(cat "$dir/nginx.port")"
for s in "${servers[@]}"; do printf '%s on %s  ' "$s" "$(cat "$dir/$s.port")"; done
echo
