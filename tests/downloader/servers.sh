#!/usr/bin/env bash
# Test servers of the download component, started natively as a ctest fixture:
#   servers.sh start DIR   nginx (temporary config, free loopback port) serving DIR/www,
#                          and the scripted fault server; ports in DIR/nginx.port and
#                          DIR/fault.port (and DIR/limited.port, see fault_server.py)
#   servers.sh stop DIR    stops both by the PIDs recorded at start
# Where mounting is allowed, DIR/full is a file system of 1 MiB that a download fills up;
# the test of a full disk skips elsewhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/fixture_servers.sh"
if mountpoint -q "$2/full" 2>/dev/null; then umount "$2/full"; fi
fixture_begin "$@"
mkdir -p "$dir/full"
mount -t tmpfs -o size=1m lumetra-full "$dir/full" 2>/dev/null || true
mkdir -p "$dir/www/slow"
# Files whose sizes sit around the 1024-byte chunk, and larger ones for ranges.
for n in 0 1 1023 1024 1025 10 2; do head -c "$n" /dev/urandom >"$dir/www/f$n.bin"; done
head -c $((5 * 1024 * 1024 + 123)) /dev/urandom >"$dir/www/big.bin"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$dir/www/slow/slow.bin"
fixture_serve "limit_rate 128k;" "$here/fault_server.py"
