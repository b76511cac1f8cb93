#include "raw/formats/image_format_analysers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "devices/storage_device.h"
#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

void StoreLength(CRawFileInfo* file, IStorageDevice* device, uint64_t length) {
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), length);
}

// Room behind the pixels for what a writer may put there: a colour profile, padding.
constexpr uint64_t kBitmapTrailerSlack = 1 << 20;

// The stated file length of a bitmap is believed only when its header describes a
// bitmap that long: one plane, a real bit depth, pixels that start behind the headers,
// and for uncompressed pixels rows that fill the file up to the stated length (a
// run-length coded one holds at least its offset and at most twice the raw pixels).
bool BitmapBearsOut(const BYTE* sector, uint32_t infoSize, uint32_t stated) {
  const uint32_t offset = LoadLE32(sector + 10);
  const auto width = static_cast<int32_t>(LoadLE32(sector + 18));
  const auto height = static_cast<int32_t>(LoadLE32(sector + 22));
  const uint32_t planes = LoadLE16(sector + 26);
  const uint32_t bits = LoadLE16(sector + 28);
  const uint32_t compression = LoadLE32(sector + 30);
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (offset < 14 + infoSize || offset >= stated) return false;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  const uint64_t rowBytes = (uint64_t(uint32_t(width)) * bits + 31) / 32 * 4;
  // Pixels beyond what a 32-bit length can hold are no bitmap of this length; checked
  // before the product, which would otherwise wrap and pass.
  if (rowBytes > UINT32_MAX / rows) return false;
  const uint64_t pixels = rowBytes * rows;
  switch (compression) {
    case 0:  // uncompressed
    case 3:  // bit fields
    case 6:  // alpha bit fields
      return stated >= offset + pixels && stated <= offset + pixels + kBitmapTrailerSlack;
    case 1:  // 8-bit run lengths
    case 2:  // 4-bit run lengths
      return stated <= offset + 2 * pixels + kBitmapTrailerSlack;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------- BMP

BOOL FileBMPAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileBMPAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (LoadLE16(sector) != 0x4D42 || LoadLE16(sector + 6) != 0 || LoadLE16(sector + 8) != 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  const uint32_t infoSize = LoadLE32(sector + 14);
  if (infoSize != 40 && infoSize != 124) {
    file->SetFileSize(0);
    return FALSE;
  }
  const uint32_t stated = LoadLE32(sector + 2);
  file->SetFileSize(BitmapBearsOut(sector, infoSize, stated) ? stated : 0);
  return TRUE;
}

// ---------------------------------------------------------------------------- GIF

BOOL FileGIFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "GIF87a", 6) != 0 && std::memcmp(sector, "GIF89a", 6) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

namespace {

uint64_t ColourTableBytes(BYTE flags) {
  return (flags & 0x80) ? uint64_t{3} << ((flags & 7) + 1) : 0;
}

}  // namespace

BOOL FileGIFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  // Images and data sub-blocks may follow one another without end on damaged or
  // foreign data; a walk that passes the limit stops there with the length it reached.
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  uint64_t p = 13 + ColourTableBytes(b[10]);
  b = window.GetData(p);
  if (!b) return FALSE;
  auto passedLimit = [&] {
    return p > limit;
  };
  CWalkPump pump;
  while (b[0] == 0x2C || b[0] == 0x21) {
    pump.Round();
    if (passedLimit()) return StoreWalkedLength(file, window, p);
    while (b[0] == 0x21) {  // extension: introducer, label, sub-blocks, terminator
      p += 2;
      if (!(b = window.GetData(p))) return FALSE;
      while (b[0] != 0) {
        p += b[0] + 1;
        if (passedLimit()) return StoreWalkedLength(file, window, p);
        if (!(b = window.GetData(p))) return FALSE;
      }
      p += 1;
      if (!(b = window.GetData(p))) return FALSE;
    }
    // Extensions may stand right before the trailer (a closing comment): the file ends
    // there rather than being refused for want of another image.
    if (b[0] == 0x3B) {
      return StoreWalkedLength(file, window, p + 1);
    }
    uint64_t k = 0;
    while (b[0] != 0x2C) {
      if (k == kSeparatorSearch) return FALSE;
      ++k;
      if (!(b = window.GetData(p + k))) return FALSE;
    }
    p += k;
    // Image descriptor: position and size are skipped, the packed field tells whether
    // a local colour table follows.
    if (!(b = window.GetData(p + 9))) return FALSE;
    const BYTE packed = b[0];
    p += 10 + ColourTableBytes(packed);
    p += 1;  // LZW minimum code size
    b = window.GetData(p);
    while (b && b[0] != 0) {
      p += b[0] + 1;
      if (passedLimit()) return StoreWalkedLength(file, window, p);
      b = window.GetData(p);
    }
    p += 1;
    if (!(b = window.GetData(p))) break;
  }
  return StoreWalkedLength(file, window, p + 1);
}

