// Pieces of format knowledge that several analysers share: the top-level box walk of the
// MP4 family, the MPEG audio frame and ID3v2 helpers, and the search for an end pattern.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class CRawFileInfo;
class IStorageDevice;

// Measures an MP4-family file by its top-level boxes: the first box whatever its type,
// then as long as the boxes are media data, movie, free space or fragments.
class CMp4BoxWalker {
 public:
  static constexpr int kMaxBoxes = 500;
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device);
  // The big-endian box size at box[0..3]; FALSE when the bytes are all 0 or all FF.
  static BOOL ReadBoxSize(const BYTE* box, uint32_t* size);
};

uint32_t SwapBytes32(uint32_t value);

// The 28-bit synchsafe integer of ID3v2 (7 bits a byte, most significant first); FALSE
// when bytes is NULL or any byte has its top bit set.
BOOL ReadSynchsafeInteger(const BYTE* bytes, uint32_t* value);

// `header` is the 4-byte frame header read big-endian.
BOOL IsMpegFrameHeader(const uint32_t* header);
// The frame's length in bytes, padding included, by the bit rate and sample rate of
// its version and layer. The header must have passed IsMpegFrameHeader.
BOOL GetMpegFrameLength(const uint32_t* header, uint32_t* length);

struct TrailerPattern {
  BYTE pattern[64] = {};
  // Bytes of `pattern` compared (at most 64).
  uint32_t length = 0;
  // Highest start offset searched; 0 means the largest file the settings allow.
  uint64_t limit = 0;
};

// Finds the first occurrence of a pattern (letters compared without case) and stores
// the length up to its end; the limit + 1 when it does not occur in time.
class CTrailerSearch {
 public:
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device, const TrailerPattern* pattern);
};
