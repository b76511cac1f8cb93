#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets from small volumes made by the real tools
# (mkntfs/ntfscp, mkfs.vfat/mtools, mke2fs/debugfs, sfdisk, sgdisk) and the committed
# carving samples. The stored formats' seeds (state files, saved records, disk images)
# are written by the project's own writers through seed_writer, and the disk targets'
# seeds by partition_seed_writer, both built in the fuzz build folder (`cmake --build
# build-fuzz --target seed_writer partition_seed_writer`). Its output is committed; run
# it again only to remake the seeds:
#   tests/fuzz/make_seeds.sh [FUZZ_BUILD_DIR]   (writes tests/fuzz/seeds/<target>/)
# Inputs that once found a fault live in tests/fuzz/regressions/ and are not touched.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$here/seeds
build=$(cd "${1:-$here/../../build-fuzz}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# Copies `count` bytes at byte `offset` of `file` to seed `target/name`.
cut_seed() {
  local file=$1 offset=$2 count=$3 target=$4 name=$5
  mkdir -p "$out/$target"
  python3 - "$file" "$offset" "$count" "$out/$target/$name" <<'PY'
import sys
src, off, n, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(src, 'rb') as f:
    f.seek(off)
    data = f.read(n)
open(dst, 'wb').write(data)
PY
}

# Byte offsets of every 512-aligned block that starts with `magic`.
find_magic() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic = sys.argv[2].encode()
print(' '.join(str(o) for o in range(0, len(data), 512) if data[o:o + len(magic)] == magic))
PY
}

rm -rf "$out"
mkdir -p "$out"

# --- NTFS: 2 MiB, 1 KiB clusters, a root folder big enough for an index block ---
ntfs=$work/ntfs.img
truncate -s 2M "$ntfs"
mkntfs -F -Q -q -s 512 -c 1024 -L SEED "$ntfs" >/dev/null 2>&1
printf 'hello\n' >"$work/a.txt"
head -c 3000 /dev/urandom >"$work/b.bin"
for i in $(seq 1 24); do ntfscp -q "$ntfs" "$work/a.txt" "file number $i with a long name.txt" >/dev/null 2>&1; done
ntfscp -q "$ntfs" "$work/b.bin" "nonresident.bin" >/dev/null 2>&1
mft=$(python3 -c "import struct,sys;b=open(sys.argv[1],'rb').read(512);print(struct.unpack('<Q',b[0x30:0x38])[0]*b[13]*512)" "$ntfs")
cut_seed "$ntfs" 0 512 ntfs_boot_sector boot
for r in 0 1 3 5 6 11 24 30 40; do cut_seed "$ntfs" $((mft + r * 1024)) 1024 ntfs_file_record "record$r"; done
# Records of 4096 bytes (a volume of 4096-byte sectors): the root folder alone, then the
# records of a resident and a non-resident file in one input, for the batch parse.
ntfs4k=$work/ntfs4k.img
truncate -s 8M "$ntfs4k"
mkntfs -F -Q -q -s 4096 -c 4096 -L SEED4K "$ntfs4k" >/dev/null 2>&1
ntfscp -q "$ntfs4k" "$work/a.txt" "small.txt" >/dev/null 2>&1
ntfscp -q "$ntfs4k" "$work/b.bin" "nonresident.bin" >/dev/null 2>&1
mft4k=$(python3 -c "import struct,sys;b=open(sys.argv[1],'rb').read(512);print(struct.unpack('<Q',b[0x30:0x38])[0]*b[13]*struct.unpack('<H',b[11:13])[0])" "$ntfs4k")
small4k=$(python3 -c "import sys;d=open(sys.argv[1],'rb').read();print(d.find('small.txt'.encode('utf-16-le'),int(sys.argv[2]))//4096*4096)" "$ntfs4k" "$mft4k")
cut_seed "$ntfs4k" $((mft4k + 5 * 4096)) 4096 ntfs_file_record record4k_5
cut_seed "$ntfs4k" "$small4k" 8192 ntfs_file_record records4k_files
# A base record whose $ATTRIBUTE_LIST names 2,000 extension records of 13 $DATA pieces each,
# the MFT that holds them and, behind it, the list itself: the input read whole as the
# MFT of a volume of one-sector clusters, as the target reads it. The base record is
# nonresident.bin's as mkntfs and ntfscp wrote it, its $DATA moved out into the
# extension records; no tool makes a list this long.
python3 - "$ntfs" "$mft" "$out/ntfs_file_record/attribute_list_2000" <<'PY'
import struct, sys
image, mft, dst = open(sys.argv[1], 'rb').read(), int(sys.argv[2]), sys.argv[3]
RECORDS, PIECES, RECORD = 2000, 13, 1024
name = 'nonresident.bin'.encode('utf-16-le')
at = image.find(name, mft) // RECORD * RECORD
base = bytearray(image[at:at + RECORD])
usa = struct.unpack_from('<H', base, 4)[0]
usn = struct.unpack_from('<H', base, usa)[0]
for i in (1, 2):  # the fixed-up form
    base[i * 512 - 2:i * 512] = base[usa + 2 * i:usa + 2 * i + 2]

