/*
 * Recognises audio and video files by their first sector and works out their length. Match tests
 * the signature and sets the type; for most formats FindSize then follows the chain of frames,
 * atoms, objects or chunks from the start position, adding up sizes until something foreign,
 * unreadable or beyond the walk limit turns up. The AU header states its own length, so there
 * Match stores it and FindSize only cuts it at the device's end, which means Match has to run
 * first.
 */
#include "raw/formats/media_analysers.h"

#include <cstring>
#include <initializer_list>

#include "devices/storage_device.h"
#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/format_helpers.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE64;

namespace {

// The bytes are widened before shifting: a first byte of 0x80 or more, promoted to a signed int,
// would be shifted into the sign bit.
uint32_t LoadBE32(const BYTE* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t LoadBE16(const BYTE* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void StoreLength(CRawFileInfo* file, IStorageDevice* device, uint64_t length) {
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), length);
}

// Every text must hold at least n characters, as n is the compare length for all of them; the
// blank in "ftypM4V " is its eighth.
bool MatchesAny(const BYTE* p, std::initializer_list<const char*> texts, size_t n) {
  for (const char* t : texts)
    if (EqualNoCase(p, t, n)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------- MP3

BOOL FileMP3Analyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "ID3", 3) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileMP3Analyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b || b[3] != 3 || b[4] != 0) return FALSE;  // only version 2.3 tags are sized
  uint32_t tagSize = 0;
  if (!ReadSynchsafeInteger(b + 6, &tagSize)) return FALSE;
  // The stated tag size leaves out the tag's own 10-byte header. Size bytes 00 00 02 01 carry
  // seven bits each, 2 * 128 + 1 = 257, so the search for frames starts at offset 267.
  uint64_t p = uint64_t{tagSize} + 10;

  bool frames = false;
  // Zero padding between tag and first frame is skipped, up to kMaxPadding bytes. If nothing but
  // zeros is found, frames stays false and the file is taken to end where the skipping stopped.
  for (uint64_t i = 0; i < kMaxPadding; ++i) {
    if (!(b = window.GetData(p))) return FALSE;
    if (b[0] != 0) {
      frames = true;
      break;
    }
    ++p;
  }
  // `end` is where the last whole frame ends: a stray byte is stepped over only when a
  // frame follows it, so a tag right behind the last frame is looked for at its place.
  uint64_t end = p;
  if (frames) {
    uint32_t header = LoadBE32(b);
    CWalkPump pump;
    while (IsMpegFrameHeader(&header)) {
      pump.Round();
      uint32_t length = 0;
      GetMpegFrameLength(&header, &length);
      // A frame of length 0 would leave p in place and the loop would never end.
      if (length == 0) break;
      p += length;
      end = p;
      if (p > limit) break;
      // The device may end right behind the last frame: the frames so far are the file.
      if (!(b = window.GetData(p))) break;
      header = LoadBE32(b);
      // Only p moves over a stray byte, not end. If a frame ends at 5000 and the next header
      // stands at 5001, p becomes 5001 and end follows once that frame is added; without a header
      // there, the loop ends and end stays 5000.
      if (!IsMpegFrameHeader(&header)) {
        const BYTE* next = window.GetData(p + 1);
        if (!next) break;
        const uint32_t resync = LoadBE32(next);
        if (IsMpegFrameHeader(&resync)) {
          p += 1;
          header = resync;
        }
      }
    }
  }
  // A version 1 tag closes the file, right behind the frames or a byte or two later.
  if ((b = window.GetData(end)) != nullptr) {
    // With end at 5000, a tag found at 5002 makes the length 5002 + kId3v1Bytes; without a tag,
    // end is left alone.
    for (uint64_t skew = 0; skew < 3; ++skew) {
      if (std::memcmp(b + skew, "TAG", 3) == 0) {
        end += skew + kId3v1Bytes;
        break;
      }
    }
  }
  return StoreWalkedLength(file, window, end);
}

// ---------------------------------------------------------------------------- MP4 family

BOOL FileMP4Analyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (!MatchesAny(sector + 4, {"ftypisom", "ftypmp42", "ftypM4V "}, 8)) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(0);
  return TRUE;
}

BOOL FileMP4Analyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  if (!CMp4BoxWalker().FindSize(file, device)) return FALSE;
  // The walker leaves its result in file; it is read back and stored again so that it is held
  // against the end of the device.
  StoreLength(file, device, file->GetFileSize());
  return TRUE;
}

BOOL File3GPAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (!MatchesAny(sector + 4, {"ftyp3g2a", "ftyp3gp4"}, 8)) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(0);
  return TRUE;
}

BOOL File3GPAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  if (!CMp4BoxWalker().FindSize(file, device)) return FALSE;
  StoreLength(file, device, file->GetFileSize());
  return TRUE;
}

// ---------------------------------------------------------------------------- MOV

