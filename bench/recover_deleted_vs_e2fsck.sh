#!/usr/bin/env bash
# recover-deleted beside `e2fsck -fn` (which reads all of an Ext2/3 volume's metadata) on one image:
#
#   bench/recover_deleted_vs_e2fsck.sh RECOVER_DELETED IMAGE OUTDIR [PAIRS]
#
# Runs both PAIRS times (default 9), taking turns which goes first, RECOVER_DELETED into
# OUTDIR (emptied and synced outside the timing). Prints each pair's whole-process wall
# times and the medians of each and of the ratio recover-deleted / e2fsck.
set -euo pipefail
program=${1:?usage: recover_deleted_vs_e2fsck.sh RECOVER_DELETED IMAGE OUTDIR [PAIRS]}
image=${2:?}
out=${3:?}
pairs=${4:-9}
mkdir -p "$out"

seconds() {  # command...: prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
recover() { rm -rf "$out/recovered"; sync; seconds "$program" "$image" "$out/recovered"; }
check() { seconds e2fsck -fn "$image"; }

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
rs=() es=() ratios=()
for i in $(seq 1 "$pairs"); do
  if ((i % 2)); then
    r=$(recover)
    e=$(check)
  else
    e=$(check)
    r=$(recover)
  fi
  ratio=$(echo "scale=3; $r / $e" | bc)
  rs+=("$r") es+=("$e") ratios+=("$ratio")
  echo "pair $i: recover-deleted ${r}s, e2fsck -fn ${e}s, ratio $ratio"
done
rm -rf "$out/recovered"
echo "medians: recover-deleted $(median "${rs[@]}")s, e2fsck -fn $(median "${es[@]}")s, ratio $(median "${ratios[@]}")"
