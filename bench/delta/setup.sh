#!/usr/bin/env bash
# The peers of the patch benchmark, from Debian: bsdiff (with bspatch), xdelta3 and zstd.
# For the benchmark only; the build and the tests do not need them.
set -euo pipefail
missing=()
for p in bsdiff xdelta3 zstd; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) == "install ok installed" ]] ||
    missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
