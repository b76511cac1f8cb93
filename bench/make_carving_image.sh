#!/usr/bin/env bash
# Makes the image the carving benchmarks run on:
#
#   bench/make_carving_image.sh OUT [MIB] [GZIP_COPIES]
#
# OUT becomes an image of MIB MiB (default 4096) that holds the committed carving samples
# (tests/data/raw) over and over, each at a 4 KiB boundary as a file system would put it,
# with runs of random bytes between them (most sectors begin with something, so every
# analyser is asked about them) and now and then a run of zeros. The gzip sample is
# placed only GZIP_COPIES times (default 16): a gzip that cannot be measured is written
# as 50 MB. The content depends on MIB alone (a fixed seed), so two images of one size are
# the same bytes.
set -euo pipefail
out=${1:?usage: make_carving_image.sh OUT [MIB] [GZIP_COPIES]}
mib=${2:-4096}
gzips=${3:-16}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
samples=$here/../tests/data/raw

python3 - "$out" "$mib" "$gzips" "$samples" <<'EOF'
import os, random, sys

out, mib, gzips, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
names = sorted(n for n in os.listdir(folder)
               if not n.endswith(('.sh', '.txt')) and os.path.isfile(os.path.join(folder, n)))
samples = [(n, open(os.path.join(folder, n), 'rb').read()) for n in names]
plain = [s for s in samples if not s[0].endswith('.gz')]
packed = [s for s in samples if s[0].endswith('.gz')]
total = mib << 20
rng = random.Random(mib)
cluster = 4096
# One pool of random bytes, cut at random places: fast, and no two runs alike.
pool = rng.randbytes(8 << 20)
gzip_every = max(1, total // max(1, gzips))
next_gzip = gzip_every // 2
written = 0
placed = {}
with open(out, 'wb') as f:
    while written < total:
        if packed and written >= next_gzip and gzips > 0:
            name, data = packed[0]
            next_gzip += gzip_every
            gzips -= 1
        else:
            name, data = plain[rng.randrange(len(plain))]
        placed[name] = placed.get(name, 0) + 1
        body = data + bytes(-len(data) % cluster)
        gap = rng.randrange(1, 16) * cluster
        if rng.random() < 0.1:
            filler = bytes(gap)
        else:
            at = rng.randrange(len(pool) - gap)
            filler = pool[at:at + gap]
        piece = (body + filler)[: total - written]
        f.write(piece)
        written += len(piece)
print(f"{out}: {mib} MiB, {sum(placed.values())} samples of {len(placed)} kinds")
EOF
