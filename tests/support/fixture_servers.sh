# Sourced by the servers.sh of the fixtures that serve files on loopback: nginx
# (tests/downloader/nginx.sh, a temporary config on a free port) and a scripted Python
# fault server. A servers.sh does:
#   source .../fixture_servers.sh
#   fixture_begin "$@"            # "stop DIR": stops what DIR records, then exits;
#                                 # "start DIR": stops it too, then gives a fresh DIR
#   ... its files under $dir/www ...
#   fixture_serve NGINX_RULE FAULT_SERVER [ARGS...]
# The ports go to DIR/nginx.port and DIR/fault.port; the fault server gets DIR, then ARGS,
# where "@port@" stands for nginx's port. Every port is one the system found free: a port
# taken between that look-up and nginx's bind (by another build's tests) is tried again.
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

# A loopback port nobody listens on now.
fixture_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# fixture_retry_bind LOG COMMAND...: runs COMMAND (which starts a server on a port it picks
# with fixture_free_port) up to five times while it fails for an address in use.
fixture_retry_bind() {
  local log=$1 attempt
  shift
  for attempt in 1 2 3 4 5; do
    "$@" >"$log" 2>&1 && { cat "$log"; return 0; }
    grep -q "Address already in use" "$log" || break
  done
  cat "$log"
  return 1
}

fixture_start_nginx() {
  local rule=$1 port
  port=$(fixture_free_port)
  echo "$port" >"$dir/nginx.port"
  bash "$fixture_lib/../downloader/nginx.sh" "$dir/nginx" "$dir/www" "$port" "$rule"
}

# fixture_nginx DIR: nginx alone, serving DIR/www on a free port (the benchmarks); sets port
# and nginx_pid. The caller stops it by that PID.
fixture_nginx() {
  local dir=$1
  fixture_retry_bind "$dir/nginx-start.log" fixture_start_nginx "" >/dev/null ||
    { cat "$dir/nginx-start.log" >&2; return 1; }
  port=$(cat "$dir/nginx.port")
  nginx_pid=$(cat "$dir/nginx/nginx.pid")
}

fixture_serve() {
  local rule=$1 server=$2 port
  shift 2
  fixture_retry_bind "$dir/nginx-start.log" fixture_start_nginx "$rule"
  port=$(cat "$dir/nginx.port")
  python3 "$server" "$dir" "${@//@port@/$port}" >"$dir/fault.log" 2>&1 &
  echo $! >"$dir/fault.pid"
  for _ in $(seq 200); do [[ -s $dir/fault.port ]] && break; sleep 0.05; done
  [[ -s $dir/fault.port ]] || { echo "fault server did not start"; cat "$dir/fault.log"; exit 1; }
  echo "nginx on $port, fault server on $(cat "$dir/fault.port")"
}
