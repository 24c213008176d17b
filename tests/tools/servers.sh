#!/usr/bin/env bash
# nginx for the tools' Windows tests, as a ctest fixture:
#   servers.sh start DIR   serves DIR/www on a free loopback port (in DIR/nginx.port) the
#                          way tools/publish/README.md shows a release folder served, and
#                          DIR/www/slow/ rate-limited so that a download can be stopped
#   servers.sh stop DIR    stops it by the PID it recorded
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/fixture_servers.sh"   # fixture_free_port, fixture_retry_bind
action=$1 dir=$2
pidfile=$dir/nginx/nginx.pid

if [[ -f $pidfile ]]; then
  kill "$(cat "$pidfile")" 2>/dev/null || true
  for _ in $(seq 100); do [[ -f $pidfile ]] || break; sleep 0.05; done
fi
[[ $action == stop ]] && exit 0

rm -rf "$dir"
mkdir -p "$dir/www/slow" "$dir/nginx/tmp"
start_nginx() {
port=$(fixture_free_port)
echo "$port" >"$dir/nginx.port"
cat >"$dir/nginx/nginx.conf" <<CONF
daemon on;
# Workers as the user that runs the tests: the default user cannot read a build under a
# private folder, and every request would be a 403.
user $(id -un) $(id -gn);
worker_processes 1;
pid $pidfile;
error_log $dir/nginx/error.log warn;
events { worker_connections 128; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/tmp/body;
  proxy_temp_path $dir/nginx/tmp/proxy;
  fastcgi_temp_path $dir/nginx/tmp/fastcgi;
  uwsgi_temp_path $dir/nginx/tmp/uwsgi;
  scgi_temp_path $dir/nginx/tmp/scgi;
  sendfile on;
  gzip off;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    location / { }
    # A client that keeps the listing's backslash (raw or as %5C) asks for the same file.
    location ~ "\\\\\\\\" { rewrite "^(.*?)\\\\\\\\(.*)\$" "\$1/\$2" last; }
    location /slow/ { limit_rate 64k; }
  }
}
CONF
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" || return 1
for _ in $(seq 100); do [[ -s $pidfile ]] && break; sleep 0.05; done
[[ -s $pidfile ]] || { echo "nginx did not start"; cat "$dir/nginx/error.log"; return 1; }
echo "nginx on $port"
}
fixture_retry_bind "$dir/nginx-start.log" start_nginx
