// Where each sector of a dynamic volume lies, written out independently of the devices,
// and member disks filled so that every volume sector carries its own number: one
// comparison of a read then checks every mapping at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/memory_device.h"

namespace ldmtest {

inline constexpr uint64_t kStrip = 128;

struct Place {
  size_t member;
  uint64_t offset;  // sector inside the member's extent
};

// Data place of volume sector v for each layout; `sizes` are the members' extents.
inline Place SpannedPlace(const std::vector<uint64_t>& sizes, uint64_t v) {
  size_t m = 0;
  while (m + 1 < sizes.size() && v >= sizes[m]) v -= sizes[m++];
  return {m, v};
}
inline Place StripedPlace(size_t n, uint64_t v) {
  const uint64_t strip = v / kStrip;
  return {static_cast<size_t>(strip % n), strip / n * kStrip + v % kStrip};
}
// Parity of row r sits on member n-1-(r mod n); the row's data strips follow it.
inline size_t Raid5ParityMember(size_t n, uint64_t row) { return n - 1 - static_cast<size_t>(row % n); }
inline Place Raid5Place(size_t n, uint64_t v) {
  const uint64_t strip = v / kStrip, row = strip / (n - 1), k = strip % (n - 1);
  return {static_cast<size_t>((Raid5ParityMember(n, row) + 1 + k) % n), row * kStrip + v % kStrip};
}

// The contents of sector v of volume `tag`: its number at both ends, the tag after
// the first, a fill byte between.
inline void VolumeSector(uint64_t v, uint8_t* out, uint64_t tag = 0) {
  std::memset(out, static_cast<int>(v * 37 + 11 + tag), 512);
  std::memcpy(out, &v, 8);
  std::memcpy(out + 8, &tag, 8);
  std::memcpy(out + 504, &v, 8);
}

// One member extent on a disk image.
struct Extent {
  testsupport::MemoryDevice* disk;
  uint64_t start;  // absolute sector on the disk
  uint64_t sectors;
};

template <class PlaceOf>
void FillVolume(const std::vector<Extent>& members, uint64_t volumeSectors, PlaceOf placeOf, uint64_t tag = 0) {
  uint8_t sector[512];
  for (uint64_t v = 0; v < volumeSectors; ++v) {
    const Place p = placeOf(v);
    VolumeSector(v, sector, tag);
    std::memcpy(&members[p.member].disk->Bytes()[(members[p.member].start + p.offset) * 512], sector, 512);
  }
}

// Each row's parity strip of a RAID-5 volume as the XOR of the row's data strips.
inline void WriteRaid5Parity(const std::vector<Extent>& members) {
  const size_t n = members.size();
  const uint64_t rows = members[0].sectors / kStrip;
  for (uint64_t row = 0; row < rows; ++row) {
    const size_t parity = Raid5ParityMember(n, row);
    for (uint64_t off = 0; off < kStrip; ++off) {
      uint8_t* out = &members[parity].disk->Bytes()[(members[parity].start + row * kStrip + off) * 512];
      std::memset(out, 0, 512);
      for (size_t m = 0; m < n; ++m) {
        if (m == parity) continue;
        const uint8_t* in = &members[m].disk->Bytes()[(members[m].start + row * kStrip + off) * 512];
        for (int b = 0; b < 512; ++b) out[b] ^= in[b];
      }
    }
  }
}

// RAID-5: the data strips as above, then each row's parity strip.
inline void FillRaid5(const std::vector<Extent>& members, uint64_t volumeSectors, uint64_t tag = 0) {
  const size_t n = members.size();
  FillVolume(members, volumeSectors, [n](uint64_t v) { return Raid5Place(n, v); }, tag);
  WriteRaid5Parity(members);
}

// Writes the whole sectors of `bytes` as the volume's first sectors.
template <class PlaceOf>
void WriteVolumeBytes(const std::vector<Extent>& members, const std::vector<uint8_t>& bytes, PlaceOf placeOf) {
  for (uint64_t v = 0; v < bytes.size() / 512; ++v) {
    const Place p = placeOf(v);
    std::memcpy(&members[p.member].disk->Bytes()[(members[p.member].start + p.offset) * 512], &bytes[v * 512], 512);
  }
}

// Index of the first sector of `buffer` (holding `count` sectors read from volume
// sector `first`) that is not the volume's own, or -1 when all are.
inline int64_t FirstWrongSector(const uint8_t* buffer, uint64_t first, uint64_t count, uint64_t tag = 0) {
  uint8_t want[512];
  for (uint64_t i = 0; i < count; ++i) {
    VolumeSector(first + i, want, tag);
    if (std::memcmp(buffer + i * 512, want, 512) != 0) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace ldmtest
