// The two ways the NTFS tests build a volume's tree: the quick build from the boot sector,
// and the complete rebuild after a whole-device scan; the volume lies at sector 0.
#pragma once

#include <gtest/gtest.h>

#include "devices/storage_device.h"
#include "filetree/tree_build_loss.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/ntfs_scan.h"

namespace ntfsscan {

enum class Build { kQuick, kComplete };

struct Built {
  Tree root;
  TreeBuildLoss loss;
};

inline Built BuildTree(Build build, IStorageDevice& device) {
  Built b;
  if (build == Build::kQuick) {
    CNTFSDirectoryTreeBuilder builder(0);
    b.root.reset(builder.Run(0, &device, nullptr));
    b.loss.mftRecords = builder.GetUnreadableRecordCount();
  } else {
    Scan scan(device);
    CSearchedPartitionInfo* volume = scan.At(0);
    EXPECT_NE(volume, nullptr) << "the scan proposed no volume where it lies";
    if (volume) b.root.reset(BuildFileTreeWithControllers(scan.controllers, volume, &device, 0, nullptr, &b.loss));
  }
  return b;
}

}  // namespace ntfsscan
