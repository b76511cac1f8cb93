// The disks of a machine as they are opened: each disk's MBR with its chain of extended
// boot records, or its GPT, listed with the volume probes of every partition, and the
// lost-partition probes at the search's first candidates. The disks are sparse (see
// sparse_disks.h), so that tables and volumes can lie megabytes apart.
#include <cstddef>
#include <cstdint>

#include "disk_listing.h"
#include "fuzz_support.h"
#include "sparse_disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  fuzzsupport::SparseDisks disks = fuzzsupport::ParseSparseDisks(data, size);
  uint64_t sum = 0;
  for (const auto& disk : disks) sum += fuzzsupport::ListPartitions(disk.get());
  fuzzsupport::Keep(sum);
  return 0;
}
