#!/usr/bin/env bash
# Servers for the tools' Windows tests, as a ctest fixture:
#   servers.sh start DIR [PUBLISH TESTBIN]
#       nginx serves DIR/www on a free loopback port (in DIR/nginx.port) the way
#       tools/publish/README.md shows a release folder served, with DIR/www/slow/
#       rate-limited so that a download can be stopped; the same nginx serves DIR/www
#       without the backslash rewrite on DIR/nginx-plain.port, and Python's http.server
#       serves it as it stands on DIR/python.port. With PUBLISH (the Linux publish) and
#       TESTBIN (the test programs), a suite folder DIR/suite is built into the release
#       DIR/www/flat1 (version 2.4) for those two plain servers.
#   servers.sh stop DIR    stops them by the PIDs they recorded
set -euo pipefail
action=$1 dir=$2
pidfile=$dir/nginx/nginx.pid

if [[ -f $pidfile ]]; then
  kill "$(cat "$pidfile")" 2>/dev/null || true
  for _ in $(seq 100); do [[ -f $pidfile ]] || break; sleep 0.05; done
fi
if [[ -f $dir/python.pid ]]; then
  kill "$(cat "$dir/python.pid")" 2>/dev/null || true
  rm -f "$dir/python.pid"
fi
[[ $action == stop ]] && exit 0

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

rm -rf "$dir"
mkdir -p "$dir/www/slow" "$dir/nginx/tmp"
port=$(free_port)
plain=$(free_port)
echo "$port" >"$dir/nginx.port"
echo "$plain" >"$dir/nginx-plain.port"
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
  # The release folder as it stands, no rewrite: "%5C" is decoded into a '\\' of the name.
  server {
    listen 127.0.0.1:$plain;
    root $dir/www;
    access_log $dir/nginx/plain-access.log;
    location / { }
  }
}
CONF
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf"
for _ in $(seq 100); do [[ -s $pidfile ]] && break; sleep 0.05; done
[[ -s $pidfile ]] || { echo "nginx did not start"; cat "$dir/nginx/error.log"; exit 1; }
echo "nginx on $port, without the rewrite on $plain"

python_port=$(free_port)
echo "$python_port" >"$dir/python.port"
python3 -u -m http.server "$python_port" --bind 127.0.0.1 --directory "$dir/www" \
  >"$dir/python.log" 2>&1 </dev/null &
echo $! >"$dir/python.pid"
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $python_port), 1)" 2>/dev/null && break
  sleep 0.05
done
echo "http.server on $python_port"

if (($# >= 4)); then
  publish=$3 testbin=$4
  suite=$dir/suite
  mkdir -p "$suite/idrovel" "$suite/ressrc" "$suite/Data"
  cp "$testbin/updater_standin.exe" "$suite/ZaZid.exe"
  head -c 5000 /dev/zero | tr '\0' i >"$suite/idrovel/idrovel3.exe"
  printf 'GIF89a pretend picture' >"$suite/ressrc/logo.gif"
  printf 'MZ pretend library' >"$suite/helper.dll"
  printf '<skin/>' >"$suite/Data/skin.xml"
  "$publish" build --from "$suite" --version 2.4 --out "$dir/www/flat1" >"$dir/flat1.log" 2>&1 ||
    { cat "$dir/flat1.log"; exit 1; }
  echo "release flat1 built by $publish"
fi
