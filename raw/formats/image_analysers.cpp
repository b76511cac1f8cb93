#include "raw/formats/image_analysers.h"

#include <cstring>

#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

uint32_t LoadBE32(const BYTE* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t LoadBE16(const BYTE* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }


// a * b, or UINT64_MAX when the product does not fit.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

// ---------------------------------------------------------------------------- PNG

BOOL FilePNGAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(sector, kSignature, sizeof kSignature) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FilePNGAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  const BYTE* header = b + 8;
  if (std::memcmp(header + 4, "IHDR", 4) != 0) return FALSE;
  const auto width = static_cast<int32_t>(LoadBE32(header + 8));
  const auto height = static_cast<int32_t>(LoadBE32(header + 12));
  if (width <= 0 || height <= 0) return FALSE;
  bool seenHeader = true, seenData = false, seenEnd = false;
  uint64_t p = 20 + uint64_t{LoadBE32(header)};
  CWalkPump pump;
  while (!seenEnd) {
    pump.Round();
    if (p > kMaxWalk) return FALSE;
    b = window.GetData(p);
    if (!b) return FALSE;
    const uint32_t length = LoadBE32(b);
    if (length > kMaxWalk) {
      // A damaged length behind the image data: the file is cut where that chunk starts.
      if (seenHeader && seenData) break;
      return FALSE;
    }
    if (std::memcmp(b + 4, "IHDR", 4) == 0) seenHeader = true;
    if (std::memcmp(b + 4, "IDAT", 4) == 0) seenData = true;
    if (std::memcmp(b + 4, "IEND", 4) == 0) seenEnd = true;
    p += 12 + uint64_t{length};
  }
  return StoreWalkedLength(file, window, p);
}

// ---------------------------------------------------------------------------- PSD

BOOL FilePSDAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "8BPS", 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FilePSDAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  static constexpr BYTE kZero[6] = {};
  if (LoadBE16(b + 4) != 1 || std::memcmp(b + 6, kZero, 6) != 0) return FALSE;
  const uint64_t channels = LoadBE16(b + 12);
  const uint64_t height = LoadBE32(b + 14);
  const uint64_t width = LoadBE32(b + 18);
  const uint64_t depth = LoadBE16(b + 22);
  uint64_t p = 30 + uint64_t{LoadBE32(b + 26)};  // past the colour-mode data
  for (int section = 0; section < 2; ++section) {  // image resources, layers and masks
    b = window.GetData(p);
    if (!b) return FALSE;
    p += 4 + uint64_t{LoadBE32(b)};
  }
  b = window.GetData(p);
  if (!b) return FALSE;
  const uint16_t compression = LoadBE16(b);
  p += 2;
  uint64_t length = 0;
  if (compression == 0) {
    // Every row starts on a byte, so a 1-bit image whose width is not a multiple of 8
    // carries a few padding bits per row. 64-bit, so that a large image is not measured
    // modulo 4 GiB.
    const uint64_t rowBytes = (width * depth + 7) / 8;
    const uint64_t bytes = SaturatingMul(channels * height, rowBytes);
    if (bytes > UINT64_MAX - p) return FALSE;  // dimensions no real image has
    length = p + bytes;
  } else if (compression == 1) {
    // One 16-bit byte count per row of every channel, then the rows themselves.
    const uint64_t rows = channels * height;
    uint64_t sum = 0;
    CWalkPump pump(1);
    for (uint64_t row = 0; row < rows; ++row) {
      pump.Round();
      if (p > limit) break;
      b = window.GetData(p);
      if (!b) return FALSE;
      sum += LoadBE16(b);
      p += 2;
    }
    length = p + sum;
  } else {
    return FALSE;
  }
  return StoreWalkedLength(file, window, length);
}

// ---------------------------------------------------------------------------- PSP

namespace {

constexpr char kPspSignature[32] = "Paint Shop Pro Image File\n\x1a\0\0\0\0";
constexpr BYTE kPspBlockMarker[4] = {0x7E, 0x42, 0x4B, 0x00};

}  // namespace

BOOL FilePSPAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, kPspSignature, 32) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FilePSPAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  // Positions are 64-bit and every block moves them by at least its 10-byte header, so
  // a length near 4 GiB can neither wrap the position back nor hold it in place.
  uint64_t p = 36;
  const BYTE* block = b + p;
  CWalkPump pump;
  while (std::memcmp(block, kPspBlockMarker, 4) == 0) {
    pump.Round();
    p += 10 + uint64_t{LoadLE32(block + 6)};
    if (p > limit) break;
    block = window.GetData(p);
    if (!block) return FALSE;
  }
  if (p < 512) return FALSE;
  return StoreWalkedLength(file, window, p);
}

// ---------------------------------------------------------------------------- WMF

namespace {

// A metafile's size (in 16-bit words) is believed when its header is one: a known
// version, and a largest record that fits in the file and holds at least a record's
// own size and function.
bool MetafileBearsOut(const BYTE* header) {
  const uint32_t version = LoadLE16(header + 4);
  const uint32_t words = LoadLE32(header + 6);
  const uint32_t largest = LoadLE32(header + 12);
  return (version == 0x0100 || version == 0x0300) && largest >= 3 && words >= 9 + 3 && largest <= words - 9;
}

}  // namespace

BOOL FileWMFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileWMFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kStandard[4] = {0x01, 0x00, 0x09, 0x00};
  static constexpr BYTE kPlaceable[4] = {0xD7, 0xCD, 0xC6, 0x9A};
  if (std::memcmp(sector, kStandard, 4) == 0 && LoadLE16(sector + 16) == 0) {
    file->SetFileTypeId(kTypeId);
    file->SetFileSize(MetafileBearsOut(sector) ? 2 * uint64_t{LoadLE32(sector + 6)} : 0);
    return TRUE;
  }
  if (std::memcmp(sector, kPlaceable, 4) != 0) return FALSE;
  uint16_t checksum = 0;
  for (int i = 0; i < 10; ++i) checksum ^= LoadLE16(sector + 2 * i);
  if (checksum != LoadLE16(sector + 20) || LoadLE16(sector + 4) != 0 || LoadLE32(sector + 16) != 0 ||
      std::memcmp(sector + 22, kStandard, 4) != 0 || LoadLE16(sector + 38) != 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(MetafileBearsOut(sector + 22) ? 22 + 2 * uint64_t{LoadLE32(sector + 28)} : 0);
  return TRUE;
}
