// The dynamic-disk databases of up to four disks: the private header, the VBLK records
// joined from their fragments and linked into volumes, and every volume read through
// its device (simple, spanned, striped, mirrored, RAID-5, members missing or not). The
// disks are sparse (see sparse_disks.h): a database lies at the end of its disk.
#include <cstddef>
#include <cstdint>
#include <list>

#include "disk_listing.h"
#include "fuzz_support.h"
#include "sparse_disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  fuzzsupport::SparseDisks disks = fuzzsupport::ParseSparseDisks(data, size);
  std::list<IStorageDevice*> all;
  for (const auto& disk : disks) all.push_back(disk.get());
  fuzzsupport::Keep(fuzzsupport::ListDynamicVolumes(all));
  return 0;
}
