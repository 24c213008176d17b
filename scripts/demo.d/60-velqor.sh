# demo: the updater: Velqor finds a newer suite on a local nginx, updates a sandbox installation when 更新 is pressed, restarts the manager; then the current and the failed window; every state captured side by side
set -euo pipefail
testbin=$build/testbin
work=$build/demo-velqor
install=$work/install
server=$work/www/slow/suite   # nginx sends what lies under slow/ at 200 KB/s
artifacts=$build/artifacts
rm -rf "$work"
mkdir -p "$install/Data" "$install/ressrc" "$server/2.6" "$artifacts"
cp "$bin/Velqor.exe" "$install/"
cp "$bin/Data/Resource.dat" "$install/Data/"
win() { winepath -w "$1" 2>/dev/null; }
press() { wine "$testbin/velqor_press.exe" "$@"; }

# The new suite on the server: each file under its name followed by "t".
head -c 700000 /dev/urandom >"$server/2.6/suite.pakt"
cp "$testbin/updater_standin.exe" "$server/2.6/ZaZid.exet"  # a manager that stays up
convert -size 48x48 xc:'#1E7BD6' gif:"$server/2.6/logo.gift"
printf '<skin version="2.6"/>\n' >"$server/2.6/skin.xmlt"
source "$root/scripts/demo.d/velqor-kit.bash"
velqor_nginx "$work/nginx" "$work/www" "limit_rate 200k;"
velqor=""
trap 'velqor_cleanup "$work"' EXIT

crlf() { sed 's/$/\r/'; }
listing() {  # listing VERSION COUNT: the listing a program outside the updater writes
  { echo "[UpdateConfig]"; echo "Version=$1"; echo "[VelqorNum]"; echo "Num=$2"
    echo "[FilesVersion]"; echo "Value1=2.6"; echo "Value2=2.6"; echo "Value3=2.6"
    echo "Value4=2.6"; echo "Value5=2.7"
    echo "[FilesValue]"; echo "Value1=suite.pak"; echo "Value2=ZaZid.exe"; echo "Value3=logo.gif"
    echo "Value4=skin.xml"; echo "Value5=missing.dat"; } | crlf >"$install/Data/VersionFile.ini"
}
listing 2.6 4
{ echo "[UpdateConfig]"; echo "Version=2.1"; echo "ServerName=http://127.0.0.1:$port/slow"
  echo "UpdateFolder=suite/2.6"; echo "[FilesVersion]"; echo "Value1=2.1"; echo "Value2=2.1"
  echo "Value3=2.1"; echo "Value4=2.6"; } | crlf >"$install/Data/UpdateConfig.ini"

shots=()
capture() {  # capture NAME: the window as it is on the screen
  velqor_capture "$artifacts/demo_velqor_$1.png"
  shots+=("$artifacts/demo_velqor_$1.png")
}
start() { wine "$install/Velqor.exe" & velqor=$!; }
ended() {
  local rc=0
  wait "$velqor" || rc=$?
  velqor=""
  echo "  Velqor.exe ended with exit code $rc"
}
show_state() {
  echo "  UpdateConfig.ini:"; tr -d '\r' <"$install/Data/UpdateConfig.ini" | sed 's/^/    /'
  if [[ -f $install/Data/version.ini ]]; then
    echo "  version.ini:"; tr -d '\r' <"$install/Data/version.ini" | sed 's/^/    /'
  fi
}

exports=$(i686-w64-mingw32-objdump -p "$bin/Velqor.exe" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && NF { print $NF }')
echo "Velqor.exe exports $(wc -l <<<"$exports") names:"
grep -v '^_Z' <<<"$exports" | paste -sd' ' | fold -s -w 88 | sed 's/^/  /'
classes=$(python3 -c 'import re, sys
print(" ".join(sorted({m.group(2)[:int(m.group(1))] for line in sys.stdin
                       for m in [re.match(r"_ZN(\d+)(\w+)", line)] if m})))' <<<"$exports")
echo "  and the classes $classes under their compiler's names ($(grep -c '^_Z' <<<"$exports") entries)"
echo "installation folder: $(win "$install") (suite 2.1), update server http://127.0.0.1:$port/slow/suite/2.6"
echo "-- start: the listing announces 2.6"
start
capture offered
echo "  pressing 更新"
press click 391 165
press midfile | sed 's/^/  /'
capture running
for _ in $(seq 400); do [[ -s $install/ZaZid.exe.started ]] && break; sleep 0.05; done
capture done
echo "  manager started: $(tr -d '\r' <"$install/ZaZid.exe.started" | cut -d'|' -f1)"
echo "  pressing 关闭"
press click 391 165
ended
echo "  requests nginx served:"
sed 's/ range=.*//; s/^/    /' "$work/nginx/access.log"
echo "  placed files:"
for f in suite.pak ZaZid.exe ressrc/logo.gif Data/skin.xml; do
  if [[ -f $install/$f ]]; then
    printf '    %-16s %8d bytes\n' "$f" "$(stat -c %s "$install/$f")"
  else
    printf '    %-16s not placed (already current)\n' "$f"
  fi
done
cmp -s "$server/2.6/suite.pakt" "$install/suite.pak" && echo "    suite.pak is the server's suite.pakt byte for byte"
show_state

echo "-- start again: the suite is current"
start
capture current
echo "  pressing 确定"
press click 391 165
ended

echo "-- the listing announces 2.7 with a file the server does not have"
listing 2.7 5
# The successful run wrote the default server back; point the installation here again.
sed -i "s|^ServerName=.*|ServerName=http://127.0.0.1:$port/slow\r|" "$install/Data/UpdateConfig.ini"
start
capture offered27
press click 391 165
for _ in $(seq 400); do grep -q 'missing.datt 404' "$work/nginx/access.log" 2>/dev/null && break; sleep 0.05; done
sleep 1.5  # the pause that follows every fetch, then the outcome
capture failed
echo "  pressing 取消"
press click 391 165
ended
echo "  UpdateConfig.ini keeps the suite version: $(tr -d '\r' <"$install/Data/UpdateConfig.ini" | grep '^Version=')"

sheet=$artifacts/demo_velqor_sheet.png
montage -label '%t' -font DejaVu-Sans -pointsize 13 "${shots[@]}" -tile 3x2 -geometry +10+10 \
  -background '#dddddd' "$sheet" 2>/dev/null && echo "contact sheet: $sheet"
