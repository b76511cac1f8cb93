#!/usr/bin/env bash
# Makes the office, text, RIFF, Flash, font, document, drawing and database carving
# samples in this folder and MANIFEST-office.txt (the command behind each sample, its
# size, SHA-256 and the length the analysers give it). The samples are committed, so the tests need
# none of these tools; run this again only to remake them (packages:
# scripts/deps/raw-office.list).
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME="$work/home"  # the office suite keeps a profile there
py=/usr/bin/python3       # Debian's interpreter, which has python3-olefile

manifest=()
# sample | expected type and length (a number, or "size" for the file's own size) | command
note() { manifest+=("$1|$2|$3"); }

# Compound files --------------------------------------------------------------------
printf 'A short letter kept by the office samples.\nIt has two lines and a closing brace } of its own.\n' > letter.txt
printf 'name,count\napples,3\npears,5\n' > fruit.csv
soffice --headless --convert-to doc letter.txt >/dev/null
soffice --headless --convert-to xls fruit.csv >/dev/null
soffice --headless --convert-to rtf letter.txt >/dev/null
mv letter.doc ole_letter.doc
mv fruit.xls ole_fruit.xls
mv letter.rtf rtf_letter.rtf
# The suite's document keeps its "WordDocument" stream past the first four directory
# entries, so the kind falls back to the generic one.
note ole_letter.doc "MOF size" "soffice --headless --convert-to doc letter.txt"
note ole_fruit.xls "XLS size" "soffice --headless --convert-to xls fruit.csv"
note rtf_letter.rtf "RTF size" "soffice --headless --convert-to rtf letter.txt"

# Containers whose first streams carry chosen names.
mkdir streams
(cd streams
 seq 1 400 > WordDocument
 seq 1 30 > Workbook
 head -c 3000 /dev/zero | tr '\0' 'x' > "PowerPoint Document"
 echo "a scene" > Scene
 echo "a drawing" > VisioDocument
 gsf createole ../ole_workbook_first.ole Workbook WordDocument >/dev/null
 gsf createole ../ole_slides.ole "PowerPoint Document" >/dev/null
 gsf createole ../ole_scene.ole Scene >/dev/null
 gsf createole ../ole_drawing.ole VisioDocument >/dev/null)
note ole_workbook_first.ole "XLS size" "gsf createole ole_workbook_first.ole Workbook WordDocument"
note ole_slides.ole "PPT size" "gsf createole ole_slides.ole 'PowerPoint Document'"
note ole_scene.ole "MAX size" "gsf createole ole_scene.ole Scene"
note ole_drawing.ole "VSD 3584 (1,024 bytes past the table)" "gsf createole ole_drawing.ole VisioDocument"

# The first directory entries, as olefile reads them, for the record.
$py - ole_letter.doc ole_fruit.xls ole_workbook_first.ole ole_slides.ole ole_scene.ole ole_drawing.ole <<'PY'
import sys, olefile
for f in sys.argv[1:]:
    ole = olefile.OleFileIO(f)
    print(f, [e.name for e in ole.direntries[:4] if e is not None])
PY

# Text documents --------------------------------------------------------------------
cat > page.ps <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont
72 720 moveto (A page of the text samples) show
showpage
PS
ps2pdf -dCompressPages=false page.ps pdf_page.pdf
note pdf_page.pdf "PDF size" "ps2pdf -dCompressPages=false page.ps"

cat > page.html <<'HTML'
<!DOCTYPE html>
<html>
<head><title>Sample page</title></head>
<body><p>A page stored as UTF-16 with a byte-order mark.</p></body>
</html>
HTML
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE page.html; } > htm_utf16.htm
# The page ends one character past its closing tag: the line end that follows it.
note htm_utf16.htm "HTM $(stat -c %s htm_utf16.htm) (the closing tag and its line end)" "iconv -f UTF-8 -t UTF-16LE page.html after FF FE"

# RIFF, Flash -----------------------------------------------------------------------
sox -n -r 8000 -c 1 -b 8 riff_tone.wav synth 0.2 sine 440
note riff_tone.wav "WAV size" "sox -n -r 8000 -c 1 -b 8 riff_tone.wav synth 0.2 sine 440"
ffmpeg -loglevel error -f lavfi -i testsrc=size=32x24:rate=4 -t 1 -c:v mjpeg -q:v 20 \
  -fflags +bitexact -flags:v +bitexact riff_clip.avi
