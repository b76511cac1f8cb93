#!/usr/bin/env bash
# Makes the image carving samples in this folder and their lines in MANIFEST.txt (the
# command behind each sample, its size, SHA-256 and the type and length the analysers
# must find). The samples are committed, so the tests need none of these tools; run this
# again only to remake them (packages: scripts/deps/samples/raw-media.list). It replaces its own
# manifest lines and leaves the others alone.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

manifest=()
# sample | expected type and length (a number, "size" for the file's own size, or "none"
# when the analyser gives it no length) | command
note() { manifest+=("$1|$2|$3"); }

convert -seed 5 -size 32x24 plasma:fractal -depth 8 -strip plasma.png
convert -seed 9 -size 32x24 plasma:fractal -depth 8 -strip plasma2.png

# PNG -------------------------------------------------------------------------------
cp plasma.png png_plasma.png
note png_plasma.png "PNG size" "convert -seed 5 -size 32x24 plasma:fractal -depth 8 -strip"

# GIF -------------------------------------------------------------------------------
convert plasma.png gif_plain.gif
note gif_plain.gif "GIF size" "convert plasma.png gif_plain.gif"
# Two frames: graphic-control extensions before each image and a looping extension.
convert -delay 20 -loop 0 plasma.png plasma2.png gif_animated.gif
note gif_animated.gif "GIF size" "convert -delay 20 -loop 0 plasma.png plasma2.png"
convert -comment "a comment of the sample" plasma.png gif_comment.gif
note gif_comment.gif "GIF size" "convert -comment ... plasma.png (comment extension before the image)"

# BMP -------------------------------------------------------------------------------
convert plasma.png BMP3:bmp_info40.bmp
note bmp_info40.bmp "BMP size" "convert plasma.png BMP3:bmp_info40.bmp (40-byte info header)"
convert plasma.png bmp_info124.bmp
note bmp_info124.bmp "BMP size" "convert plasma.png bmp_info124.bmp (124-byte info header)"

# TIFF ------------------------------------------------------------------------------
convert plasma.png -compress none base.tif
tiffcp -r 4 base.tif tif_strips_le.tif
note tif_strips_le.tif "TIF size" "tiffcp -r 4 (little-endian strips, directory behind them)"
tiffcp -B -r 4 base.tif tif_strips_be.tif
note tif_strips_be.tif "TIF size" "tiffcp -B -r 4 (big-endian strips)"
tiffcp -t -w 16 -l 16 base.tif tif_tiles.tif
note tif_tiles.tif "TIF size" "tiffcp -t -w 16 -l 16 (tiles)"
convert plasma2.png -compress none base2.tif
tiffcp -r 8 base.tif base2.tif tif_two_pages.tif
note tif_two_pages.tif "TIF size" "tiffcp -r 8 base.tif base2.tif (two directories)"

# PSD -------------------------------------------------------------------------------
convert plasma.png -compress none psd_raw.psd
note psd_raw.psd "PSD size" "convert plasma.png -compress none psd_raw.psd"
convert plasma.png -compress RLE psd_rle.psd
note psd_rle.psd "PSD size" "convert plasma.png -compress RLE psd_rle.psd"

# Icons and cursors -----------------------------------------------------------------
convert plasma.png -resize 16x16! -alpha on icon16.png
convert plasma2.png -resize 32x32! -alpha on icon32.png
icotool -c -o ico_two.ico icon16.png icon32.png
note ico_two.ico "ICO size" "icotool -c icon16.png icon32.png"
icotool -c --cursor --hotspot-x=3 --hotspot-y=4 -o cur_one.cur icon16.png
note cur_one.cur "CUR size" "icotool -c --cursor --hotspot-x=3 --hotspot-y=4 icon16.png"

# Metafiles -------------------------------------------------------------------------
cat > drawing.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40"><rect x="5" y="5" width="50" height="30" fill="#3060c0" stroke="black"/><circle cx="30" cy="20" r="10" fill="yellow"/></svg>
SVG
soffice --headless --convert-to emf drawing.svg >/dev/null 2>&1
soffice --headless --convert-to wmf drawing.svg >/dev/null 2>&1
cp drawing.emf emf_drawing.emf
note emf_drawing.emf "EMF size" "soffice --headless --convert-to emf drawing.svg"
cp drawing.wmf wmf_placeable.wmf
note wmf_placeable.wmf "WMF size" "soffice --headless --convert-to wmf drawing.svg (placeable header)"
tail -c +23 drawing.wmf > wmf_standard.wmf
note wmf_standard.wmf "WMF size" "wmf_placeable.wmf without its 22-byte placeable header"

