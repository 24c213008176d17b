#!/usr/bin/env bash
# scripts/bootstrap.sh against a package database of its own: fake dpkg, dpkg-query and
# apt-get on PATH answer from a table and record what they were asked.
#   bootstrap_test.sh PATH/TO/bootstrap.sh
set -uo pipefail
bootstrap=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-bootstrap-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL [$case_name]: $*"; fails=$((fails + 1)); }

mkdir -p "$work/bin"
# The table: "name architecture status" per instance dpkg knows; "name -" alone says dpkg
# knows no such package. A name the table does not hold is installed for amd64 and i386,
# as on a machine that also builds 32-bit code, so each case spells out only what it is
# about.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
format=${2#-f=} name=${3%%:*} arch=""
[[ $3 == *:* ]] && arch=${3#*:}
echo "$3" >>"$FAKE_DB/queried"
if grep -q "^$name " "$FAKE_DB/table"; then
  rows=$(grep "^$name " "$FAKE_DB/table")
else
  rows=$(printf '%s\n' "$name amd64 install ok installed" "$name i386 install ok installed")
fi
rows=$(awk -v a="$arch" '$2 != "-" && (a == "" || $2 == a)' <<<"$rows")
[[ -n $rows ]] || { echo "dpkg-query: no packages found matching $3" >&2; exit 1; }
while read -r n a status; do
  line=${format//'${Architecture}'/$a}
  line=${line//'${Status}'/$status}
  printf "${line//'${binary:Package}'/$n:$a}"
done <<<"$rows"
FAKE
cat >"$work/bin/dpkg" <<'FAKE'
#!/usr/bin/env bash
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$FAKE_DB/foreign" ;;
  --add-architecture) echo "dpkg $*" >>"$FAKE_DB/calls"; echo "$2" >>"$FAKE_DB/foreign" ;;
  *) exit 2 ;;
esac
FAKE
# apt-get: "install" adds its packages to the table; with FAKE_HOLD_UNTIL set, it first
# waits (at most 20 s) until that file says "waiting".
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_DB/calls"
[[ " $* " == *" install "* ]] || exit 0
if [[ -n ${FAKE_HOLD_UNTIL:-} ]]; then
  for _ in $(seq 400); do grep -q waiting "$FAKE_HOLD_UNTIL" 2>/dev/null && break; sleep 0.05; done
fi
for p in "$@"; do
  [[ $p == -* || $p == install || $p == DPkg::* ]] && continue
  a=amd64; [[ $p == *:* ]] && a=${p#*:}
  sed -i "/^${p%%:*} $a /d" "$FAKE_DB/table"
  echo "${p%%:*} $a install ok installed" >>"$FAKE_DB/table"
done
FAKE
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin"/*

# new_case NAME FOREIGN_ARCHS [TABLE ROWS...]
new_case() {
  case_name=$1
  export FAKE_DB=$work/$1
  mkdir -p "$FAKE_DB"
  printf '%s\n' $2 >"$FAKE_DB/foreign"
  shift 2
  printf '%s\n' "$@" >"$FAKE_DB/table"
  : >"$FAKE_DB/calls"; : >"$FAKE_DB/queried"
}
run_bootstrap() {
  PATH=$work/bin:$PATH LUMETRA_BOOTSTRAP_LOCK=$work/lock bash "$bootstrap" >"$FAKE_DB/out" 2>&1
}
installed_args() { grep ' install ' "$FAKE_DB/calls" | sed 's/.*--no-install-recommends //'; }

# The check: which table makes the bootstrap install what.
#   name | foreign archs | rows of the table | what apt-get must install ("" = nothing)
cases=(
  "two-architectures|i386||"
  "held|i386|zlib1g-dev amd64 hold ok installed|"
  "architecture-all|i386|fonts-wqy-microhei all install ok installed|"
  "foreign-only|i386|zlib1g-dev i386 install ok installed|zlib1g-dev"
  "config-files-left|i386|zlib1g-dev amd64 deinstall ok config-files|zlib1g-dev"
  "half-installed|i386|zlib1g-dev amd64 install reinstreq half-installed|zlib1g-dev"
  "qualified-for-the-other|i386|wine32 amd64 install ok installed|wine32:i386"
  "unknown-to-dpkg|i386|curl -|curl"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name foreign rows want <<<"$row"
  IFS=';' read -ra table <<<"$rows"
  new_case "$name" "$foreign" "${table[@]}"
  run_bootstrap || fail "exit status $? $(cat "$FAKE_DB/out")"
  grep -qx zlib1g-dev "$FAKE_DB/queried" || fail "zlib1g-dev was not asked about"
  grep -qxE 'wine32(:i386)?' "$FAKE_DB/queried" || fail "wine32 was not asked about"
  if [[ -z $want ]]; then
    [[ ! -s $FAKE_DB/calls ]] || fail "apt ran: $(cat "$FAKE_DB/calls")"
    grep -q "all packages present" "$FAKE_DB/out" || fail "$(cat "$FAKE_DB/out")"
  else
    [[ $(installed_args) == "$want" ]] || fail "installed [$(installed_args)], wanted [$want]"
    grep -q '^apt-get .*DPkg::Lock::Timeout=[1-9].* update' "$FAKE_DB/calls" \
      || fail "apt-get update without a lock wait: $(cat "$FAKE_DB/calls")"
  fi
done

# No i386 yet: added first, then everything is installed.
new_case no-i386 ""
run_bootstrap || fail "exit status $? $(cat "$FAKE_DB/out")"
[[ $(head -n1 "$FAKE_DB/calls") == "dpkg --add-architecture i386" ]] || fail "$(cat "$FAKE_DB/calls")"
installed_args | grep -qw 'wine32:i386' || fail "installed [$(installed_args)]"

# Two builds at once with curl missing: the first to take the lock installs, and holds on
# until the other says it waits; that one then finds curl present. Both succeed.
new_case together i386 "curl amd64 deinstall ok config-files"
for n in 1 2; do
  FAKE_HOLD_UNTIL=$FAKE_DB/out$((3 - n)) PATH=$work/bin:$PATH LUMETRA_BOOTSTRAP_LOCK=$work/lock \
    bash "$bootstrap" >"$FAKE_DB/out$n" 2>&1 &
  pids[n]=$!
done
for n in 1 2; do wait "${pids[n]}" || fail "run $n: exit status $? $(cat "$FAKE_DB/out$n")"; done
installs=$(grep -c ' install ' "$FAKE_DB/calls")
[[ $installs == 1 ]] || fail "apt-get install ran $installs times: $(cat "$FAKE_DB"/out?)"

if ((fails)); then
  echo "$fails failed"
  exit 1
fi
echo "bootstrap: all cases passed"
