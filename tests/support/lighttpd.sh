#!/usr/bin/env bash
# Starts lighttpd from Debian with a temporary config (the site of web_site.sh):
#   lighttpd.sh PREFIX ROOT PORT RATE_KIB
# serves ROOT on 127.0.0.1:PORT, /slow/ at RATE_KIB KiB/s per connection, /gz/ from
# ROOT/gzstore/ with "Content-Encoding: gzip" set, /chunked/ and /err500 through CGI
# (answers streamed, so without a length). Its PID is in PREFIX/lighttpd.pid; stop it
# with kill "$(cat PREFIX/lighttpd.pid)".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/web_site.sh"
prefix=$1 root=$2 port=$3 rate=$4
mkdir -p "$prefix"
site_cgi "$prefix/cgi" "$root"
cat >"$prefix/lighttpd.conf" <<CONF
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$prefix/lighttpd.pid"
server.errorlog = "$prefix/error.log"
server.modules = ("mod_setenv", "mod_alias", "mod_cgi")
# A file replaced on the server must show its new size and ETag at once, not after the
# stat cache's second.
server.stat-cache-engine = "disable"
server.stream-response-body = 2
mimetype.assign = ("" => "application/octet-stream")
alias.url = ("/gz/" => "$root/gzstore/", "/chunked" => "$prefix/cgi/chunked",
             "/err500" => "$prefix/cgi/err500")
\$HTTP["url"] =~ "^/slow/" { connection.kbytes-per-second = $rate }
\$HTTP["url"] =~ "^/gz/" { setenv.set-response-header = ("Content-Encoding" => "gzip") }
\$HTTP["url"] =~ "^/(chunked|err500)" { cgi.assign = ("" => "") }
CONF
lighttpd -f "$prefix/lighttpd.conf"
site_wait_pid "$prefix/lighttpd.pid" "lighttpd" "$prefix/error.log"
