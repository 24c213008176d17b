#!/usr/bin/env bash
# Run by ctest inside the test session (scripts/test.sh): the session's second Wine shard
# is a Wine of its own. The tests spread over the shards rely on it: a suite program that
# one shard's test starts (and another's would end by name) is not among the other
# shard's processes, and each shard has its own prefix and display.
#   session_shards_test.sh BUILD
set -uo pipefail
build=${1:?usage: session_shards_test.sh BUILD}
: "${WINEPREFIX:?run inside the test session (scripts/test.sh)}"
run=$build/winerun.sh
fails=0
fail() { echo "FAIL: $*"; fails=1; }

# What a program of the shard sees: its WINEPREFIX and DISPLAY, as Wine hands them on.
seen=$("$run" --shard=2 cmd /c 'echo %WINEPREFIX%^|%DISPLAY%' 2>/dev/null | tr -d '\r')
[[ $seen == "$build/wineprefix-2|"* ]] || fail "shard 2 runs in [$seen], wanted $build/wineprefix-2"
display2=${seen#*|}
[[ -n $display2 && $display2 != "$DISPLAY" ]] ||
  fail "shard 2's display [$display2] is not its own (shard 1 has $DISPLAY)"
xwininfo -root -display "$display2" >/dev/null 2>&1 || fail "shard 2's display $display2 does not answer"

# A program started in shard 1 under a name of its own.
probe_dir=$(mktemp -d)
trap 'kill "$probe" 2>/dev/null; wait "$probe" 2>/dev/null; rm -rf "$probe_dir"' EXIT
name=LumetraShardProbe$$.exe
cp "$build/testbin/updater_standin.exe" "$probe_dir/$name"
"$run" "$probe_dir/$name" &
probe=$!
names() { "$run" "$@" wmic process get name 2>/dev/null | iconv -f UTF-16LE -t UTF-8 | tr -d '\r '; }
listed=
for _ in $(seq 100); do
  names | grep -qix "$name" && { listed=1; break; }
  sleep 0.1
done
[[ -n $listed ]] || fail "$name never showed among shard 1's processes"
names --shard=2 | grep -qix "$name" && fail "shard 2 sees $name of shard 1"
names --shard=2 | grep -qix 'explorer.exe' || fail "shard 2 lists no processes of its own"

# A shard the session does not hold is refused, not run in another Wine.
out=$("$run" --shard=7 cmd /c exit 2>&1)
rc=$?
((rc == 2)) && [[ $out == *"shard 7 is not running"* ]] || fail "shard 7: status $rc, [$out]"
out=$("$run" --shard=x cmd /c exit 2>&1)
rc=$?
((rc == 2)) && [[ $out == *"no such shard: x"* ]] || fail "shard x: status $rc, [$out]"

((fails == 0)) && echo "shard 2: its own prefix, display and processes"
exit $fails
