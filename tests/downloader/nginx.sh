#!/usr/bin/env bash
# Starts nginx from Debian with a temporary config:
#   nginx.sh PREFIX ROOT PORT [SLOW_RULE [MORE]]
# serves ROOT on 127.0.0.1:PORT (ranges on), ROOT/slow/ with SLOW_RULE (e.g. a rate
# limit) and adds MORE (further directives, e.g. locations) to its server block; logs the
# Range header of each request to PREFIX/access.log and keeps its master PID in
# PREFIX/nginx.pid. Stop it with: kill "$(cat PREFIX/nginx.pid)".
set -euo pipefail
prefix=$1 root=$2 port=$3 slow=${4:-} more=${5:-}
mkdir -p "$prefix/tmp"
cat >"$prefix/nginx.conf" <<CONF
daemon on;
# Workers as the user that runs the tests: the default user cannot read a build under a
# private folder, and every request would be a 403.
user $(id -un) $(id -gn);
worker_processes 2;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 256; }
http {
  log_format ranges '\$request_uri \$status range=[\$http_range] sent=\$body_bytes_sent';
  access_log $prefix/access.log ranges;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root;
    location /slow/ { $slow }
$more
  }
}
CONF
nginx -p "$prefix" -c "$prefix/nginx.conf"
for _ in $(seq 100); do [[ -s $prefix/nginx.pid ]] && break; sleep 0.05; done
[[ -s $prefix/nginx.pid ]] || { echo "nginx did not start"; cat "$prefix/error.log"; exit 1; }
