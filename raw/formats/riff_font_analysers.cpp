#include "raw/formats/riff_font_analysers.h"

#include <cstring>

#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE32;

namespace {

uint32_t LoadBE32(const BYTE* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t LoadBE16(const BYTE* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }

}  // namespace

// ---------------------------------------------------------------------------- RIFF

BOOL FileRIFFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "RIFF", 4) != 0) return FALSE;
  const BYTE* form = sector + 8;
  const BYTE* chunk = sector + 12;
  int type = kTypeId;
  auto isDrawing = [&] {
    for (const char* f : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"})
      if (EqualNoCase(form, f, 4)) return true;
    return false;
  };
  if (EqualNoCase(form, "WAVE", 4) && EqualNoCase(chunk, "fmt ", 4))
    type = 63;
  else if (EqualNoCase(form, "AVI ", 4) && EqualNoCase(chunk, "LIST", 4))
    type = 8;
  else if (EqualNoCase(form, "ACON", 4) &&
           (EqualNoCase(chunk, "LIST", 4) || EqualNoCase(chunk, "anih", 4)))
    type = 4;
  else if (std::memcmp(form, "CMX1", 4) == 0 &&
           std::memcmp(sector + 20, "{Corel Binary Meta File}", 24) == 0)
    type = 14;
  else if (EqualNoCase(form, "CARC", 4) && EqualNoCase(chunk, "vrsn", 4))
    type = 13;
  else if (EqualNoCase(form, "CSL2", 4) && EqualNoCase(chunk, "vrsn", 4))
    type = 17;
  else if (isDrawing() && EqualNoCase(chunk, "vrsn", 4))
    type = 11;
  file->SetFileTypeId(type);
  // 64-bit: a length field near 2^32 must not wrap round to a few bytes.
  file->SetFileSize(uint64_t{LoadLE32(sector + 4)} + 8);
  return TRUE;
}

BOOL FileRIFFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- SWF

BOOL FileSWFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "FWS", 3) != 0 && std::memcmp(sector, "CWS", 3) != 0) return FALSE;
  // A compressed movie stores its length after decompression: the carved file is
  // normally longer than the movie, never shorter.
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(LoadLE32(sector + 4));
  return TRUE;
}

BOOL FileSWFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- TTF

BOOL FileTTFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kVersion[4] = {0x00, 0x01, 0x00, 0x00};
  static constexpr const char* kKnownTags[] = {
      "DSIG", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name",
      "post", "OS/2", "cvt ", "EBDT", "EBLC", "EBSC", "fpgm", "gasp", "hdmx",
      "kern", "LTSH", "prep", "PCLT", "VDMX", "vhea", "vmtx"};
  if (std::memcmp(sector, kVersion, sizeof kVersion) != 0) return FALSE;
  const uint32_t n = LoadBE16(sector + 4);
  if (n < 1 || n > kMaxTables) return FALSE;
  // The tables are taken to follow the directory, each padded to four bytes; the sum is
  // 64-bit so that lengths near 2^32 do not wrap.
  uint64_t length = 12 + 16 * uint64_t{n};
  uint32_t known = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const BYTE* record = sector + 12 + 16 * i;
    length += (uint64_t{LoadBE32(record + 12)} + 3) / 4 * 4;
    for (const char* tag : kKnownTags) {
      if (std::memcmp(record, tag, 4) == 0) {
        ++known;
        break;
      }
    }
  }
  if (2 * known < n) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(length);
  return TRUE;
}

BOOL FileTTFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}
