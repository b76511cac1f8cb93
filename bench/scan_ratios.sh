#!/usr/bin/env bash
# The scans' ratios, each measured inside one process run, on every core and on two:
#
#   bench/scan_ratios.sh BUILD_DIR IMAGE [RUNS]
#
# carve --plain-read gives the carving scan against a plain read of the image in the
# scan's chunks; full-scan --carving-scan gives the full scan's scan against the carving
# scan. Each is run RUNS times (default 5) on all cores and under `taskset -c 0,1`; every
# run's ratio is printed, then the median of each set, with the machine's load before the
# set (the figures are only comparable at a like load). IMAGE comes from
# bench/make_carving_image.sh.
set -euo pipefail
build=${1:?usage: scan_ratios.sh BUILD_DIR IMAGE [RUNS]}
image=${2:?usage: scan_ratios.sh BUILD_DIR IMAGE [RUNS]}
runs=${3:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure LABEL PATTERN COMMAND...: runs COMMAND, prints the ratio on the line matching PATTERN.
measure() {
  local label=$1 pattern=$2
  shift 2
  echo "$label, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  local ratios=()
  for ((i = 0; i < runs; ++i)); do
    local r
    r=$("$@" | awk -v p="$pattern" 'index($0, p) == 1 { print $NF }')
    echo "  run $((i + 1)): $r"
    ratios+=("$r")
  done
  echo "  median: $(printf '%s\n' "${ratios[@]}" | median)"
}

for cores in all 2; do
  pin=()
  [[ $cores == 2 ]] && pin=(taskset -c 0,1)
  measure "carving scan / plain read, $cores cores" "scan / read" \
    "${pin[@]}" "$build/bench/carve" --plain-read --no-write "$image" "$out/carve"
  measure "full scan / carving scan, $cores cores" "scan / carving" \
    "${pin[@]}" "$build/bench/full-scan" --carving-scan --scan-only "$image" "$out/full"
done
