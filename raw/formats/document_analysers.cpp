#include "raw/formats/document_analysers.h"

#include <cstring>

#include "platform/endian.h"
#include "raw/formats/format_helpers.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

// Fills a closing-text pattern and searches for it from the file's first byte.
BOOL SearchClosingText(CRawFileInfo* file, IStorageDevice* device, const void* text,
                       uint32_t length, uint64_t limit) {
  TrailerPattern pattern;
  std::memcpy(pattern.pattern, text, length);
  pattern.length = length;
  pattern.limit = limit;
  CTrailerSearch search;
  return search.FindSize(file, device, &pattern);
}

}  // namespace

// ---------------------------------------------------------------------------- MNY

BOOL FileMNYAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector + 4, "MSISAM Database", 15) != 0) return FALSE;
  // The header tells no length: a megabyte covers the usual small finance file.
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(kAssumedLength);
  return TRUE;
}

BOOL FileMNYAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- MDB

BOOL FileMDBAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kStart[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                      'r',  'd',  ' ',  'J',  'e', 't', ' ', 'D', 'B', 0x00};
  if (std::memcmp(sector, kStart, sizeof kStart) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileMDBAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  // Database pages start with a small page type; anything else is past the file.
  uint64_t off = kPageBytes;
  CWalkPump pump;
  while (off < kMaxWalk) {
    pump.Round();
    if (off > limit) break;
    const BYTE* page = window.GetData(off);
    if (!page) break;
    if (static_cast<int8_t>(page[0]) > 5) break;
    off += kPageBytes;
  }
  if (window.EndUnknown()) return FALSE;
  // The last page read may be cut by the device end.
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), off);
  return TRUE;
}

// ---------------------------------------------------------------------------- DOC

BOOL FileLowDocAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kWord[4] = {0xDB, 0xA5, 0x2D, 0x00};
  static constexpr BYTE kWordOlder[4] = {0x94, 0xA6, 0x2E, 0x00};
  if (std::memcmp(sector, kWord, 4) != 0 && std::memcmp(sector, kWordOlder, 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  // The end of the last table, in whole sectors; 64-bit, so an offset near 2^32 does not
  // wrap round to a short file.
  const uint64_t end = uint64_t{LoadLE32(sector + 292)} + LoadLE16(sector + 296);
  file->SetFileSize((end + 511) / 512 * 512);
  return TRUE;
}

BOOL FileLowDocAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- HTM

BOOL FileHTMAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  bool page = EqualNoCase(sector, "<HTML>", 6) || EqualNoCase(sector, "<!DOCTYPE HTML", 14);
  // A page may open with a comment or another declaration before its root element.
  if (!page && sector[0] == '<' && sector[1] == '!') {
    for (int at = 0; at <= 504 && !page; ++at) page = EqualNoCase(sector + at, "<HTML>", 6);
  }
  if (!page) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileHTMAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  return SearchClosingText(file, device, "</HTML>", 7, kSearchLimit);
}

// ---------------------------------------------------------------------------- FH11

BOOL FileFH11Analyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kStart[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                      0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
  if (std::memcmp(sector, kStart, sizeof kStart) != 0 || std::memcmp(sector + 34, "11", 2) != 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileFH11Analyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  static constexpr BYTE kEnd[11] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  return SearchClosingText(file, device, kEnd, sizeof kEnd, 0);
}

// ---------------------------------------------------------------------------- DXF

BOOL FileDXFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n", 27) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileDXFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  return SearchClosingText(file, device, "EOF\r\n", 5, 0);
}

// ---------------------------------------------------------------------------- DWG

