// A 64 MiB disk image whose partition table lost an Ext2, a FAT32 and an NTFS partition and
// still lists a fourth (FAT16), each lost one holding one file of known bytes: what the
// Partition Recovery tests search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/storage_device.h"

namespace losttest {

// Where the file systems lie. The Ext2 one starts one track into the disk, the FAT32 one on the
// second cylinder, the NTFS one on a 1 MiB boundary off both cylinder grids; only the FAT16 one
// at the end is still in the table.
inline constexpr uint64_t kExt2 = 63, kFat32 = 16065, kNtfs = 94208, kKept = 112640;
inline constexpr uint64_t kNtfsSectors = 16384;
inline constexpr uint64_t kDiskSectors = 131072;

struct LostFile {
  uint64_t start;
  int type;
  const char* name;  // as the file system stores it
  size_t size;
  unsigned seed;  // of its bytes: Pattern(size, seed)
};
inline constexpr LostFile kLostFiles[] = {
    {kExt2, FS_EXT2, "ext2data.bin", 180000, 1},
    {kFat32, FS_FAT32, "FAT32DAT.BIN", 250001, 2},
    {kNtfs, FS_NTFS, "ntfsdata.bin", 123457, 3},
};

// Bytes that differ from any other seed's and from zeros everywhere.
std::string Pattern(size_t size, unsigned seed);

// Writes the disk to `disk`, with work files in `dir`; empty on success, else the command that
// failed.
std::string MakeLostDisk(const std::string& dir, const std::string& disk);

}  // namespace losttest