# EPS -------------------------------------------------------------------------------
# ghostscript's own EPS writer adds a 160 KB prologue, so the PostScript is written here
# and checked by ghostscript; the TIFF preview comes from tiffcp. The binary header is
# laid by hand: PostScript at 30, then the preview.
cat > drawing.ps <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 60 40
%%EndComments
0.2 0.4 0.8 setrgbcolor 5 5 50 30 rectfill
0 0 0 setrgbcolor 2 setlinewidth 5 5 50 30 rectstroke
showpage
%%EOF
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox drawing.ps 2>&1 | grep -q BoundingBox
convert plasma.png -resize 12x8! -compress none preview_base.tif
tiffcp -c none preview_base.tif preview.tif
python3 - <<'PY'
import struct
ps = open("drawing.ps", "rb").read()
tif = open("preview.tif", "rb").read()
def header(ps_len, tif_off, tif_len):
    return b"\xC5\xD0\xD3\xC6" + struct.pack("<6I", 30, ps_len, 0, 0, tif_off, tif_len) + b"\xFF\xFF"
open("eps_tiff_preview.eps", "wb").write(header(len(ps), 30 + len(ps), len(tif)) + ps + tif)
open("eps_no_preview.eps", "wb").write(header(len(ps), 0, 0) + ps)
PY
note eps_tiff_preview.eps "EPS size" "hand-laid header around drawing.ps (checked by gs -sDEVICE=bbox) and a tiffcp preview"
note eps_no_preview.eps "EPS size" "hand-laid header around drawing.ps, no previews"

# Hand-made: PSP, CRW, CPT ----------------------------------------------------------
# No Debian tool writes these; minimal files laid out by their published structure.
python3 - <<'PY'
import struct
# PSP: signature, version, then blocks of marker, id and length.
sig = b"Paint Shop Pro Image File\n\x1a" + bytes(5)
blocks = b""
for block_id, size in ((0, 46), (1, 600), (2, 120)):
    blocks += b"\x7EBK\x00" + struct.pack("<HI", block_id, size) + bytes((block_id * 7 + i) % 251 for i in range(size))
open("psp_blocks.psp", "wb").write(sig + struct.pack("<HH", 5, 0) + blocks)

# CRW: the heap header, filler and the camera's text block at 2,400; the file is
# measured to the end of the sector that block starts in.
crw = bytearray(b"II" + struct.pack("<I", 26) + b"HEAPCCDR" + struct.pack("<H", 2) + bytes(12))
crw += bytes((i * 13) % 256 | 1 for i in range(2400 - len(crw)))
block = bytearray(144)
block[0:25] = b"High definition CCD image"
block[32:61] = b"CRW:High definition CCD image"
block[122:127] = b"Canon"
block[128:143] = b"Canon PowerShot"
crw += block
crw += bytes(2560 - len(crw))
open("crw_minimal.crw", "wb").write(bytes(crw))

# CPT: header with the object table at 316, two objects; the last one names the field
# whose two counts add up to the file's length.
cpt = bytearray(2000)
cpt[0:8] = b"CPT9FILE"
struct.pack_into("<I", cpt, 40, 2)
struct.pack_into("<I", cpt, 52, 316)
struct.pack_into("<IIII", cpt, 316, 400, 0, 600, 0)
struct.pack_into("<II", cpt, 660, 1200, 1)
struct.pack_into("<II", cpt, 1192, 1500, 500)
open("cpt_minimal.cpt", "wb").write(bytes(cpt))
PY
note psp_blocks.psp "PSP size" "hand-laid signature and three blocks (make_image_samples.sh)"
note crw_minimal.crw "CRW size" "hand-laid heap header and text block at 2,400 (make_image_samples.sh)"
note cpt_minimal.cpt "CPT size" "hand-laid header, object table and last object (make_image_samples.sh)"

# Manifest --------------------------------------------------------------------------
rows=()
names=()
for row in "${manifest[@]}"; do
  IFS='|' read -r f expect command <<<"$row"
  cp "$f" "$out/$f"
  size=$(stat -c %s "$f")
  rows+=("$f | $size | $(sha256sum "$f" | cut -d' ' -f1) | ${expect/size/$size} | $command")
  names+=("$f")
done
# Keep every line that is not one of these samples, then append ours.
pattern=$(printf '%s\n' "${names[@]}" | sed 's/\./\\./g; s/^/^/; s/$/ |/')
grep -v -f <(printf '%s\n' "$pattern") "$out/MANIFEST.txt" > manifest.new || true
printf '%s\n' "${rows[@]}" >> manifest.new
cp manifest.new "$out/MANIFEST.txt"
