#!/usr/bin/env bash
# Starts varnish from Debian in front of a server on this machine:
#   varnish.sh PREFIX PORT BACKEND_PORT
# caches what 127.0.0.1:BACKEND_PORT serves and answers on 127.0.0.1:PORT with its
# default rules, and takes "PURGE <path>" from this machine (a publisher refreshing the
# cache). Its manager's PID is in PREFIX/varnishd.pid; stop it with
# kill "$(cat PREFIX/varnishd.pid)" (the manager ends its child).
set -euo pipefail
prefix=$1 port=$2 backend=$3
mkdir -p "$prefix"
cat >"$prefix/default.vcl" <<VCL
vcl 4.1;
backend origin { .host = "127.0.0.1"; .port = "$backend"; }
acl local { "127.0.0.1"; }
sub vcl_recv {
  if (req.method == "PURGE") {
    if (client.ip !~ local) { return (synth(405)); }
    return (purge);
  }
}
VCL
# No jail: the test's own user runs it, in a working folder of its own.
varnishd -j none -a "127.0.0.1:$port" -f "$prefix/default.vcl" -n "$prefix/work" \
  -P "$prefix/varnishd.pid" -s malloc,256m -T none >"$prefix/varnishd.log" 2>&1
for _ in $(seq 200); do [[ -s $prefix/varnishd.pid ]] && break; sleep 0.05; done
[[ -s $prefix/varnishd.pid ]] || { echo "varnish did not start"; cat "$prefix/varnishd.log"; exit 1; }
