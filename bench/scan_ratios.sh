#!/usr/bin/env bash
# The scans' ratios, each measured inside one process run, on every core and on two:
#
#   bench/scan_ratios.sh BUILD_DIR IMAGE [RUNS]
#
# carve --plain-read gives the carving scan against a plain read of the image in the
# scan's chunks; full-scan --carving-scan gives the full scan's scan against the carving
# scan. Each is run RUNS times (default 5) on all cores and under `taskset -c 0,1`; every
# run's ratio is printed, then the median of each set, with the machine's load before the
# set (the figures are only comparable at a like load). The ratio of the processor time
# the two used is printed beside: on a busy machine it wanders much less. IMAGE comes from
# bench/make_carving_image.sh.
set -euo pipefail
build=${1:?usage: scan_ratios.sh BUILD_DIR IMAGE [RUNS]}
image=${2:?usage: scan_ratios.sh BUILD_DIR IMAGE [RUNS]}
runs=${3:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure LABEL PATTERN CPU COMMAND...: runs COMMAND; prints the wall-clock ratio on the
# line starting with PATTERN and the processor-time ratio CPU (an awk expression over the
# fields of the "cpu time" line).
measure() {
  local label=$1 pattern=$2 cpu=$3
  shift 3
  echo "$label, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  local walls=() cpus=()
  for ((i = 0; i < runs; ++i)); do
    local lines wall ratio
    lines=$("$@")
    wall=$(awk -v p="$pattern" 'index($0, p) == 1 { print $NF }' <<<"$lines")
    ratio=$(awk "/^cpu time/ { printf \"%.2f\", $cpu }" <<<"$lines")
    echo "  run $((i + 1)): $wall (processor time $ratio)"
    walls+=("$wall")
    cpus+=("$ratio")
  done
  echo "  median: $(printf '%s\n' "${walls[@]}" | median) (processor time $(printf '%s\n' "${cpus[@]}" | median))"
}

for cores in all 2; do
  pin=()
  [[ $cores == 2 ]] && pin=(taskset -c 0,1)
  measure "carving scan / plain read, $cores cores" "scan / read" '$7 / $4' \
    "${pin[@]}" "$build/bench/carve" --plain-read --no-write "$image" "$out/carve"
  measure "full scan / carving scan, $cores cores" "scan / carving" '$4 / $8' \
    "${pin[@]}" "$build/bench/full-scan" --carving-scan --scan-only "$image" "$out/full"
done
