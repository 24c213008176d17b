# demo: signed listings: a Velqor built with the build folder's test key takes a release publish signed with it and refuses an unsigned listing before any request
set -euo pipefail
testbin=$build/testbin
work=$build/demo-velqor-signed
install=$work/install
www=$work/www
artifacts=$build/artifacts
key=$build/test-listing-key  # made when the build was configured; never for a release
rm -rf "$work"
mkdir -p "$install/Data" "$install/ressrc" "$work/suite/Data" "$www" "$artifacts"
cp "$testbin/VelqorTestKey.exe" "$install/Velqor.exe"
cp "$bin/Data/Resource.dat" "$install/Data/"
win() { winepath -w "$1" 2>/dev/null; }
press() { wine "$testbin/velqor_press.exe" "$@"; }
publish() { wine "$bin/publish.exe" "$@"; }

cp "$testbin/updater_standin.exe" "$work/suite/ZaZid.exe"  # a manager that stays up
printf '<skin version="2.6"/>\n' >"$work/suite/Data/skin.xml"
source "$root/scripts/demo.d/velqor-kit.bash"
velqor_nginx "$work/nginx" "$www"
velqor=""
trap 'velqor_cleanup "$work"' EXIT

capture() { velqor_capture "$artifacts/demo_velqor_signed_$1.png"; }
run_and_press() {
  wine "$install/Velqor.exe" & velqor=$!
  capture "$1-offered"
  press click 391 165
}
close() {
  press click 391 165
  wait "$velqor" || true
  velqor=""
}
point_at() {  # point_at RELEASE: the client's server and folder, and the release's listing
  sed -i "s|^ServerName=.*|ServerName=http://127.0.0.1:$port\r|; s|^UpdateFolder=.*|UpdateFolder=$1\r|" \
    "$install/Data/UpdateConfig.ini"
  cp "$www/$1/VersionFile.ini" "$install/Data/VersionFile.ini"
}
printf '[UpdateConfig]\r\nVersion=2.1\r\nServerName=\r\nUpdateFolder=\r\n' >"$install/Data/UpdateConfig.ini"

echo "test key: $(sed -n 's/^KeyId=//p' "$key.pub") (VelqorTestKey.exe trusts it and no other)"
echo "-- publish build --sign: release 2.6, serial 4"
publish build --from "$(win "$work/suite")" --version 2.6 --out "$(win "$www/r26")" \
  --sign "$(win "$key.key")" --serial 4 | sed 's/^/  /'
tr -d '\r\0' <"$www/r26/VersionFile.ini" | sed -n '/^\[Release\]/,$p' | cut -c1-80 | sed 's/^/  /'
point_at r26
run_and_press signed
for _ in $(seq 400); do [[ -s $install/ZaZid.exe.started ]] && break; sleep 0.05; done
capture signed-done
close
echo "  recorded serial: $(tr -d '\r' <"$install/Data/UpdateConfig.ini" | grep '^ListingSerial=')"

echo "-- a server that swaps in an unsigned listing for 2.7"
printf 'MZ the server'"'"'s own program\n' >"$work/suite/ZaZid.exe"
publish build --from "$(win "$work/suite")" --version 2.7 --previous "$(win "$www/r26/VersionFile.ini")" \
  --out "$(win "$www/r27")" >/dev/null
point_at r27
requests=$(wc -l <"$work/nginx/access.log")
run_and_press unsigned
sleep 2
capture unsigned-refused
close
echo "  requests nginx served for it: $(($(wc -l <"$work/nginx/access.log") - requests))"
cmp -s "$testbin/updater_standin.exe" "$install/ZaZid.exe" && echo "  ZaZid.exe is still the signed release's"
