#!/usr/bin/env bash
# Update servers of Velqor's tests, started natively as a ctest fixture:
#   servers.sh start DIR   nginx (temporary config, free loopback port) serving DIR/www,
#                          where the tests put the files they publish (DIR/www/<token>/),
#                          and the scripted fault server; ports in DIR/nginx.port and
#                          DIR/fault.port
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
mkdir -p "$dir/www/fixed" "$dir/nginx" "$dir/requests"
# A listing name with a subfolder reaches the server as one escaped name with a
# backslash in it; Wine cannot make such a file, so it is made here.
printf 'idrovel3 body' >"$dir/www/fixed/idrovel\\idrovel3.exet"

port=$(free_port)
echo "$port" >"$dir/nginx.port"
bash "$here/../downloader/nginx.sh" "$dir/nginx" "$dir/www" "$port"

python3 "$here/fault_server.py" "$dir" "$port" >"$dir/fault.log" 2>&1 &
echo $! >"$dir/fault.pid"
for _ in $(seq 200); do [[ -s $dir/fault.port ]] && break; sleep 0.05; done
[[ -s $dir/fault.port ]] || { echo "fault server did not start"; cat "$dir/fault.log"; exit 1; }
echo "nginx on $port, fault server on $(cat "$dir/fault.port")"
