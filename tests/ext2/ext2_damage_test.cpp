// Damage is the reader's normal input: randomly damaged metadata must end in one of the
// reader's exceptions or in fewer results, never in a fault (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "ext2_fixture.h"

using testsupport::MemoryDevice;

namespace {

// Reads everything a tree builder would: every inode, a bounded part of each block map
// and every directory's entries. Returns how many entries were seen.
size_t WalkEverything(CExt2FileSystem& fs) {
  size_t entries = 0;
  for (CExt2InodeIterator it = fs.BeginInodes(), end = fs.EndInodes(); !(it == end); ++it) {
    CExt2Inode* inode = nullptr;
    try {
      inode = it.GetInode();
    } catch (const std::range_error&) {
      break;
    } catch (const std::exception&) {
      continue;
    }
    if (inode->GetMode() == 0) continue;
    inode->IsValid();
    CExt2BlockIterator blocks = inode->BeginBlocks();
    for (uint32_t i = 0; i < 300 && !(blocks == inode->EndBlocks()); ++i, ++blocks) blocks.GetBlockData();
    if (inode->IsDirectory()) {
      size_t n = 0;
      for (CExt2DirEntryIterator e = inode->BeginEntries(), stop = inode->EndEntries(); !(e == stop) && n < 2000;
           ++e, ++n) {
        CExt2Inode named = e.GetInode();
        entries += named.GetNameLength() > 0;
      }
    }
  }
  return entries;
}

TEST(Ext2Damage, RandomMetadataDamageNeverFaults) {
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  for (int i = 0; i < 12; ++i)
    ext2test::Stage(staging, "d" + std::to_string(i % 3) + "/file" + std::to_string(i), ext2test::Pattern(700 * i, i));
  ext2test::Stage(staging, "d0/large.bin", ext2test::Pattern(300000, 99));
  ASSERT_TRUE(ext2test::MakeImage(dir / "d.img", "-t ext2 -b 1024 -N 64", staging, "4M"));
  const std::vector<uint8_t> pristine = ext2test::ReadWhole(dir / "d.img");

  size_t intactEntries = 0;
  {
    MemoryDevice d(pristine);
    CExt2FileSystem fs(&d, 2);
    intactEntries = WalkEverything(fs);
  }
  ASSERT_GT(intactEntries, 15u);

  // The metadata area: superblock, descriptor table, bitmaps, inode table and the first
  // directory and indirect blocks all lie in the first few hundred blocks.
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> wide(1024, 400 * 1024);
  std::uniform_int_distribution<size_t> narrow(1024, 80 * 1024);
  std::uniform_int_distribution<int> value(0, 255);
  int opened = 0, walked = 0;
  for (int round = 0; round < 300; ++round) {
    MemoryDevice d(pristine);
    int flips = 1 + round % 40;
    for (int f = 0; f < flips; ++f)
      d.Bytes()[round % 2 ? narrow(random) : wide(random)] = static_cast<uint8_t>(value(random));
    try {
      CExt2FileSystem fs(&d, 2);
      ++opened;
      walked += WalkEverything(fs) > 0;
    } catch (const CExt2BadSuperBlock&) {
    } catch (const CExt2BadGroupDescriptor&) {
    } catch (const CExt2ReadSectorError&) {
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(walked, 0);
}

}  // namespace
