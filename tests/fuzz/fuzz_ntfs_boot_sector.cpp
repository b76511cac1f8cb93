// An NTFS boot sector: the checks and every field a caller reads after them.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "ntfs/ntfs_dbr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto sector = fuzzsupport::Sectors(data, size > 512 ? 512 : size);
  uint64_t sink = 0;
  sink += IsNTFSDBROEMID(sector.data());
  sink += IsValidNTFSDBR(sector.data());
  sink += static_cast<uint64_t>(NTFSBytesPerFileRecord(sector.data()));
  CNTFSDBR dbr;
  if (dbr.SetDBR(sector.data())) {
    sink += dbr.GetMFTCluster() + dbr.GetMFTMirrCluster() + static_cast<uint64_t>(dbr.GetBytesPerFileRecord()) +
            dbr.GetSectorsPerCluster() + dbr.GetTotalSectors() + dbr.GetSerialNumber();
  }
  fuzzsupport::Keep(sink);
  return 0;
}
