# Sourced by the test and demo scripts: one persistent wineserver for the build's prefix
# and an Xvfb display on a free number, both stopped by their own PIDs on exit.
: "${build:?}"
export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
session_pids=()

session_stop() {
  local rc=$?
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  for pid in "${session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return $rc
}
trap session_stop EXIT
trap 'exit 130' INT TERM

session_start() {
  local n=99
  while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  session_pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
  bash "$root/scripts/wineprefix.sh" ensure
  wineserver -p -f >/dev/null 2>&1 &
  session_pids+=($!)
  # A first program starts the prefix's services once, so each test starts warm.
  wine cmd /c exit >/dev/null 2>&1 || true
}
