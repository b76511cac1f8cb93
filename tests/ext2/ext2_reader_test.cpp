/*
 * Builds ext2, ext3 and ext4 images in a temporary directory and checks what the reader classes
 * report or throw when they open them from memory. The suite makes two images once and keeps the
 * bytes of the 48 MiB one; tests take a fresh device over those bytes, overwrite single on-disk
 * fields at fixed offsets, then construct a CExt2FileSystem. Edits have to come before the
 * constructor where the choice of superblock or descriptor table is under test, since that choice
 * is made there. The device's log of reads shows which copies were consulted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "ext2_debugfs.h"
#include "ext2_fixture.h"
#include "platform/endian.h"

using ext2test::LoadDevice;
using ext2test::MakeImage;
using testsupport::MemoryDevice;

namespace {

// 6 groups of 8192 one-KiB blocks, 24 inodes each, default 256-byte inodes; with sparse
// superblocks, groups 1, 3 and 5 hold copies of the superblock and the table.
constexpr uint32_t kBlocksPerGroup = 8192;
// Counts 512-byte sectors, two to a 1 KiB block, so a group spans 16384 of them.
constexpr uint64_t kSectorsPerGroup = kBlocksPerGroup * 2;

class Ext2ReaderTest : public ::testing::Test {
 protected:
  // Runs once for the suite. 48 MiB is 49152 blocks; block 0 lies before the first group, so the
  // other 49151 fill 6 groups. The 128 inodes asked for become 24 a group, 144 in all, and that is
  // the total the tests count with.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    std::filesystem::path staging = dir_->path() / "staging";
    ext2test::Stage(staging, "hello.txt", ext2test::Pattern(3000, 1));
    ASSERT_TRUE(MakeImage(*dir_ / "small.img", "-t ext2 -b 1024 -N 128 -L small", staging, "48M"));
    ASSERT_TRUE(MakeImage(*dir_ / "ext3.img", "-t ext3 -b 4096 -L \"journalled vol!!\"", staging, "32M"));
    // Only small.img is held in memory; the ext3 image is loaded from dir_ by the test that needs
    // it.
    pristine_ = new std::vector<uint8_t>(ext2test::ReadWhole(*dir_ / "small.img"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete pristine_;
    pristine_ = nullptr;
  }

  // Call this again for each device to be edited: the expected values elsewhere hold only for the
  // image as it was built.
  static MemoryDevice Small() { return MemoryDevice(*pristine_); }
  // Sector of the superblock copy and of the descriptor table of group g.
  static uint64_t SuperSector(uint32_t g) { return 2 + g * kSectorsPerGroup; }
  // The table follows the superblock's single block, hence two sectors on. Group 3's copy is at 4
  // + 3 * 16384 = 49156.
  static uint64_t TableSector(uint32_t g) { return 4 + g * kSectorsPerGroup; }
  // Gives a writable pointer into the device's own bytes, so a store through it changes what later
  // reads return. The sector is in 512-byte units and the offset in bytes: At(d, 2, 90) is byte
  // 1114. There is no bounds check.
  static uint8_t* At(MemoryDevice& d, uint64_t sector, size_t offset = 0) {
    return d.Bytes().data() + sector * 512 + offset;
  }
  // Log entries are (first sector, count) pairs taken as half-open ranges: a read {2, 2} covers
  // sectors 2 and 3 but not 4.
  static bool ReadAny(const MemoryDevice& d, uint64_t sector) {
    return std::any_of(d.Reads().begin(), d.Reads().end(),
                       [&](auto& r) { return sector >= r.first && sector < r.first + r.second; });
  }

  // Shared by the suite; tests also write their own images here, so file names must not clash with
  // small.img and ext3.img.
  static testsupport::TempDir* dir_;
  static std::vector<uint8_t>* pristine_;
};
testsupport::TempDir* Ext2ReaderTest::dir_ = nullptr;
std::vector<uint8_t>* Ext2ReaderTest::pristine_ = nullptr;

TEST_F(Ext2ReaderTest, OpensExt2AndExt3) {
  MemoryDevice small = Small();
  // The second argument is the sector of a superblock, here byte 1024. CExt2Volume below takes the
  // first sector of the volume instead, hence its 0.
  CExt2FileSystem fs(&small, 2);
  EXPECT_EQ(fs.GetFileSystemType(), FS_EXT2);
  EXPECT_STREQ(fs.GetVolumeName(), "small");
  EXPECT_EQ(fs.GetSizeInBytes(), 48u << 20);
  EXPECT_EQ(fs.GetGroupCount(), 6u);
  EXPECT_EQ(fs.GetInodeSize(), 256u);
  EXPECT_EQ(fs.GetPrimarySuperblockSector(), 2u);
  EXPECT_EQ(fs.BlockToSector(0), 0u);
  EXPECT_EQ(fs.BlockToSector(5), 10u);
  // The root inode is read at its 256-byte slot: a folder.
  EXPECT_TRUE(CExt2Inode(&fs, 2u).IsDirectory());

  MemoryDevice ext3 = LoadDevice(*dir_ / "ext3.img");
  CExt2FileSystem fs3(&ext3, 2);
  EXPECT_EQ(fs3.GetFileSystemType(), FS_EXT3);
  EXPECT_STREQ(fs3.GetVolumeName(), "journalled vol!!");  // all 16 bytes, no terminator on disk
  EXPECT_EQ(fs3.GetBlockSize(), 4096u);
  // A 4 KiB block is 8 sectors, and numbering starts at the file system's first sector, not at its
  // superblock.
  EXPECT_EQ(fs3.BlockToSector(1), 8u);
  EXPECT_TRUE(CExt2Inode(&fs3, 2u).IsDirectory());

  CExt2Volume probe(&ext3, 0);
  EXPECT_EQ(probe.GetFileSystemType(), FS_EXT3);
  EXPECT_EQ(probe.GetSectorCount(), (32u << 20) / 512);
  char label[40] = {};
  probe.GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ(label, "journalled vol!!");
  // A short buffer gets what fits and a terminator, and nothing past len.
  std::memset(label, 'Z', sizeof label);
  probe.GetVolumeLabel(label, 8);
  // The explicit length 9 lets the comparison go past the embedded terminator: 7 characters, the
  // terminator, then the untouched 'Z'.
  EXPECT_EQ(std::string(label, 9), std::string("journal\0Z", 9));
  // With length 0 not even a terminator is written, so the 'j' of the previous call stays.
  probe.GetVolumeLabel(label, 0);
  EXPECT_EQ(label[0], 'j');

  // Never half a character: the label "Grüße" cut to fit 4 bytes.
  const char foreign[] = "Gr\xC3\xBC\xC3\x9F" "e";
  // Byte 120 of the superblock begins the 16-byte name. It is zeroed and 7 bytes are copied in,
  // without the literal's terminator. The literal is split before "e" because \x9Fe would be read
  // as one escape.
  std::memset(small.Bytes().data() + 1024 + 120, 0, 16);
  std::memcpy(small.Bytes().data() + 1024 + 120, foreign, sizeof foreign - 1);
  CExt2Volume foreignProbe(&small, 0);
  foreignProbe.GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ(label, foreign);
  // Four bytes leave three for text. The third would be the first half of the two-byte "ü", so the
  // name ends after "Gr".
  foreignProbe.GetVolumeLabel(label, 4);
  EXPECT_STREQ(label, "Gr");
}

// 4 MiB gives 4096 blocks, and 1024 to a group makes 4 groups, each far below the 8192 blocks a 1
// KiB bitmap could describe.
TEST_F(Ext2ReaderTest, OpensFileSystemsWithSmallGroups) {
  const std::string image = *dir_ / "small-groups.img";
  ASSERT_TRUE(ext2test::MakeImage(image, "-t ext2 -b 1024 -g 1024 -N 64", {}, "4M"));
  MemoryDevice device = LoadDevice(image);
  CExt2FileSystem fs(&device, 2);
  EXPECT_EQ(fs.GetFileSystemType(), FS_EXT2);
  EXPECT_EQ(fs.GetGroupCount(), 4u);
  EXPECT_TRUE(CExt2Inode(&fs, 2u).IsDirectory());
}

TEST_F(Ext2ReaderTest, OpensFromABackupSuperblock) {
  MemoryDevice small = Small();
  // The copy is at sector 49154 and calls itself group 3's; going back 3 * 16384 sectors gives the
  // primary at 2.
  CExt2FileSystem fs(&small, SuperSector(3));
  EXPECT_EQ(fs.GetSuperBlock().GetBlockGroupNumber(), 3u);
  EXPECT_EQ(fs.GetPrimarySuperblockSector(), 2u);
  EXPECT_TRUE(CExt2Inode(&fs, 2u).IsDirectory());
}

// Separates two failures: a readable sector without the magic is a bad superblock, while a device
// of one sector ends before sector 2 and gives a read error.
TEST_F(Ext2ReaderTest, ProbeOfSomethingElse) {
  MemoryDevice zeros(4096);
  CExt2Volume probe(&zeros, 0);
  EXPECT_EQ(probe.GetFileSystemType(), FS_NONE);
  EXPECT_EQ(probe.GetSectorCount(), 0u);
  // Filled beforehand, so an empty string afterwards shows that the call wrote a terminator.
  char label[8] = {'x', 'x'};
  probe.GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ(label, "");
  EXPECT_THROW(CExt2FileSystem(&zeros, 2), CExt2BadSuperBlock);
  MemoryDevice tiny(1);
  EXPECT_THROW(CExt2FileSystem(&tiny, 2), CExt2ReadSectorError);
}

TEST_F(Ext2ReaderTest, SuperblockValidity) {
  MemoryDevice small = Small();
  ext2_super_block original;
  std::memcpy(original.bytes, At(small, 2), 1024);
  // Returns an edit to be applied later. Offset and value are captured by copy, as the edit
  // outlives this call.
  auto put32 = [](uint32_t offset, uint32_t v) {
    return [=](ext2_super_block& s) { platform::StoreLE<uint32_t>(s.bytes + offset, v); };
  };
  auto put16 = [](uint32_t offset, uint16_t v) {
    return [=](ext2_super_block& s) { platform::StoreLE<uint16_t>(s.bytes + offset, v); };
  };
  struct Case {
    const char* what;
    std::function<void(ext2_super_block&)> edit;
    bool valid;
  };
  // Limits are tested from both sides where possible. Groups run from 0 to 5, and a copy number of
  // 6 still passes while 7 does not. A 1 KiB bitmap has 8192 bits, so 8200 blocks per group fail.
  // 6 * 8192 = 49152 inodes equal the block count and pass; one block fewer fails.
  const Case cases[] = {
      {"as made", [](ext2_super_block&) {}, true},
      {"bad magic", put16(56, 0xEF54), false},
      {"no blocks per group", put32(32, 0), false},
      {"no inodes per group", put32(40, 0), false},
      {"copy of the last group plus one", put16(90, 6), true},
      {"copy of a group past that", put16(90, 7), false},
      {"inode size 128", put16(88, 128), true},
      {"inode size not a power of two", put16(88, 384), false},
      {"inode size below 128", put16(88, 64), false},
      {"inode size above the block size", put16(88, 2048), false},
      {"revision 0 ignores the stored inode size", [&](ext2_super_block& s) { put32(76, 0)(s), put16(88, 300)(s); },
       true},
      {"block size 8 KiB", put32(24, 3), false},
      {"blocks per group beyond one bitmap block", put32(32, 8200), false},
      {"one huge group of inodes",
       [&](ext2_super_block& s) { put32(4, 1000)(s), put32(40, 0x40000000)(s); }, false},
      {"groups smaller than one bitmap block describes", put32(32, 1024), true},
      {"first inode not below the inodes count", put32(84, 5000), false},
      {"as many inodes as blocks", [&](ext2_super_block& s) { put32(40, 8192)(s), put32(0, 49152)(s); }, true},
      {"more inodes than blocks",
       [&](ext2_super_block& s) { put32(40, 8192)(s), put32(0, 49152)(s), put32(4, 49151)(s); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits its own copy, so changes don't add up from one case to the next.
    ext2_super_block raw = original;
    c.edit(raw);
    CExt2SuperBlock sb(raw);
    sb.Normalize();
    EXPECT_EQ(sb.IsValid(), c.valid);
  }

  // Revision 0 reads 128-byte inodes from inode 11 on; a stored first data block of 0
  // means 1 on 1 KiB blocks.
  ext2_super_block raw = original;
  put32(76, 0)(raw);
  put32(20, 0)(raw);
  CExt2SuperBlock old(raw);
  old.Normalize();
  EXPECT_EQ(old.GetInodeSize(), 128u);
  EXPECT_EQ(old.GetFirstInode(), 11u);
  EXPECT_EQ(old.GetFirstDataBlock(), 1u);

  // An implausible inodes count is replaced by groups x inodes per group.
  raw = original;
  put32(0, 5)(raw);
  CExt2SuperBlock fixed(raw);
  fixed.Normalize();
  // 5 inodes cannot be right for 6 groups of 24, so the count becomes 6 * 24 = 144.
  EXPECT_EQ(fixed.GetInodesCount(), 144u);
}

TEST_F(Ext2ReaderTest, SuperblockEquality) {
  MemoryDevice small = Small();
  CExt2SuperBlock primary(*reinterpret_cast<ext2_super_block*>(At(small, SuperSector(0))));
  CExt2SuperBlock backup(*reinterpret_cast<ext2_super_block*>(At(small, SuperSector(1))));
  primary.Normalize();
  backup.Normalize();
  EXPECT_TRUE(primary.Equals(backup));  // differs in the group number only
  // Byte 104 is the first of the volume's UUID; one flipped bit there makes it another file
  // system.
  backup.GetRaw().bytes[104] ^= 1;
  EXPECT_FALSE(primary.Equals(backup));
}

TEST_F(Ext2ReaderTest, DescriptorTableChoice) {
  MemoryDevice reference = Small();
  // Byte 4 of a descriptor holds the inode bitmap's block; the edits below also use byte 0 for the
  // block bitmap and 8 for the inode table.
  const uint32_t originalBitmap = platform::LoadLE32(At(reference, TableSector(0), 4));
  // The inode table takes 24 * 256 / 1024 = 6 blocks. With that table right behind the bitmap, 7
  // blocks on is the first block past it, so the moved bitmap overlaps nothing.
  const uint32_t otherBitmap = originalBitmap + 7;  // still inside group 0
  // Here g selects which copy of the table is changed, not which descriptor: the field written is
  // group 0's in each case.
  auto editTable = [&](MemoryDevice& d, uint32_t g) { platform::StoreLE<uint32_t>(At(d, TableSector(g), 4), otherBitmap); };
  // The expected bitmap works as a marker: it tells whether the table chosen was an edited one or
  // one left as built.
  struct Case {
    const char* what;
    std::function<void(MemoryDevice&)> edit;
    uint32_t expectedBitmap;
  };
  const Case cases[] = {
      // The primary table is the one kept up to date: whatever the copies say, it is read
      // while it is sound.
      {"a sound primary over two backups that agree on another table",
       [&](MemoryDevice& d) { editTable(d, 1), editTable(d, 3), editTable(d, 5); }, originalBitmap},
      {"a primary whose bitmap moved, as a resize leaves it", [&](MemoryDevice& d) { editTable(d, 0); }, otherBitmap},
      // A primary that fails: the backups, chosen as before.
      {"primary zeroed, backups good", [](MemoryDevice& d) { std::memset(At(d, TableSector(0)), 0, 512); },
       originalBitmap},
      {"primary unreadable, backups good", [](MemoryDevice& d) { d.MarkBad(TableSector(0)); }, originalBitmap},
      {"primary's inode bitmap on its block bitmap",
       [&](MemoryDevice& d) {
         // Both bitmaps now name the same block, which a sound descriptor cannot do.
         platform::StoreLE<uint32_t>(At(d, TableSector(0), 4), platform::LoadLE32(At(d, TableSector(0), 0)));
       },
       originalBitmap},
      {"primary's bitmap on the descriptor table",
       [&](MemoryDevice& d) { platform::StoreLE<uint32_t>(At(d, TableSector(0), 4), 2); }, originalBitmap},
      {"primary's inode table running past its group",
       [&](MemoryDevice& d) { platform::StoreLE<uint32_t>(At(d, TableSector(0), 8), kBlocksPerGroup - 1); },
       originalBitmap},
      {"primary fails, two backups agree on another table",
       [&](MemoryDevice& d) { std::memset(At(d, TableSector(0)), 0, 512), editTable(d, 1), editTable(d, 3); },
       otherBitmap},
      // Group 3's table, then group 5's, then a failed read past the device: the first.
      {"primary fails, a backup of another file system is skipped",
       [&](MemoryDevice& d) {
         std::memset(At(d, TableSector(0)), 0, 512);
         // The flipped UUID bit makes group 1's superblock unequal to the primary, so its table
         // doesn't count. Group 3 then offers the edited table and group 5 the original, and the
         // first is taken.
         At(d, SuperSector(1), 104)[0] ^= 1, editTable(d, 1), editTable(d, 3);
       },
       otherBitmap},
      {"primary fails, last table read invalid: the first valid one",
       [&](MemoryDevice& d) {
         // 512 bytes cover the whole table, which is 6 * 32 = 192 bytes long. With groups 3 and 5
         // zeroed too, group 1's edited copy is the one sound table left.
         std::memset(At(d, TableSector(0)), 0, 512);
         editTable(d, 1);
         std::memset(At(d, TableSector(3)), 0, 512);
         std::memset(At(d, TableSector(5)), 0, 512);
       },
       otherBitmap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDevice d = Small();
    c.edit(d);
    CExt2FileSystem fs(&d, 2);
    EXPECT_EQ(fs.GetGroupDescriptor(0).GetInodeBitmap(), c.expectedBitmap);
  }

  // A sound primary is all that is read: no copy is looked at.
  MemoryDevice intact = Small();
  // The device is new, so its log holds just the reads of this constructor.
  CExt2FileSystem fs(&intact, 2);
  EXPECT_FALSE(ReadAny(intact, SuperSector(1)));
  EXPECT_FALSE(ReadAny(intact, TableSector(1)));

  MemoryDevice none = Small();
  // Groups 0, 1, 3 and 5 are the ones that hold a table, so nothing is left to fall back on.
  for (uint32_t g : {0u, 1u, 3u, 5u}) std::memset(At(none, TableSector(g)), 0, 512);
  EXPECT_THROW(CExt2FileSystem(&none, 2), CExt2BadGroupDescriptor);
}

// Volumes whose descriptors carry checksums: the primary table is read while every
// descriptor's checksum holds, and a copy where one does not.
TEST_F(Ext2ReaderTest, DescriptorChecksums) {
  for (const char* options : {"-t ext4 -O ^extent,^flex_bg,^64bit,^metadata_csum,uninit_bg -b 1024 -g 8192 -N 128",
                              "-t ext4 -O ^extent,^flex_bg,^64bit -b 1024 -g 8192 -N 128",
                              "-t ext4 -O ^flex_bg,64bit -b 4096 -g 4096 -N 128"}) {
    SCOPED_TRACE(options);
    const std::string image = *dir_ / "csum.img";
    ASSERT_TRUE(MakeImage(image, options, {}, "48M"));
    MemoryDevice d = LoadDevice(image);
    const CExt2SuperBlock sb(*reinterpret_cast<const ext2_super_block*>(At(d, 2)));
    // With 1 KiB blocks the superblock fills block 1 and the table starts at block 2, sector 4.
    // With 4 KiB blocks the superblock lies inside block 0 and the table starts at block 1, sector
    // 8.
    const uint64_t table = sb.GetBlockSize() == 1024 ? 4 : 8;
    // Group 1's copy lies one group further on: 4 + 8192 * 2 = 16388, or 8 + 4096 * 8 = 32776. The
    // cast keeps the product in 64 bits.
    const uint64_t backup = table + uint64_t{sb.GetBlocksPerGroup()} * sb.GetSectorsPerBlock();
    const uint16_t freeBlocks = platform::LoadLE16(At(d, table, 12));
    {
      CExt2FileSystem fs(&d, 2);
      EXPECT_FALSE(ReadAny(d, backup)) << "a sound primary is read alone";
    }
    // A free count changed without its checksum: the primary no longer holds.
    platform::StoreLE<uint16_t>(At(d, table, 12), static_cast<uint16_t>(freeBlocks - 1));
    // Drops the reads of the first open, so the next check sees only those of the second.
    d.ClearReads();
    CExt2FileSystem fs(&d, 2);
    EXPECT_TRUE(ReadAny(d, backup));
    // The edit touched just the free count, so the block bitmap must still match the copy's.
    EXPECT_EQ(fs.GetGroupDescriptor(0).GetBlockBitmap(), platform::LoadLE32(At(d, backup, 0)));
  }
}

// meta_bg: past the first meta group, each block of the table lies in the groups it describes.
TEST_F(Ext2ReaderTest, OpensMetaGroupVolumes) {
  const std::string image = *dir_ / "meta.img";
  ASSERT_TRUE(MakeImage(image, "-t ext2 -b 1024 -g 256 -N 2048 -O meta_bg,^resize_inode", {}, "16M"));
  MemoryDevice d = LoadDevice(image);
  CExt2FileSystem fs(&d, 2);
  // Group 40 is asked for below and has to exist.
  ASSERT_GT(fs.GetGroupCount(), 40u);
  const std::string stats = ext2test::DebugfsAnswers(image, {"stats"}, false).front();
  // One 1 KiB block holds 1024 / 32 = 32 descriptors, so groups 31 and 32 lie on either side of
  // the first boundary. The expected values come from debugfs, independent of the reader.
  for (uint32_t g : {1u, 31u, 32u, 40u, fs.GetGroupCount() - 1})
    EXPECT_EQ(fs.GetGroupDescriptor(g).GetBlockBitmap(), ext2test::NumberIn(stats, " " + std::to_string(g) + ": block bitmap at"))
        << g;
  EXPECT_TRUE(CExt2Inode(&fs, 2u).IsDirectory());
}

TEST_F(Ext2ReaderTest, FoundFileSystemPath) {
  MemoryDevice small = Small();
  // Cut the device: the file system no longer fits from its start.
  std::vector<uint8_t> half(small.Bytes().begin(), small.Bytes().begin() + (40 << 20));
  MemoryDevice cut(half);
  // The superblock claims 49152 blocks, but 40 MiB holds only 40960.
  EXPECT_THROW(CExt2FileSystem(&cut, 2), CExt2BadSuperBlock);

  ext2_super_block sb;
  std::memcpy(sb.bytes, At(small, SuperSector(1)), 1024);
  std::vector<Ext2GroupDescriptor> table(6);
  for (uint32_t i = 0; i < 6; ++i) std::memcpy(table[i].bytes, At(small, TableSector(0), 32 * i), 32);
  // This constructor takes the file system's first sector, 0, with a superblock and table already
  // in hand, and accepts the cut device that the other one refuses.
  CExt2FileSystem found(&cut, 0, &sb, table.data());
  EXPECT_EQ(found.GetPrimarySuperblockSector(), 2u);  // the copy's group number no longer counts
  EXPECT_TRUE(CExt2Inode(&found, 2u).IsDirectory());

  table[3] = table[2];  // group 3's blocks outside group 3
  EXPECT_THROW(CExt2FileSystem(&cut, 0, &sb, table.data()), CExt2BadGroupDescriptor);
  EXPECT_THROW(CExt2FileSystem(&cut, 0, &sb, nullptr), CExt2BadGroupDescriptor);
  // The table is still the damaged one, yet the expected error is the superblock's: that is judged
  // first.
  platform::StoreLE<uint16_t>(sb.bytes + 56, 0);
  EXPECT_THROW(CExt2FileSystem(&cut, 0, &sb, table.data()), CExt2BadSuperBlock);
}

TEST_F(Ext2ReaderTest, CopyClaimingAGroupBeforeTheDevice) {
  MemoryDevice small = Small();
  // Group 5 is a valid number here, but going back 5 * 16384 sectors from sector 2 gives -81918,
  // before the device.
  platform::StoreLE<uint16_t>(At(small, 2, 90), 5);  // the primary calls itself group 5's copy
  EXPECT_THROW(CExt2FileSystem(&small, 2), CExt2BadSuperBlock);
}

// The inode scan starts at the first non-reserved inode, but never after inode 11.
TEST_F(Ext2ReaderTest, InodeScanStart) {
  // Pairs of stored first inode and expected start, which is the smaller of the stored value and
  // 11.
  for (auto [firstInode, start] : {std::pair{5u, 5u}, std::pair{11u, 11u}, std::pair{20u, 11u}}) {
    MemoryDevice small = Small();
    platform::StoreLE<uint32_t>(At(small, 2, 84), firstInode);
    CExt2FileSystem fs(&small, 2);
    EXPECT_EQ(fs.BeginInodes().GetNumber(), start) << firstInode;
    // The end is one past the last inode, 145 here, as inodes are numbered from 1.
    EXPECT_EQ(fs.EndInodes().GetNumber(), fs.GetSuperBlock().GetInodesCount() + 1) << firstInode;
  }
}

TEST_F(Ext2ReaderTest, BlockReadsAndInodeLocations) {
  MemoryDevice small = Small();
  CExt2FileSystem fs(&small, 2);
  std::vector<uint8_t> buffer(2048, 0xAA);
  // Block 101 is the second of the two read. Block 100 is readable, but the failed call still
  // leaves the whole buffer zeroed, its 0xAA filling gone.
  small.MarkBad(fs.BlockToSector(101));
  EXPECT_THROW(fs.ReadBlocks(buffer.data(), 100, 2), CExt2ReadSectorError);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
  try {
    // Blocks run from 0 to 49151, so 49152 is the first out of range. A try block is used because
    // the message is checked as well.
    fs.ReadBlocks(buffer.data(), 49152, 1);
    ADD_FAILURE() << "no range error";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "CExt2FileSystem::ReadBlocks");
  }
  EXPECT_TRUE(fs.ReadBlocks(buffer.data(), 49151, 1));

  uint32_t block = 0, offset = 0;
  const uint32_t table0 = fs.GetGroupDescriptor(0).GetInodeTable();
  ASSERT_TRUE(fs.GetInodeLocation(2, &block, &offset));
  EXPECT_EQ(block, table0);
  EXPECT_EQ(offset, 256u);
  // Inode 12 has index 11, and 11 * 256 = 2816 = 2 * 1024 + 768: two blocks on, byte 768.
  ASSERT_TRUE(fs.GetInodeLocation(12, &block, &offset));  // the third block of group 0's table
  EXPECT_EQ(block, table0 + 2);
  EXPECT_EQ(offset, 768u);
  // (26 - 1) / 24 is 1 with remainder 1, so this is the second slot of group 1's table.
  ASSERT_TRUE(fs.GetInodeLocation(26, &block, &offset));  // group 1, index 1
  EXPECT_EQ(block, fs.GetGroupDescriptor(1).GetInodeTable());
  EXPECT_EQ(offset, 256u);
  EXPECT_FALSE(fs.GetInodeLocation(0, &block, &offset));
  EXPECT_TRUE(fs.GetInodeLocation(144, &block, &offset));
  EXPECT_FALSE(fs.GetInodeLocation(145, &block, &offset));
}

}  // namespace
