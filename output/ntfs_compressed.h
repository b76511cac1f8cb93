// NTFS compressed data: files whose content lies in compression units of 16 clusters,
// each stored plainly, LZNT1-compressed into its first clusters (the rest of the unit
// sparse), or sparse throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/wintypes.h"

class IDataRunList;

inline constexpr uint32_t kCompressionUnitClusters = 16;
inline constexpr size_t kLZNT1ChunkBytes = 4096;

enum CompressionUnitType : uint32_t {
  kUnitStored = 0,
  kUnitCompressed = 1,
  kUnitSparse = 2,
};

struct CompressionUnitPiece {
  int64_t start = -1;  // cluster; -1 sparse
  uint32_t length = 0;
  uint32_t type = kUnitStored;
};

// One LZNT1 chunk of `chunkBytes` available bytes (its header included) into `dst`.
// The bytes produced; reading stops at the chunk's stated end or at `chunkBytes`,
// writing at `dstSize`.
int DecompressLZNT1Chunk(BYTE* dst, int dstSize, const BYTE* chunk, int chunkBytes);

// Expands the gathered clusters of one compressed unit into `out` (`outSize` bytes, the
// unit's size): chunk after chunk, each in its 4,096-byte place; what no chunk fills
// stays zero. Data starting with a zero header is taken as it stands. Returns the bytes
// of `out` that hold data from chunks.
size_t ExpandCompressedUnit(const BYTE* data, size_t dataBytes, BYTE* out, size_t outSize);

// One compression unit: the pieces that fill its clusters (16, fewer for an unfinished
// last unit), each with the unit's type. A stretch of whole units that are sparse
// throughout comes as one unit of type kUnitSparse that stands for `sparseUnits` units
// and holds no pieces.
struct CompressionUnit {
  uint32_t type = kUnitStored;
  uint32_t clusters = 0;
  uint32_t pieceCount = 0;
  uint64_t sparseUnits = 0;
  // Every piece covers one cluster at least, so 16 always suffice.
  CompressionUnitPiece pieces[kCompressionUnitClusters];
};

// Cuts the runs into compression units and hands them out one at a time, so that what
// it holds stays the same whatever size the runs claim, and a sparse run of any length
// costs one step. No more than `maxClusters` clusters (the file's own, rounded up to
// whole units) are considered. `poll` is asked before every run; false cancels.
class CCompressionUnitReader {
 public:
  CCompressionUnitReader(IDataRunList* runs, uint64_t maxClusters, std::function<bool()> poll = {});
  enum Result : int { kUnit = 1, kNoMoreUnits = 0, kCancelled = -1 };
  // The next unit into `unit`.
  Result Next(CompressionUnit& unit);

 private:
  // Makes the current run one with clusters left, if there is one.
  Result FetchRun();

  IDataRunList* m_pRuns;
  uint64_t m_u64Left;
  std::function<bool()> m_poll;
  bool m_bStarted = false;
  bool m_bEnded = false;
  int64_t m_i64RunStart = -1;  // the current position in the run; -1 sparse
  uint64_t m_u64RunLeft = 0;   // clusters of the run not yet handed out
};
