#!/usr/bin/env bash
# Makes the audio, video, archive and help-file carving samples in this folder and their
# lines in MANIFEST.txt (the command behind each sample, its size, SHA-256 and the type
# and length the analysers must find). The samples are committed, so the tests need none
# of these tools; run this again only to remake them (packages:
# scripts/deps/samples/raw-media.list). It replaces its own manifest lines and leaves the others.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

manifest=()
# sample | expected type and length (a number, "size" for the file's own size, or "none"
# when the analyser does not take it) | command
note() { manifest+=("$1|$2|$3"); }

# MP3 -------------------------------------------------------------------------------
sox -n -r 44100 -c 1 tone.wav synth 0.3 sine 440
lame --quiet -b 64 --resample 44.1 --tt Title --ta Artist --id3v2-only tone.wav mp3_id3v2.mp3
note mp3_id3v2.mp3 "MP3 size" "sox -n -r 44100 -c 1 tone.wav synth 0.3 sine 440; lame -b 64 --resample 44.1 --tt Title --ta Artist --id3v2-only"
lame --quiet -b 64 --resample 44.1 --tt Title --ta Artist --add-id3v2 tone.wav mp3_id3v1v2.mp3
note mp3_id3v1v2.mp3 "MP3 size" "lame -b 64 --resample 44.1 --tt Title --ta Artist --add-id3v2 (version 1 tag behind the last frame)"
lame --quiet -b 32 --resample 22.05 --tt Title --id3v2-only tone.wav mp3_mpeg2.mp3
note mp3_mpeg2.mp3 "MP3 size" "lame -b 32 --resample 22.05 --tt Title --id3v2-only (MPEG-2 frames)"
lame --quiet -b 64 --resample 44.1 --tt Title --id3v1-only tone.wav mp3_id3v1_only.mp3
note mp3_id3v1_only.mp3 "MP3 none (no version 2 tag at its start)" "lame -b 64 --resample 44.1 --tt Title --id3v1-only"

# MP4 family and QuickTime ----------------------------------------------------------
ff=(ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.2:sample_rate=8000
    -fflags +bitexact -flags:a +bitexact -map_metadata -1)
"${ff[@]}" -c:a aac -b:a 16k mp4_isom.mp4
note mp4_isom.mp4 "MP4 size" "ffmpeg -f lavfi -i sine=...:duration=0.2 -c:a aac -b:a 16k (brand isom)"
"${ff[@]}" -c:a aac -b:a 16k -brand mp42 mp4_mp42.mp4
note mp4_mp42.mp4 "MP4 size" "ffmpeg ... -c:a aac -b:a 16k -brand mp42"
"${ff[@]}" -c:a aac -b:a 16k 3gp_3gp4.3gp
note 3gp_3gp4.3gp "3GP size" "ffmpeg ... -c:a aac -b:a 16k (3gp muxer, brand 3gp4)"
"${ff[@]}" -c:a aac -b:a 16k -f 3g2 3gp_3g2a.3g2
note 3gp_3g2a.3g2 "3GP size" "ffmpeg ... -c:a aac -b:a 16k -f 3g2 (brand 3g2a)"
# QuickTime files are recognised by a movie or media-data atom first: the leading
# file-type atom (and the wide atom before the media data) are cut off.
"${ff[@]}" -c:a aac -b:a 16k -movflags +faststart movie.mov
tail -c +21 movie.mov > mov_moov_first.mov
note mov_moov_first.mov "MOV size" "ffmpeg ... -c:a aac -b:a 16k -movflags +faststart, its 20-byte ftyp atom cut off"
"${ff[@]}" -c:a aac -b:a 16k media.mov
tail -c +29 media.mov > mov_mdat_first.mov
note mov_mdat_first.mov "MOV size" "ffmpeg ... -c:a aac -b:a 16k, its ftyp and wide atoms (28 bytes) cut off"

# ASF -------------------------------------------------------------------------------
"${ff[@]}" -c:a wmav2 -b:a 24k asf_wma.asf
note asf_wma.asf "ASF size" "ffmpeg ... -c:a wmav2 -b:a 24k (header and data objects)"

# MIDI and AU -----------------------------------------------------------------------
cat > tune.abc <<'ABC'
X:1
T:Sample
M:4/4
L:1/8
Q:1/4=120
K:C
V:1
CDEF GABc|c2B2 A2G2|
V:2
C,4 G,4|E,4 C,4|
ABC
abc2midi tune.abc -o mid_two_voices.mid >/dev/null
note mid_two_voices.mid "MID size" "abc2midi tune.abc (two voices: format 1, three tracks)"
sox -n -r 8000 -c 1 -b 8 -e mu-law au_mulaw.au synth 0.1 sine 440
note au_mulaw.au "AU size" "sox -n -r 8000 -c 1 -b 8 -e mu-law au_mulaw.au synth 0.1 sine 440"

# LZH, gzip, cabinet ----------------------------------------------------------------
mkdir members
seq 1 200 > members/numbers.txt
printf 'short text\n' > members/note.txt
touch -d 2026-01-01T00:00:00 members/*
for level in 0 1 2; do
  (cd members && lha "c$level" "../lzh_level$level.lzh" numbers.txt note.txt >/dev/null)
  size=$(stat -c %s "lzh_level$level.lzh")
  note "lzh_level$level.lzh" "LZH $((size - 1)) (the closing zero byte not counted)" "lha c$level numbers.txt note.txt (header level $level; -lh5- and -lh0- members)"
done
gzip -n -9 -c members/numbers.txt > gz_numbers.gz
note gz_numbers.gz "GZ 50000000 (the maximum RAW length, within the device)" "gzip -n -9 -c numbers.txt"
(cd members && gcab -c -n ../cab_two.cab numbers.txt note.txt)
note cab_two.cab "CAB size" "gcab -c -n cab_two.cab numbers.txt note.txt"

# Help files ------------------------------------------------------------------------
mkdir help
cat > help/index.html <<'HTML'
<html><head><title>Sample</title></head><body><p>A small help page.</p></body></html>
HTML
printf '[OPTIONS]\nCompiled file=sample.chm\nDefault topic=index.html\nTitle=Sample\n\n[FILES]\nindex.html\n' > help/sample.hhp
(cd help && chmcmd sample.hhp >/dev/null 2>&1)
cp help/sample.chm chm_chmcmd.chm
note chm_chmcmd.chm "CHM none (chmcmd writes the first identifier at 40 as well)" "chmcmd sample.hhp"
# No Debian tool writes WinHelp files: a header and an empty directory laid by hand.
python3 - <<'PY'
import struct
body = bytearray(4096)
body[0:16] = struct.pack("<IIiI", 0x00035F3F, 1024, -1, len(body))
struct.pack_into("<iiB", body, 1024, 1024 + 9, 1024 + 9, 4)  # directory file header
open("hlp_minimal.hlp", "wb").write(bytes(body))
PY
note hlp_minimal.hlp "HLP size" "hand-laid header (make_media_samples.sh)"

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
pattern=$(printf '%s\n' "${names[@]}" | sed 's/\./\\./g; s/^/^/; s/$/ |/')
grep -v -f <(printf '%s\n' "$pattern") "$out/MANIFEST.txt" > manifest.new || true
printf '%s\n' "${rows[@]}" >> manifest.new
cp manifest.new "$out/MANIFEST.txt"
