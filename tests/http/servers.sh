#!/usr/bin/env bash
# Test servers of the HTTP client, started natively as a ctest fixture:
#   servers.sh start DIR   nginx (temporary config, free loopback port) serving DIR/www,
#                          and the fault server; ports in DIR/nginx.port and DIR/fault.port
#   servers.sh stop DIR    stops both by the PIDs recorded at start
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/fixture_servers.sh"
fixture_begin "$@"
head -c 1500 /dev/urandom >"$dir/www/small.bin"
head -c $((3 * 1024 * 1024 + 77)) /dev/urandom >"$dir/www/big.bin"
# A name that must be escaped on the request line (a space, Chinese as UTF-8).
head -c 700 /dev/urandom >"$dir/www/中 文.bin"
fixture_serve "" "$here/fault_server.py"
