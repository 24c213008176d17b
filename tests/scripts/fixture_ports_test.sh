#!/usr/bin/env bash
# The fixtures' nginx start when the port found free is taken before nginx binds it (as by
# another build's tests): it tries another port and serves there.
#   fixture_ports_test.sh TESTS_DIR
set -uo pipefail
source "$1/support/fixture_servers.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-ports-test.XXXXXX")
holder=""
cleanup() {
  [[ -f $dir/nginx/nginx.pid ]] && kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null
  [[ -n $holder ]] && kill "$holder" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/www" "$dir/nginx"
echo served >"$dir/www/a.txt"

# Another program listens on a port; the first look-up hands out exactly that one.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
time.sleep(60)' >"$dir/taken" &
holder=$!
for _ in $(seq 100); do [[ -s $dir/taken ]] && break; sleep 0.05; done
taken=$(cat "$dir/taken")
# Look-ups run in subshells: they count in a file.
eval "real_$(declare -f fixture_free_port)"
fixture_free_port() {
  echo >>"$dir/lookups"
  if (($(wc -l <"$dir/lookups") == 1)); then echo "$taken"; else real_fixture_free_port; fi
}
fixture_start_nginx_here() { fixture_start_nginx ""; }

fails=0
fixture_retry_bind "$dir/start.log" fixture_start_nginx_here >/dev/null ||
  { echo "FAIL: nginx did not start: $(cat "$dir/start.log")"; fails=1; }
port=$(cat "$dir/nginx.port")
[[ $port != "$taken" ]] || { echo "FAIL: nginx.port names the taken port $taken"; fails=1; }
body=$(curl -s --max-time 5 "http://127.0.0.1:$port/a.txt")
[[ $body == served ]] || { echo "FAIL: port $port answered [$body]"; fails=1; }
lookups=$(wc -l <"$dir/lookups")
((lookups == 2)) || { echo "FAIL: $lookups port look-ups, wanted 2"; fails=1; }
((fails == 0)) && echo "fixture ports: passed"
exit $fails
