#!/usr/bin/env bash
# Recover-deleted and the whole-disk scan read from a real block device, next to the other tools
# on the same device:
#
#   bench/block_device_speed.sh BUILD IMAGE OUTDIR [PAIRS]
#
# Binds IMAGE (a volume such as make_recovery_images.sh makes) read-only to a loop device with
# direct I/O, so that every read goes to the file on the machine's disk, and drops the page
# cache before each run. Alternates, PAIRS times (default 3): recover-deleted against
# tsk_recover (package sleuthkit), and the scan of the whole device (full-scan --scan-only)
# against dd bs=1M iflag=direct. Prints each run's wall seconds and the device reads it made
# (from /sys/block/loopN/stat), then the medians and their ratios. A peer that is not installed
# is left out; without root or a free loop device the bench says so and ends.
#
# dd's own reads vary between runs: a loop device takes a request of at most 128 memory
# segments, so each 1 MiB read goes as one request when dd's buffer happens to lie in few
# pieces of memory and as two when it does not, and a disk pays for every request. Its
# device reads are printed beside its times so that a run can be judged.
set -euo pipefail
build=${1:?usage: block_device_speed.sh BUILD IMAGE OUTDIR [PAIRS]}
image=${2:?}
out=${3:?}
pairs=${4:-3}
build=$(cd "$build" && pwd)
mkdir -p "$out"

if [ "$(id -u)" != 0 ]; then echo "block-device-speed: needs root for the loop device and the page cache"; exit 0; fi
loop=$(losetup -r -f --show --direct-io=on "$image" 2>/dev/null || true)
if [ -z "$loop" ]; then echo "block-device-speed: no free loop device"; exit 0; fi
cleanup() { losetup -d "$loop" 2>/dev/null || true; rm -rf "$out/run"; }
trap cleanup EXIT
name=${loop#/dev/}
echo "$image on $loop (direct I/O: $(cat /sys/block/$name/loop/dio 2>/dev/null || echo ?)), $(($(blockdev --getsize64 "$loop") >> 20)) MiB"

reads() { awk '{print $1}' "/sys/block/$name/stat"; }
# Runs the command with the page cache dropped; prints "seconds reads".
timed() {
  rm -rf "$out/run"
  mkdir -p "$out/run"
  sync
  echo 3 >/proc/sys/vm/drop_caches
  local r0 start end r1
  r0=$(reads)
  start=$(date +%s.%N)
  "$@" >"$out/run.log" 2>&1 || true
  end=$(date +%s.%N)
  r1=$(reads)
  echo "$(echo "$end - $start" | bc) $((r1 - r0))"
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

have_tsk=$(command -v tsk_recover || true)
have_dd=$(command -v dd || true)
declare -a ours_rd=() peer_rd=() ours_scan=() peer_scan=()
for i in $(seq 1 "$pairs"); do
  runs=(ours_rd peer_rd ours_scan peer_scan)
  ((i % 2)) || runs=(peer_rd ours_rd peer_scan ours_scan)
  for what in "${runs[@]}"; do
    case $what in
      ours_rd) set -- "$build/bench/recover-deleted" "$loop" "$out/run" ;;
      peer_rd) [ -n "$have_tsk" ] || continue; set -- tsk_recover "$loop" "$out/run" ;;
      ours_scan) set -- "$build/bench/full-scan" --scan-only "$loop" "$out/run" ;;
      peer_scan) [ -n "$have_dd" ] || continue; set -- dd if="$loop" of=/dev/null bs=1M iflag=direct status=none ;;
    esac
    read -r secs n < <(timed "$@")
    printf 'run %d %-10s %8.2f s %8d device reads\n' "$i" "$what" "$secs" "$n"
    eval "$what+=(\"$secs\")"
  done
done
m_ours_rd=$(median "${ours_rd[@]}")
m_ours_scan=$(median "${ours_scan[@]}")
echo "recover-deleted median ${m_ours_rd} s"
if [ ${#peer_rd[@]} -gt 0 ]; then
  m=$(median "${peer_rd[@]}")
  echo "tsk_recover     median ${m} s   ratio $(echo "scale=3; $m_ours_rd / $m" | bc)"
fi
echo "full scan       median ${m_ours_scan} s"
if [ ${#peer_scan[@]} -gt 0 ]; then
  m=$(median "${peer_scan[@]}")
  echo "dd 1M direct    median ${m} s   ratio $(echo "scale=3; $m_ours_scan / $m" | bc)"
fi
