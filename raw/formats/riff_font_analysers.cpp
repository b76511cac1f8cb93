#include "raw/formats/riff_font_analysers.h"

#include <cstring>

#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/inflate_measure.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

uint32_t LoadBE32(const BYTE* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t LoadBE16(const BYTE* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }

bool IsFourCC(const BYTE* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// A RIFF file is a form type and chunks, each a printable four-character code, a
// 32-bit size and the data padded to even length, all inside the length the header
// states. Walks the chunks whose header lies in the first sector.
bool RiffChunksFit(const BYTE* sector, uint64_t length) {
  if (length < 12 || !IsFourCC(sector + 8)) return false;
  uint64_t pos = 12;
  int chunks = 0;
  while (pos < length && pos + 8 <= 512) {
    if (!IsFourCC(sector + pos)) return false;
    const uint64_t size = LoadLE32(sector + pos + 4);
    pos += 8 + size + (size & 1);
    // The last chunk may lack its pad byte.
    if (pos > length + (size & 1)) return false;
    ++chunks;
  }
  return chunks > 0 || length == 12;
}

// The largest SWF version any writer has produced, with room for later ones.
constexpr BYTE kMaxSwfVersion = 50;
// A stage larger than this many twips (8,192 pixels a side) is no movie.
constexpr int64_t kMaxStageTwips = 8192 * 20;

// Reads `count` bits from `p` at bit `*bit`, most significant first.
uint32_t ReadBits(const BYTE* p, unsigned* bit, unsigned count) {
  uint32_t v = 0;
  for (unsigned i = 0; i < count; ++i, ++*bit) v = v << 1 | ((p[*bit / 8] >> (7 - *bit % 8)) & 1);
  return v;
}

int64_t SignExtend(uint32_t v, unsigned bits) {
  if (bits == 0) return 0;
  const uint32_t sign = uint32_t{1} << (bits - 1);
  return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
}

// An uncompressed movie's header: a known version, a stage of sensible size (a RECT of
// 5-bit field width and four signed fields, in twips), a frame rate and at least one
// frame, all inside the length it states.
bool PlausibleFwsHeader(const BYTE* sector) {
  const BYTE version = sector[3];
  if (version < 1 || version > kMaxSwfVersion) return false;
  const uint64_t length = LoadLE32(sector + 4);
  unsigned bit = 0;
  const BYTE* rect = sector + 8;
  const unsigned nbits = ReadBits(rect, &bit, 5);
  if (nbits < 2) return false;
  int64_t f[4];
  for (int64_t& v : f) v = SignExtend(ReadBits(rect, &bit, nbits), nbits);
  const int64_t width = f[1] - f[0];
  const int64_t height = f[3] - f[2];
  if (width <= 0 || height <= 0 || width > kMaxStageTwips || height > kMaxStageTwips) return false;
  const uint64_t after = 8 + (bit + 7) / 8;
  const uint32_t rate = LoadLE16(sector + after);
  const uint32_t frames = LoadLE16(sector + after + 2);
  // The rate is 8.8 fixed point: at most 120 frames a second in any player.
  if (rate == 0 || rate > (120u << 8) || frames == 0) return false;
  return length >= after + 4 + 2;  // the header and at least the closing End tag
}

bool IsZlibHeader(const BYTE* p) {
  return (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20) == 0 && (uint32_t{p[0]} << 8 | p[1]) % 31 == 0;
}

// A compressed movie's stream is decoded no further than this many bytes per byte of
// the walk limit, so that a stream of zeros cannot keep a walk busy.
constexpr uint64_t kSwfInflateRatioCap = 16;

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
  const uint64_t length = uint64_t{LoadLE32(sector + 4)} + 8;
  // The length is believed only when the chunks the first sector holds bear it out;
  // otherwise it is unknown, and the file is not given four bytes of junk's claim.
  file->SetFileSize(RiffChunksFit(sector, length) ? length : 0);
  return TRUE;
}

BOOL FileRIFFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- SWF

BOOL FileSWFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "FWS", 3) != 0 && std::memcmp(sector, "CWS", 3) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  // A plain movie's stated length is believed when its header is a movie's header. A
  // compressed one stores its length after decompression, which says nothing about
  // where the carved file ends: its stream is decoded to its end instead.
  const bool plain = sector[0] == 'F';
  file->SetFileSize(plain && PlausibleFwsHeader(sector) ? LoadLE32(sector + 4) : 0);
  return TRUE;
}

BOOL FileSWFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  if (file->GetFileSize() != 0) {
    ClampLengthToDeviceEnd(file, device);
    return TRUE;
  }
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* head = window.GetData(0);
  // A plain movie whose header is implausible has no length anyone can tell.
  if (!head || std::memcmp(head, "CWS", 3) != 0 || head[3] < 6 || head[3] > kMaxSwfVersion ||
      !IsZlibHeader(head + 8))
    return FALSE;
  const uint64_t limit = GetRawWalkLimit();
  const uint64_t outputCap =
      limit > UINT64_MAX / kSwfInflateRatioCap ? limit : limit * kSwfInflateRatioCap;
  CStreamInflater inflater(MAX_WBITS);
  CWalkPump pump;
  uint64_t stop = 0;
  switch (inflater.Inflate(window, 8, limit, outputCap, pump, &stop)) {
    case CStreamInflater::Outcome::kEnded:
      return StoreWalkedLength(file, window, stop);
    case CStreamInflater::Outcome::kBroken:
      // A stream damaged on the way keeps what decoded, to the end of that sector.
      return StoreWalkedLength(file, window, RoundUpToSector(stop));
    case CStreamInflater::Outcome::kBound:
      return StoreWalkedLength(file, window, limit);
    case CStreamInflater::Outcome::kNoData:
      if (window.EndUnknown()) return FALSE;
      return StoreWalkedLength(file, window, stop);
  }
  return FALSE;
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
