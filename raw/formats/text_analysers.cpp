#include "raw/formats/text_analysers.h"

#include <cstring>
#include <string_view>

#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;

// ---------------------------------------------------------------------------- RTF

BOOL FileRTFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "{\\rtf", 5) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileRTFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  if (!window.GetData(0)) return FALSE;
  // The document is one group: it ends with the brace that closes the one it opens
  // with, or where the text stops (a zero byte, unreadable data). An escaped brace is
  // text, so the byte after a backslash never counts.
  uint64_t depth = 1;
  uint64_t p = 4;
  CWalkPump pump;
  while (depth > 0) {
    pump.Round();
    if (p > limit) break;
    const BYTE* b = window.GetData(p);
    if (!b || *b == 0) break;
    if (*b == '\\') {
      const BYTE* escaped = window.GetData(p + 1);
      if (!escaped || *escaped == 0) {
        ++p;
        break;
      }
      p += 2;
      continue;
    }
    if (*b == '{') ++depth;
    if (*b == '}') --depth;
    ++p;
  }
  if (window.EndUnknown()) return FALSE;
  file->SetFileSize(p);
  return TRUE;
}

// ---------------------------------------------------------------------------- PDF

BOOL FilePDFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "%PDF-", 5) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

namespace {

bool IsTextByte(BYTE c) { return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n'; }

}  // namespace

BOOL FilePDFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  // The document's own "%PDF-" at 0 is not seen again.
  uint64_t p = 4;
  CWalkPump pump;
  bool cut = false;
  for (;;) {
    pump.Round();
    if (p > limit) break;
    uint64_t run = 0;
    const BYTE* from = window.GetRun(p, &run);
    if (!from) {
      // A document cut off by the end of the disk keeps the bytes that exist, and is not whole.
      cut = window.IsDeviceEnd(p);
      if (cut) break;
      return FALSE;
    }
    // Every mark begins with '%': the bytes before the next one are skipped a run at a
    // time, and the window asked again for the last offset looked at.
    const uint64_t n = limit - p >= run ? run : limit - p + 1;
    const auto* mark = static_cast<const BYTE*>(std::memchr(from, '%', static_cast<size_t>(n)));
    if (!mark) {
      window.GetData(p + n - 1);
      p += n;
      continue;
    }
    p += static_cast<uint64_t>(mark - from);
    const BYTE* q = window.GetData(p);
    if (std::memcmp(q, "%!PS-Adobe", 10) == 0) file->SetFileTypeId(kDrawingTypeId);
    if (std::memcmp(q, "%%EOF", 5) == 0) {
      // The marker and one end-of-line byte (two for drawings). An update appended to
      // the document follows as more text; anything else is another file.
      p += 6;
      if (file->GetFileTypeId() == kDrawingTypeId) p += 1;
      if (IsTextByte(q[5]) && IsTextByte(q[6]) && IsTextByte(q[7])) continue;
      break;
    }
    if (std::memcmp(q, "%PDF-", 5) == 0) break;  // the next document begins here
    ++p;
  }
  if (window.EndUnknown()) return FALSE;
  // The end-of-line bytes counted after the last marker may lie past the device end.
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), p);
  if (cut) file->SetCutAtDeviceEnd(true);
  return TRUE;
}

// ---------------------------------------------------------------------------- HTM

namespace {

// The UTF-16 little-endian characters at `p` are `text`, ignoring the case of letters.
bool WideEqualNoCase(const BYTE* p, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = LoadLE16(p + 2 * i);
    if (c >= 'a' && c <= 'z') c -= 32;
    unsigned t = static_cast<unsigned char>(text[i]);
    if (t >= 'a' && t <= 'z') t -= 32;
    if (c != t) return false;
  }
  return true;
}

}  // namespace

BOOL FileUnicodeHTMAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kStart[4] = {0xFF, 0xFE, 0x3C, 0x00};
  if (std::memcmp(sector, kStart, sizeof kStart) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileUnicodeHTMAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  // A page opens with its root element or with a declaration before it.
  if (!WideEqualNoCase(b + 2, "<HTML>") && LoadLE16(b + 4) != '!') return FALSE;
  bool rooted = false;
  for (uint64_t at = 2; at <= 498 && !rooted; at += 2) rooted = WideEqualNoCase(b + at, "<HTML>");
  if (!rooted) return FALSE;
  // The page ends with its closing tag, or where the text stops (a zero character, a
  // further byte-order mark, or a non-character).
  uint64_t p = 14;
  bool cut = false;
  while (p <= kScanLimit) {
    const BYTE* q = window.GetData(p);
    if (!q) {
      cut = window.IsDeviceEnd(p);  // cut off by the end of the disk
      if (cut) break;
      return FALSE;
    }
    const unsigned c = LoadLE16(q);
    if (c == '<' && WideEqualNoCase(q, "</HTML>")) {
      // The closing tag and the line end that normally follows it.
      p += 16;
      break;
    }
    if (c == 0xFFFF || c == 0xFEFF || c == 0) break;
    p += 2;
  }
  if (window.EndUnknown()) return FALSE;
  if (cut)
    StoreCutLength(file, p);
  else
    file->SetFileSize(p);
  return TRUE;
}
