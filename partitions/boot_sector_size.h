// Volumes whose boot sector names a sector size other than 512 bytes: the FAT and NTFS readers
// take them described in 512-byte sectors (FATDBRIn512ByteSectors, NTFSDBRIn512ByteSectors),
// but a few such boot sectors give counts that do not fit that description. None of those is
// read as if its sectors were 512 bytes; the user is told why instead.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "fat/fat_dbr.h"
#include "ntfs/ntfs_dbr.h"
#include "platform/endian.h"
#include "platform/wintypes.h"

// The bytes per sector `sector512` names when it is an NTFS or FAT boot sector in all but
// a sector size of 1,024, 2,048 or 4,096 bytes that the readers cannot take in 512-byte
// sectors; 0 for any other sector, those they read included.
inline uint32_t UnreadBootSectorSectorSize(const BYTE* sector512) {
  if (sector512 == nullptr) return 0;
  const uint16_t bytes = platform::LoadLE16(sector512 + 0x0B);
  if (bytes != 1024 && bytes != 2048 && bytes != 4096) return 0;
  // Every other field is counted in sectors, whatever their size: the same sector with 512
  // there passes exactly when the rest is a boot sector.
  std::array<BYTE, 512> copy{};
  std::memcpy(copy.data(), sector512, copy.size());
  platform::StoreLE<uint16_t>(copy.data() + 0x0B, 512);
  if (!IsValidNTFSDBR(copy.data()) && !CFATDBR(copy.data()).IsFAT()) return 0;
  std::array<BYTE, 512> scaled{};
  if (NTFSDBRIn512ByteSectors(sector512, scaled.data()) || FATDBRIn512ByteSectors(sector512, scaled.data())) return 0;
  return bytes;
}
