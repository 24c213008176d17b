#!/usr/bin/env bash
# Installs every package the build, the tests, the demo and the benchmarks need.
# Idempotent: on a machine that has them all it only checks and returns. Builds and test
# runs started together take turns: one installs, the others wait for it, then find
# everything present.
set -euo pipefail

packages=(
  wine wine32:i386 g++-mingw-w64-i686-posix libz-mingw-w64-dev
  xvfb xauth x11-utils fonts-wqy-microhei twm
  nginx-light apache2 lighttpd varnish python3 python3-cryptography cmake make ninja-build locales
  clang-14 libclang-rt-14-dev googletest
  imagemagick libpng-dev libssl-dev zlib1g-dev pkg-config
  curl aria2 axel time openssl
  libdivsufsort-dev
)

# One machine-wide lock for every checkout; LUMETRA_BOOTSTRAP_LOCK names another (tests).
lock=${LUMETRA_BOOTSTRAP_LOCK:-/var/lock/lumetra-bootstrap.lock}
# apt's own wait for its locks, for apt or dpkg started by anything else.
apt_wait=(-o DPkg::Lock::Timeout=600)

# Prints the packages that are not installed. A name without an architecture means the
# machine's own (or an "all" package); dpkg-query prints one line per installed
# architecture, so a package present for amd64 and i386 is one answer, not a missing one.
missing_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    printf '%s\n' "${packages[@]}"
    return
  fi
  local native p name want arch status found
  native=$(dpkg --print-architecture)
  for p in "${packages[@]}"; do
    name=${p%%:*} want=$native
    [[ $p == *:* ]] && want=${p#*:}
    found=0
    while read -r arch status; do
      # ${Status} is want, error flag, state: "install ok installed", "hold ok installed".
      if [[ ($arch == "$want" || $arch == all) && $status =~ ^[a-z]+\ ok\ installed$ ]]; then
        found=1
      fi
    done < <(dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null || true)
    ((found)) || echo "$p"
  done
}

mapfile -t missing < <(missing_packages)
if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present"
  exit 0
fi

# Root makes the file; a user who may not write it can still lock it for reading.
if [[ -w $lock || ! -e $lock ]]; then exec 8>>"$lock"; else exec 8<"$lock"; fi
if ! flock -n 8; then
  echo "bootstrap: another build is installing packages; waiting for it"
  flock -w 1800 8 || { echo "bootstrap: gave up waiting for $lock" >&2; exit 1; }
fi
# What the other one installed is no longer missing.
mapfile -t missing < <(missing_packages)
if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present"
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
# The servers among the packages (nginx, Apache httpd, lighttpd, varnish) are started by
# the tests, each on a loopback port of its own: the install starts none of them (on a
# machine whose init would, two would fight for port 80 and one package fail to configure).
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  made_policy=1
fi
trap 'if ((made_policy)); then "${sudo_cmd[@]}" rm -f "$policy"; fi' EXIT
"${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq \
  --no-install-recommends "${missing[@]}" >/dev/null
echo "bootstrap: done"
