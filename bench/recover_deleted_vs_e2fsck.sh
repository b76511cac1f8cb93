#!/usr/bin/env bash
# recover-deleted beside `e2fsck -fn` (which reads all of an Ext2/3 volume's metadata) on one image:
#
#   bench/recover_deleted_vs_e2fsck.sh [--cold | --device] RECOVER_DELETED IMAGE OUTDIR [PAIRS]
#
# Runs both PAIRS times (default 9), taking turns which goes first, RECOVER_DELETED into
# OUTDIR (emptied and synced outside the timing). Prints each pair's whole-process wall
# times and the medians of each and of the ratio recover-deleted / e2fsck.
#
# By default both read the image warm, from the page cache. --cold drops the page cache
# before each run; --device also binds IMAGE read-only to a loop device with direct I/O and
# runs both on that, so that every read goes to the machine's disk, and prints the device
# reads each made (from /sys/block/loopN/stat). Both need root; without it, or without a
# free loop device, the bench says so and ends.
set -euo pipefail
mode=warm
case ${1:-} in
  --cold) mode=cold; shift ;;
  --device) mode=device; shift ;;
esac
program=${1:?usage: recover_deleted_vs_e2fsck.sh [--cold | --device] RECOVER_DELETED IMAGE OUTDIR [PAIRS]}
image=${2:?}
out=${3:?}
pairs=${4:-9}
mkdir -p "$out"

source=$image
name=
if [ "$mode" != warm ]; then
  if [ "$(id -u)" != 0 ]; then echo "recover-deleted-vs-e2fsck: --$mode needs root"; exit 0; fi
fi
if [ "$mode" = device ]; then
  source=$(losetup -r -f --show --direct-io=on "$image" 2>/dev/null || true)
  if [ -z "$source" ]; then echo "recover-deleted-vs-e2fsck: no free loop device"; exit 0; fi
  trap 'losetup -d "$source" 2>/dev/null || true' EXIT
  name=${source#/dev/}
  echo "$image on $source (direct I/O: $(cat /sys/block/$name/loop/dio 2>/dev/null || echo ?))"
fi

device_reads() { if [ -n "$name" ]; then awk '{print $1}' "/sys/block/$name/stat"; else echo 0; fi; }
# command...: prints its wall seconds and, on a device, the device reads it made
seconds() {
  local start end r0
  if [ "$mode" != warm ]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
  fi
  r0=$(device_reads)
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) $(($(device_reads) - r0))"
}
recover() { rm -rf "$out/recovered"; sync; seconds "$program" "$source" "$out/recovered"; }
check() { seconds e2fsck -fn "$source"; }

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
rs=() es=() ratios=()
for i in $(seq 1 "$pairs"); do
  if ((i % 2)); then
    read -r r rr < <(recover)
    read -r e er < <(check)
  else
    read -r e er < <(check)
    read -r r rr < <(recover)
  fi
  ratio=$(echo "scale=3; $r / $e" | bc)
  rs+=("$r") es+=("$e") ratios+=("$ratio")
  reads=
  [ -n "$name" ] && reads=" (device reads: $rr and $er)"
  echo "pair $i: recover-deleted ${r}s, e2fsck -fn ${e}s, ratio $ratio$reads"
done
rm -rf "$out/recovered"
echo "medians ($mode): recover-deleted $(median "${rs[@]}")s, e2fsck -fn $(median "${es[@]}")s, ratio $(median "${ratios[@]}")"
