// GPT disks built by hand for either sector size (the partitioning tools take a plain file as
// 512-byte sectors): a disk of 4,096-byte sectors is known by where its GPT header lies, and
// none of its partitions is read at 512-byte offsets; a disk of 512-byte sectors built the
// same way is read as before.
#include "partitions/sector_size.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "partitions/hand_gpt.h"
#include "partitions/partition_table.h"
#include "support/memory_device.h"

namespace {

TEST(SectorSize, A4096ByteSectorDiskIsSaidAndNoneOfItsPartitionsRead) {
  struct Case {
    uint32_t block;
    uint64_t blocks;
    uint32_t said;
    size_t partitions;
  };
  // 1 MiB and 512 KiB: the same table, once in each sector size.
  for (const Case& c : {Case{4096, 256, 4096, 0}, Case{512, 1024, 512, 1}}) {
    SCOPED_TRACE(c.block);
    testsupport::MemoryDevice disk(parttest::HandGptDisk(c.block, c.blocks));
    EXPECT_EQ(ForeignSectorSize(&disk), c.said);
    BasicPartitionList out;
    EXPECT_EQ(AnalyzePartitionTable(&disk, out), static_cast<int>(c.partitions));
    ASSERT_EQ(out.size(), c.partitions);
    if (c.partitions == 0) continue;
    EXPECT_EQ(out.front()->startSector, 40u);
    EXPECT_EQ(out.front()->sectorCount, c.blocks - 79);
  }
  // Too small to hold a header at byte 4,096, or unreadable there: 512 bytes, as everything
  // else is read.
  testsupport::MemoryDevice tiny(8);
  EXPECT_EQ(ForeignSectorSize(&tiny), 512u);
  testsupport::MemoryDevice failing(parttest::HandGptDisk(4096, 256));
  failing.MarkBad(8);
  EXPECT_EQ(ForeignSectorSize(&failing), 512u);
  EXPECT_EQ(ForeignSectorSize(nullptr), 512u);
}

}  // namespace
