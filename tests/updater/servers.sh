#!/usr/bin/env bash
# Update servers of Velqor's tests, started natively as a ctest fixture:
#   servers.sh start DIR   nginx (temporary config, free loopback port) serving DIR/www,
#                          where the tests put the files they publish (DIR/www/<token>/),
#                          and the scripted fault server; ports in DIR/nginx.port and
#                          DIR/fault.port
#   servers.sh stop DIR    stops both by the PIDs recorded at start (and unmounts DIR/small)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/fixture_servers.sh"
if mountpoint -q "$2/small" 2>/dev/null; then umount "$2/small"; fi
fixture_begin "$@"
mkdir -p "$dir/www/fixed"
# A listing name with a subfolder reaches the server as one escaped name with a
# backslash in it; Wine cannot make such a file, so it is made here.
printf 'idrovel3 body' >"$dir/www/fixed/idrovel\\idrovel3.exet"
# An installation folder whose subfolder "away" is a link to a folder outside it (links/
# outside); Wine cannot make a link that the file system follows, so it is made here.
mkdir -p "$dir/links/install/Data" "$dir/links/outside"
ln -sfn "$dir/links/outside" "$dir/links/install/away"
# Where mounting is allowed, DIR/small is a file system of 256 KiB holding an installation
# (Data\ inside it), where a write stops short for want of space; its test skips elsewhere.
mkdir -p "$dir/small"
if mount -t tmpfs -o size=256k lumetra-small "$dir/small" 2>/dev/null; then
  mkdir -p "$dir/small/Data"
fi
head -c $((1024 * 1024)) /dev/urandom >"$dir/www/fixed/big.datt"
fixture_serve "" "$here/fault_server.py" @port@
