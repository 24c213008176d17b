# Sourced by the servers.sh of the fixtures that serve files on loopback: nginx
# (tests/downloader/nginx.sh, a temporary config on a free port) and a scripted Python
# fault server. A servers.sh does:
#   source .../fixture_servers.sh
#   fixture_begin "$@"            # "stop DIR": stops what DIR records, then exits;
#                                 # "start DIR": stops it too, then gives a fresh DIR
#   ... its files under $dir/www ...
#   fixture_serve NGINX_RULE FAULT_SERVER [ARGS...]
# The ports go to DIR/nginx.port and DIR/fault.port; the fault server gets DIR, then ARGS,
# where "@port@" stands for nginx's port.
fixture_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fixture_stop() {
  if [[ -f $dir/nginx/nginx.pid ]]; then
    kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 100); do [[ -f $dir/nginx/nginx.pid ]] || break; sleep 0.05; done
  fi
  if [[ -f $dir/fault.pid ]]; then
    kill "$(cat "$dir/fault.pid")" 2>/dev/null || true
    rm -f "$dir/fault.pid"
  fi
}

fixture_begin() {
  dir=$2
  fixture_stop
  [[ $1 == stop ]] && exit 0
  rm -rf "$dir"
  mkdir -p "$dir/www" "$dir/nginx" "$dir/requests"
}

fixture_serve() {
  local rule=$1 server=$2 port
  shift 2
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  echo "$port" >"$dir/nginx.port"
  bash "$fixture_lib/../downloader/nginx.sh" "$dir/nginx" "$dir/www" "$port" "$rule"
  python3 "$server" "$dir" "${@//@port@/$port}" >"$dir/fault.log" 2>&1 &
  echo $! >"$dir/fault.pid"
  for _ in $(seq 200); do [[ -s $dir/fault.port ]] && break; sleep 0.05; done
  [[ -s $dir/fault.port ]] || { echo "fault server did not start"; cat "$dir/fault.log"; exit 1; }
  echo "nginx on $port, fault server on $(cat "$dir/fault.port")"
}
