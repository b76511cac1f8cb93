#include "raw/formats/archive_analysers.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;

// ---------------------------------------------------------------------------- ZIP

namespace {

// The compression methods the format registers: the old ones up to 10, then bzip2,
// LZMA and the later ones up to 20, and 93 to 99 (zstd, xz, PPMd, encrypted and others).
// Debian's zip writes bzip2 (12); a method outside these marks bytes that only happen
// to start with the signature.
bool IsZipMethod(uint16_t method) { return method <= 20 || (method >= 93 && method <= 99); }

}  // namespace

BOOL IsZipLocalHeader(const BYTE* p) {
  return LoadLE32(p) == kZipLocalHeader && IsZipMethod(LoadLE16(p + 8)) &&
         LoadLE16(p + 26) <= 1040;
}
BOOL IsZipCentralHeader(const BYTE* p) { return LoadLE32(p) == kZipCentralHeader; }
BOOL IsZipEndRecord(const BYTE* p) { return LoadLE32(p) == kZipEndRecord; }

BOOL IsZipRecord(const BYTE* p) {
  switch (LoadLE32(p)) {
    case kZipLocalHeader: return IsZipLocalHeader(p);
    case kZipCentralHeader: return IsZipCentralHeader(p);
    case kZipEndRecord: return IsZipEndRecord(p);
    default: return FALSE;
  }
}

BOOL GetZipRecordLength(const BYTE* p, uint64_t* length) {
  switch (LoadLE32(p)) {
    case kZipLocalHeader:
      *length = 30 + uint64_t{LoadLE32(p + 18)} + LoadLE16(p + 26) + LoadLE16(p + 28);
      return TRUE;
    case kZipCentralHeader:
      *length = 46 + uint64_t{LoadLE16(p + 28)} + LoadLE16(p + 30) + LoadLE16(p + 32);
      return TRUE;
    case kZipEndRecord:
      *length = 22 + uint64_t{LoadLE16(p + 20)};
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

// A member whose sizes follow its data in a descriptor (general-purpose flag bit 3)
// announces no length in its header.
bool HasDataDescriptor(const BYTE* p) {
  return LoadLE32(p) == kZipLocalHeader && (LoadLE16(p + 6) & 0x0008) != 0;
}

// From `from` on, the first offset where a record starts; otherwise `*at` is the position the
// search reached when it found none (the limit passed or the data ended).
bool FindNextZipRecord(CRawReadWindow& window, uint64_t from, uint64_t limit, uint64_t* at) {
  CWalkPump pump;
  for (uint64_t q = from;;) {
    pump.Round();
    if (q > limit) {
      *at = q;
      return false;
    }
    uint64_t run = 0;
    const BYTE* b = window.GetRun(q, &run);
    if (!b) {
      *at = q;
      return false;
    }
    // Every record starts with "PK": only those places are looked at.
    const uint64_t n = limit - q >= run ? run : limit - q + 1;
    const uint64_t hit = FindByteWhere(b, n, 'P', [](const BYTE* p) { return p[1] == 'K' && IsZipRecord(p); });
    if (hit < n) {
      *at = q + hit;
      window.GetData(*at);
      return true;
    }
    window.GetData(q + n - 1);
    q += n;
  }
}

constexpr uint32_t kZip64EndRecord = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;

// Archives of the 64-bit extension end with two records of their own before the end
// record.
bool IsZip64Tail(const BYTE* p) {
  const uint32_t signature = LoadLE32(p);
  return signature == kZip64EndRecord || signature == kZip64Locator;
}

uint64_t AddSaturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The length of the record at `p` (`b` points at it), with the sizes of the 64-bit
// extension: its tail records, and a local header whose 32-bit compressed size is all
// ones and whose extra field holds the real one. May move the window: `b` is stale after.
bool WalkRecordLength(CRawReadWindow& window, uint64_t p, const BYTE* b, uint64_t* length) {
  switch (LoadLE32(b)) {
    case kZip64EndRecord:
      *length = AddSaturating(12, LoadLE64(b + 4));
      return true;
    case kZip64Locator:
      *length = 20;
      return true;
    default:
      break;
  }
  if (!GetZipRecordLength(b, length)) return false;
  if (LoadLE32(b) != kZipLocalHeader || LoadLE32(b + 18) != 0xFFFFFFFFu) return true;
  const uint64_t name = LoadLE16(b + 26);
  const uint64_t extra = LoadLE16(b + 28);
  // The extra field lists the 64-bit sizes whose 32-bit fields are all ones: the
  // original size first, then the compressed one.
  const uint64_t at = LoadLE32(b + 22) == 0xFFFFFFFFu ? 12 : 4;
  const BYTE* e = window.GetData(p + 30 + name);
  if (!e) return true;
  for (uint64_t off = 0; off + 4 <= extra && off + 4 <= CRawReadWindow::kReadAhead;) {
    const uint16_t id = LoadLE16(e + off);
    const uint64_t size = LoadLE16(e + off + 2);
    if (id == 0x0001) {
      if (size >= at + 4 && off + at + 8 <= CRawReadWindow::kReadAhead)
        *length = AddSaturating(30 + name + extra, LoadLE64(e + off + at));
      return true;
    }
    off += 4 + size;
  }
  return true;
}

}  // namespace

BOOL FileZIPAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (LoadLE32(sector) != kZipLocalHeader) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileZIPAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b || !IsZipRecord(b)) return FALSE;
  uint64_t p = 0;
  for (;;) {
    const bool end = IsZipEndRecord(b);
    const bool descriptor = HasDataDescriptor(b);
    const uint64_t dataStart = p + 30 + LoadLE16(b + 26) + LoadLE16(b + 28);
    uint64_t length = 0;
    WalkRecordLength(window, p, b, &length);
    if (end) {
      // The archive ends with its end record and comment; what follows is another file.
      p += length;
      break;
    }
    if (descriptor) {
      // The data's length is known only from the descriptor behind it: go on at the
      // next record, the descriptor counting with the member.
      uint64_t next = 0;
      if (!FindNextZipRecord(window, dataStart, limit, &next)) {
        p = next;
        break;
      }
      p = next;
    } else {
      p = AddSaturating(p, length);  // every record is at least 20 bytes, so p grows
    }
    if (p > limit) break;
    b = window.GetData(p);
    if (!b || !(IsZipRecord(b) || IsZip64Tail(b))) break;
  }
  if (window.EndUnknown()) return FALSE;
  // A header's size may carry the position far past the data: no claim beyond it.
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), p);
  return TRUE;
}

