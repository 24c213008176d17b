#!/usr/bin/env bash
# Three sessions started at the same moment (as by three clones' test runs) each get a
# display of their own that answers, and each stops its own Xvfb when it ends.
#   session_display_test.sh SOURCE_ROOT
set -uo pipefail
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-display-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
for n in 1 2 3; do
  (
    build=$work/b$n
    source "$root/scripts/session.sh"
    session_display || exit 1
    # A client asks as a test's would; on a loaded machine a connection may wait its turn.
    answered=""
    for _ in $(seq 100); do
      xwininfo -root >/dev/null 2>&1 && { answered=1; break; }
      sleep 0.05
    done
    if [[ -n $answered ]]; then
      echo "$DISPLAY" >"$work/display$n"
    else
      state=gone
      kill -0 "${session_pids[0]}" 2>/dev/null && state=alive
      echo "$DISPLAY (its Xvfb $state)" >"$work/silent$n"
    fi
    echo "${session_pids[0]}" >"$work/xvfb$n"
    # Held until all three have theirs (a start on a loaded machine may take seconds).
    for _ in $(seq 600); do (($(ls "$work"/display? 2>/dev/null | wc -l) == 3)) && break; sleep 0.05; done
  ) &
done
wait
fails=0
displays=$(cat "$work"/display? 2>/dev/null | sort)
[[ $(wc -l <<<"$displays") == 3 && $(uniq <<<"$displays" | wc -l) == 3 ]] ||
  { echo "FAIL: displays that answered: [$(echo $displays)], wanted three different ones;" \
      "silent: [$(cat "$work"/silent? 2>/dev/null | tr '\n' ' ')]"; fails=1; }
for n in 1 2 3; do
  pid=$(cat "$work/xvfb$n" 2>/dev/null)
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: session $n left its Xvfb ($pid) running"
    kill "$pid"
    fails=1
  fi
done
((fails == 0)) && echo "session displays: passed ($(echo $displays))"
exit $fails
