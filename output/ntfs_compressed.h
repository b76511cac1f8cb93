// NTFS compressed data: files whose content lies in compression units of 16 clusters,
// each stored plainly, LZNT1-compressed into its first clusters (the rest of the unit
// sparse), or sparse throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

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

// Cuts the runs into the pieces of each compression unit and gives every piece the
// type of its unit, considering no more than `maxClusters` clusters (the file's own,
// rounded up to whole units). `poll` is asked before every run; false when it answered
// -1.
bool SplitIntoCompressionUnits(IDataRunList* runs, uint64_t maxClusters, std::list<CompressionUnitPiece>& out,
                               const std::function<bool()>& poll = {});
