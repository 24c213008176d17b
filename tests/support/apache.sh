#!/usr/bin/env bash
# Starts Apache httpd from Debian with a temporary config (the site of web_site.sh):
#   apache.sh PREFIX ROOT PORT RATE_KIB
# serves ROOT on 127.0.0.1:PORT, /slow/ at RATE_KIB KiB/s per connection after a first
# RATE_KIB at once (mod_ratelimit),
# /gz/ through the compressing filter forced on (as a server that compresses everything),
# /chunked/ and /err500 through CGI. Its PID is in PREFIX/httpd.pid; stop it with
# kill "$(cat PREFIX/httpd.pid)".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/web_site.sh"
prefix=$1 root=$2 port=$3 rate=$4
modules=/usr/lib/apache2/modules
mkdir -p "$prefix"
site_cgi "$prefix/cgi" "$root"
# httpd refuses to serve as root: then its children run as nobody (the site is readable
# by everyone).
user=() 
if [[ $(id -u) -eq 0 ]]; then user=("User nobody" "Group $(id -gn nobody)"); fi
{
  printf '%s\n' "${user[@]}"
  cat <<CONF
ServerRoot $prefix
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $prefix/httpd.pid
ErrorLog $prefix/error.log
DefaultRuntimeDir $prefix
Mutex file:$prefix
ScriptSock $prefix/cgid.sock
KeepAliveTimeout 5
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule alias_module $modules/mod_alias.so
LoadModule env_module $modules/mod_env.so
LoadModule filter_module $modules/mod_filter.so
LoadModule deflate_module $modules/mod_deflate.so
LoadModule ratelimit_module $modules/mod_ratelimit.so
LoadModule cgid_module $modules/mod_cgid.so
TypesConfig /dev/null
DocumentRoot $root
<Directory $root>
  Require all granted
</Directory>
<Directory $prefix/cgi>
  Require all granted
</Directory>
<Location /slow/>
  SetOutputFilter RATE_LIMIT
  SetEnv rate-limit $rate
  SetEnv rate-initial-burst $rate
</Location>
Alias /gz/ $root/
<Location /gz/>
  SetEnv force-gzip 1
  SetOutputFilter DEFLATE
</Location>
ScriptAlias /chunked $prefix/cgi/chunked
ScriptAlias /err500 $prefix/cgi/err500
CONF
} >"$prefix/httpd.conf"
apache2 -f "$prefix/httpd.conf" -k start
site_wait_pid "$prefix/httpd.pid" "Apache httpd" "$prefix/error.log"
