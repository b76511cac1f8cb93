#!/usr/bin/env bash
# The volumes recover-deleted is measured on:
#
#   bench/make_recovery_images.sh OUTDIR [FILES] [FOLDERS] [SIZE]
#
# Makes OUTDIR/ntfs.img and OUTDIR/fat32.img, each a SIZE volume (default 8G) holding
# FILES files (default 100,000) spread over FOLDERS folders (default 20), of which every
# third file of each folder is then deleted. Names are short (8.3) ones: mtools gives a
# long name a numbered short one by trying ~1, ~2, ... in turn, which over thousands of
# files with one prefix takes hours. The files are 1 byte to 64 KiB of
# pseudo-random bytes from a fixed seed, so every run makes the same files; the images
# themselves differ in their times and serial numbers.
#
# NTFS is filled through ntfs-3g (a FUSE mount of the image file, so /dev/fuse and root
# are needed) and its files deleted there; FAT32 through mtools (mcopy -s, mdel), which
# needs no mount. `FILES=3` gives the near-empty image that memory figures subtract.
set -euo pipefail
out=${1:?usage: make_recovery_images.sh OUTDIR [FILES] [FOLDERS] [SIZE]}
files=${2:-100000}
folders=${3:-20}
size=${4:-8G}
mkdir -p "$out"
out=$(cd "$out" && pwd)
staging=$out/staging
mnt=$out/ntfs.mnt
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount -u "$mnt"
  rm -rf "$staging" "$mnt"
}
trap cleanup EXIT

# The files, once, with the list of those to delete.
rm -rf "$staging"
mkdir -p "$staging/tree"
python3 - "$staging" "$files" "$folders" <<'EOF'
import os, random, sys
staging, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(37)
deleted = open(os.path.join(staging, "deleted.txt"), "w")
for f in range(folders):
    os.makedirs(os.path.join(staging, "tree", "FOLDER%02d" % f), exist_ok=True)
for i in range(files):
    folder = "FOLDER%02d" % (i % folders)
    name = "F%07d.BIN" % i
    size = rng.randint(1, 65536)
    with open(os.path.join(staging, "tree", folder, name), "wb") as fh:
        fh.write(rng.randbytes(size))
    if (i // folders) % 3 == 0:
        deleted.write("%s/%s\n" % (folder, name))
EOF
echo "$(wc -l <"$staging/deleted.txt") of $files files to delete"

# NTFS.
rm -f "$out/ntfs.img"
truncate -s "$size" "$out/ntfs.img"
mkntfs -F -Q -q -s 512 -c 4096 -L bench "$out/ntfs.img" >/dev/null 2>&1
mkdir -p "$mnt"
ntfs-3g -o big_writes "$out/ntfs.img" "$mnt"
cp -r "$staging/tree/." "$mnt/"
(cd "$mnt" && xargs -d '\n' rm -f <"$staging/deleted.txt")
fusermount -u "$mnt"
echo "made $out/ntfs.img"

# FAT32.
rm -f "$out/fat32.img"
truncate -s "$size" "$out/fat32.img"
mkfs.fat -F 32 -n BENCH "$out/fat32.img" >/dev/null
(cd "$staging/tree" && mcopy -s -i "$out/fat32.img" FOLDER* ::/)
(cd "$staging" && sed 's|^|::/|' deleted.txt | xargs -d '\n' mdel -i "$out/fat32.img")
echo "made $out/fat32.img"
