#!/usr/bin/env bash
# Two builds of recover-deleted side by side on one image:
#
#   bench/compare_recover_deleted.sh BEFORE AFTER IMAGE OUTDIR [PAIRS]
#
# Runs BEFORE and AFTER (the two recover-deleted programs) PAIRS times each (default 5),
# taking turns which goes first, into OUTDIR, which is emptied and synced outside the
# timing. Prints each run's wall time (and the recovery time it reports) and the median of the AFTER/BEFORE ratios of the
# pairs, then checks that the last outputs of the two are the same bytes.
set -euo pipefail
before=${1:?usage: compare_recover_deleted.sh BEFORE AFTER IMAGE OUTDIR [PAIRS]}
after=${2:?}
image=${3:?}
out=${4:?}
pairs=${5:-5}
mkdir -p "$out"

run() {  # program, output folder: prints the wall seconds
  rm -rf "$2"
  sync
  local start end
  start=$(date +%s.%N)
  # 1 says some file came back incomplete: the timing still counts, the outputs are compared.
  "$1" "$image" "$2" >"$2.log" || [ $? -eq 1 ]
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

ratios=()
for i in $(seq 1 "$pairs"); do
  if ((i % 2)); then
    b=$(run "$before" "$out/before")
    a=$(run "$after" "$out/after")
  else
    a=$(run "$after" "$out/after")
    b=$(run "$before" "$out/before")
  fi
  r=$(echo "scale=4; $a / $b" | bc)
  ratios+=("$r")
  rb=$(awk '/^recovery/ {print $2}' "$out/before.log")
  ra=$(awk '/^recovery/ {print $2}' "$out/after.log")
  echo "pair $i: before ${b}s (recovery ${rb}s), after ${a}s (recovery ${ra}s), ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
echo "median ratio after/before: $median"
if diff -r "$out/before" "$out/after" >/dev/null; then echo "outputs identical"; else echo "OUTPUTS DIFFER"; fi
rm -rf "$out/before" "$out/after"
