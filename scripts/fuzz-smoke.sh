#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time budget; any crash, leak or sanitizer
# report fails the run. Usage: fuzz-smoke.sh TARGET WORKDIR SECONDS [SEEDDIR]
set -euo pipefail
target=$1 work=$2 seconds=$3 seeds=${4:-}
rm -rf "$work"; mkdir -p "$work/corpus" "$work/artifacts"
dirs=("$work/corpus")
[[ -n $seeds && -d $seeds ]] && dirs+=("$seeds")
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "${dirs[@]}" >"$work/log" 2>&1 || {
  tail -n 60 "$work/log"; exit 1; }
grep -E '^stat::number_of_executed_units' "$work/log" || true
