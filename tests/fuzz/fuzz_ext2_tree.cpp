// A whole Ext2 or Ext3 volume in memory, built into a tree as the Ext2 tree builder does
// it (every inode scanned, folders linked by their ".." entries and the names folders
// give), with the block bitmap kept and a callback that cancels after a bounded number
// of steps.
//
// The input is the volume's first bytes: a volume the superblock says is at most 4 MiB
// is padded with zeros to that size, so that a seed need not carry the zeros of an empty
// data area (or an Ext3 journal, which the builder reads only to replay it). A volume cut short of
// its size is fuzz_ext2_volume's input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ext2/ext2_directory_tree.h"
#include "filetree/file_node.h"
#include "devices/storage_device.h"
#include "fuzz_support.h"
#include "platform/endian.h"
#include "filetree/tree_deleter.h"

namespace {

constexpr uint64_t kMaxPaddedBytes = 4 << 20;

// The input followed by zeros up to `sectors`, without holding the zeros: a volume of
// megabytes allocated and cleared for every input would cost more than its build.
class ZeroPaddedDevice : public IStorageDevice {
 public:
  ZeroPaddedDevice(const uint8_t* data, size_t size, uint64_t sectors)
      : data_(data), size_(size), sectors_(std::max<uint64_t>(sectors, (size + kSectorSize - 1) / kSectorSize)) {}

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > sectors_ || count > sectors_ - first) return FALSE;
    const uint64_t begin = first * kSectorSize;
    const uint64_t bytes = count * kSectorSize;
    const uint64_t held = begin < size_ ? std::min<uint64_t>(size_ - begin, bytes) : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (held) std::memcpy(out, data_ + begin, held);
    std::memset(out + held, 0, bytes - held);
    return TRUE;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t sectors_;
};

// The sectors of the volume the superblock at byte 1024 describes, when it fits the limit.
size_t ClaimedSectors(const uint8_t* data, size_t size) {
  if (size < 2048) return 4;
  const uint64_t blocks = platform::LoadLE32(data + 1024 + 4);
  const uint32_t logBlockSize = platform::LoadLE32(data + 1024 + 24);
  if (logBlockSize > 6) return 4;
  const uint64_t bytes = blocks << (10 + logBlockSize);
  return bytes <= kMaxPaddedBytes ? static_cast<size_t>(bytes / kSectorSize) : 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  // The superblock of a volume that starts at sector 0 lies at sector 2.
  ZeroPaddedDevice device(data, size, ClaimedSectors(data, size));
  fuzzsupport::BoundedCallback callback(5000);
  // The worker of Run, without its thread: Build answers null for a volume it cannot open.
  CExt2DirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Build(&device, &callback, 2, 1);
  fuzzsupport::Keep(builder.GetBlockBitmap().size());
  DeleteFileTree(root);
  return 0;
}
