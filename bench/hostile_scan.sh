#!/usr/bin/env bash
# Peak memory of whole-device scans over disks built to make the scan's lists grow:
#
#   bench/hostile_scan.sh BUILD_DIR [SECTORS]
#
# Cuts three templates out of volumes made by the tools and runs hostile-scan over a
# device of SECTORS sectors (default 12,000,000, about 5.7 GiB, made on the fly) that
# repeats each of them:
#   fat   the first cluster of a FAT folder of 40 pictures: directory sectors only;
#   ntfs  an NTFS folder's index block, the folder's FILE record and a picture's record;
#   raw   the first sector of a BMP picture in every sector: a file starts everywhere.
set -euo pipefail
build=${1:?usage: hostile_scan.sh BUILD_DIR [SECTORS]}
sectors=${2:-12000000}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scan=$build/bench/hostile-scan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# FAT: a folder of 40 pictures on FAT16 with 4-sector clusters.
mkfs.fat --invariant -F 16 -s 4 -C "$work/fat.img" 16384 >/dev/null
mmd -i "$work/fat.img" ::/D
head -c 3000 /dev/urandom >"$work/p.jpg"
for i in $(seq -w 1 40); do mcopy -i "$work/fat.img" "$work/p.jpg" "::/D/P$i.JPG"; done

# NTFS: a folder of 200 pictures, whose names then lie in index blocks (the fixture
# writer of the tests, on libntfs-3g, makes the folder).
dd if=/dev/zero of="$work/ntfs.img" bs=1M count=16 status=none
mkntfs -F -Q -q -s 512 -c 4096 "$work/ntfs.img" >/dev/null 2>&1
{
  echo "mkdir /big"
  for i in $(seq 1 200); do echo "write /big/picture_$i.jpg 8192 $i"; done
} | "$build/tests/ntfs/ntfs_fixture" "$work/ntfs.img" >/dev/null

python3 - "$work" "$here/../tests/data/raw/bmp_info40.bmp" <<'EOF'
import struct, sys
work, bmp = sys.argv[1], sys.argv[2]
fat = open(f"{work}/fat.img", "rb").read()
# The folder's first cluster: "." and ".." in its first sector.
s = next(s for s in range(len(fat) // 512)
         if fat[s * 512:s * 512 + 11] == b".          " and fat[s * 512 + 32:s * 512 + 43] == b"..         ")
open(f"{work}/fat.tpl", "wb").write(fat[s * 512:(s + 4) * 512])

ntfs = open(f"{work}/ntfs.img", "rb").read()
records = [s for s in range(len(ntfs) // 512) if ntfs[s * 512:s * 512 + 4] == b"FILE"]
number = lambda s: struct.unpack_from("<I", ntfs, s * 512 + 0x2C)[0]
# The folder: the first directory among the user's records.
folder = next(s for s in records if number(s) >= 64 and struct.unpack_from("<H", ntfs, s * 512 + 0x16)[0] & 2)
picture = next(s for s in records if "picture_7.jpg".encode("utf-16-le") in ntfs[s * 512:s * 512 + 1024])
def parent(s):
    at = s * 512 + 0x18
    entry = at + struct.unpack_from("<I", ntfs, at)[0]
    return struct.unpack_from("<I", ntfs, entry + 0x10)[0]
indx = next(s for s in range(len(ntfs) // 512) if ntfs[s * 512:s * 512 + 4] == b"INDX" and parent(s) == number(folder))
tpl = ntfs[indx * 512:indx * 512 + 4096] + ntfs[folder * 512:folder * 512 + 1024] + ntfs[picture * 512:picture * 512 + 1024]
open(f"{work}/ntfs.tpl", "wb").write(tpl + bytes(2048))

open(f"{work}/raw.tpl", "wb").write(open(bmp, "rb").read()[:512])
EOF

for kind in fat ntfs raw; do
  count=$(($(stat -c %s "$work/$kind.tpl") / 512))
  echo "== $kind: $count template sectors over $sectors sectors"
  "$scan" "$work/$kind.tpl" 0 "$count" "$sectors"
done
