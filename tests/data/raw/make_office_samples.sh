#!/usr/bin/env bash
# Makes the office, text, RIFF, Flash and font carving samples in this folder and adds
# their lines to MANIFEST-office.txt (the command behind each sample, its size, SHA-256
# and the length the analysers give it). The samples are committed, so the tests need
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
# The closing tag ends the page; its line end is not counted.
note htm_utf16.htm "HTM $(( $(stat -c %s htm_utf16.htm) - 2 )) (up to the closing tag)" "iconv -f UTF-8 -t UTF-16LE page.html after FF FE"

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