// ---------------------------------------------------------------------------- ICO

BOOL FileICOAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileICOAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kIcon[4] = {0, 0, 1, 0};
  static constexpr BYTE kCursor[4] = {0, 0, 2, 0};
  if (std::memcmp(sector, kIcon, 4) != 0 && std::memcmp(sector, kCursor, 4) != 0) return FALSE;
  const uint16_t count = LoadLE16(sector + 4);
  if (count < 1 || count > 16) return FALSE;
  uint64_t total = 6;
  for (uint16_t k = 0; k < count; ++k) {
    const BYTE* e = sector + 6 + 16 * k;
    if (e[0] == 0 || e[1] == 0 || e[3] != 0 || LoadLE16(e + 6) > 256 ||
        LoadLE32(e + 8) > kMaxImageBytes || LoadLE32(e + 12) > kMaxImageBytes)
      return FALSE;
    total += 16 + uint64_t{LoadLE32(e + 8)};
  }
  file->SetFileTypeId(LoadLE16(sector + 2) == 1 ? kTypeId : kCursorTypeId);
  if (total > kMaxFileBytes) return FALSE;
  file->SetFileSize(total);
  return TRUE;
}

// ---------------------------------------------------------------------------- EMF

BOOL FileEMFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileEMFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kSignature[4] = {0x20, 0x45, 0x4D, 0x46};
  if (std::memcmp(sector + 40, kSignature, 4) != 0 || LoadLE16(sector + 58) != 0 ||
      LoadLE32(sector + 48) == 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  // The stated length is believed for a header record (type 1, of version 1.0) that
  // fits in it, a length of whole 32-bit words, and records enough for the header and
  // the end-of-file record, each at least 8 bytes long.
  const uint32_t length = LoadLE32(sector + 48);
  const uint32_t headerSize = LoadLE32(sector + 4);
  const uint32_t records = LoadLE32(sector + 52);
  const bool believed = LoadLE32(sector) == 1 && LoadLE32(sector + 44) == 0x10000 && headerSize >= 88 &&
                        headerSize <= length && length % 4 == 0 && records >= 2 && records <= length / 8;
  file->SetFileSize(believed ? length : 0);
  return TRUE;
}

// ---------------------------------------------------------------------------- EPS

BOOL FileEPSAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileEPSAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (std::memcmp(sector, kSignature, 4) != 0) return FALSE;
  // The header's checksum (FF FF: none) and what follows it: the PostScript section,
  // zeros, or a TIFF preview in Intel byte order.
  const BYTE* tail = sector + 28;
  if (!EqualNoCase(tail, "\xFF\xFF%!", 4) && !EqualNoCase(tail, "\xFF\xFF\0\0", 4) &&
      !EqualNoCase(tail, "\xFF\xFFII", 4))
    return FALSE;
  // The file ends where its last section ends, whichever of PostScript, metafile and
  // TIFF preview that is; a section of length 0 is absent.
  uint64_t length = 0;
  for (int s = 0; s < 3; ++s) {
    const uint64_t offset = LoadLE32(sector + 4 + 8 * s);
    const uint64_t size = LoadLE32(sector + 8 + 8 * s);
    if (size != 0) length = std::max(length, offset + size);
  }
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(length);
  return TRUE;
}

