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

CCompressionUnitReader::CCompressionUnitReader(IDataRunList* runs, uint64_t maxClusters, std::function<bool()> poll)
    : m_pRuns(runs), m_u64Left(maxClusters), m_poll(std::move(poll)) {}

CCompressionUnitReader::Result CCompressionUnitReader::FetchRun() {
  while (m_u64RunLeft == 0) {
    if (m_bEnded || m_pRuns == nullptr || m_u64Left == 0) {
      m_bEnded = true;
      return kNoMoreUnits;
    }
    DataRun* run = m_bStarted ? m_pRuns->GetNextRun() : m_pRuns->GetFirstRun();
    m_bStarted = true;
    if (run == nullptr) {
      m_bEnded = true;
      return kNoMoreUnits;
    }
    if (m_poll && !m_poll()) return kCancelled;
    // A damaged length cannot take the walk past the file's clusters.
    m_u64RunLeft = std::min<uint64_t>(run->length, m_u64Left);
    m_u64Left -= m_u64RunLeft;
    m_i64RunStart = run->start < 0 ? -1 : run->start;
  }
  return kUnit;
}

CCompressionUnitReader::Result CCompressionUnitReader::Next(CompressionUnit& unit) {
  unit = CompressionUnit{};
  for (;;) {
    const Result fetched = FetchRun();
    if (fetched == kCancelled) return kCancelled;
    if (fetched == kNoMoreUnits) {
      // An unfinished last unit holds plain data.
      return unit.clusters > 0 ? kUnit : kNoMoreUnits;
    }
    const bool sparse = m_i64RunStart < 0;
    if (sparse && unit.clusters == 0 && m_u64RunLeft >= kCompressionUnitClusters) {
      // Whole units inside one sparse run: zeros throughout, handed out together.
      unit.type = kUnitSparse;
      unit.clusters = kCompressionUnitClusters;
      unit.sparseUnits = m_u64RunLeft / kCompressionUnitClusters;
      m_u64RunLeft -= unit.sparseUnits * kCompressionUnitClusters;
      return kUnit;
    }
    const auto take =
        static_cast<uint32_t>(std::min<uint64_t>(m_u64RunLeft, kCompressionUnitClusters - unit.clusters));
    unit.pieces[unit.pieceCount++] = CompressionUnitPiece{m_i64RunStart, take, kUnitStored};
    unit.clusters += take;
    m_u64RunLeft -= take;
    // Clusters near the top of the numbering cannot wrap into the sparse mark.
    if (!sparse) m_i64RunStart = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(m_i64RunStart) + take, INT64_MAX));
    if (unit.clusters == kCompressionUnitClusters) {
      // The run that completes the unit decides: ending in sparse clusters, it was
      // compressed into the clusters before them.
      unit.type = sparse ? kUnitCompressed : kUnitStored;
      for (uint32_t i = 0; i < unit.pieceCount; ++i) unit.pieces[i].type = unit.type;
      return kUnit;
    }
  }
}
