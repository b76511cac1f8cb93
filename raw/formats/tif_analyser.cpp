#include "raw/formats/tif_analyser.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "devices/storage_device.h"
#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

namespace {

constexpr BYTE kIntel[4] = {0x49, 0x49, 0x2A, 0x00};
constexpr BYTE kMotorola[4] = {0x4D, 0x4D, 0x00, 0x2A};

constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
// A JPEG stream kept whole (thumbnails and previews of camera files), by offset and length.
constexpr uint16_t kJpegOffset = 513;
constexpr uint16_t kJpegLength = 514;
// Tags whose values are offsets of further directories.
constexpr uint16_t kDirectoryTags[] = {330, 34665, 34853, 40965};

// Values read at a time from an array, so that two arrays in different chunks of the
// window cost two loads per block rather than per value.
constexpr uint32_t kBlock = 4096;

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  BYTE value[4] = {};
};

uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

class TiffReader {
 public:
  TiffReader(CRawReadWindow& window, bool bigEndian, uint64_t limit)
      : m_window(window), m_bBigEndian(bigEndian), m_u64Limit(limit), m_u64Budget(limit / 2) {}

  uint32_t Load(const BYTE* p, uint32_t size) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
      v |= uint32_t{p[m_bBigEndian ? i : size - 1 - i]} << (8 * (size - 1 - i));
    return v;
  }
  bool Read(uint64_t at, uint32_t size, uint32_t* value) {
    const BYTE* p = m_window.GetData(at);
    if (!p) return false;
    *value = Load(p, size);
    return true;
  }
  // The strip and tile arrays hold 16-bit values for type 3 and 32-bit ones otherwise.
  static uint32_t ArrayWidth(const Entry& e) { return e.type == 3 ? 2 : 4; }
  // How many values of the array are read: no more than the file can hold, since an
  // out-of-line array ending past the limit is damage.
  uint32_t UsableCount(const Entry& e) const {
    const uint32_t width = ArrayWidth(e);
    if (uint64_t{e.count} * width <= 4) return e.count;
    const uint64_t at = Load(e.value, 4);
    if (at > m_u64Limit) return 0;
    const uint64_t fits = std::min((m_u64Limit - at) / width, m_u64Budget);
    return static_cast<uint32_t>(std::min<uint64_t>(e.count, fits));
  }
  // Values [first, first + n) of the array, appended to `out`.
  bool ReadValues(const Entry& e, uint32_t first, uint32_t n, std::vector<uint64_t>* out) {
    const uint32_t width = ArrayWidth(e);
    if (uint64_t{e.count} * width <= 4) {
      for (uint32_t j = first; j < first + n; ++j) out->push_back(Load(e.value + j * width, width));
      return true;
    }
    const uint64_t at = Load(e.value, 4);
    m_u64Budget -= std::min<uint64_t>(n, m_u64Budget);
    for (uint32_t j = first; j < first + n; ++j) {
      uint32_t v = 0;
      if (!Read(at + uint64_t{j} * width, width, &v)) return false;
      out->push_back(v);
    }
    return true;
  }

  uint64_t Limit() const { return m_u64Limit; }

 private:
  CRawReadWindow& m_window;
  bool m_bBigEndian;
  uint64_t m_u64Limit;
  // Out-of-line values the whole walk may still read: directories that all name huge
  // arrays (or the same one) cannot make it read more values than the file holds.
  uint64_t m_u64Budget;
};

// The farthest end of the pieces that one offsets array and one byte-count array name;
// `sum` collects the byte counts (pieces whose offsets are broken still count by size).
bool MeasurePieces(TiffReader& tiff, const Entry* offsets, const Entry* counts, uint64_t* farthest,
                   uint64_t* sum) {
  if (!counts) return true;
  const uint32_t k = tiff.UsableCount(*counts);
  const uint32_t paired = offsets ? std::min(k, tiff.UsableCount(*offsets)) : 0;
  std::vector<uint64_t> off, len;
  CWalkPump pump;
  for (uint32_t first = 0; first < k; first += kBlock) {
    pump.Round();
    const uint32_t n = std::min(kBlock, k - first);
    len.clear();
    if (!tiff.ReadValues(*counts, first, n, &len)) return false;
    off.clear();
    const uint32_t m = first < paired ? std::min(n, paired - first) : 0;
    if (m && !tiff.ReadValues(*offsets, first, m, &off)) return false;
    for (uint32_t j = 0; j < n; ++j) {
      *sum += len[j];
      if (j < m) {
        const uint64_t end = off[j] + len[j];
        if (end <= tiff.Limit()) *farthest = std::max(*farthest, end);
      }
    }
  }
  return true;
}

}  // namespace

