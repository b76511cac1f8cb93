#include "raw/formats/jpg_analyser.h"

#include <algorithm>
#include <cstring>

#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

namespace {

uint16_t LoadBE16(const BYTE* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

constexpr BYTE kSof0 = 0xC0;
constexpr BYTE kSos = 0xDA;

}  // namespace

BOOL FileJPGAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (sector[0] != 0xFF || sector[1] != 0xD8 || sector[2] != 0xFF) return FALSE;
  const BYTE marker = sector[3];
  if (marker != 0xE0 && marker != 0xE1 && marker != 0xDB) return FALSE;
  const bool named = EqualNoCase(sector + 6, "JFIF", 4) || EqualNoCase(sector + 6, "Exif", 4);
  if (!named && marker != 0xDB) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileJPGAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* head = window.GetData(0);
  if (!head) return FALSE;
  if (EqualNoCase(head + 6, "JFIF", 4)) return WalkJFIF(file, &window);
  if (EqualNoCase(head + 6, "Exif", 4)) return WalkExif(file, &window);
  return WalkPlain(file, &window);
}

BOOL FileJPGAnalyser::WalkJFIF(CRawFileInfo* file, CRawReadWindow* window) {
  return Walk(file, window, Variant::kJfif);
}
BOOL FileJPGAnalyser::WalkExif(CRawFileInfo* file, CRawReadWindow* window) {
  return Walk(file, window, Variant::kExif);
}
BOOL FileJPGAnalyser::WalkPlain(CRawFileInfo* file, CRawReadWindow* window) {
  return Walk(file, window, Variant::kPlain);
}

BOOL FileJPGAnalyser::Walk(CRawFileInfo* file, CRawReadWindow* window, Variant variant) {
  const uint64_t sizeLimit = GetRawWalkLimit();
  const BYTE* b = window->GetData(0);
  if (!b) return FALSE;
  if (variant == Variant::kJfif && std::memcmp(b + 6, "JFIF", 4) != 0) return FALSE;
  if (variant == Variant::kExif && !EqualNoCase(b + 6, "Exif", 4)) return FALSE;
  const bool anyComponents = variant == Variant::kExif;

  // Segment walk: every segment starts with FF and its marker code; a length below 2
  // would not move the walk on and is not a JPEG.
  uint64_t p = 2;
  b = window->GetData(p);
  if (!b || b[0] != 0xFF) return FALSE;
  BYTE marker = b[1];
  bool frameSeen = false;
  uint64_t width = 0, height = 0;
  CWalkPump pump;
  for (;;) {
    pump.Round();
    if (p > sizeLimit) return FALSE;
    uint64_t length = 0;
    bool scan = false;
    if (marker == 0xFF) {
      length = 0;  // a fill byte before the marker
    } else {
      length = LoadBE16(b + 2);
      if (length < 2) return FALSE;
      if (marker == kSof0) {
        const BYTE* f = window->GetData(p + 4);
        if (!f || f[0] != 8) return FALSE;
        height = LoadBE16(f + 1);
        width = LoadBE16(f + 3);
        if (!anyComponents && f[5] != 3) return FALSE;
        frameSeen = true;
      } else if (marker == kSos) {
        if (!frameSeen) return FALSE;
        const BYTE* s = window->GetData(p + 4);
        if (!s) return FALSE;
        if (!anyComponents && s[0] != 3) return FALSE;
        scan = true;
      }
    }
    p += 2 + length;
    if (scan) break;
    b = window->GetData(p);
    if (!b || b[0] != 0xFF) return FALSE;
    marker = b[1];
  }

  // End-of-image search, no further than three bytes a pixel nor than the largest file
  // the settings allow.
  const uint64_t limit = std::min(width * height * 3, sizeLimit);
  // Offsets are taken a chunk at a time; the window is asked again for the last offset
  // looked at, so that the ring's end is judged as for a search byte by byte.
  CWalkPump searchPump;
  for (uint64_t i = 0;;) {
    searchPump.Round();
    uint64_t run = 0;
    const BYTE* d = window->GetRun(p + i, &run);
    if (!d) {
      if (window->EndUnknown()) return FALSE;
      // The image is cut off here: keep the bytes that exist, claim none beyond them, and
      // say that they are not the whole image.
      StoreCutLength(file, p + i);
      return TRUE;
    }
    // Starts i to i + n - 1; the last one allowed ends the search whatever it holds.
    const uint64_t n = limit - i >= run ? run : limit - i + 1;
    uint64_t at = FindByteWhere(d, n, 0xFF, [](const BYTE* hit) { return hit[1] == 0xD9; });
    if (at == n && i + n - 1 == limit) at = n - 1;
    if (at < n) {
      window->GetData(p + i + at);
      if (window->EndUnknown()) return FALSE;
      // The marker's second byte may be the zero behind the device's last byte.
      StoreLengthToDeviceEnd(file, window->GetDevice(), window->GetStartSector(), p + i + at + 2);
      return TRUE;
    }
    window->GetData(p + i + n - 1);
    i += n;
  }
}