// ---------------------------------------------------------------------------- CRW

BOOL FileCRWAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kHeader[16] = {0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 'H', 'E',
                                       'A',  'P',  'C',  'C',  'D',  'R',  0x02, 0x00};
  if (std::memcmp(sector, kHeader, sizeof kHeader) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileCRWAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  if (!device) return FALSE;
  const uint64_t start = file->GetStartPosition();
  uint64_t held = ~uint64_t{0};  // first sector in the buffer
  uint64_t heldCount = 0;
  // The device alone tells which sectors it holds: the scan's look-ahead ring counts
  // only the sectors it keeps, not where they lie on the disk.
  auto load = [&](uint64_t sector, uint64_t n) {
    if (sector == held && heldCount >= n) return true;
    if (sector < start) return false;  // past the 64-bit sector range
    if (!device->ReadSectors(m_sectors, sector, n)) return false;
    held = sector;
    heldCount = n;
    return true;
  };
  uint64_t length = kSearchLimit;
  for (uint64_t i = 16; i <= kSearchLimit; ++i) {
    const uint64_t sector = start + i / 512;
    const uint64_t within = i % 512;
    if (!load(sector, 1)) return FALSE;
    if (m_sectors[within] != 'H') continue;
    if (within + kBlockBytes > 512 && !load(sector, 2)) return FALSE;
    const BYTE* at = m_sectors + within;
    if (std::memcmp(at, "High definition CCD image", 25) == 0 &&
        std::memcmp(at + 32, "CRW:High definition CCD image", 29) == 0 &&
        std::memcmp(at + 122, "Canon", 5) == 0 && std::memcmp(at + 128, "Canon PowerShot", 15) == 0) {
      length = (i + 511) / 512 * 512;
      break;
    }
  }
  StoreLength(file, device, length);
  return TRUE;
}

// ---------------------------------------------------------------------------- CPT

BOOL FileCPTAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "CPT7FILE", 8) != 0 && std::memcmp(sector, "CPT8FILE", 8) != 0 &&
      std::memcmp(sector, "CPT9FILE", 8) != 0)
    return FALSE;
  if (LoadLE32(sector + 52) != kTableOffset) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(0);
  return TRUE;
}

BOOL FileCPTAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  // Offsets are 64-bit: a table entry or a field offset near 4 GiB must not wrap back
  // into the file.
  CRawReadWindow window(device, file->GetStartPosition());
  auto read32 = [&](uint64_t at, uint32_t* value) {
    const BYTE* b = window.GetData(at);
    if (!b) return false;
    *value = LoadLE32(b);
    return true;
  };
  uint32_t table = 0, entries = 0;
  if (!read32(52, &table) || !read32(40, &entries)) return FALSE;
  if (!window.GetData(table)) return FALSE;  // the object table must be there
  // The last 8-byte entry of the table names the last object.
  const uint64_t lastEntry = uint64_t{table} + 8 * uint64_t{entries};
  if (lastEntry < 8) return FALSE;
  uint32_t object = 0, k = 0;
  if (!read32(lastEntry - 8, &object) || !read32(uint64_t{object} + 32, &k)) return FALSE;
  uint64_t at = uint64_t{object} + 60;
  if (k != 0) {
    uint32_t again = 0;
    if (!read32(uint64_t{object} + 60, &again)) return FALSE;
    if (again == k) at = uint64_t{object} + k + 60;
  }
  uint32_t a = 0, b = 0;
  if (!read32(at, &a) || !read32(at + 4, &b)) return FALSE;
  uint64_t length = object;
  if (a != 0 && b != 0) {
    uint32_t x = 0, y = 0;
    if (a < 8 || !read32(uint64_t{a} - 8, &x) || !read32(uint64_t{a} - 4, &y)) return FALSE;
    length = uint64_t{x} + y;
  }
  return StoreWalkedLength(file, window, length);
}
