# Sourced by the test and demo scripts: one persistent wineserver for the build's prefix,
# an Xvfb display on a free number with a small window manager on it, all stopped by their
# own PIDs on exit. Everything a session makes is named by its build folder or chosen free
# by the system (the display number), so two clones' sessions never meet.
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
  local attempt pid
  for attempt in 1 2 3; do
    LC_ALL=C twm -display "$DISPLAY" -f "$root/scripts/session.twmrc" >"$build/twm.log" 2>&1 &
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
  echo "session: twm did not start (see $build/twm.log)" >&2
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

session_start() {
  session_display
  bash "$root/scripts/wineprefix.sh" ensure
  wineserver -p -f >/dev/null 2>&1 &
  session_pids+=($!)
  session_window_manager
  session_desktop_holder
  # A first program waits until the desktop and the prefix's services are up, so each test
  # starts warm.
  wine cmd /c exit >/dev/null 2>&1 || true
}
