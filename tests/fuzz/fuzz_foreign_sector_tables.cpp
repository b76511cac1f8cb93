// Disks whose logical sectors are larger than 512 bytes, as they are opened: the table read
// in the disk's own sectors (its GPT, or its MBR with the chain of its extended partition),
// the volume probes of every partition, and each partition read through its window. A disk
// is taken as one of 4,096-byte sectors when its GPT header lies at byte 4,096 and not at
// byte 512. The disks are sparse (see sparse_disks.h), so that a volume can lie far behind
// its table.
#include <cstddef>
#include <cstdint>

#include "disk_listing.h"
#include "fuzz_support.h"
#include "sparse_disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  fuzzsupport::SparseDisks disks = fuzzsupport::ParseSparseDisks(data, size);
  uint64_t sum = 0;
  for (const auto& disk : disks) sum += fuzzsupport::ListForeignSectorPartitions(disk.get());
  fuzzsupport::Keep(sum);
  return 0;
}