note riff_clip.avi "AVI size" "ffmpeg -f lavfi -i testsrc=size=32x24:rate=4 -t 1 -c:v mjpeg -q:v 20 -fflags +bitexact riff_clip.avi"
convert -size 24x16 gradient:red-blue dot.png
cwebp -quiet -q 40 dot.png -o riff_dot.webp
note riff_dot.webp "RIFF size" "convert -size 24x16 gradient:red-blue, then cwebp -q 40"
ffmpeg -loglevel error -f lavfi -i testsrc=size=32x24:rate=4 -t 1 -c:v flv -q:v 20 \
  -fflags +bitexact -flags:v +bitexact swf_clip.swf
note swf_clip.swf "SWF size" "ffmpeg -f lavfi -i testsrc=size=32x24:rate=4 -t 1 -c:v flv -q:v 20 -fflags +bitexact swf_clip.swf"

# TrueType: only the first sector is read, so only the font's table directory is kept.
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
head -c 512 "$font" > ttf_dejavu_mono_head.bin
note ttf_dejavu_mono_head.bin "TTF $(stat -c %s "$font") (the length of the whole font, sha256 $(sha256sum "$font" | cut -c1-16)...)" "head -c 512 $font (fonts-dejavu-core)"

# Hand-made first sectors -----------------------------------------------------------
# No free tool writes these; each is laid out from the published header layouts and
# followed by filler up to the length its header announces.
$py - <<'PY'
import struct
def save(name, data): open(name, "wb").write(data)
# Note-book section: its 16-byte file identifier, then a header body.
one = bytes.fromhex("E4525C7B8CD8A74DAEB15378D02996D3") + bytes(1008)
save("one_section.one", one)
# Mail store, newer header (wVer 23): 64-bit end of file at 184.
pst = bytearray(1536)
pst[0:4] = b"!BDN"; pst[8:10] = b"SM"; pst[10] = 23; pst[14] = 1
struct.pack_into("<Q", pst, 184, len(pst))
save("pst_unicode.pst", bytes(pst))
# Mail store, older header (wVer 14): 32-bit end of file at 168.
pst = bytearray(1024)
pst[0:4] = b"!BDN"; pst[8:10] = b"SM"; pst[10] = 14; pst[14] = 1
struct.pack_into("<I", pst, 168, len(pst))
save("pst_ansi.pst", bytes(pst))
# Word-processing document of the prefixed family: file length at 20.
wpd = bytearray(700)
wpd[0:4] = bytes([0xFF, 0x57, 0x50, 0x43]); struct.pack_into("<I", wpd, 4, 0x200)
wpd[8:12] = bytes([0x01, 0x0A, 0x02, 0x01]); wpd[14:18] = bytes([0x00, 0x02, 0x05, 0x00])
struct.pack_into("<I", wpd, 20, len(wpd))
save("wpd_document.wpd", bytes(wpd))
# Drawing in a RIFF container: form "CDR9", first chunk "vrsn".
body = b"CDR9" + b"vrsn" + struct.pack("<I", 2) + struct.pack("<H", 900) + b"LIST" + struct.pack("<I", 4) + b"doc "
save("riff_drawing.cdr", b"RIFF" + struct.pack("<I", len(body)) + body)
# Metafile of the same family: form "CMX1" and its identifying text at 20.
body = b"CMX1" + b"cont" + struct.pack("<I", 32) + b"{Corel Binary Meta File}" + bytes(8)
save("riff_metafile.cmx", b"RIFF" + struct.pack("<I", len(body)) + body)
PY
note one_section.one "ONE 1048576 (assumed; the header tells no length)" "hand-made: 16-byte identifier and zeros"
note pst_unicode.pst "PST size" "hand-made header: wVer 23, 64-bit end of file at 184"
note pst_ansi.pst "PST size" "hand-made header: wVer 14, 32-bit end of file at 168"
note wpd_document.wpd "WPD size" "hand-made prefix: FF 57 50 43, document kind, length at 20"
note riff_drawing.cdr "CDR size" "hand-made RIFF: CDR9, vrsn, LIST"
note riff_metafile.cmx "CMX size" "hand-made RIFF: CMX1 and its identifying text"

# Document, drawing and database files ----------------------------------------------
page=/usr/share/doc/libffi8/html/Thread-Safety.html
cp "$page" htm_page.html
note htm_page.html "HTM $(( $(stat -c %s htm_page.html) - 1 )) (up to the closing tag; its line end is not counted)" "cp $page (libffi-dev)"

# The drawing format's own line ends are CR LF.
$py - <<'PY'
import ezdxf
doc = ezdxf.new("R12")
msp = doc.modelspace()
msp.add_line((0, 0), (10, 5))
msp.add_circle((5, 5), 3)
with open("dxf_drawing.dxf", "wt", newline="\r\n", encoding="cp1252") as f:
    doc.write(f)
PY
note dxf_drawing.dxf "DXF size" "python3-ezdxf: new(R12), a line and a circle, written with CR LF line ends"

