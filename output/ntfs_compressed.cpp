#include "output/ntfs_compressed.h"

#include <algorithm>
#include <cstring>

#include "filetree/data_runs.h"
#include "platform/endian.h"

int DecompressLZNT1Chunk(BYTE* dst, int dstSize, const BYTE* chunk, int chunkBytes) {
  if (dstSize <= 0 || chunkBytes < 2) return 0;
  const uint16_t header = platform::LoadLE16(chunk);
  const int end = std::min((header & 0x0FFF) + 3, chunkBytes);
  if (!(header & 0x8000)) {
    const int n = std::min({(header & 0x0FFF) + 1, end - 2, dstSize});
    std::memcpy(dst, chunk + 2, static_cast<size_t>(n));
    return n;
  }
  int in = 2, out = 0;
  while (in < end) {
    const BYTE flags = chunk[in++];
    for (int bit = 0; bit < 8 && in < end; ++bit) {
      if (!(flags & (1 << bit))) {
        if (out >= dstSize) return out;
        dst[out++] = chunk[in++];
        continue;
      }
      if (in + 2 > end || out == 0) return out;  // no room for the token, or nothing to refer to
      const uint16_t token = platform::LoadLE16(chunk + in);
      in += 2;
      int k = 0;
      for (int d = out - 1; d > 15; d >>= 1) ++k;
      const int length = (token & (0x0FFF >> k)) + 3;
      const int distance = (token >> (12 - k)) + 1;
      for (int i = 0; i < length; ++i) {
        if (out >= dstSize) return out;
        const int from = out - distance;
        dst[out] = from >= 0 ? dst[from] : 0;
        ++out;
      }
    }
  }
  return out;
}

size_t ExpandCompressedUnit(const BYTE* data, size_t dataBytes, BYTE* out, size_t outSize) {
  std::memset(out, 0, outSize);
  if (dataBytes < 2) return 0;
  if (platform::LoadLE16(data) == 0) {
    const size_t n = std::min(dataBytes, outSize);
    std::memcpy(out, data, n);
    return n;
  }
  size_t in = 0, at = 0, produced = 0;
  while (in + 2 <= dataBytes && at < outSize) {
    const uint16_t header = platform::LoadLE16(data + in);
    if (header == 0) break;
    const size_t span = (header & 0x0FFFu) + 3;
    const int n = DecompressLZNT1Chunk(out + at, static_cast<int>(std::min(kLZNT1ChunkBytes, outSize - at)),
                                       data + in, static_cast<int>(std::min(span, dataBytes - in)));
    produced = at + static_cast<size_t>(n);
    // Every chunk but the last stands for a whole 4,096 bytes; a short one leaves zeros.
    at += kLZNT1ChunkBytes;
    in += span;
  }
  return produced;
}

namespace {

void Flush(std::list<CompressionUnitPiece>& pending, uint32_t type, std::list<CompressionUnitPiece>& out) {
  for (CompressionUnitPiece& p : pending) p.type = type;
  out.splice(out.end(), pending);
}

}  // namespace

bool SplitIntoCompressionUnits(IDataRunList* runs, uint64_t maxClusters, std::list<CompressionUnitPiece>& out,
                               const std::function<bool()>& poll) {
  std::list<CompressionUnitPiece> pending;
  uint32_t missing = kCompressionUnitClusters;
  uint64_t left = maxClusters;
  for (DataRun* run = runs ? runs->GetFirstRun() : nullptr; run && left > 0; run = runs->GetNextRun()) {
    if (poll && !poll()) return false;
    const bool sparse = run->start < 0;
    const uint64_t length = std::min<uint64_t>(run->length, left);
    left -= length;
    uint64_t remaining = length;
    auto position = [&] { return sparse ? int64_t{-1} : run->start + static_cast<int64_t>(length - remaining); };
    while (remaining >= missing) {
      CompressionUnitPiece piece{position(), missing, kUnitStored};
      if (sparse) piece.type = missing == kCompressionUnitClusters ? kUnitSparse : kUnitCompressed;
      Flush(pending, piece.type, out);
      out.push_back(piece);
      remaining -= missing;
      missing = kCompressionUnitClusters;
    }
    if (remaining > 0) {
      pending.push_back({position(), static_cast<uint32_t>(remaining), kUnitStored});
      missing -= static_cast<uint32_t>(remaining);
    }
  }
  Flush(pending, kUnitStored, out);
  return true;
}
