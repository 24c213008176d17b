# Sourced by the Velqor demos (not a demo of its own): a loopback nginx stopped with the
# demo, and the updater's window captured as it is on the screen.

# velqor_nginx DIR WWW [EXTRA]: nginx on a free port serving WWW; sets port and nginx_pid.
velqor_nginx() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  bash "$root/tests/downloader/nginx.sh" "$1" "$2" "$port" "${3:-}"
  nginx_pid=$(cat "$1/nginx.pid")
}

# velqor_cleanup WORK: ends the running Velqor and nginx, removes the demo's folder.
velqor_cleanup() {
  [[ -n ${velqor:-} ]] && kill "$velqor" 2>/dev/null || true
  kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$1"
}

# velqor_capture FILE: the updater's window, once it stands at its size and is painted.
velqor_capture() {
  local geometry=""
  for _ in $(seq 200); do
    geometry=$(xwininfo -root -tree 2>/dev/null | awk '/"AUpdateForm"/ { print $(NF-1); exit }' || true)
    [[ $geometry =~ ^460x209\+ ]] && break
    sleep 0.05
  done
  sleep 0.4  # painted
  import-im6.q16 -window root -crop "$geometry" +repage "$1"
  echo "  window captured: $1"
}
