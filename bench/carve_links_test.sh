#!/usr/bin/env bash
# The carve harness writes through the recovery writer: links planted in its output
# folder, where its files and folders would go, are never followed.
# Usage: carve_links_test.sh CARVE SAMPLE
set -euo pipefail
carve=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An image of zeros with the sample at sector 64.
dd if=/dev/zero of="$work/disk.img" bs=512 count=400 status=none
dd if="$sample" of="$work/disk.img" bs=512 seek=64 conv=notrunc status=none

# Where a run into an empty folder puts its files and folders.
"$carve" "$work/disk.img" "$work/first" >/dev/null
layout=$(cd "$work/first" && find . -mindepth 1 | sort)
[ -n "$(cd "$work/first" && find . -type f)" ] || { echo "nothing carved"; exit 1; }

# The top folder planted as a link to a victim folder; in another run, every file path
# planted as a link to a victim file, inside real folders.
printf 'keep' >"$work/victim"
mkdir "$work/victimdir" "$work/second" "$work/third"
top=$(cd "$work/first" && find . -mindepth 1 -maxdepth 1)
ln -s "$work/victimdir" "$work/second/$top"
while read -r rel; do
  if [ -d "$work/first/$rel" ]; then
    mkdir -p "$work/third/$rel"
  else
    ln -s "$work/victim" "$work/third/$rel"
  fi
done <<<"$layout"
"$carve" "$work/disk.img" "$work/second" >/dev/null
"$carve" "$work/disk.img" "$work/third" >/dev/null

[ "$(cat "$work/victim")" = "keep" ] || { echo "the victim file was written through a link"; exit 1; }
[ -z "$(ls -A "$work/victimdir")" ] || { echo "the victim folder was written through a link"; exit 1; }
# The carved file still arrived each time, beside the links.
for out in second third; do
  [ "$(cd "$work/$out" && find . -type f | wc -l)" -ge 1 ] || { echo "nothing written into $out"; exit 1; }
done
echo ok
