#!/usr/bin/env bash
# Makes the carving samples in this folder and MANIFEST.txt (the command behind each
# sample, its size and SHA-256). The samples are committed, so the tests need none of
# these tools; run this again only to remake them (packages: scripts/deps/raw.list).
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

manifest=()
# sample | expected type and length (a number, "size" for the file's own size, or "none"
# when the analyser gives it no length) | command
note() { manifest+=("$1|$2|$3"); }

# JPEG ------------------------------------------------------------------------------
convert -seed 7 -size 200x150 plasma:fractal -quality 85 jpg_jfif_baseline.jpg
note jpg_jfif_baseline.jpg "JPG size" "convert -seed 7 -size 200x150 plasma:fractal -quality 85"

convert -seed 11 -size 160x120 plasma:fractal -colorspace Gray -quality 85 jpg_jfif_grey.jpg
note jpg_jfif_grey.jpg "JPG none (one component under JFIF)" "convert -seed 11 -size 160x120 plasma:fractal -colorspace Gray -quality 85"

convert -seed 3 -size 160x120 plasma:fractal -interlace JPEG -quality 80 jpg_progressive.jpg
note jpg_progressive.jpg "JPG none (no baseline frame)" "convert -seed 3 -size 160x120 plasma:fractal -interlace JPEG -quality 80"

# Exif first: the JFIF segment removed, an Exif segment written in its place.
cp jpg_jfif_baseline.jpg jpg_exif_colour.jpg
exiftool -q -overwrite_original -JFIF:all= jpg_exif_colour.jpg
exiftool -q -overwrite_original -Make=Vemorant -Model=Sample -DateTimeOriginal='2026:01:02 03:04:05' jpg_exif_colour.jpg
note jpg_exif_colour.jpg "JPG size" "jpg_jfif_baseline.jpg, then exiftool -JFIF:all= and exiftool -Make=Vemorant -Model=Sample -DateTimeOriginal=..."

cp jpg_jfif_grey.jpg jpg_exif_grey.jpg
exiftool -q -overwrite_original -JFIF:all= jpg_exif_grey.jpg
exiftool -q -overwrite_original -Make=Vemorant -Model=Grey jpg_exif_grey.jpg
note jpg_exif_grey.jpg "JPG size" "jpg_jfif_grey.jpg, then exiftool -JFIF:all= and exiftool -Make=Vemorant -Model=Grey"

# No application segment at all: the file starts with its quantisation tables.
cp jpg_jfif_baseline.jpg jpg_plain.jpg
exiftool -q -overwrite_original -all= -JFIF:all= jpg_plain.jpg
note jpg_plain.jpg "JPG size" "jpg_jfif_baseline.jpg, then exiftool -all= -JFIF:all="

# ZIP -------------------------------------------------------------------------------
mkdir members
seq 1 2500 > members/numbers.txt
cp jpg_jfif_baseline.jpg members/picture.jpg
touch -d 2026-01-01T00:00:00 members/*
(cd members && zip -q -X ../zip_plain.zip numbers.txt picture.jpg)
note zip_plain.zip "ZIP size" "zip -X zip_plain.zip numbers.txt picture.jpg"

(cd members && zip -q -X -z ../zip_comment.zip numbers.txt picture.jpg <<<"an archive comment of some length")
note zip_comment.zip "ZIP size" "zip -X -z zip_comment.zip numbers.txt picture.jpg (comment from stdin)"

# Only a pipe makes zip write its sizes in data descriptors behind the data.
(cd members && zip -q -X - numbers.txt picture.jpg | cat > ../zip_descriptor.zip)
note zip_descriptor.zip "ZIP size" "zip -X - numbers.txt picture.jpg | cat"

(cd members && zip -q -X -0 ../zip_stored.zip numbers.txt)
note zip_stored.zip "ZIP size" "zip -X -0 zip_stored.zip numbers.txt"

(cd members && zip -q -X -Z bzip2 ../zip_bzip2.zip numbers.txt picture.jpg)
note zip_bzip2.zip "ZIP size" "zip -X -Z bzip2 zip_bzip2.zip numbers.txt picture.jpg"

(cd members && zip -q -X -fz ../zip_zip64.zip numbers.txt)
note zip_zip64.zip "ZIP size" "zip -X -fz zip_zip64.zip numbers.txt (64-bit sizes, tail records)"

# TAR -------------------------------------------------------------------------------
mkdir -p tree/docs tree/empty
seq 1 300 > tree/docs/list.txt
printf 'short\n' > tree/docs/note.txt
: > tree/docs/zero.txt
cp jpg_jfif_grey.jpg tree/grey.jpg
tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=2026-01-01 --sort=name -b1 -cf tar_ustar.tar tree
note tar_ustar.tar "TAR size" "tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=2026-01-01 --sort=name -b1 -cf tar_ustar.tar tree"

long=tree/docs/a_rather_long_directory_name_that_goes_on_and_on/and_a_file_name_that_takes_the_path_past_one_hundred_characters.txt
mkdir -p "$(dirname "$long")"
seq 1 50 > "$long"
tar --format=gnu --owner=0 --group=0 --numeric-owner --mtime=2026-01-01 --sort=name -cf tar_gnu_padded.tar tree
note tar_gnu_padded.tar "TAR 13312 (two zero blocks, record padding not counted)" "tar --format=gnu --owner=0 --group=0 --numeric-owner --mtime=2026-01-01 --sort=name -cf tar_gnu_padded.tar tree (default 10,240-byte records)"

# RAR -------------------------------------------------------------------------------
# No Debian tool writes RAR: marker, archive header, one stored file block and the end
# block, laid out by hand and checked with unrar-free.
python3 - <<'PY'
import struct, zlib
data = b"".join(b"line %04d of a stored member\n" % i for i in range(40))
name = b"stored.txt"
def crc16(b): return zlib.crc32(b) & 0xFFFF
marker = bytes([0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00])
body = struct.pack("<BHH", 0x73, 0, 13) + bytes(6)
archive = struct.pack("<H", crc16(body)) + body
fixed = struct.pack("<BHHIIBIIBBHI", 0x74, 0x8000, 32 + len(name), len(data), len(data), 3,
                    zlib.crc32(data), 0x5C210000, 20, 0x30, len(name), 0x81A4) + name
fileblock = struct.pack("<H", crc16(fixed)) + fixed
end = bytes([0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00])
assert zlib.crc32(end[2:]) & 0xFFFF == 0x3DC4
open("rar_stored.rar", "wb").write(marker + archive + fileblock + data + end)
PY
mkdir rarcheck && (cd rarcheck && unrar-free -x ../rar_stored.rar >/dev/null) && cmp -s rarcheck/stored.txt <(python3 -c 'import sys; sys.stdout.buffer.write(b"".join(b"line %04d of a stored member\n" % i for i in range(40)))')
note rar_stored.rar "RAR size" "hand-laid blocks (make_samples.sh), extracted by unrar-free -x"

# Manifest --------------------------------------------------------------------------
{
  echo "# sample | size | sha256 | expected type and length | command"
  for row in "${manifest[@]}"; do
    IFS='|' read -r f expect command <<<"$row"
    cp "$f" "$out/$f"
    size=$(stat -c %s "$f")
    echo "$f | $size | $(sha256sum "$f" | cut -d' ' -f1) | ${expect/size/$size} | $command"
  done
} > "$out/MANIFEST.txt"
