// A whole NTFS volume in memory, built into a tree as the NTFS tree builder does it,
// with a callback that cancels after a bounded number of steps. Inputs of up to 512 KiB:
// the smallest volume mkntfs makes keeps $Bitmap near its middle, past 256 KiB.
#include <cstddef>
#include <cstdint>

#include "filetree/file_node.h"
#include "fuzz_support.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_tree_builder.h"
#include "filetree/tree_deleter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  auto device = fuzzsupport::Device(data, size);
  // The job the builder's own Run makes, without its worker thread.
  CNTFSDBR dbr;
  if (!dbr.SetDBR(device.Bytes().data())) return 0;
  CSearchedPartitionInfo job;
  job.SetSectorCount(device.GetSectorCount() - 1);
  job.i64DataAreaStartSector = 0;
  job.bySectorsPerCluster = dbr.GetSectorsPerCluster();
  fuzzsupport::BoundedCallback callback(5000);
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Build(job, &device, &callback);
  DeleteFileTree(root);
  return 0;
}