printf 'v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n' > square.obj
assimp export square.obj 3ds_plain.3ds >/dev/null
# The exporter leaves out the version chunk that puts the editor chunk at offset 16;
# a copy with that chunk added is the form the analyser recognises.
$py - <<'PY'
import struct
data = open("3ds_plain.3ds", "rb").read()
assert struct.unpack_from("<H", data, 0)[0] == 0x4D4D
version = struct.pack("<HII", 0x0002, 10, 3)
body = version + data[6:]
open("3ds_versioned.3ds", "wb").write(struct.pack("<HI", 0x4D4D, 6 + len(body)) + body)
PY
note 3ds_plain.3ds "none (its editor chunk is at 6, not 16)" "assimp export square.obj 3ds_plain.3ds"
note 3ds_versioned.3ds "3DS size" "3ds_plain.3ds with a version chunk (0002, version 3) added after the main chunk header"

$py - <<'PY'
import struct
def save(name, data): open(name, "wb").write(data)
# Finance database: its engine name at 4; the rest is a header page of zeros.
save("mny_finance.mny", bytes([0, 1, 0, 0]) + b"MSISAM Database" + bytes(1024 - 19))
# Jet database: header page, nine data pages (types 1 and 0x9C), then foreign data.
pages = [bytes([0, 1, 0, 0]) + b"Standard Jet DB\0" + bytes(2048 - 20)]
for t in [1, 2, 0x9C, 3, 4, 5, 1, 1, 2]:
    pages.append(bytes([t, 1]) + bytes(2046))
save("mdb_jet.mdb", b"".join(pages))
# Early word-processor document: the last table ends at 1,800 + 100.
doc = bytearray(2048)
doc[0:4] = bytes([0xDB, 0xA5, 0x2D, 0x00])
struct.pack_into("<IH", doc, 292, 1800, 100)
save("doc_early.doc", bytes(doc))
# FreeHand drawing: its 16-byte start, version "11" at 34, closing text at the end.
fh = bytearray(bytes([0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01]) + bytes(1500))
fh[34:36] = b"11"
save("fh11_drawing.fh11", bytes(fh) + b"Decode\0\xff\xff\xff\xff")
# DWG before 2004: preview sentinel at 400, three section locators.
dwg = bytearray(15400)
dwg[0:8] = b"AC1015\0\0"
struct.pack_into("<II", dwg, 13, 400, 0)
struct.pack_into("<I", dwg, 21, 3)
for n, (off, size) in enumerate([(58, 10000), (12000, 3000), (15000, 400)]):
    struct.pack_into("<BII", dwg, 25 + 9 * n, n, off, size)
dwg[400:416] = bytes.fromhex("1F256D07D43628289D57CA3F9D44102B")
save("dwg_2000.dwg", bytes(dwg))
# DWG 2004: its header pattern at 128 and the header copy at 3,000.
pattern = bytes.fromhex("6840F8F7922AB5EF18DD0BF1F1BBE9EB")
dwg = bytearray(3108)
dwg[0:8] = b"AC1018\0\0"
dwg[128:144] = pattern
dwg[3000:3016] = pattern
save("dwg_2004.dwg", bytes(dwg))
# Mail-store file: folder kind, its length at 124.
dbx = bytearray(1300)
dbx[0:16] = bytes.fromhex("CFAD12FEC6FD746F66E3D1119A4E00C0")
struct.pack_into("<I", dbx, 124, len(dbx))
save("dbx_folder.dbx", bytes(dbx))
PY
note mny_finance.mny "MNY 1048576 (assumed; the header tells no length)" "hand-made: engine name at 4"
note mdb_jet.mdb "MDB size" "hand-made: header page and nine data pages"
note doc_early.doc "DOC 2048 (last table end 1,900 rounded to sectors)" "hand-made: DB A5 2D 00, last table at 1,800 of 100 bytes"
note fh11_drawing.fh11 "FH11 size" "hand-made: 16-byte start, version 11, closing text"
note dwg_2000.dwg "DWG size" "hand-made: AC1015, preview sentinel at 400, locators (58, 10000) (12000, 3000) (15000, 400)"
note dwg_2004.dwg "DWG size" "hand-made: AC1018, header pattern at 128 and 3000"
note dbx_folder.dbx "DBX size" "hand-made: folder signature, length at 124"

# Manifest --------------------------------------------------------------------------
{
  echo "# sample | size | sha256 | expected type and length | command"
  for row in "${manifest[@]}"; do
    IFS='|' read -r f expect command <<<"$row"
    cp "$f" "$out/$f"
    size=$(stat -c %s "$f")
    echo "$f | $size | $(sha256sum "$f" | cut -d' ' -f1) | ${expect/size/$size} | $command"
  done
} > "$out/MANIFEST-office.txt"
