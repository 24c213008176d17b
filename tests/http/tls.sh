#!/usr/bin/env bash
# TLS servers of the HTTPS tests and benchmark, started natively:
#   tls.sh start DIR   a CA made here (DIR/ca.der, trusted later inside the build's Wine
#                      prefix only, never the host's), a second CA nobody trusts, and nginx
#                      serving DIR/www over TLS on four loopback ports, one certificate each
#                      (ports in DIR/<name>.port):
#                        good       127.0.0.1 and localhost, from the CA
#                        wronghost  other.example only, from the CA
#                        expired    127.0.0.1, from the CA, ended a year ago
#                        unknownca  127.0.0.1, from the untrusted CA
#   tls.sh stop DIR    stops nginx by the PID recorded at start
# With a third argument, the path of tls_root.exe, start also trusts the CA in the Wine
# prefix of WINEPREFIX (the build's own) and stop takes it back out.
set -euo pipefail
cmd=$1 dir=$2 trust=${3:-}
stop() {
  if [[ -f $dir/nginx/nginx.pid ]]; then
    kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 100); do [[ -f $dir/nginx/nginx.pid ]] || break; sleep 0.05; done
  fi
  if [[ -n $trust && -f $dir/ca.der ]]; then
    wine "$trust" remove "$(winepath -w "$dir/ca.der")" || true
    # The prefix is left as found: the CA's key under the registry's Root store is gone.
    local thumb
    thumb=$(openssl x509 -in "$dir/ca.der" -inform DER -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
    if wine reg query "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" \
        >/dev/null 2>&1; then
      echo "the test CA $thumb is still trusted in $WINEPREFIX"
      rm -f "$dir/ca.der"
      return 1
    fi
    rm -f "$dir/ca.der"
  fi
}
stop
[[ $cmd == stop ]] && exit 0
rm -rf "$dir"
mkdir -p "$dir/www" "$dir/nginx/tmp" "$dir/pki"
pki=$dir/pki
cd "$pki"

# A CA of its own for each of the two, signing through "openssl ca" so that the dates of
# the expired certificate can be set.
make_ca() {
  local name=$1
  mkdir -p "$name/db"
  : >"$name/db/index.txt"
  echo 1000 >"$name/db/serial"
  cat >"$name/ca.cnf" <<CNF
[ca]
default_ca = this
[this]
dir = $pki/$name
database = \$dir/db/index.txt
serial = \$dir/db/serial
new_certs_dir = \$dir/db
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
CNF
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=Lumetra test CA $name" \
    -keyout "$name/ca.key" -out "$name/ca.pem" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
}
make_ca trusted
make_ca stranger
openssl x509 -in trusted/ca.pem -outform DER -out "$dir/ca.der"

# cert NAME CA SAN [START END]
cert() {
  local name=$1 ca=$2 san=$3 dates=()
  [[ $# -gt 3 ]] && dates=(-startdate "$4" -enddate "$5")
  [[ $# -gt 3 ]] || dates=(-days 30)
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" \
    -addext "subjectAltName=$san" -addext extendedKeyUsage=serverAuth 2>/dev/null
  openssl ca -batch -config "$ca/ca.cnf" -in "$name.csr" -out "$name.pem" -notext "${dates[@]}" \
    2>/dev/null
}
cert good trusted "IP:127.0.0.1,DNS:localhost"
cert wronghost trusted "DNS:other.example"
cert expired trusted "IP:127.0.0.1,DNS:localhost" \
  "$(date -u -d '-2 years' +%Y%m%d%H%M%SZ)" "$(date -u -d '-1 year' +%Y%m%d%H%M%SZ)"
cert unknownca stranger "IP:127.0.0.1,DNS:localhost"
cat good.pem trusted/ca.pem >good.chain.pem
cat trusted/ca.pem >"$dir/ca.pem"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
servers=""
for name in good wronghost expired unknownca; do
  port=$(free_port)
  echo "$port" >"$dir/$name.port"
  chain=$name.pem
  [[ $name == good ]] && chain=good.chain.pem
  servers+="  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $pki/$chain;
    ssl_certificate_key $pki/$name.key;
    root $dir/www;
  }
"
done
cat >"$dir/nginx/nginx.conf" <<CONF
daemon on;
user $(id -un) $(id -gn);
worker_processes 2;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/tmp/body;
  proxy_temp_path $dir/nginx/tmp/proxy;
  fastcgi_temp_path $dir/nginx/tmp/fastcgi;
  uwsgi_temp_path $dir/nginx/tmp/uwsgi;
  scgi_temp_path $dir/nginx/tmp/scgi;
  sendfile on;
  keepalive_timeout 5;
  types { }
  default_type application/octet-stream;
  ssl_protocols TLSv1.2 TLSv1.3;
$servers}
CONF
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf"
for _ in $(seq 100); do [[ -s $dir/nginx/nginx.pid ]] && break; sleep 0.05; done
[[ -s $dir/nginx/nginx.pid ]] || { echo "nginx did not start"; cat "$dir/nginx/error.log"; exit 1; }
if [[ -n $trust ]]; then
  wine "$trust" add "$(winepath -w "$dir/ca.der")"
fi
echo "TLS nginx: good $(cat "$dir/good.port"), wronghost $(cat "$dir/wronghost.port"), expired $(cat "$dir/expired.port"), unknownca $(cat "$dir/unknownca.port")"
