#!/usr/bin/env bash
# Test servers of the HTTP client, started natively as a ctest fixture:
#   servers.sh start DIR   nginx (temporary config, free loopback port) serving DIR/www,
#                          and the fault server; ports in DIR/nginx.port and DIR/fault.port
#   servers.sh stop DIR    stops both by the PIDs recorded at start
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 dir=$2

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

stop() {
  if [[ -f $dir/nginx/nginx.pid ]]; then
    kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 100); do [[ -f $dir/nginx/nginx.pid ]] || break; sleep 0.05; done
  fi
  if [[ -f $dir/fault.pid ]]; then
    kill "$(cat "$dir/fault.pid")" 2>/dev/null || true
    rm -f "$dir/fault.pid"
  fi
}

if [[ $action == stop ]]; then
  stop
  exit 0
fi

stop
rm -rf "$dir"
mkdir -p "$dir/www" "$dir/nginx" "$dir/requests"
head -c 1500 /dev/urandom >"$dir/www/small.bin"
head -c $((3 * 1024 * 1024 + 77)) /dev/urandom >"$dir/www/big.bin"
# A name that must be escaped on the request line (a space, Chinese as UTF-8).
head -c 700 /dev/urandom >"$dir/www/中 文.bin"

port=$(free_port)
echo "$port" >"$dir/nginx.port"
bash "$here/../downloader/nginx.sh" "$dir/nginx" "$dir/www" "$port"

python3 "$here/fault_server.py" "$dir" >"$dir/fault.log" 2>&1 &
echo $! >"$dir/fault.pid"
for _ in $(seq 200); do [[ -s $dir/fault.port ]] && break; sleep 0.05; done
[[ -s $dir/fault.port ]] || { echo "fault server did not start"; cat "$dir/fault.log"; exit 1; }
echo "nginx on $port, fault server on $(cat "$dir/fault.port")"
