# demo: build-time text and platform probe, and what has been built
set -euo pipefail
wine "$bin/commprobe.exe"
echo "PE32 files in $bin:"
for f in "$bin"/*.exe "$bin"/*.dll; do
  [[ -e $f ]] || continue
  printf '  %-16s %s\n' "$(basename "$f")" "$(file -b "$f" | cut -d, -f1)"
done
