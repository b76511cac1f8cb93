#include "raw/formats/archive_help_analysers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/inflate_measure.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;

namespace {

bool IsLzhMethod(const BYTE* member) {
  return std::memcmp(member + 2, "-lh5-", 5) == 0 || std::memcmp(member + 2, "-lh0-", 5) == 0;
}

// A gzip member is not measured past this many inflated bytes per byte of the walk limit:
// a small stream of zeros can inflate a thousandfold, and a walk must stay bounded. A
// member cut there keeps the walk limit as its length.
constexpr uint64_t kInflateRatioCap = 16;

bool IsGzipMember(const BYTE* head) {
  // Deflate is the only method; the three high flag bits are reserved and always zero.
  return head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08 && (head[3] & 0xE0) == 0;
}

// The length of the gzip members that follow each other from the window's first byte,
// each one inflated up to the end of its 8-byte trailer (whose CRC and size zlib checks).
// A member that stops decoding ends the file where it stopped, rounded up to its sector:
// what lies behind a damaged or cut stream is not known to belong to it. One that runs
// into the walk limit or the device end ends there; `*cutAtDeviceEnd` tells the latter, where
// the file goes on past the device. 0 when the window could not supply the data (the scan's
// ring, which holds only a slice of the device).
uint64_t MeasureGzipMembers(CRawReadWindow& window, uint64_t limit, bool* cutAtDeviceEnd) {
  *cutAtDeviceEnd = false;
  const uint64_t start = window.GetStartSector();
  const uint64_t endSector = EndSector(window.GetDevice());
  if (endSector <= start) return 0;
  const uint64_t sectors = endSector - start;
  const uint64_t available =
      sectors > std::numeric_limits<uint64_t>::max() / 512 ? std::numeric_limits<uint64_t>::max() : sectors * 512;
  const uint64_t end = std::min(limit, available);
  const uint64_t outputCap =
      limit > std::numeric_limits<uint64_t>::max() / kInflateRatioCap ? limit : limit * kInflateRatioCap;

  CStreamInflater inflater(16 + MAX_WBITS);
  if (!inflater.Ready()) return 0;
  uint64_t memberStart = 0;
  CWalkPump pump;
  for (;;) {
    if (memberStart > 0) {
      // Another member only where one begins right behind the last trailer.
      if (memberStart >= end) return memberStart;
      const BYTE* head = window.GetData(memberStart);
      if (!head || !IsGzipMember(head)) return memberStart;
      if (!inflater.Reset()) return memberStart;
    }
    uint64_t stop = 0;
    switch (inflater.Inflate(window, memberStart, end, outputCap, pump, &stop)) {
      case CStreamInflater::Outcome::kEnded:
        memberStart = stop;
        continue;
      case CStreamInflater::Outcome::kBroken:
        return std::max<uint64_t>(RoundUpToSector(stop), 512);
      case CStreamInflater::Outcome::kBound:
        // On the scan's ring this read marks the walk as having run off its end.
        if (stop < limit && stop >= available) window.GetData(stop);
        *cutAtDeviceEnd = stop >= end && available <= limit;
        return stop >= end ? end : limit;
      case CStreamInflater::Outcome::kNoData:
        return window.EndUnknown() ? 0 : std::max<uint64_t>(RoundUpToSector(stop), 512);
    }
  }
}

// The smallest header of level 2: fixed fields and the closing extension size.
constexpr uint16_t kMinLevel2Header = 26;

}  // namespace

// ---------------------------------------------------------------------------- LZH

BOOL FileLZHAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (!IsLzhMethod(sector)) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileLZHAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return FALSE;
  uint64_t off = 0;
  CWalkPump pump;
  for (;;) {
    pump.Round();
    if (!IsLzhMethod(b)) {
      if (off == 0) return FALSE;
      break;
    }
    const uint64_t packed = LoadLE32(b + 7);
    uint64_t step = 0;
    if (b[20] == 2) {
      // Level 2 keeps the whole header's size in 16 bits at the start; levels 0 and 1
      // keep it in the first byte, without the two bytes of size and checksum.
      const uint16_t header = LoadLE16(b);
      if (header < kMinLevel2Header) {
        if (off == 0) return FALSE;
        break;
      }
      step = header + packed;
    } else {
      step = 2 + uint64_t{b[0]} + packed;
    }
    off += step;
    if (off > limit) break;
    if (!(b = window.GetData(off))) break;
  }
  return StoreWalkedLength(file, window, off);
}

// ---------------------------------------------------------------------------- gzip

BOOL FileGZAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (sector[0] != 0x1F || sector[1] != 0x8B || sector[2] != 0x08) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileGZAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  // The deflate stream tells where it ends only when it is decoded.
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  bool cut = false;
  const uint64_t length = MeasureGzipMembers(window, limit, &cut);
  // A stream that ran into the end of the scan's ring is measured again over the device.
  if (length == 0 || !StoreWalkedLength(file, window, length)) return FALSE;
  if (cut) file->SetCutAtDeviceEnd(true);
  return TRUE;
}

// ---------------------------------------------------------------------------- CAB

BOOL FileCABAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileCABAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "MSCF", 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  if (LoadLE32(sector + 4) != 0 || LoadLE32(sector + 12) != 0 || LoadLE32(sector + 20) != 0 ||
      LoadLE16(sector + 24) != 0x0103 || LoadLE32(sector + 8) == 0) {
    file->SetFileSize(0);
    return FALSE;
  }
  file->SetFileSize(LoadLE32(sector + 8));
  return TRUE;
}

// ---------------------------------------------------------------------------- CHM

BOOL FileCHMAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileCHMAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kFirstId[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                        0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  static constexpr BYTE kSecondId[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                         0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  if (std::memcmp(sector, "ITSF", 4) != 0 || LoadLE32(sector + 8) != 96 ||
      std::memcmp(sector + 24, kFirstId, 16) != 0 || std::memcmp(sector + 40, kSecondId, 16) != 0)
    return FALSE;
  // The first header section, right behind the 96-byte header.
  if (LoadLE32(sector + 96) != 0x01FE || LoadLE32(sector + 100) != 0 || LoadLE32(sector + 112) != 0 ||
      LoadLE32(sector + 116) != 0)
    return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(LoadLE64(sector + 104));
  return TRUE;
}

// ---------------------------------------------------------------------------- HLP

BOOL FileHLPAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

BOOL FileHLPAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kMagic[4] = {0x3F, 0x5F, 0x03, 0x00};
  if (std::memcmp(sector, kMagic, 4) != 0) return FALSE;
  const uint32_t size = LoadLE32(sector + 12);
  if (size < 512 || size < LoadLE32(sector + 4)) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(size);
  return TRUE;
}