def attributes(record):
    off = struct.unpack_from('<H', record, 0x14)[0]
    while struct.unpack_from('<I', record, off)[0] != 0xFFFFFFFF:
        length = struct.unpack_from('<I', record, off + 4)[0]
        yield off, bytes(record[off:off + length])
        off += length

kept = {t: a for t, a in ((struct.unpack_from('<I', a)[0], a) for _, a in attributes(base))}
si, fn = kept[0x10], kept[0x30]

def nonresident(kind, vcn, last, pairs, allocated, size, ident):
    pairs += b'\0' * (-len(pairs) % 8)
    a = bytearray(0x40 + len(pairs))
    struct.pack_into('<IIBBHHHQQHHIQQQ', a, 0, kind, len(a), 1, 0, 0x40, 0, ident, vcn, last, 0x40, 0, 0,
                     allocated, size, size)
    a[0x40:] = pairs
    return bytes(a)

def record(number, reference, attrs):
    r = bytearray(RECORD)
    r[0:0x38] = base[0:0x38]
    struct.pack_into('<H', r, 0x14, 0x38)
    struct.pack_into('<Q', r, 0x20, reference)
    struct.pack_into('<I', r, 0x2C, number)
    off = 0x38
    for a in attrs:
        r[off:off + len(a)] = a
        off += len(a)
    r[off:off + 8] = b'\xff\xff\xff\xff\0\0\0\0'
    struct.pack_into('<II', r, 0x18, off + 8, RECORD)
    for i in (1, 2):  # back to the on-disk form
        r[usa + 2 * i:usa + 2 * i + 2] = r[i * 512 - 2:i * 512]
        struct.pack_into('<H', r, i * 512 - 2, usn)
    return bytes(r)

clusters = RECORDS * PIECES
list_sector = (1 + RECORDS) * 2
entries = b''.join(struct.pack('<IHBBQQH', 0x80, 32, 0, 0x1A, (n - 1) * PIECES, n | 1 << 48, 0) + b'\0' * 6
                   for n in range(1, RECORDS + 1))
list_clusters = (len(entries) + 511) // 512
pairs = bytes([0x22]) + struct.pack('<H', list_clusters) + struct.pack('<H', list_sector)
attr_list = nonresident(0x20, 0, list_clusters - 1, pairs, list_clusters * 512, len(entries), 2)
out = bytearray(record(0, 0, [si, attr_list, fn]))
for n in range(1, RECORDS + 1):
    pieces = []
    for k in range(PIECES):
        vcn = (n - 1) * PIECES + k
        size = clusters * 512 if vcn == 0 else 0
        pieces.append(nonresident(0x80, vcn, vcn, bytes([0x11, 1, 1]), size, size, k + 1))
    out += record(n, 1 << 48, pieces)
