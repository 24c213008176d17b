#!/usr/bin/env bash
# Creates the 32-bit Wine prefix named by WINEPREFIX once (no Mono/Gecko dialogs, the
# window fonts mapped to installed ones). "ensure" is cheap when the prefix is ready.
# With LUMETRA_PREFIX_SEED naming a ready prefix whose server is not running, the new one
# is a copy of it (a second test shard's: a fraction of a second instead of a boot).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
ready="$WINEPREFIX/.lumetra-ready"
[[ -f $ready ]] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
[[ -f $ready ]] && exit 0
seed=${LUMETRA_PREFIX_SEED:-}
if [[ -n $seed && -f $seed/.lumetra-ready ]]; then
  rm -rf "$WINEPREFIX" "$WINEPREFIX.copy"
  cp -a "$seed" "$WINEPREFIX.copy"
  mv "$WINEPREFIX.copy" "$WINEPREFIX"
  exit 0
fi
wineboot -i >/dev/null 2>&1
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
for face in "宋体" "SimSun" "微软雅黑" "Microsoft YaHei" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add "$key" /v "$face" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
touch "$ready"
# The set-up's own server lingers a while (with a second service manager at first); a
# persistent server started meanwhile would not start at all. Let it go first.
wineserver -w
