#!/usr/bin/env bash
# Servers for the tools' Windows tests, as a ctest fixture:
#   servers.sh start DIR [PUBLISH TESTBIN]
#       nginx serves DIR/www on a free loopback port (in DIR/nginx.port) the way
#       tools/publish/README.md shows a release folder served, with DIR/www/slow/
#       rate-limited so that a download can be stopped; the same nginx serves DIR/www
#       without the backslash rewrite on DIR/nginx-plain.port, and Python's http.server
#       serves it as it stands on DIR/python.port. With PUBLISH (the Linux publish) and
#       TESTBIN (the test programs), a suite folder DIR/suite is built into the release
#       DIR/www/flat1 (version 2.4) for those two plain servers, and suite folders
#       DIR/chain/s1..s3 into a release chain with patches (DIR/www/chain1..chain3, and
#       chain3bad with patches gone wrong; see below).
#   servers.sh stop DIR    stops them by the PIDs they recorded
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/fixture_servers.sh"   # fixture_free_port, fixture_retry_bind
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

rm -rf "$dir"
mkdir -p "$dir/www/slow" "$dir/nginx/tmp"
# Started again on new free ports if another process takes one before nginx binds it.
start_nginx() {
port=$(fixture_free_port)
plain=$(fixture_free_port)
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
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" || return 1
for _ in $(seq 100); do [[ -s $pidfile ]] && break; sleep 0.05; done
[[ -s $pidfile ]] || { echo "nginx did not start"; cat "$dir/nginx/error.log"; return 1; }
echo "nginx on $port, without the rewrite on $plain"
}
fixture_retry_bind "$dir/nginx-start.log" start_nginx

python_port=$(fixture_free_port)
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

if (($# >= 4)); then
  # A release chain for the patch tests: three releases of a small suite whose two programs
  # and data file change a little each time, the later ones with patches from the earlier
  # (chain1 2.4, chain2 2.5, chain3 2.6); chain3alt, another 2.6 made from chain2 whose
  # records.dat has other values but the same size, only lends its records.dat patch. chain3bad is chain3 with two patches against chain2 gone
  # wrong on the server: idrovel3.exe's with a byte changed, records.dat's replaced by
  # chain3alt's with its listing lines to match (it applies, but to the wrong file).
  chain=$dir/chain
  python3 - "$chain" "$testbin" <<'PY'
import os, shutil, sys
chain, testbin = sys.argv[1:]
def program(src, release):
    data = bytearray(open(os.path.join(testbin, src), "rb").read())
    for r in range(1, release):
        for at in (len(data) // 5, len(data) // 2 + 333 * r, len(data) * 4 // 5):
            data[at:at + 48] = bytes((b + 17 * r) & 255 for b in data[at:at + 48])
    return bytes(data)
def records(release, alt=False):
    rows = ["record %05d value %08d note steady\r\n" % (k, k * 7919 % 100000000) for k in range(3000)]
    for r in range(1, release):
        for k in range(r * 13, 3000, 37):
            # chain3alt's differs in values only: a file of the same size
            rows[k] = "record %05d value %08d note release%d\r\n" % (k, k * 31 + r + alt, r)
        rows += ["record %05d appended in release %d\r\n" % (3000 + 40 * r + j, r) for j in range(40)]
    return "".join(rows).encode()
for name, release, alt in (("s1", 1, False), ("s2", 2, False), ("s3", 3, False), ("s3alt", 3, True)):
    root = os.path.join(chain, name)
    for d in ("idrovel", "ressrc", "Data"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copyfile(os.path.join(testbin, "updater_standin.exe"), os.path.join(root, "ZaZid.exe"))
    open(os.path.join(root, "idrovel", "idrovel3.exe"), "wb").write(program("guard_standin.exe", release))
    open(os.path.join(root, "helper.dll"), "wb").write(program("share_sender.exe", release))
    open(os.path.join(root, "ressrc", "logo.gif"), "wb").write(b"GIF89a the chain's picture")
    open(os.path.join(root, "Data", "records.dat"), "wb").write(records(release, alt))
PY
  www=$dir/www
  build_release() {  # SOURCE RELEASE VERSION [publish options]
    local source=$1 release=$2 version=$3
    shift 3
    "$publish" build --from "$chain/$source" --version "$version" --out "$www/$release" "$@" \
      >"$chain/$release.log" 2>&1 || { cat "$chain/$release.log"; exit 1; }
  }
  build_release s1 chain1 2.4
  build_release s2 chain2 2.5 --previous "$www/chain1/VersionFile.ini" --patch-from "$www/chain1"
  build_release s3 chain3 2.6 --previous "$www/chain2/VersionFile.ini" \
    --patch-from "$www/chain2" --patch-from "$www/chain1"
  build_release s3alt chain3alt 2.6 --previous "$www/chain2/VersionFile.ini" --patch-from "$www/chain2"
  cp -r "$www/chain3" "$www/chain3bad"
  python3 - "$www" <<'PY'
import hashlib, os, sys
www = sys.argv[1]
def listing(release):
    """The release's listing text and its sections as dictionaries."""
    text = open(os.path.join(www, release, "VersionFile.ini"), "rb").read().decode("utf-16")
    sections, current = {}, None
    for line in text.split("\r\n"):
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), {})
        elif "=" in line:
            key, value = line.split("=", 1)
            current[key] = value
    return text, sections
def entry_of(sections, entry_name):
    return next(k for k, v in sections["FilesValue"].items() if v == entry_name)
def listed_hash(release, entry_name):
    _, sections = listing(release)
    return sections["FilesHash"][entry_of(sections, entry_name)]
def patch_of(release, entry_name, base):
    """The listing's text, and the key and name of entry_name's patch against base."""
    text, sections = listing(release)
    entry = entry_of(sections, entry_name)
    for key, value in sections["FilesPatchBase"].items():
        if key.startswith(entry + ".") and value == base:
            return text, key, sections["FilesPatchName"][key]
    raise SystemExit("no patch of %s against %s in %s" % (entry_name, base, release))
def served(release, name):
    return os.path.join(www, release, name.replace("\\", "/") + "t")
# idrovel3.exe's patch against chain2: one byte changed, its listing lines as they were.
_, _, name = patch_of("chain3bad", "idrovel\\idrovel3.exe", listed_hash("chain2", "idrovel\\idrovel3.exe"))
data = bytearray(open(served("chain3bad", name), "rb").read())
data[len(data) // 2] ^= 0x40
open(served("chain3bad", name), "wb").write(data)
# records.dat's patch against chain2: chain3alt's, which makes chain3alt's file.
base = listed_hash("chain2", "records.dat")
text, key, name = patch_of("chain3bad", "records.dat", base)
_, altkey, altname = patch_of("chain3alt", "records.dat", base)
assert name == altname
alt = open(served("chain3alt", name), "rb").read()
open(served("chain3bad", name), "wb").write(alt)
lines = text.split("\r\n")
for section, value in (("FilesPatchSize", str(len(alt))), ("FilesPatchHash", hashlib.sha256(alt).hexdigest())):
    at = lines.index("[" + section + "]") + 1
    while not lines[at].startswith(key + "="):
        at += 1
    lines[at] = key + "=" + value
open(os.path.join(www, "chain3bad", "VersionFile.ini"), "wb").write(("\r\n".join(lines)).encode("utf-16"))
PY
  echo "release chain built: chain1 chain2 chain3 chain3alt chain3bad"
fi