out += entries + b'\0' * (-len(entries) % 512)
open(dst, 'wb').write(out)
PY
n=0
for o in $(find_magic "$ntfs" INDX); do cut_seed "$ntfs" "$o" 4096 ntfs_index_block "indx$n"; n=$((n + 1)); done
# The boot sector and the whole initial MFT (it ends before 128 KiB on this volume):
# what the tree builder reads of it.
cut_seed "$ntfs" 0 131072 ntfs_tree volume
# Deleted files, written through libntfs-3g by the unit tests' fixture writer (it deletes
# as Windows does: records and runs kept, bitmap bits cleared): one whose clusters a file
# written after it took in part, its other clusters free. Cut at the end of $Bitmap,
# which mkntfs puts near the volume's middle: the builder reads it to tell whether a
# deleted file's clusters are in use. And a volume whose $MFT has an attribute list and
# its name in an extension record, as the library leaves it once $MFT's record is full.
fixture=$work/ntfs_fixture
# shellcheck disable=SC2046
c++ -std=c++20 -O1 -o "$fixture" "$here/../ntfs/ntfs_fixture.cpp" $(pkg-config --cflags --libs libntfs-3g) -lcrypto
deleted=$work/ntfs-deleted.img
truncate -s 2M "$deleted"
mkntfs -F -Q -q -s 512 -c 1024 -L SEEDDEL "$deleted" >/dev/null 2>&1
"$fixture" "$deleted" >/dev/null <<SCRIPT
mkdir /docs
write /docs/kept.txt 3000 1
write /gone.bin 6000 2
write /docs/gone.txt 700 3
write /small.txt 40 5
delete /gone.bin
delete /docs/gone.txt
SCRIPT
"$fixture" "$deleted" >/dev/null <<SCRIPT
write /later.bin 3000 4
SCRIPT
read -r lcn len <<<"$(ntfsinfo -v -F '/$Bitmap' "$deleted" 2>/dev/null | awk '/Runlist/ {getline; print $2, $3; exit}')"
cut_seed "$deleted" 0 $(((lcn + len) * 1024)) ntfs_tree deleted_to_bitmap
mftlist=$work/ntfs-mftlist.img
truncate -s 2M "$mftlist"
mkntfs -F -Q -q -s 512 -c 1024 -L SEEDLIST "$mftlist" >/dev/null 2>&1
"$fixture" "$mftlist" >/dev/null <<SCRIPT
mkdir /docs
write /docs/kept.txt 3000 1
mftlist
SCRIPT
cut_seed "$mftlist" 0 131072 ntfs_tree mft_name_in_extension

# --- FAT: a FAT12 floppy and a FAT16 volume, long names, a deleted file and folder ---
for spec in "12 1440" "16 8192"; do
  set -- $spec
  fat=$work/fat$1.img
  mkfs.vfat -C -F "$1" -s 1 -n SEEDVOL "$fat" "$2" >/dev/null
  mmd -i "$fat" ::/Documents "::/Documents/Old letters"
  mcopy -i "$fat" "$work/a.txt" "::/Documents/Old letters/letter to grandmother.txt"
  mcopy -i "$fat" "$work/b.bin" "::/Holiday photo number one.jpg"
  mcopy -i "$fat" "$work/a.txt" ::/SHORT.TXT
  mdel -i "$fat" "::/Holiday photo number one.jpg"
  mdeltree -i "$fat" "::/Documents/Old letters"
  read -r reserved fats spf rootents <<<"$(python3 -c "import struct,sys;b=open(sys.argv[1],'rb').read(512);print(struct.unpack('<H',b[14:16])[0],b[16],struct.unpack('<H',b[22:24])[0],struct.unpack('<H',b[17:19])[0])" "$fat")"
  root=$(((reserved + fats * spf) * 512))
  data=$((root + rootents * 32))
  cut_seed "$fat" 0 512 fat_boot_sector "fat$1"
  cut_seed "$fat" $((reserved * 512)) 2048 fat_table "fat$1"
  cut_seed "$fat" "$root" 512 fat_dir_sector "root$1"
  cut_seed "$fat" "$data" 512 fat_dir_sector "sub$1"
  # Boot sector, both FATs, the root folder and the first clusters of data.
  cut_seed "$fat" 0 $((data + 16 * 512)) fat_tree "fat$1"
