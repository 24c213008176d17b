#!/usr/bin/env bash
# The hold server of Velqor's window tests, started natively as a ctest fixture:
#   servers.sh start DIR   hold_server.py on a free loopback port (DIR/hold.port)
#   servers.sh stop DIR    stops it by the PID recorded at start
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 dir=$2

stop() {
  if [[ -f $dir/hold.pid ]]; then
    kill "$(cat "$dir/hold.pid")" 2>/dev/null || true
    rm -f "$dir/hold.pid"
  fi
}

stop
[[ $action == stop ]] && exit 0
rm -rf "$dir"
mkdir -p "$dir"
python3 "$here/hold_server.py" "$dir" >"$dir/hold.log" 2>&1 &
echo $! >"$dir/hold.pid"
for _ in $(seq 200); do [[ -s $dir/hold.port ]] && break; sleep 0.05; done
[[ -s $dir/hold.port ]] || { echo "hold server did not start"; cat "$dir/hold.log"; exit 1; }
echo "hold server on $(cat "$dir/hold.port")"
