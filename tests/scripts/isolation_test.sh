#!/usr/bin/env bash
# Two clones build and test side by side: nothing in the scripts, tests, benchmarks or
# build files may name a fixed display, a fixed listening port or a fixed /tmp path. A
# display is the one Xvfb picked, a port the one the system gave for port 0, a temporary
# path one made unique (mktemp, a process id) or one under the build folder.
#   isolation_test.sh SOURCE_ROOT
set -uo pipefail
cd "$1" || exit 1
files=$(git ls-files scripts tests bench cmake .ci 2>/dev/null || find scripts tests bench cmake .ci -type f 2>/dev/null)
files=$(grep -vE '^tests/scripts/isolation_test\.sh$' <<<"$files")
fails=0
# rule name | extended regular expression
rules=(
  "fixed display|(DISPLAY=[\"']?|Xvfb +|-display +):[0-9]"
  "fixed nginx port|listen +(127\.0\.0\.1:)?[0-9]+ *;"
  "fixed Python listener|bind\(\( *[\"'][0-9.]*[\"'] *, *[1-9][0-9]* *\)\)"
  "fixed Winsock listener|sin_port *= *htons\( *[1-9]"
  "fixed /tmp path|(^|[[:space:]\"'=(])/tmp/"
)
for rule in "${rules[@]}"; do
  name=${rule%%|*} pattern=${rule#*|}
  # A /tmp name made unique on the same line is fine.
  hits=$(xargs -d '\n' grep -nHE -- "$pattern" <<<"$files" 2>/dev/null |
         grep -vE 'XXXXXX|getpid|mktemp|\$\$' || true)
  if [[ -n $hits ]]; then
    echo "FAIL [$name]:"
    echo "$hits"
    fails=$((fails + 1))
  fi
done
((fails == 0)) && echo "isolation: nothing fixed"
exit $((fails > 0))