// ---------------------------------------------------------------------------- RAR

namespace {

constexpr BYTE kRarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr BYTE kRarEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

}  // namespace

BOOL IsRarBlockValid(const BYTE* block, int length) {
  if (!block || length < 7) return FALSE;
  switch (block[2]) {
    case 0x73: case 0x75: case 0x76: case 0x78: case 0x7A: case 0x7B:
      return TRUE;
    case 0x74:
      return LoadLE32(block + 7) <= LoadLE32(block + 11) && block[15] <= 4;
    case 0x77:
      return block[13] == 0;
    default:
      return FALSE;
  }
}

BOOL GetRarBlockSize(const BYTE* block, int length, uint32_t* low, uint32_t* high) {
  if (!IsRarBlockValid(block, length)) return FALSE;
  const uint32_t h = LoadLE16(block + 5);
  if (h < 7) return FALSE;
  uint64_t size = 0;
  switch (block[2]) {
    case 0x73:
      if (h < 10) return FALSE;
      size = h;
      break;
    case 0x74:
    case 0x77:
      size = uint64_t{h} + LoadLE32(block + 7);
      break;
    case 0x75:
      size = uint64_t{h} + LoadLE16(block + 7);
      break;
    case 0x76:
      size = h;
      break;
    case 0x78:
    case 0x7A:
    case 0x7B:
      if (h < 10) return FALSE;
      size = uint64_t{h} + LoadLE32(block + 7);
      break;
    default:
      return FALSE;
  }
  *low = static_cast<uint32_t>(size);
  *high = static_cast<uint32_t>(size >> 32);
  return TRUE;
}

BOOL FileRARAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, kRarMarker, sizeof kRarMarker) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileRARAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  uint32_t low = 0, high = 0;
  if (!GetRarBlockSize(b + 7, 505, &low, &high)) return FALSE;
  uint64_t p = 7 + (uint64_t{high} << 32 | low);
  b = window.GetData(p);
  if (!b) return FALSE;
  CWalkPump pump;
  while (GetRarBlockSize(b, 32, &low, &high)) {
    pump.Round();
    p += uint64_t{high} << 32 | low;  // every block is at least 7 bytes
    if (p > limit) break;
    b = window.GetData(p);
    if (!b) {
      // Archives of the older writers have no end block: one that fills the device to
      // its last byte ends there.
      if (window.IsDeviceEnd(p)) break;
      return FALSE;
    }
  }
  b = window.GetData(p);
  if (b && std::memcmp(b, kRarEndBlock, sizeof kRarEndBlock) == 0) p += sizeof kRarEndBlock;
  if (window.EndUnknown()) return FALSE;
  // A header's size may carry the position far past the data: no claim beyond it.
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), p);
  return TRUE;
}

// ---------------------------------------------------------------------------- TAR

uint64_t ParseTarOctal(const char* field) {
  uint64_t value = 0;
  for (int i = 0; i < 11; ++i) {
    const char c = field[i];
    const unsigned digit = (c >= '0' && c <= '9') ? static_cast<unsigned>(c - '0') : 0;
    value = value * 8 + digit;
  }
  return value;
}

namespace {

bool IsTarHeader(const BYTE* block) { return std::memcmp(block + 257, "ustar", 5) == 0; }

bool IsZeroBlock(const BYTE* block) {
  return std::all_of(block, block + 512, [](BYTE c) { return c == 0; });
}

}  // namespace

BOOL FileTARAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (!IsTarHeader(sector)) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileTARAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b || !IsTarHeader(b)) return FALSE;
  uint64_t p = 0;
  CWalkPump pump;
  for (;;) {
    pump.Round();
    if (IsZeroBlock(b)) {
      // The archive ends with two zero blocks; a lone one still counts.
      p += 512;
      const BYTE* next = window.GetData(p);
      if (next && IsZeroBlock(next)) p += 512;
      break;
    }
    if (!IsTarHeader(b)) break;  // not the walk's start, which is a header
    const uint64_t size = ParseTarOctal(reinterpret_cast<const char*>(b + 124));
    p += 512 + (size + 511) / 512 * 512;  // grows by at least the header
    if (p > limit) break;
    b = window.GetData(p);
    if (!b) break;
  }
  if (window.EndUnknown()) return FALSE;
  // A header's size may carry the position far past the data: no claim beyond it.
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), p);
  return TRUE;
}
