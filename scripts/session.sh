# Sourced by the test and demo scripts: one persistent wineserver for the build's prefix,
# an Xvfb display on a free number with a small window manager on it, all stopped by their
# own PIDs on exit. Everything a session makes is named by its build folder or chosen free
# by the system (the display number), so two clones' sessions never meet.
#
# A session may hold more than one such Wine "shard": shard N > 1 has a prefix of its own
# (<build>/wineprefix-N, copied from the first), its own wineserver, display and window
# manager. Programs of different wineservers cannot see each other's processes, named
# objects, registry or windows, so tests that must not overlap inside one Wine (they end
# suite programs by name, take the shared segment, the services, the mouse) may run at
# the same time in two shards. The build's winerun.sh --shard=N runs a program in shard N
# (its display is read from <build>/session/shard-N.display, there while the session is).
: "${build:?}"
export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
session_pids=()
session_prefixes=()

session_stop() {
  local rc=$? prefix
  for prefix in "$WINEPREFIX" "${session_prefixes[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
  for pid in "${session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$build/session"
  return $rc
}
trap session_stop EXIT
trap 'exit 130' INT TERM

# The display: Xvfb takes the first free number itself (its lock file is made atomically)
# and writes it to a pipe, so two sessions starting together cannot pick the same one.
session_display() {
  local fifo n="" attempt pid
  for attempt in 1 2 3; do
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/lumetra-display.XXXXXX")
    mkfifo -m 600 "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    pid=$!
    n=""
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [[ $n =~ ^[0-9]+$ ]]; then
      # Its number comes before it serves: wait until the display takes a client.
      for _ in $(seq 100); do
        xwininfo -root -display ":$n" >/dev/null 2>&1 && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      if xwininfo -root -display ":$n" >/dev/null 2>&1; then
        session_pids+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "session: Xvfb did not start" >&2
  return 1
}

# Without a window manager, Wine waits 2 s for a window state that nobody sets each time a
# shown window is hidden. twm sets it and nothing more that matters here: no title bars or
# borders (see session.twmrc), windows stay where the program puts them, and it offers no
# window-manager moves, so Wine runs its own move loop, which real input drives.
session_window_manager() {
  local attempt pid log=$1
  for attempt in 1 2 3; do
    LC_ALL=C twm -display "$DISPLAY" -f "$root/scripts/session.twmrc" >"$log" 2>&1 &
    pid=$!
    # twm's first act is to make its own windows on the root; until then no program's window
    # would be managed.
    for _ in $(seq 200); do
      if xwininfo -root -children 2>/dev/null | grep -q '^ *0x'; then
        session_pids+=("$pid")
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "session: twm did not start (see $log)" >&2
  return 1
}

# Wine starts its desktop process (explorer.exe /desktop) and its services when a program
# first needs them, as children of that program, so they inherit its output. They stay
# until the last program has left; meanwhile ctest, which reads a test's output to its end,
# takes the test for running (a 1 s window test took 45-100 s beside the others). A holder
# that stays for the whole session (cmd waiting on a pipe that only the session writes)
# keeps them running from the start, with no output but /dev/null.
session_desktop_holder() {
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/lumetra-holder.XXXXXX")
  mkfifo -m 600 "$fifo"
  wine cmd <"$fifo" >/dev/null 2>&1 &
  session_pids+=($!)
  exec {session_holder_fd}>"$fifo"
  rm -f "$fifo"
}

# Shard 1 is the session's own environment (WINEPREFIX, DISPLAY); shards 2..N are started
# with the same steps in their own, then it is put back.
session_shard() {
  local n=$1 log=$build/twm.log
  session_display
  if ((n > 1)); then
    session_prefixes+=("$WINEPREFIX")
    mkdir -p "$build/session"
    echo "$DISPLAY" >"$build/session/shard-$n.display"
    log=$build/twm-$n.log
  fi
  wineserver -p -f >/dev/null 2>&1 &
  session_pids+=($!)
  session_window_manager "$log"
  session_desktop_holder
  # A first program waits until the desktop and the prefix's services are up, so each test
  # starts warm.
  wine cmd /c exit >/dev/null 2>&1 || true
}

# session_start [SHARDS]: the session with SHARDS Wine shards (1 when not given). The other
# shards' prefixes are copies of the first, made while no server of the first runs.
session_start() {
  local shards=${1:-1} n first_prefix=$WINEPREFIX first_display
  rm -rf "$build/session"
  bash "$root/scripts/wineprefix.sh" ensure
  for ((n = 2; n <= shards; n++)); do
    WINEPREFIX=$first_prefix-$n LUMETRA_PREFIX_SEED=$first_prefix \
      bash "$root/scripts/wineprefix.sh" ensure
  done
  session_shard 1
  first_display=$DISPLAY
  for ((n = 2; n <= shards; n++)); do
    export WINEPREFIX=$first_prefix-$n
    session_shard "$n"
  done
  export WINEPREFIX=$first_prefix DISPLAY=$first_display
}