BOOL FileTIFAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, kIntel, 4) != 0 && std::memcmp(sector, kMotorola, 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileTIFAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  try {
    BYTE sector[512];
    if (!device || !device->ReadSectors(sector, file->GetStartPosition(), 1)) return FALSE;
    if (std::memcmp(sector, kIntel, 4) != 0 && std::memcmp(sector, kMotorola, 4) != 0) return TRUE;
    const uint64_t length = WalkFirstIFD(file, device);
    StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), length);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

uint64_t FileTIFAnalyser::WalkFirstIFD(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  CRawReadWindow window(device, file->GetStartPosition());
  const BYTE* b = window.GetData(0);
  if (!b) return 0;
  TiffReader tiff(window, std::memcmp(b, kMotorola, 4) == 0, limit);
  const uint32_t first = tiff.Load(b + 4, 4);

  // Pieces end wherever the writer put them: libtiff writes the strips first and the
  // directory behind them, so the directories and their out-of-line values count as
  // much as the pixel data. Ends past the limit are damage and are not followed.
  uint64_t farthest = 8, sum = 0;
  std::vector<uint64_t> pending{first};
  std::set<uint64_t> visited;
  CWalkPump pump;
  std::vector<Entry> entries;
  while (!pending.empty() && visited.size() < kMaxDirectories) {
    const uint64_t ifd = pending.back();
    pending.pop_back();
    const bool isFirst = visited.empty();
    if (!visited.insert(ifd).second) continue;
    // Only the first directory decides whether the file is measured at all; a damaged
    // later one is left out.
    uint32_t n = 0;
    if (ifd > limit || !tiff.Read(ifd, 2, &n) || n > kMaxEntries) {
      if (isFirst) return 0;
      continue;
    }
    entries.assign(n, Entry{});
    bool readable = true;
    for (uint32_t i = 0; i < n && readable; ++i) {
      pump.Round();
      const BYTE* e = window.GetData(ifd + 2 + 12 * uint64_t{i});
      if (!e) {
        readable = false;
        break;
      }
      entries[i].tag = static_cast<uint16_t>(tiff.Load(e, 2));
      entries[i].type = static_cast<uint16_t>(tiff.Load(e + 2, 2));
      entries[i].count = tiff.Load(e + 4, 4);
      std::memcpy(entries[i].value, e + 8, 4);
    }
    uint32_t next = 0;
    const uint64_t end = ifd + 2 + 12 * uint64_t{n};
    if (!readable || !tiff.Read(end, 4, &next)) {
      if (isFirst) return 0;
      continue;
    }
    if (end + 4 <= limit) farthest = std::max(farthest, end + 4);
    if (next != 0) pending.push_back(next);

    // Offsets and byte counts of strips, of tiles and of a JPEG stream.
    const Entry* pieces[6] = {};
    for (const Entry& e : entries) {
      const uint64_t size = uint64_t{TypeSize(e.type)} * e.count;
      if (size > 4) {
        const uint64_t valueEnd = tiff.Load(e.value, 4) + size;
        if (valueEnd <= limit) farthest = std::max(farthest, valueEnd);
      }
      switch (e.tag) {
        case kStripOffsets: pieces[0] = &e; break;  // a later entry replaces an earlier one
        case kStripByteCounts: pieces[1] = &e; break;
        case kTileOffsets: pieces[2] = &e; break;
        case kTileByteCounts: pieces[3] = &e; break;
        case kJpegOffset: pieces[4] = &e; break;
        case kJpegLength: pieces[5] = &e; break;
        default:
          if (std::find(std::begin(kDirectoryTags), std::end(kDirectoryTags), e.tag) !=
              std::end(kDirectoryTags)) {
            std::vector<uint64_t> links;
            const uint32_t count = std::min<uint32_t>(tiff.UsableCount(e), kMaxDirectories);
            if (tiff.ReadValues(e, 0, count, &links))
              for (uint64_t link : links)
                if (link != 0) pending.push_back(link);
          }
      }
    }
    // A JPEG stream may repeat data that the strips hold too, so its length is left out
    // of the sum that stands in for broken strip offsets.
    uint64_t jpegBytes = 0;
    if (!MeasurePieces(tiff, pieces[0], pieces[1], &farthest, &sum) ||
        !MeasurePieces(tiff, pieces[2], pieces[3], &farthest, &sum) ||
        !MeasurePieces(tiff, pieces[4], pieces[5], &farthest, &jpegBytes)) {
      if (isFirst) return 0;
    }
  }
  // Where the walk ran into the end of the scan's look-ahead ring, the file is measured
  // again over the whole device.
  if (window.EndUnknown()) return 0;
  return std::max(farthest, sum <= limit ? sum : 0);
}
