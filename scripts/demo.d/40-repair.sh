# demo: service repair: Mendral creates and starts both suite services from stand-in programs, shows its progress window, then removes the first one again
set -euo pipefail
standins=$build/testbin/repair-standins
folder=$build/demo-repair
artifacts=$build/artifacts
mkdir -p "$folder" "$artifacts"
cp "$bin/Mendral.exe" "$standins/RIVeroVova.exe" "$standins/rvsafety.exe" "$folder/"
winfolder=$(winepath -w "$folder")

remove_service() {  # leaves the prefix without the demo's services
  wine sc stop "$1" >/dev/null 2>&1 || true
  sleep 0.3
  wine sc delete "$1" >/dev/null 2>&1 || true
}
show_service() {
  local state
  state=$(wine sc query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p' || true)
  printf '  %-10s %s\n' "$1" "${state:-not installed}"
}
remove_service ZUZoreRev
remove_service rvsafety

echo "installation folder: $winfolder"
echo "before the repair:"
show_service ZUZoreRev
show_service rvsafety

# The stand-in installer of rvsafety takes a moment, so the window can be photographed.
LUMETRA_RVSAFETY_DELAY_MS=1500 wine "$folder/Mendral.exe" &
mendral=$!
capture=""
for _ in $(seq 100); do
  geometry=$(xwininfo -root -tree 2>/dev/null | awk '/"Mendral"/ { print $(NF-1); exit }' || true)
  if [[ $geometry =~ ^331x63\+ ]]; then
    sleep 0.6   # let the bar reach step 2
    import-im6.q16 -window root -crop "$geometry" +repage "$artifacts/demo_mendral_window.png" \
      2>/dev/null && capture=$artifacts/demo_mendral_window.png
    break
  fi
  sleep 0.05
done
wait "$mendral" && echo "Mendral.exe ended with exit code 0"
[[ -n $capture ]] && echo "progress window ($geometry) captured: $capture"

echo "after the repair:"
show_service ZUZoreRev
show_service rvsafety
echo "configuration of ZUZoreRev:"
# Exported as a .reg file (UTF-16), where the Chinese description survives.
wine reg export 'HKLM\System\CurrentControlSet\Services\ZUZoreRev' "$folder/service.reg" /y \
  >/dev/null 2>&1
iconv -f UTF-16LE -t UTF-8 "$folder/service.reg" | tr -d '\r' |
  grep -E '^"(DisplayName|ImagePath|Type|Start|ErrorControl|ObjectName|Description|Group)"=' |
  sed 's/^/  /'

echo "Mendral.exe -uninstall:"
wine "$folder/Mendral.exe" -uninstall
for _ in $(seq 50); do
  wine sc query ZUZoreRev >/dev/null 2>&1 || break
  sleep 0.1
done
show_service ZUZoreRev
show_service rvsafety

remove_service rvsafety
rm -rf "$folder"
