// A whole Ext2 volume in memory: superblock and group descriptors, then the inodes,
// each one's block map and, for folders, the directory blocks. The reader throws on a
// volume it cannot open; that is its documented answer, not a fault.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  auto device = fuzzsupport::Device(data, size, 4);
  uint64_t sink = 0;
  try {
    CExt2FileSystem fs(&device, 2);
    sink += fs.GetFileSystemType() + fs.GetSizeInBytes() + fs.GetPrimarySuperblockSector();
    int inodes = 0;
    for (CExt2InodeIterator it = fs.BeginInodes(), end = fs.EndInodes(); !(it == end) && inodes < 64;
         ++it, ++inodes) {
      CExt2Inode* inode = it.GetInode();
      if (inode == nullptr || !inode->IsValid()) continue;
      sink += inode->GetSize() + inode->IsSizeBeyondAllocation() + inode->GetGroup();
      int blocks = 0;
      for (CExt2BlockIterator b = inode->BeginBlocks(), e = inode->EndBlocks(); !(b == e) && blocks < 512;
           ++b, ++blocks) {
        const auto block = b.GetBlockData();
        sink += block.block + (block.data ? block.data[0] : 0);
      }
      if (!inode->IsDirectory()) continue;
      int entries = 0;
      for (CExt2DirEntryIterator d = inode->BeginEntries(); !d.IsAtEnd() && entries < 512; ++d, ++entries) {
        const CExt2DirEntry entry = d.GetEntry();
        sink += entry.GetInodeNumber() + IsValidDirEntryRecord(entry);
        CExt2Inode child = d.GetInode();
        sink += child.GetNameLength();
      }
    }
  } catch (const std::exception&) {
  }
  fuzzsupport::Keep(sink);
  return 0;
}
