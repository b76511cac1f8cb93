#!/usr/bin/env bash
# recover-deleted on an NTFS volume whose MFT has 64 KiB that cannot be read (reads there fail
# with EIO, as a failing disk's do): the files of those records are missing, and the run says
# how many records it could not read instead of passing over them in silence.
# Usage: unreadable_mft_test.sh RECOVER_DELETED NTFS_FIXTURE
set -euo pipefail
harness=$1
fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

truncate -s 16M "$work/ntfs.img"
mkntfs -F -Q -q -s 512 -c 4096 "$work/ntfs.img"
for i in $(seq 100 219); do echo "write /f$i.bin 3000 $i"; done >"$work/script.txt"
for i in $(seq 100 219); do echo "delete /f$i.bin"; done >>"$work/script.txt"
"$fixture" "$work/ntfs.img" <"$work/script.txt" >"$work/manifest.txt"

fail() {
  echo "$1"
  cat "$work/report.txt"
  exit 1
}
# The MFT lies in one piece where the boot sector says (mkntfs, 1,024-byte records); records
# 64 to 127 go unreadable.
mft=$(($(od -An -tu8 -j48 -N8 "$work/ntfs.img") * 4096))
lost=$(awk '$1 == "deleted" && $4 >= 64 && $4 < 128' "$work/manifest.txt" | wc -l)
[ "$lost" -ge 20 ] || { echo "only $lost deleted files lie in records 64 to 127"; cat "$work/manifest.txt"; exit 1; }

"$harness" "$work/ntfs.img" "$work/whole" >"$work/report.txt" 2>&1 || fail "the readable volume failed"
grep -q "120 ticked, 120 recovered, 0 failed" "$work/report.txt" || fail "not every deleted file of the readable volume"
! grep -q "unreadable" "$work/report.txt" || fail "a readable volume reported as unreadable"

VEMORANT_READ_FAULTS="$((mft + 64 * 1024)):65536" "$harness" "$work/ntfs.img" "$work/out" >"$work/report.txt" 2>&1 ||
  fail "the run with unreadable MFT sectors failed"
kept=$((120 - lost))
grep -q "$kept ticked, $kept recovered, 0 failed" "$work/report.txt" || fail "not the $kept deleted files outside the lost records"
grep -q "^MFT records *64 unreadable: the files they held are missing or incomplete$" "$work/report.txt" ||
  fail "the 64 unreadable MFT records are not reported"
echo ok
