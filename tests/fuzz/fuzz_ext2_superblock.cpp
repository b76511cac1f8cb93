// An Ext2 superblock and the group descriptors that follow it: the checks, the derived
// geometry, and the descriptor table's own check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ext2/ext2_file_system.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const auto bytes = fuzzsupport::Sectors(data, size, 2);
  ext2_super_block raw;
  std::memcpy(raw.bytes, bytes.data(), ext2_super_block::kSize);
  CExt2SuperBlock sb(raw);
  uint64_t sink = 0;
  sink += sb.IsValid();
  CExt2SuperBlock normalized(raw);
  normalized.Normalize();
  sink += normalized.IsValid() + sb.Equals(normalized);
  if (!sb.IsValid()) return 0;
  sink += sb.GetBlockSize() + sb.GetSectorsPerBlock() + sb.GetGroupCount() + static_cast<uint64_t>(sb.GetOwnSectorOffset());
  // The descriptors are whatever follows the superblock in the input.
  const size_t available = (bytes.size() - ext2_super_block::kSize) / Ext2GroupDescriptor::kSize;
  std::vector<Ext2GroupDescriptor> table(available);
  for (size_t i = 0; i < available; ++i)
    std::memcpy(table[i].bytes, bytes.data() + ext2_super_block::kSize + i * Ext2GroupDescriptor::kSize,
                Ext2GroupDescriptor::kSize);
  const uint32_t groups = sb.GetGroupCount();
  if (groups <= available)
    sink += CExt2FileSystem::AreGroupDescriptorsValid(table.data(), sb);
  fuzzsupport::Keep(sink);
  return 0;
}