done
fat32=$work/fat32.img
mkfs.vfat -C -F 32 -n SEEDVOL "$fat32" 40000 >/dev/null
cut_seed "$fat32" 0 512 fat_boot_sector fat32
# One FAT copy, a root folder of 20 entries (not a whole sector's worth) and sectors of
# 4,096 bytes: the shapes the boot-sector checks take besides the usual ones. The same
# files as above; each cut after its root folder and 16 sectors of data.
for spec in "fat12-one-copy:-F 12 -f 1:1440" "fat12-root-20:-F 12 -r 20:1440" "fat16-4096-byte-sectors:-F 16 -S 4096:16384"; do
  IFS=: read -r name opts size <<<"$spec"
  fat=$work/$name.img
  # shellcheck disable=SC2086
  mkfs.vfat -C $opts -s 1 -n SEEDVOL "$fat" "$size" >/dev/null
  mmd -i "$fat" ::/Documents "::/Documents/Old letters"
  mcopy -i "$fat" "$work/a.txt" "::/Documents/Old letters/letter to grandmother.txt"
  mcopy -i "$fat" "$work/b.bin" "::/Holiday photo number one.jpg"
  mcopy -i "$fat" "$work/a.txt" ::/SHORT.TXT
  mdel -i "$fat" "::/Holiday photo number one.jpg"
  read -r bps reserved fats spf rootents <<<"$(python3 -c "import struct,sys;b=open(sys.argv[1],'rb').read(512);print(struct.unpack('<H',b[11:13])[0],struct.unpack('<H',b[14:16])[0],b[16],struct.unpack('<H',b[22:24])[0],struct.unpack('<H',b[17:19])[0])" "$fat")"
  data=$(((reserved + fats * spf) * bps + (rootents * 32 + bps - 1) / bps * bps))
  cut_seed "$fat" 0 "$bps" fat_boot_sector "$name"
  cut_seed "$fat" 0 $((data + 16 * bps)) fat_tree "$name"
done

# --- Ext2: 1 KiB blocks, few inodes, a deleted file and a folder ---
ext2=$work/ext2.img
mke2fs -q -F -t ext2 -b 1024 -N 16 -L seedvol "$ext2" 128 >/dev/null
head -c 20000 /dev/urandom >"$work/c.bin"
debugfs -w "$ext2" >/dev/null 2>&1 <<CMDS
mkdir folder
write $work/a.txt folder/short.txt
write $work/c.bin indirect.bin
write $work/a.txt gone.txt
rm gone.txt
CMDS
cut_seed "$ext2" 0 $((128 * 1024)) ext2_volume volume
cut_seed "$ext2" 1024 1024 ext2_superblock superblock

# --- Ext2 tree: an Ext2 volume of two groups and an Ext3 one (its journal added by
# tune2fs, so that it lies behind the files); folders, a file with an indirect block, a
# sparse one with a double-indirect block, short and long symbolic links, a pipe, deleted
# files and a deleted folder. Each is cut where its data ends (before the journal): the
# target pads the volume back to its size with zeros ---
truncate -s 280K "$work/sparse.bin"
printf 'the tail of a sparse file' >>"$work/sparse.bin"
for spec in "ext2 400 -g 256" "ext3 2200"; do
  set -- $spec
  kind=$1 blocks=$2
  shift 2
  img=$work/tree-$kind.img
  mke2fs -q -F -t ext2 -b 1024 -N 32 "$@" -L "seed$kind" "$img" "$blocks" >/dev/null
  debugfs -w "$img" >/dev/null 2>&1 <<CMDS
