#!/usr/bin/env bash
# recover-deleted under a file-size limit (ulimit -f): a deleted file larger than the limit comes
# back cut at the limit and is reported as failed with its reason, the smaller one comes back
# whole, and the harness ends with 1 rather than being ended by SIGXFSZ.
# Usage: file_size_limit_test.sh RECOVER_DELETED
set -euo pipefail
harness=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkfs.fat -C -F 16 -s 1 "$work/volume.img" 8192 >/dev/null
head -c 1048576 /dev/urandom >"$work/large file.bin"
printf 'a small file' >"$work/small file.txt"
mcopy -i "$work/volume.img" "$work/large file.bin" "$work/small file.txt" ::/
mdel -i "$work/volume.img" "::/large file.bin" "::/small file.txt"

set +e
# bash counts the limit in KiB: 256 KiB, a quarter of the large file.
(ulimit -f 256 && exec "$harness" "$work/volume.img" "$work/out") >"$work/report.txt" 2>&1
code=$?
set -e
fail() {
  echo "$1"
  cat "$work/report.txt"
  exit 1
}
[ "$code" -eq 1 ] || fail "exit code $code where 1 was due (153 is the end by SIGXFSZ)"
grep -q "^failed .*large file.bin: the destination cannot hold a file of its size$" "$work/report.txt" ||
  fail "the large file is not reported with its reason"
grep -q "2 ticked, 1 recovered, 1 failed" "$work/report.txt" || fail "the counts are wrong"
large=$(find "$work/out" -name 'large file.bin')
small=$(find "$work/out" -name 'small file.txt')
[ -n "$large" ] && [ -n "$small" ] || fail "a file is missing from the output"
[ "$(stat -c %s "$large")" -eq 262144 ] || fail "the large file is not cut at the limit"
cmp -s -n 262144 "$large" "$work/large file.bin" || fail "the large file does not hold its beginning"
[ "$(cat "$small")" = "a small file" ] || fail "the small file is not whole"
echo ok
