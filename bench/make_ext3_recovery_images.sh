#!/usr/bin/env bash
# The Ext3 volumes recover-deleted is measured on, written by the Linux kernel:
#
#   bench/make_ext3_recovery_images.sh OUTDIR [FOLDERS] [FILES_PER_FOLDER] [DELETED_PER_FOLDER] [SIZE]
#
# Makes OUTDIR/ext3.img, a SIZE volume (default 1G) of 4 KiB blocks holding FOLDERS folders
# (default 100) of FILES_PER_FOLDER files (default 1,000) of 1 to 3,000 bytes, of which
# DELETED_PER_FOLDER (default 40, spread evenly) are deleted, then cleanly unmounted; and
# OUTDIR/ext3-replay.img, a copy of the same volume taken while still mounted after the
# deletions were synced, so its journal holds committed transactions a reader must replay.
# Needs root and a loop device (the kernel writes the volume).
set -euo pipefail
out=${1:?usage: make_ext3_recovery_images.sh OUTDIR [FOLDERS] [FILES_PER_FOLDER] [DELETED_PER_FOLDER] [SIZE]}
folders=${2:-100}
files=${3:-1000}
deleted=${4:-40}
size=${5:-1G}
mkdir -p "$out"
out=$(cd "$out" && pwd)
mnt=$out/ext3.mnt
image=$out/ext3.img
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

rm -f "$image" "$out/ext3-replay.img"
truncate -s "$size" "$image"
mkfs.ext3 -q -F -b 4096 -N $((folders * files + 10000)) -L bench "$image"
mkdir -p "$mnt"
mount -o loop -t ext3 "$image" "$mnt"
python3 - "$mnt" "$folders" "$files" "$deleted" <<'EOF'
import os, sys
mnt, folders, files, deleted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
step = max(1, files // deleted) if deleted else 0
for d in range(folders):
    folder = os.path.join(mnt, "d%d" % d)
    os.mkdir(folder)
    for f in range(files):
        with open(os.path.join(folder, "file%d.txt" % f), "wb") as fh:
            fh.write(b"x" * (f % 3000 + 1))
os.sync()
for d in range(folders):
    for f in range(0, files, step) if step else []:
        os.unlink(os.path.join(mnt, "d%d" % d, "file%d.txt" % f))
EOF
sync
# The journal's transactions are committed but not yet written home: the copy taken now
# is the volume a crash would leave.
cp --sparse=always "$image" "$out/ext3-replay.img"
umount "$mnt"
echo "made $image and $out/ext3-replay.img"
