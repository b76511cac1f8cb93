#include "raw/formats/format_helpers.h"

#include <algorithm>
#include <cstring>

#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

namespace {

uint32_t LoadBE32(const BYTE* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

BOOL CMp4BoxWalker::ReadBoxSize(const BYTE* box, uint32_t* size) {
  const uint32_t v = LoadBE32(box);
  if (v == 0 || v == 0xFFFFFFFFu) return FALSE;
  *size = v;
  return TRUE;
}

BOOL CMp4BoxWalker::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* box = window.GetData(0);
  uint32_t size = 0;
  if (!box || !ReadBoxSize(box, &size)) return FALSE;
  uint64_t p = size;  // the first box, whatever its type
  CWalkPump pump;
  static const char* const kFollowed[] = {"mdat", "moov", "free", "moof", "mfra"};
  for (int round = 0; round < kMaxBoxes; ++round) {
    pump.Round();
    if (p > limit) break;
    box = window.GetData(p);
    if (!box || !ReadBoxSize(box, &size)) break;
    const bool followed = std::any_of(std::begin(kFollowed), std::end(kFollowed),
                                      [&](const char* t) { return EqualNoCase(box + 4, t, 4); });
    if (!followed) break;
    // A size of 1 means the real size follows as 64 bits (media data above 4 GiB); any
    // other size smaller than the box's own header is damage and ends the walk, as does
    // a size that would carry the position past the 64-bit range.
    uint64_t boxSize = size;
    uint64_t header = 8;
    if (size == 1) {
      boxSize = uint64_t{LoadBE32(box + 8)} << 32 | LoadBE32(box + 12);
      header = 16;
    }
    if (boxSize < header || boxSize > UINT64_MAX - p) break;
    p += boxSize;
  }
  if (window.EndUnknown()) return FALSE;
  // A box's size may carry the position far past the data: no claim beyond it.
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), p);
  return TRUE;
}

uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

BOOL ReadSynchsafeInteger(const BYTE* bytes, uint32_t* value) {
  if (!bytes) return FALSE;
  for (int i = 0; i < 4; ++i)
    if (bytes[i] & 0x80) return FALSE;
  *value = uint32_t{bytes[0]} << 21 | uint32_t{bytes[1]} << 14 | uint32_t{bytes[2]} << 7 | bytes[3];
  return TRUE;
}

namespace {

struct MpegFields {
  unsigned version, layer, bitrateIndex, sampleIndex, padding;
};

MpegFields SplitHeader(uint32_t h) {
  return {(h >> 19) & 3, (h >> 17) & 3, (h >> 12) & 15, (h >> 10) & 3, (h >> 9) & 1};
}

// kbit/s by bit-rate index: MPEG-1 Layers I, II, III, then MPEG-2 and 2.5 Layer I, and
// MPEG-2 and 2.5 Layers II and III.
constexpr uint16_t kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Hz by sample-rate index: MPEG-1, MPEG-2, MPEG-2.5.
constexpr uint32_t kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

}  // namespace

BOOL IsMpegFrameHeader(const uint32_t* header) {
  const uint32_t h = *header;
  const MpegFields f = SplitHeader(h);
  return (h >> 21) == 0x7FF && f.version != 1 && f.layer != 0 && f.bitrateIndex != 0 &&
         f.bitrateIndex != 15 && f.sampleIndex != 3;
}

BOOL GetMpegFrameLength(const uint32_t* header, uint32_t* length) {
  const MpegFields f = SplitHeader(*header);
  // Version field: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5. Layer field: 3 I, 2 II, 1 III.
  const bool mpeg1 = f.version == 3;
  const unsigned rateRow = mpeg1 ? 0 : f.version == 2 ? 1 : 2;
  const unsigned layer = 4 - f.layer;  // 1, 2 or 3
  unsigned table = 0;
  if (mpeg1)
    table = layer - 1;
  else
    table = layer == 1 ? 3 : 4;
  if (f.sampleIndex > 2 || f.bitrateIndex > 14 || f.layer == 0) {
    *length = 0;  // not a frame header; the caller should have tested it
    return TRUE;
  }
  const uint32_t bitRate = kBitRates[table][f.bitrateIndex] * 1000u;
  const uint32_t sampleRate = kSampleRates[rateRow][f.sampleIndex];
  if (layer == 1) {
    *length = (12 * bitRate / sampleRate + f.padding) * 4;
  } else {
    // Layer III of MPEG-2 and 2.5 carries half as many samples per frame.
    const uint32_t factor = (layer == 3 && !mpeg1) ? 72 : 144;
    *length = factor * bitRate / sampleRate + f.padding;
  }
  return TRUE;
}

namespace {

// The first start in [0, n) at which `pattern` follows, letters compared without case;
// n when there is none. `p` holds up to 63 readable bytes behind its last start.
uint64_t FindNoCase(const BYTE* p, uint64_t n, const BYTE* pattern, uint32_t length) {
  const auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  const unsigned first = lower(pattern[0]);
  const unsigned upper = first >= 'a' && first <= 'z' ? first - 32 : first;
  const char* text = reinterpret_cast<const char*>(pattern);
  if (first == upper)  // not a letter: memchr finds every candidate
    return FindByteWhere(p, n, static_cast<BYTE>(first), [&](const BYTE* at) { return EqualNoCase(at, text, length); });
  for (uint64_t j = 0; j < n; ++j)
    if ((p[j] == first || p[j] == upper) && EqualNoCase(p + j, text, length)) return j;
  return n;
}

}  // namespace

BOOL CTrailerSearch::FindSize(CRawFileInfo* file, IStorageDevice* device,
                              const TrailerPattern* pattern) {
  const uint32_t length = std::min<uint32_t>(pattern->length, sizeof(pattern->pattern));
  if (length == 0) return FALSE;
  const uint64_t limit = pattern->limit ? pattern->limit : GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  CWalkPump pump;
  // Offsets are taken a chunk at a time; the window is asked again for the last offset
  // looked at, so that the ring's end is judged as for a walk byte by byte.
  for (uint64_t i = 0;;) {
    pump.Round();
    if (i > limit) {
      if (window.EndUnknown()) return FALSE;
      file->SetFileSize(i);
      return TRUE;
    }
    uint64_t run = 0;
    const BYTE* p = window.GetRun(i, &run);
    if (!p) {
      // A file cut off by the end of the disk keeps the bytes that exist, and is not whole.
      if (!window.IsDeviceEnd(i)) return FALSE;
      StoreCutLength(file, i);
      return TRUE;
    }
    const uint64_t n = limit - i >= run ? run : limit - i + 1;
    const uint64_t at = FindNoCase(p, n, pattern->pattern, length);
    if (at < n) {
      window.GetData(i + at);
      if (window.EndUnknown()) return FALSE;
      file->SetFileSize(i + at + length);
      return TRUE;
    }
    window.GetData(i + n - 1);
    i += n;
  }
}