BOOL FileMOVAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector + 4, "moov", 4) != 0 && std::memcmp(sector + 4, "mdat", 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileMOVAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  // Atom types that carry the walk on. Any other type ends the file in front of that atom: a moov
  // of 1000 bytes and an mdat of 5000 followed by an unlisted type give 6000.
  static const char* const kFollowed[] = {"free", "skip", "mdat", "pnot", "moov", "wide"};
  uint64_t p = 0;
  CWalkPump pump;
  for (;;) {
    pump.Round();
    if (p > limit) break;
    const BYTE* b = window.GetData(p);
    if (!b) break;
    // A size of 1 announces a 64-bit size behind the type; anything smaller than the
    // atom's own header is damage.
    uint64_t size = LoadBE32(b);
    uint64_t header = 8;
    if (size == 1) {
      size = uint64_t{LoadBE32(b + 8)} << 32 | LoadBE32(b + 12);
      header = 16;
    }
    // This also stops at a size of 0, which would never advance, and at a sum that would wrap past
    // 64 bits.
    if (size < header || size > UINT64_MAX - p) break;
    bool followed = false;
    for (const char* t : kFollowed) followed = followed || std::memcmp(b + 4, t, 4) == 0;
    if (!followed) break;
    p += size;
  }
  return StoreWalkedLength(file, window, p);
}

// ---------------------------------------------------------------------------- ASF

namespace {

constexpr BYTE kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr BYTE kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr BYTE kAsfSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                      0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

}  // namespace

BOOL FileASFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, kAsfHeader, 16) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(0);
  return TRUE;
}

BOOL FileASFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  if (!device) return FALSE;
  const uint64_t limit = GetRawWalkLimit();
  const uint64_t start = file->GetStartPosition();
  const BYTE* const expected[3] = {kAsfHeader, kAsfData, kAsfSimpleIndex};
  BYTE buffer[1024];
  uint64_t p = 0;
  // The objects are expected in exactly this order, each starting where the one before it ends.
  for (int k = 0; k < 3; ++k) {
    // The optional index is the only object whose absence is not an error, also when
    // the file ends at the device's last sector.
    const bool optional = k == 2;
    // An object need not start on a sector boundary, and its header may cross one. For p = 1020 it
    // begins at byte 508 of sector 1, so sector 2 is read along with it; the buffer holds just
    // these two.
    const uint64_t within = p % 512;
    const uint64_t sectors = within + kObjectHeader > 512 ? 2 : 1;
    if (!device->ReadSectors(buffer, start + p / 512, sectors)) {
      if (optional) break;
      return FALSE;
    }
    const BYTE* object = buffer + within;
    const uint64_t size = LoadLE64(object + 16);
    if (std::memcmp(object, expected[k], 16) != 0 || size < kObjectHeader || size > UINT64_MAX - p) {
      if (optional) break;
      return FALSE;
    }
    p += size;
    // Past the limit the length reached so far is stored, without looking at the objects that
    // remain.
    if (p > limit) break;
  }
  StoreLength(file, device, p);
  return TRUE;
}

// ---------------------------------------------------------------------------- MIDI

BOOL FileMIDAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kHeader[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  // The header chunk must state a length of 6, a format of 0 to 2 and at least one track. FindSize
  // relies on that length for its starting offset.
  if (std::memcmp(sector, kHeader, 8) != 0 || LoadBE16(sector + 8) > 2 || LoadBE16(sector + 10) == 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileMIDAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  // The first track follows the 8-byte chunk head and the 6 data bytes that Match insisted on.
  uint64_t p = 14;
  CWalkPump pump;
  for (;;) {
    pump.Round();
    if (p > limit) break;
    const BYTE* b = window.GetData(p);
    if (!b || !EqualNoCase(b, "MTrk", 4)) break;
    // A track's length leaves out its own 8-byte head: 100 stated bytes at offset 14 lead to 122.
    // The track count in the header is not consulted; the first chunk that is not a track ends the
    // file.
    p += 8 + uint64_t{LoadBE32(b + 4)};
  }
  return StoreWalkedLength(file, window, p);
}

// ---------------------------------------------------------------------------- AU

BOOL FileAUAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileAUAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, ".snd", 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  const uint32_t offset = LoadBE32(sector + 4);
  const uint32_t length = LoadBE32(sector + 8);
  // A data size of all ones means the length is unknown, and sound data cannot start inside the
  // 24-byte header. Both refuse the match, though the type id has already been set.
  if (offset < 24 || length == 0xFFFFFFFFu) {
    file->SetFileSize(0);
    return FALSE;
  }
  // The data size is believed for a header that describes sound: a known encoding, a
  // sample rate and a sensible number of channels.
  const uint32_t encoding = LoadBE32(sector + 12);
  const uint32_t rate = LoadBE32(sector + 16);
  const uint32_t channels = LoadBE32(sector + 20);
  const bool believed = encoding >= 1 && encoding <= 27 && rate != 0 && channels >= 1 && channels <= 32;
  // The sum is taken in 64 bits, as offset and length together can exceed 32. An offset of 24 with
  // 1000 data bytes gives 1024; a header that is not believed still matches, with length 0.
  file->SetFileSize(believed ? uint64_t{offset} + length : 0);
  return TRUE;
}
