#!/usr/bin/env bash
# Installs every package the build, the tests, the demo and the benchmarks need.
# Idempotent: on a machine that has them all it only checks and returns.
set -euo pipefail

packages=(
  wine wine32:i386 g++-mingw-w64-i686-posix libz-mingw-w64-dev
  xvfb xauth x11-utils fonts-wqy-microhei
  nginx-light apache2 lighttpd varnish python3 python3-cryptography cmake make ninja-build locales
  clang-14 libclang-rt-14-dev googletest
  imagemagick libpng-dev libssl-dev zlib1g-dev pkg-config
  curl aria2 axel time openssl
  libdivsufsort-dev
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    name=${p%%:*}; arch=${p#*:}; [[ $arch == "$p" ]] && arch=""
    q=$name${arch:+:$arch}
    status=$(dpkg-query -W -f='${Status}' "$q" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
  done
fi

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present"
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" dpkg --add-architecture i386
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "bootstrap: done"
