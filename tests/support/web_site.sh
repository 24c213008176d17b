# Sourced by the starters of the real web servers (apache.sh, lighttpd.sh): the parts of
# the test site that every server serves the same way.
#   /NAME           ROOT/NAME, with ranges
#   /slow/NAME      the same, at a limited rate per connection
#   /gz/NAME        ROOT/gzstore/NAME (stored gzip) or ROOT/NAME compressed on the fly,
#                   with "Content-Encoding: gzip" whatever the request asked for
#   /chunked/NAME   ROOT/NAME as a CGI answer without a length (chunked)
#   /err500         a 500 answer
# site_cgi DIR ROOT writes the two CGI programs into DIR; site_wait_pid FILE NAME LOG waits
# for a server's PID file.

site_cgi() {
  local cgi=$1 root=$2
  mkdir -p "$cgi"
  # Plain names only: the program serves the site's files, nothing else of the machine.
  cat >"$cgi/chunked" <<CGI
#!/bin/sh
name=\${PATH_INFO#/}
case "\$name" in
  ""|*/*|.*) printf 'Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno\n'; exit 0 ;;
esac
printf 'Content-Type: application/octet-stream\r\n\r\n'
# A pause after the first part: the server sends before it has seen the end, so it cannot
# name a length (a CGI done at once may be answered with one).
head -c 4096 "$root/\$name"
sleep 0.3
exec tail -c +4097 "$root/\$name"
CGI
  cat >"$cgi/err500" <<'CGI'
#!/bin/sh
printf 'Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\nbroken\n'
CGI
  chmod 755 "$cgi/chunked" "$cgi/err500"
}

site_wait_pid() {
  local file=$1 name=$2 log=$3
  for _ in $(seq 200); do [[ -s $file ]] && return 0; sleep 0.05; done
  echo "$name did not start"
  cat "$log" 2>/dev/null || true
  return 1
}
