// A whole FAT volume in memory, built into a tree listing live and deleted files, with
// a callback that cancels after a bounded number of steps.
#include <cstddef>
#include <cstdint>

#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "fuzz_support.h"
#include "filetree/tree_deleter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  auto device = fuzzsupport::Device(data, size);
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagBootFAT32 | kFATFlagBackupBootFAT32 |
               kFATFlagFAT1Seen | kFATFlagUseFAT1 | kFATFlagFAT2Seen | kFATFlagUseFAT2);
  fuzzsupport::BoundedCallback callback(5000);
  CFATDirectoryTreeBuilder builder;
  // The worker of RunQuickBuild, without its thread: what escapes it is logged there.
  CFileNode* root = nullptr;
  try {
    root = builder.QuickBuild(&callback, &job, &device, 1);
  } catch (const std::exception&) {
  }
  DeleteFileTree(root);
  return 0;
}
