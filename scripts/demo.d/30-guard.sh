# demo: the process guard: "-k" notifies the registered suite programs and ends the listed ones
set -euo pipefail
testbin=$build/testbin
work=$build/demo-guard
install=$work/install
elsewhere=$work/elsewhere
rm -rf "$work"
mkdir -p "$install/idrovel" "$elsewhere" "$work/records"
win() { winepath -w "$1" 2>/dev/null; }

# An installation folder with Sablink and stand-ins under listed names, one more elsewhere.
cp "$bin/Sablink.dll" "$install/"
suite=(ZaZid.exe halvex.exe Brannix.exe idrovel/idrovel3.exe DoZozi.exe Mendral.exe)
for name in "${suite[@]}"; do cp "$testbin/guard_standin.exe" "$install/$name"; done
cp "$testbin/guard_standin.exe" "$elsewhere/ZaZid.exe"

# The guard reads its folder from the machine-wide registry; put back what was there.
key='HKLM\SOFTWARE\Tolvane\Setup'
had_tolvane=0; wine reg query 'HKLM\SOFTWARE\Tolvane' >/dev/null 2>&1 && had_tolvane=1
had_setup=0
if wine reg query "$key" >/dev/null 2>&1; then
  had_setup=1
  wine reg export "$key" "$(win "$work")\\setup.reg" /y >/dev/null
fi
wine reg add "$key" /v InstallPath /t REG_SZ /d "$(win "$install")\\" /f >/dev/null

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  wine reg delete "$key" /f >/dev/null 2>&1 || true
  if (( had_setup )); then
    wine reg import "$(win "$work")\\setup.reg" >/dev/null 2>&1
  elif (( ! had_tolvane )); then
    wine reg delete 'HKLM\SOFTWARE\Tolvane' /f >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "Registrants 1000, 1001, 1002 record what they fetch:"
for id in 1000 1001 1002; do
  wine "$testbin/guard_registrant.exe" "$(win "$bin/Sablink.dll")" $id \
    "$(win "$work/records")\\$id.txt" - &
  pids+=($!)
done
for id in 1000 1001 1002; do
  for _ in $(seq 100); do grep -qs registered "$work/records/$id.txt" && break; sleep 0.05; done
  echo "  $(head -n1 "$work/records/$id.txt")"
done

declare -A running
start() {  # start <folder> <name>
  wine "$1/$2" &
  pids+=($!)
  running["$1/$2"]=$!
}
for name in "${suite[@]}"; do start "$install" "$name"; done
start "$elsewhere" ZaZid.exe
sleep 1
echo "Stand-ins running: ${#running[@]}"

rc=0
wine "$bin/Ostrel.exe" -k || rc=$?
echo "Ostrel.exe -k ended with exit code $rc"

echo "Notified:"
for id in 1000 1001 1002; do
  for _ in $(seq 100); do grep -qs '^msg' "$work/records/$id.txt" && break; sleep 0.05; done
  sed -n "s/^msg \([0-9]*\) \([0-9]*\) clean/  program \1: command code \2, bytes 8-1031 zero/p;s/^msg \([0-9]*\) \([0-9]*\) dirty/  program \1: command code \2, bytes 8-1031 NOT zero/p" \
    "$work/records/$id.txt"
done

echo "Suite programs:"
report=()
for path in "${!running[@]}"; do
  pid=${running[$path]}
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    report+=("$(printf '  %-30s still running' "${path#$work/}")")
  else
    code=0; wait "$pid" || code=$?
    report+=("$(printf '  %-30s ended, exit code %s' "${path#$work/}" "$code")")
  fi
done
printf '%s\n' "${report[@]}" | sort