mkdir folder
mkdir folder/sub
write $work/a.txt folder/short.txt
write $work/c.bin folder/sub/indirect.bin
write $work/sparse.bin sparse.bin
symlink short-link folder/short.txt
symlink long-link folder/sub/a/target/name/that/is/longer/than/sixty/characters/so/it/needs/a/block
mknod pipe p
write $work/a.txt gone.txt
mkdir old
write $work/a.txt old/letter.txt
rm gone.txt
rm old/letter.txt
rmdir old
CMDS
  limit=$blocks
  if [[ $kind == ext3 ]]; then
    tune2fs -j -J size=1 "$img" >/dev/null
    limit=$(debugfs -R "bmap <8> 0" "$img" 2>/dev/null)
  fi
  end=$(python3 - "$img" "$limit" <<'PY'
import sys
data, limit = open(sys.argv[1], 'rb').read(), int(sys.argv[2])
print(max(b + 1 for b in range(min(limit, len(data) // 1024)) if any(data[b * 1024:(b + 1) * 1024])) * 1024)
PY
)
  cut_seed "$img" 0 "$end" ext2_tree "$kind"
done

# --- Ext3 journal: volumes stopped with committed transactions in their logs (debugfs
# jo/jw/jc): the inode-table, bitmap and folder blocks that a later change touched (a
# file written in place of a removed one, a name removed) copied into the log behind
# descriptor blocks, a transaction that writes the root's inode-table block and one that
# revokes it, and one left without its commit. The journal mke2fs makes is 1 MiB at least
# and its map runs past what the tree target takes: once the transactions are written at
# its start, it is cut to 256 blocks (punched, and the inode's size and the journal
# superblock's length set), so that the log and its map lie in the seed. Once plainly, once with checksums of
# version 3 (16-byte tags and a checksum tail) ---
head -c 3000 /dev/urandom >"$work/late.bin"
head -c 1024 /dev/zero >"$work/zeros.bin"
for spec in "plain:jo:" "csum3:jo -c -v 3:-O metadata_csum"; do
  IFS=: read -r name open mkfs_opts <<<"$spec"
  img=$work/journal-$name.img
  # shellcheck disable=SC2086
  mke2fs -q -F -t ext2 -b 1024 -N 32 $mkfs_opts -L "seedj$name" "$img" 2400 >/dev/null
  debugfs -w "$img" >/dev/null 2>&1 <<CMDS
mkdir folder
write $work/a.txt folder/short.txt
write $work/c.bin indirect.bin
write $work/a.txt gone.txt
write $work/c.bin spare.bin
rm gone.txt
CMDS
  tune2fs -j -J size=1 "$img" >/dev/null
  # The later state, on a copy: its data blocks go straight to their places, the metadata
  # blocks it changed into the log.
  later=$work/journal-$name-later.img
  cp "$img" "$later"
  debugfs -w "$later" >/dev/null 2>&1 <<CMDS
rm spare.bin
write $work/late.bin folder/late.bin
rm folder/short.txt
CMDS
  data=$(debugfs -R "blocks folder/late.bin" "$later" 2>/dev/null)
  root=$(debugfs -R "imap <2>" "$img" 2>/dev/null | sed -n 's/.*located at block \([0-9]*\).*/\1/p')
  meta=$(python3 - "$img" "$later" "$work/meta-$name.bin" $data <<'PY'
import sys
old, new, out = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]
data = {int(b) for b in sys.argv[4:]}
changed, copies, fixed = [], b'', bytearray(old)
for b in range(len(old) // 1024):
    o, n = old[b * 1024:(b + 1) * 1024], new[b * 1024:(b + 1) * 1024]
    if o == n:
        continue
    if b in data:
        fixed[b * 1024:(b + 1) * 1024] = n
    else:
        changed.append(b)
        copies += n
open(sys.argv[1], 'wb').write(fixed)
open(out, 'wb').write(copies)
print(','.join(str(b) for b in changed))
PY
)
  debugfs -w "$img" >/dev/null 2>&1 <<CMDS
$open
jw -b $meta $work/meta-$name.bin
jc
$open
jw -b $root $work/zeros.bin
jc
$open
jw -r $root /dev/null
jc
$open
jw -c -b $root $work/zeros.bin
CMDS
  debugfs -w "$img" >/dev/null 2>&1 <<CMDS
punch <8> 256
sif <8> size $((256 * 1024))
CMDS
  first=$(debugfs -R "bmap <8> 0" "$img" 2>/dev/null)
  python3 - "$img" "$first" <<'PY'
import struct, sys
path, block = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as f:
    f.seek(block * 1024 + 0x10)  # the journal superblock's length in blocks
    f.write(struct.pack('>I', 256))
PY
  debugfs -R stats "$img" 2>/dev/null | grep -q needs_recovery || { echo "make_seeds: no needs_recovery on $name" >&2; exit 1; }
  limit=$(($(debugfs -R "bmap <8> 255" "$img" 2>/dev/null) + 1))
  end=$(python3 - "$img" "$limit" $data <<'PY'
import sys
data, limit = open(sys.argv[1], 'rb').read(), int(sys.argv[2])
assert all(int(b) < limit for b in sys.argv[3:]), 'late.bin lies behind the journal'
print(max(b + 1 for b in range(limit) if any(data[b * 1024:(b + 1) * 1024])) * 1024)
PY
)
  cut_seed "$img" 0 "$end" ext2_tree "journal_$name"
done

# --- Users' signature scripts: the script's length (2 bytes), the script, the disk. The
# scripts of the unit tests and more from the format's rules, valid and not. And the
# users' types that fuzz_raw_registry loads, each in a sector of its own ---
python3 - "$out/custom_signatures" "$out/raw_registry" <<'PY'
import os, sys
scripts, registry = sys.argv[1], sys.argv[2]
os.makedirs(scripts, exist_ok=True)
os.makedirs(registry, exist_ok=True)
info = 'FILEINFO: EXTNAME="Vmt"'
def sector(*parts):
    s = bytearray(512)
    for offset, data in parts:
        s[offset:offset + len(data)] = data
    return bytes(s)
mz = sector((0, b'MZ'))
head = 'FILEINFO: EXTNAME="VMT"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D\r\nREMARK: '
seeds = {
    'typical': ('REMARK: test type\r\n' + info + '\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A', mz),
    'final_crlf': ('REMARK: test type\r\n' + info + '\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A\r\n', mz),
    'lf_only': ('REMARK: test type\n' + info + '\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A', mz),
    'blank_after_comma': (info + '\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D, 0x5A', mz),
    'char_at_last_offset': (info + '\r\nFILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE="AB CD"', sector((496, b'AB CD'))),
    'offset_past_496': (info + '\r\nFILESIGN: OFFSET=0x1F1 TYPE=CHAR VALUE="AB"', sector((497, b'AB'))),
    'empty_char': (info + '\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=""', mz),
    'char_16': (info + '\r\nFILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE="0123456789ABCDEF"',
                sector((496, b'0123456789ABCDEF'))),
    'byte_16': (info + '\r\nFILESIGN: OFFSET=0x100 TYPE=BYTE VALUE=' + ','.join('0x%X' % i for i in range(16)),
                sector((256, bytes(range(16))))),
    'double_comma': (info + '\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,,0x5A', mz),
    'lower_case_section': ('filesign: OFFSET=0x0 TYPE=byte VALUE=0x4D\r\nfileinfo: EXTNAME="low"', mz),
    'unquoted_name': ('FILEINFO: EXTNAME=abc\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D', mz),
    'no_signature': ('REMARK: loads, never matches\r\n' + info, mz),
    'two_signatures': (info + '\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D\r\nFILESIGN: OFFSET=0x8 TYPE=CHAR VALUE="xy"',
                       sector((0, b'M'), (8, b'xy'))),
    'tabs_and_blanks': ('\t REMARK :\tblanks everywhere \r\n FILEINFO\t: EXTNAME =\t"TAB" \r\n'
                        'FILESIGN:\tOFFSET\t=0X1f TYPE = Char VALUE=  "q"\t', sector((31, b'q'))),
    'users_own': ('REMARK: a type of our own\r\nFILEINFO: EXTNAME="VMTX"\r\n'
                  'FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE="VEMODATA"\r\nFILESIGN: OFFSET=0x20 TYPE=BYTE VALUE=0xCA,0xFE',
                  sector((0, b'VEMODATA'), (32, b'\xca\xfe'))),
    'exactly_1024': (head + 'x' * (1024 - len(head)), mz),
    'longer_than_1024': (head + 'x' * (1025 - len(head)), mz),
    'nul_ends_text': (info + '\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D\0\r\nbroken line', mz),
}
for name, (text, disk) in seeds.items():
    script = text.encode('latin-1')
    open(os.path.join(scripts, name), 'wb').write(len(script).to_bytes(2, 'little') + script + disk + b'\x5a' * 512)
for name, disk in {'user_bytes': sector((0, b'\xf0\x0d\xca\xfe')),
                   'user_text': sector((0, b'FUZZTYPE'), (32, b'\x01\x02')),
                   'user_tail': sector((496, b'0123456789ABCDEF'))}.items():
    open(os.path.join(registry, name), 'wb').write(disk)
PY

# The carving target reads the committed samples of tests/data/raw as they are.

"$build/tests/fuzz/seed_writer" "$out"

# --- Partitioned disks: an MBR with primaries and an extended partition of two logical
# ones (sfdisk), a GPT (sgdisk) as made and in three variants, a volume with no table;
# the dynamic-disk groups are built by partition_seed_writer around a FAT12 and an NTFS
# volume made here ---
mbr=$work/mbr.img
truncate -s 64M "$mbr"
sfdisk -q "$mbr" >/dev/null <<SFDISK
label: dos
label-id: 0x1234abcd
start=63, size=16321, type=6
start=16384, size=16384, type=7
start=32768, size=98304, type=5
start=34816, size=16384, type=83
start=53248, size=77824, type=b
SFDISK
mkfs.fat --invariant -F 16 -s 1 -n PRIMFAT --offset 63 "$mbr" 8160 >/dev/null
mke2fs -q -F -t ext2 -L LOGEXT2 -E offset=$((34816 * 512)) "$mbr" 8192 >/dev/null
mkfs.fat --invariant -F 32 -s 1 -n LOGFAT32 --offset 53248 "$mbr" 38912 >/dev/null
part_ntfs=$work/part-ntfs.img
truncate -s 8M "$part_ntfs"
mkntfs -F -Q -q -s 512 -L PRIMNTFS "$part_ntfs" >/dev/null 2>&1
dd if="$part_ntfs" of="$mbr" bs=512 seek=16384 conv=notrunc status=none
gpt=$work/gpt.img
truncate -s 16M "$gpt"
sgdisk -o -n 1:2048:+4M -t 1:0700 -n 2:0:+4M -t 2:8300 -n 3:0:+5M -t 3:0700 "$gpt" >/dev/null
mkfs.fat --invariant -F 16 -s 1 -n GPTFAT --offset 2048 "$gpt" 4096 >/dev/null
mke2fs -q -F -t ext2 -L GPTEXT2 -E offset=$((10240 * 512)) "$gpt" 4096 >/dev/null
truncate -s 5M "$part_ntfs"
mkntfs -F -Q -q -s 512 -L GPTNTFS "$part_ntfs" >/dev/null 2>&1
dd if="$part_ntfs" of="$gpt" bs=512 seek=18432 conv=notrunc status=none
# The same GPT disk with its primary header wiped (the backup at the disk's end is read),
# with a hybrid MBR naming partitions 1 and 3 beside the protective entry, and with its
# entry array moved to sector 1024.
cp "$gpt" "$work/gpt-primary-wiped.img"
dd if=/dev/zero of="$work/gpt-primary-wiped.img" bs=512 seek=1 count=1 conv=notrunc status=none
cp "$gpt" "$work/gpt-hybrid.img"
sgdisk -h 1:3 "$work/gpt-hybrid.img" >/dev/null
cp "$gpt" "$work/gpt-array-moved.img"
sgdisk -j 1024 "$work/gpt-array-moved.img" >/dev/null
dynfat=$work/dynfat.img
mkfs.fat -C -F 12 -n DYNFAT "$dynfat" 256 >/dev/null
dynntfs=$work/dynntfs.img
truncate -s $((2400 * 512)) "$dynntfs"
mkntfs -F -Q -q -s 512 -L SPANNTFS "$dynntfs" >/dev/null 2>&1
"$build/tests/fuzz/partition_seed_writer" "$out" "$dynfat" "$dynntfs" "$mbr" "$gpt" "$work/fat12.img" \
  "$work/gpt-primary-wiped.img" "$work/gpt-hybrid.img" "$work/gpt-array-moved.img"
echo "seeds written to $out"
