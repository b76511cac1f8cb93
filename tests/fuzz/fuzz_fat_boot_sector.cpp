// A FAT boot sector: type detection, each FAT width's checks and the fields read after
// them, then the boot sector and the FAT start checked against the rest of the input.
#include <cstddef>
#include <cstdint>

#include "fat/fat_dbr.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  auto device = fuzzsupport::Device(data, size);
  const BYTE* sector = device.Bytes().data();
  uint64_t sink = 0;
  sink += HasBootSignature(sector) + IsFATStartSector(sector);
  CFATDBR dbr(sector);
  sink += dbr.IsValidFAT12() + dbr.IsValidFAT16() + dbr.IsValidFAT32();
  if (dbr.IsFAT()) {
    sink += dbr.GetSectorsPerCluster() + dbr.GetReservedSectors() + dbr.GetFATCount() + dbr.GetSectorsPerFAT() +
            dbr.GetTotalSectors() + dbr.GetRootCluster() + dbr.GetRootEntryCount() + dbr.GetBPBReservedSectors();
  }
  sink += CFATDirectoryTreeBuilder::CheckDBRAndFAT(sector, 0, &device);
  fuzzsupport::Keep(sink);
  return 0;
}