namespace {

constexpr const char* kDwgVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"};
constexpr BYTE kPreviewSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                       0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
constexpr BYTE kHeaderPattern[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                     0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
constexpr uint64_t kLocatorTable = 25;
constexpr uint64_t kLocatorBytes = 9;

bool IsVersion(const BYTE* p, const char* version) {
  return std::memcmp(p, version, 6) == 0 && p[6] == 0 && p[7] == 0;
}

}  // namespace

BOOL FileDWGAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  for (const char* v : kDwgVersions) {
    if (IsVersion(sector, v)) {
      file->SetFileTypeId(kTypeId);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL FileDWGAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  if (IsVersion(b, "AC1018")) return SearchHeaderCopy(file, &window);
  for (const char* v : {"AC1015", "AC1014", "AC1013", "AC1012"})
    if (IsVersion(b, v)) return WalkSectionLocators(file, &window);
  return FALSE;  // the oldest version is recognised but has no map to measure it by
}

BOOL FileDWGAnalyser::WalkSectionLocators(CRawFileInfo* file, CRawReadWindow* window) {
  const BYTE* b = window->GetData(0);
  if (!b) return FALSE;
  const uint32_t preview = LoadLE32(b + 13);
  const uint32_t count = LoadLE32(b + 21);
  if (preview == 0 || count == 0 || count > kMaxLocators) return FALSE;
  const BYTE* sentinel = window->GetData(preview);
  if (!sentinel || std::memcmp(sentinel, kPreviewSentinel, sizeof kPreviewSentinel) != 0)
    return FALSE;
  uint32_t farthest = 0;
  uint32_t size = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const BYTE* record = window->GetData(kLocatorTable + kLocatorBytes * n);
    if (!record) return FALSE;
    const uint32_t offset = LoadLE32(record + 1);
    if (n == 0 || offset > farthest) {
      farthest = offset;
      size = LoadLE32(record + 5);
    }
  }
  if (farthest == 0 || size == 0) return FALSE;
  // 64-bit, so a section near 4 GiB does not wrap round to a short file. A map that
  // places its farthest section past the readable data is damaged (or this device is a
  // window that does not reach so far): no length rather than a made-up one.
  const uint64_t length = uint64_t{farthest} + size;
  if (!window->GetData(length - 1) || window->EndUnknown()) return FALSE;
  file->SetFileSize(length);
  return TRUE;
}

BOOL FileDWGAnalyser::SearchHeaderCopy(CRawFileInfo* file, CRawReadWindow* window) {
  const uint64_t limit = GetRawWalkLimit();
  const BYTE* b = window->GetData(128);
  if (!b || std::memcmp(b, kHeaderPattern, sizeof kHeaderPattern) != 0) return FALSE;
  uint64_t p = 144;
  bool cut = false;
  CWalkPump pump;
  while (p < kMaxHeaderSearch) {
    pump.Round();
    if (p > limit) break;
    const BYTE* q = window->GetData(p);
    if (!q) {
      if (p <= 512 || window->EndUnknown()) return FALSE;
      // The data ends here: the drawing is kept up to that point, and is not whole.
      cut = true;
      break;
    }
    if (std::memcmp(q, kHeaderPattern, sizeof kHeaderPattern) == 0) {
      p += 108;
      break;
    }
    ++p;
  }
  if (window->EndUnknown()) return FALSE;
  // A header copy in the device's last bytes leaves less than its 108 behind it.
  StoreLengthToDeviceEnd(file, window->GetDevice(), window->GetStartSector(), p);
  if (cut) file->SetCutAtDeviceEnd(true);
  return TRUE;
}

// ---------------------------------------------------------------------------- DBX

BOOL FileDBXAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kTail[8] = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0};
  static constexpr BYTE kOther[16] = {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26,
                                      0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60};
  static constexpr BYTE kJournal[8] = {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00};
  static constexpr BYTE kLead[4] = {0xCF, 0xAD, 0x12, 0xFE};
  const bool store = std::memcmp(sector, kLead, 4) == 0 && sector[4] >= 0xC5 &&
                     sector[4] <= 0xC7 && sector[5] == 0xFD && sector[6] == 0x74 &&
                     sector[7] == 0x6F && std::memcmp(sector + 8, kTail, 8) == 0;
  if (!store && std::memcmp(sector, kOther, 16) != 0 && std::memcmp(sector, kJournal, 8) != 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(LoadLE32(sector + 124));
  return TRUE;
}

BOOL FileDBXAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- 3DS

BOOL File3DSAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (LoadLE16(sector) != 0x4D4D || LoadLE16(sector + 16) != 0x3D3D) return FALSE;
  file->SetFileTypeId(kTypeId);
  const uint32_t length = LoadLE32(sector + 2);
  // The editor chunk lies inside the main one; a main chunk too short for it is not one.
  if (length == 0 || LoadLE32(sector + 18) > length) return FALSE;
  file->SetFileSize(length);
  return TRUE;
}

BOOL File3DSAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}
