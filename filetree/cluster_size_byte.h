// Sectors per cluster kept in one byte, as an NTFS boot sector keeps them: 1 to 128 as
// themselves, larger clusters as a byte above 0x80 that stands for 2^(256 - byte) sectors
// (0xF8: 256 sectors, 0xF4: 4,096). Saved states keep the byte in this form, so every state
// written before clusters above 128 sectors were read loads as it did.
#pragma once

#include <bit>
#include <cstdint>

// The largest cluster read: 2 MiB, in 512-byte sectors.
inline constexpr uint32_t kMaxSectorsPerCluster = 4096;

// A byte up to 0x80 is the count itself (whether it is a cluster size is the reader's
// test); a byte above stands for 2^(256 - byte) sectors, or 0 when that is more than
// kMaxSectorsPerCluster.
constexpr uint32_t SectorsPerClusterFromByte(uint8_t b) {
  if (b <= 0x80) return b;
  const unsigned shift = 256u - b;
  return shift <= 12 ? uint32_t{1} << shift : 0;
}

// The byte for `sectors`: up to 0x80 the count itself; above, a power of two up to
// kMaxSectorsPerCluster in the large form, anything else 0.
constexpr uint8_t SectorsPerClusterByte(uint32_t sectors) {
  if (sectors <= 0x80) return static_cast<uint8_t>(sectors);
  if (sectors > kMaxSectorsPerCluster || !std::has_single_bit(sectors)) return 0;
  return static_cast<uint8_t>(256 - std::countr_zero(sectors));
}
