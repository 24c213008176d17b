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
  local s pid pids=()
  for s in "${servers[@]}"; do
    [[ -s $dir/${pidfile[$s]} ]] || continue
    pid=$(cat "$dir/${pidfile[$s]}")
    kill "$pid" 2>/dev/null && pids+=("$pid")
    rm -f "$dir/${pidfile[$s]}"
  done
  # All at once: httpd and varnish take a few seconds each to wind down.
  for pid in "${pids[@]}"; do
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  if [[ -f $dir/www.path ]]; then rm -rf "$(cat "$dir/www.path")"; fi
}

stop_all
[[ $action == stop ]] && exit 0
rm -rf "$dir"
mkdir -p "$dir"
# As root, httpd's children (nobody) must reach it: under /tmp, not a private TMPDIR.
base=${TMPDIR:-/tmp}
if [[ $(id -u) -eq 0 ]]; then base=/tmp; fi
www=$(mktemp -d "$base/lumetra-www.XXXXXX")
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

# serve NAME COMMAND...: runs COMMAND with "@port@" replaced by a free loopback port and
# records the port in DIR/NAME.port; a port taken by someone else in between (other
# fixtures start at the same time) is tried again with another.
serve() {
  local name=$1 port attempt
  shift
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    if "${@//@port@/$port}" >"$dir/$name.start.log" 2>&1; then
      echo "$port" >"$dir/$name.port"
      return 0
    fi
  done
  echo "$name did not start"
  cat "$dir/$name.start.log"
  return 1
}
# /slow/: 256 KiB a second per connection, a second's worth at once (as nginx and
# lighttpd give it; httpd is told the same burst). varnish's one fetch comes from /vslow/.
rate=256
serve nginx bash "$here/nginx.sh" "$dir/nginx" "$www" @port@ "limit_rate ${rate}k;" "
    location /vslow/ { limit_rate 1m; }
    location /gz/ { alias $www/gzstore/; add_header Content-Encoding gzip; }
    location /chunked/ { alias $www/; ssi on; ssi_types *; limit_rate 12k; }
    location = /err500 { return 500; }"
serve apache bash "$support/apache.sh" "$dir/apache" "$www" @port@ "$rate"
serve lighttpd bash "$support/lighttpd.sh" "$dir/lighttpd" "$www" @port@ "$rate"
serve varnish bash "$support/varnish.sh" "$dir/varnish" @port@ "$(cat "$dir/nginx.port")"
for s in "${servers[@]}"; do printf '%s on %s  ' "$s" "$(cat "$dir/$s.port")"; done
echo
