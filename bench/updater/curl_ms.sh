# Sourced by the updater benchmarks: curl timed as the fetch host times itself, from inside
# the process (its own time_total per transfer, summed), so that neither side's process
# start counts.
#   curl_ms CURL_ARGS...   prints the milliseconds of all the transfers the arguments ask for
curl_ms() {
  curl -s -w '%{time_total}\n' "$@" | awk '{ s += $1 } END { printf "%.1f\n", s * 1000 }'
}
