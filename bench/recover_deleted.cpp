// recover-deleted IMAGE OUTDIR: the engine's main road measured on a volume image.
// Recognises the file system (NTFS, FAT, Ext2 or Ext3) by its boot sector or superblock,
// builds the tree with that file system's builder, ticks every deleted file and recovers them into OUTDIR; prints the
// counts, the bytes, the time and the peak memory, and what the tree build could not read.
// VEMORANT_READ_FAULTS="OFFSET:LENGTH,..." (bytes of IMAGE) makes those reads fail with EIO,
// as a failing disk's do.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_system.h"
#include "fat/fat_dbr.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_tree_builder.h"
#include "harness_util.h"
#include "output/recovery_writer.h"
#include "partitions/boot_sector_size.h"
#include "platform/endian.h"
#include "filetree/tree_deleter.h"
#include "platform/raw_file.h"
#include "platform/signals.h"

namespace {

using harness::ByteCounter;
using harness::Seconds;

// The superblock of Ext2 and Ext3 lies 1,024 bytes into the volume.
constexpr uint64_t kExt2SuperBlockSector = 2;

bool HasExt2SuperBlock(CImageFileDevice& device) {
  BYTE block[2 * kSectorSize] = {};
  if (!device.ReadSectors(block, kExt2SuperBlockSector, 2)) return false;
  return platform::LoadLE16(block + 56) == CExt2SuperBlock::kMagic;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreFileSizeLimitSignal();
  if (argc != 3) {
    std::fprintf(stderr, "usage: recover-deleted IMAGE OUTDIR\n");
    return 2;
  }
  if (!harness::ApplyReadFaultsFromEnvironment(argv[1])) return 2;
  CImageFileDevice device(argv[1]);
  BYTE boot[kSectorSize] = {};
  if (!device.ReadSectors(boot, 0, 1)) {
    std::fprintf(stderr, "cannot read the boot sector of %s\n", argv[1]);
    return 1;
  }
  // Large blocks (a tree arena's) are mapped apart from the heap: both are counted.
  const auto heapInUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t heapBefore = heapInUse();
  const auto start = std::chrono::steady_clock::now();
  CFileSystemNode* root = nullptr;
  const char* kind = "unknown";
  CFATDBR fat(boot);
  TreeBuildLoss loss;  // what the tree build could not read or trust
  if (const uint32_t size = UnreadBootSectorSectorSize(boot); size != 0) {
    std::fprintf(stderr, "the boot sector of %s says its sectors are %u bytes long; only 512-byte sectors are read\n",
                 argv[1], size);
    return 1;
  }
  if (IsValidNTFSDBR(boot)) {
    kind = "NTFS";
    CNTFSDirectoryTreeBuilder builder(0);
    root = builder.Run(0, &device, nullptr);
    loss.mftRecords = builder.GetUnreadableRecordCount();
  } else if (fat.IsFAT()) {
    kind = fat.GetFATType() == CFATDBR::kFAT32 ? "FAT32" : fat.GetFATType() == CFATDBR::kFAT16 ? "FAT16" : "FAT12";
    CFATSearchedPartitionInfo job;
    job.AddFlags((fat.GetFATType() == CFATDBR::kFAT32 ? kFATFlagBootFAT32 : kFATFlagBootFAT12 | kFATFlagBootFAT16) |
                 kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 | kFATFlagFAT2Seen);
    CFATDirectoryTreeBuilder builder;
    root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 0));
    loss = builder.GetTreeBuildLoss();
  } else if (HasExt2SuperBlock(device)) {
    CExt2DirectoryTreeBuilder builder(0);
    root = builder.Build(&device, nullptr, kExt2SuperBlockSector, 0);
    loss = builder.GetTreeBuildLoss();
    kind = root && root->GetFileSystemType() == FS_EXT3 ? "Ext3" : "Ext2";
  } else {
    std::fprintf(stderr, "no FAT or NTFS boot sector and no Ext2 superblock in %s\n", argv[1]);
    return 1;
  }
  if (!root) {
    std::fprintf(stderr, "the %s tree could not be built\n", kind);
    if (loss.unreadFeatures != 0)
      std::fprintf(stderr, "it uses file system features this program does not read: %s\n",
                   Ext2FeatureNames(static_cast<uint32_t>(loss.unreadFeatures)).c_str());
    // What was lost on the way may be why: a count said here is not lost with the tree.
    harness::ReportBuildLoss(loss, 16);
    harness::ReportStoppedAnswering(device, 16);
    return 1;
  }
  const double buildSeconds = Seconds(start);
  // What the built tree holds on the heap, its builder gone.
  const size_t treeHeap = heapInUse() - heapBefore;

  std::vector<CFileNode*> deleted;
  size_t nodes = 1;
  std::function<void(CFileNode*)> walk = [&](CFileNode* node) {
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      ++nodes;
      IFileProperties* p = c->GetProperties();
      if (p && !(p->GetAttributes() & kFileAttributeDirectory) && (p->GetFileState() & kFileStateDeleted))
        deleted.push_back(c);
      walk(c);
    }
  };
  walk(root);
  for (CFileNode* f : deleted) root->ToggleCheckState(f, FALSE);

  const auto recoverStart = std::chrono::steady_clock::now();
  ByteCounter counter;
  CRecoverFolderTask task;
  const BOOL ran = deleted.empty() ? TRUE : task.Run(&counter, &device, root, argv[2], nullptr, 0);
  const double recoverSeconds = Seconds(recoverStart);
  const bool whole = harness::ReportJob(task, 16);
  harness::ReportBuildLoss(loss, 16);
  DeleteFileTree(root);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("file system      %s\n", kind);
  std::printf("tree nodes       %zu (%zu bytes of heap, %.0f per node)\n", nodes, treeHeap,
              static_cast<double>(treeHeap) / static_cast<double>(nodes));
  std::printf("deleted files    %zu ticked, %d recovered, %d failed\n", deleted.size(), task.GetRecoveredCount(),
              task.GetFailedCount());
  std::printf("bytes written    %llu\n", static_cast<unsigned long long>(counter.written));
  std::printf("tree build       %.3f s\n", buildSeconds);
  std::printf("recovery         %.3f s (%.1f MiB/s)\n", recoverSeconds,
              recoverSeconds > 0 ? counter.written / recoverSeconds / (1 << 20) : 0.0);
  std::printf("peak memory      %ld KiB\n", usage.ru_maxrss);
  if (task.GetCreatedFolder().size()) std::printf("written to       %s\n", task.GetCreatedFolder().c_str());
  harness::ReportStoppedAnswering(device, 16);
  // Scripts tell a run that left a file incomplete, or stopped, by the exit code.
  return ran && whole ? 0 : 1;
}
