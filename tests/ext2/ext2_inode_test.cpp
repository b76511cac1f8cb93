#include <gtest/gtest.h>

#define GC_THREADS
#include <gc/gc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_gc.h"
#include "ext2/ext2_inode.h"
#include "ext2_fixture.h"
#include "filetree/extension_set.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "platform/endian.h"
#include "support/gated_device.h"

using ext2test::MakeImage;
using ext2test::Pattern;
using ext2test::Stage;
using testsupport::MemoryDevice;

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
const std::string kLongName = std::string(251, 'L') + ".txt";
const std::string kForeignName = "Gr\xC3\xBC\xC3\x9F" "e_\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
// Far enough into a file on 1 KiB blocks to need the triple indirect block.
constexpr uint64_t kTripleOffset = 66 * kMiB;
constexpr uint64_t kHugeSize = 5 * kGiB;

std::string CrowdedName(int i) { return std::string(96, 'a' + i) + ".txt"; }

// Entry names of a directory, in disk order, with the inodes they name.
std::vector<std::pair<std::string, CExt2Inode>> Entries(CExt2Inode& dir) {
  std::vector<std::pair<std::string, CExt2Inode>> out;
  for (CExt2DirEntryIterator it = dir.BeginEntries(), end = dir.EndEntries(); !(it == end); ++it) {
    CExt2Inode inode = it.GetInode();
    out.emplace_back(std::string(inode.GetName(), inode.GetNameLength()), inode);
    if (out.size() > 1000) break;
  }
  return out;
}

std::optional<CExt2Inode> Lookup(CExt2FileSystem& fs, const std::string& path) {
  CExt2Inode current(&fs, 2u);
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::optional<CExt2Inode> next;
    for (auto& [name, inode] : Entries(current))
      if (name == part) next = inode;
    if (!next) return std::nullopt;
    current = *next;
    start = slash == std::string::npos ? path.size() : slash + 1;
  }
  return current;
}

// A file's bytes as its block map gives them; holes read as zeros.
std::vector<uint8_t> Contents(CExt2Inode& inode) {
  const uint32_t bs = inode.GetFileSystem()->GetBlockSize();
  const uint64_t size = inode.GetSize();
  std::vector<uint8_t> out(size, 0);
  CExt2BlockIterator it = inode.BeginBlocks();
  for (uint64_t index = 0; index * bs < size; ++index, ++it) {
    CExt2BlockIterator::BlockData d = it.GetBlockData();
    if (d.data) std::memcpy(out.data() + index * bs, d.data, std::min<uint64_t>(d.length, size - index * bs));
  }
  return out;
}

class Ext2InodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    staging_ = dir_->path() / "staging";
    Stage(staging_, "small.txt", Pattern(3000, 1));
    Stage(staging_, "dir/big.bin", Pattern(5 * kMiB + 123, 2));
    Stage(staging_, "triple.bin", Pattern(5000, 3));
    Stage(staging_, "triple.bin", Pattern(4096, 4), kTripleOffset);
    Stage(staging_, "huge.bin", Pattern(1000, 5), kHugeSize - 1000);
    Stage(staging_, kLongName, Pattern(10, 6));
    Stage(staging_, kForeignName, Pattern(20, 7));
    Stage(staging_, "deleted.txt", Pattern(2500, 8));
    Stage(staging_, "unnamed.txt", Pattern(700, 9));
    Stage(staging_, "letter.doc", Pattern(40, 25));
    Stage(staging_, "photo.JPG", Pattern(40, 26));
    for (int i = 0; i < 8; ++i) Stage(staging_, "crowded/" + CrowdedName(i), Pattern(1, 10 + i));
    image_ = *dir_ / "files.img";
    ASSERT_TRUE(MakeImage(image_, "-t ext2 -b 1024 -N 64", staging_, "16M"));
    pristine_ = new std::vector<uint8_t>(ext2test::ReadWhole(image_));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete pristine_;
    dir_ = nullptr;
    pristine_ = nullptr;
  }

  static std::vector<uint8_t> Staged(const std::string& rel) { return ext2test::ReadWhole((staging_ / rel).string()); }

  static testsupport::TempDir* dir_;
  static std::filesystem::path staging_;
  static std::string image_;
  static std::vector<uint8_t>* pristine_;
};
testsupport::TempDir* Ext2InodeTest::dir_ = nullptr;
std::filesystem::path Ext2InodeTest::staging_;
std::string Ext2InodeTest::image_;
std::vector<uint8_t>* Ext2InodeTest::pristine_ = nullptr;

TEST_F(Ext2InodeTest, DirectoryEntriesWithLongAndForeignNames) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  CExt2Inode root(&fs, 2u);
  std::set<std::string> names;
  for (auto& [name, inode] : Entries(root)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "lost+found", "small.txt", "dir", "triple.bin", "huge.bin",
                                          kLongName, kForeignName, "deleted.txt", "unnamed.txt", "crowded",
                                          "letter.doc", "photo.JPG"}));
  std::optional<CExt2Inode> dir = Lookup(fs, "dir");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->IsDirectory());
  std::optional<CExt2Inode> longFile = Lookup(fs, kLongName);
  ASSERT_TRUE(longFile);
  EXPECT_EQ(longFile->GetNameLength(), 255u);
  EXPECT_FALSE(longFile->IsDirectory());
  EXPECT_EQ(Contents(*longFile), Staged(kLongName));
}

TEST_F(Ext2InodeTest, LastEntryNearTheEndOfTheLastBlock) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  std::optional<CExt2Inode> crowded = Lookup(fs, "crowded");
  ASSERT_TRUE(crowded);
  ASSERT_EQ(crowded->GetSize(), 1024u);  // one block; the last entry starts 244 bytes before its end
  std::set<std::string> names;
  for (auto& [name, inode] : Entries(*crowded)) names.insert(name);
  EXPECT_EQ(names.size(), 10u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(names.count(CrowdedName(i))) << i;
}

TEST_F(Ext2InodeTest, BlockMapsFromDirectToTripleIndirect) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  for (const char* path : {"small.txt", "dir/big.bin"}) {
    SCOPED_TRACE(path);
    std::optional<CExt2Inode> file = Lookup(fs, path);
    ASSERT_TRUE(file);
    EXPECT_EQ(Contents(*file), Staged(path));
  }
  std::optional<CExt2Inode> triple = Lookup(fs, "triple.bin");
  ASSERT_TRUE(triple);
  ASSERT_NE(triple->GetBlockPointer(14), 0u);
  EXPECT_EQ(Contents(*triple), Staged("triple.bin"));  // holes between read as zeros
  CExt2BlockIterator hole = triple->BeginBlocks();
  for (int i = 0; i < 100; ++i) ++hole;
  EXPECT_EQ(hole.GetBlockNumber(), 0u);
  EXPECT_EQ(hole.GetBlockData().data, nullptr);
}

TEST_F(Ext2InodeTest, FileOverFourGiB) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  std::optional<CExt2Inode> huge = Lookup(fs, "huge.bin");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->GetSize(), kHugeSize);
  EXPECT_TRUE(huge->IsSizeBeyondAllocation());
  EXPECT_EQ(huge->GetBlockCount(), kHugeSize / 1024);
  CExt2BlockIterator last(&*huge, static_cast<uint32_t>(kHugeSize / 1024 - 1));
  CExt2BlockIterator::BlockData data = last.GetBlockData();
  ASSERT_NE(data.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data.data + 24, data.data + 1024), Pattern(1000, 5));
  CExt2BlockIterator middle(&*huge, static_cast<uint32_t>(kGiB / 1024));
  EXPECT_EQ(middle.GetBlockNumber(), 0u);
}

TEST_F(Ext2InodeTest, InodeScanFindsDeletedAndUnnamedInodes) {
  uint32_t deletedNumber = 0, unnamedNumber = 0, inodesCount = 0;
  {
    MemoryDevice d(*pristine_);
    CExt2FileSystem fs(&d, 2);
    deletedNumber = Lookup(fs, "deleted.txt")->GetNumber();
    unnamedNumber = Lookup(fs, "unnamed.txt")->GetNumber();
    inodesCount = fs.GetSuperBlock().GetInodesCount();
  }
  std::string edited = *dir_ / "edited.img";
  std::filesystem::copy_file(image_, edited, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(ext2test::Debugfs(edited, "rm /deleted.txt"));
  ASSERT_TRUE(ext2test::Debugfs(edited, "unlink /unnamed.txt"));
  MemoryDevice d = ext2test::LoadDevice(edited);
  CExt2FileSystem fs(&d, 2);
  EXPECT_FALSE(Lookup(fs, "deleted.txt"));
  EXPECT_FALSE(Lookup(fs, "unnamed.txt"));

  std::map<uint32_t, CExt2Inode> seen;
  uint32_t first = 0, last = 0;
  for (CExt2InodeIterator it = fs.BeginInodes(), end = fs.EndInodes(); !(it == end); ++it) {
    CExt2Inode* inode = it.GetInode();
    if (first == 0) first = inode->GetNumber();
    last = inode->GetNumber();
    if (inode->GetMode() != 0) seen.emplace(inode->GetNumber(), *inode);
  }
  EXPECT_EQ(first, 11u);  // the reserved inodes, root included, are not scanned
  EXPECT_EQ(last, inodesCount);  // the last inode is scanned like the others

  ASSERT_TRUE(seen.count(deletedNumber));
  CExt2Inode& deleted = seen.at(deletedNumber);
  EXPECT_TRUE(deleted.IsDeleted());
  EXPECT_EQ(deleted.GetSize(), 2500u);
  EXPECT_EQ(Contents(deleted), Staged("deleted.txt"));  // the block map survives deletion

  ASSERT_TRUE(seen.count(unnamedNumber));
  CExt2Inode& unnamed = seen.at(unnamedNumber);
  EXPECT_FALSE(unnamed.IsDeleted());
  EXPECT_STREQ(unnamed.GetName(), "");
  EXPECT_EQ(Contents(unnamed), Staged("unnamed.txt"));
}

// A file system whose inodes are all used: the last file lives in the inode numbered
// like the inodes count, and deleting it must not lose it to the scan.
TEST(Ext2InodeScan, DeletedFileInTheLastInode) {
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  for (int i = 1; i <= 5; ++i) Stage(staging, "f" + std::to_string(i), Pattern(100 * i, 70 + i));
  const std::string image = dir / "full.img";
  ASSERT_TRUE(MakeImage(image, "-t ext2 -b 1024 -N 16", staging, "2M"));
  uint32_t lastNumber = 0;
  {
    MemoryDevice d = ext2test::LoadDevice(image);
    CExt2FileSystem fs(&d, 2);
    ASSERT_EQ(fs.GetSuperBlock().GetInodesCount(), 16u);
    std::optional<CExt2Inode> f5 = Lookup(fs, "f5");
    ASSERT_TRUE(f5);
    lastNumber = f5->GetNumber();
  }
  ASSERT_EQ(lastNumber, 16u) << "mke2fs should give the last staged file the last inode";
  ASSERT_TRUE(ext2test::Debugfs(image, "rm /f5"));
  MemoryDevice d = ext2test::LoadDevice(image);
  CExt2FileSystem fs(&d, 2);
  std::optional<CExt2Inode> found;
  for (CExt2InodeIterator it = fs.BeginInodes(), end = fs.EndInodes(); !(it == end); ++it)
    if (it.GetNumber() == lastNumber) found = *it.GetInode();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->IsDeleted());
  EXPECT_EQ(Contents(*found), ext2test::ReadWhole((staging / "f5").string()));
}

TEST_F(Ext2InodeTest, CraftedInodes) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  const CExt2Inode base = *Lookup(fs, "small.txt");
  const uint32_t blocks = fs.GetSuperBlock().GetBlocksCount();
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // (offset, value) 32-bit edits
    uint16_t mode;
    uint64_t size;
    bool beyond;
    uint32_t blockCount;
    bool valid;
  };
  const Case cases[] = {
      {"empty size, 16 units allocated", {{4, 0}, {28, 16}}, 0x81A4, 8192, false, 8, true},
      {"cleared map of a deleted Ext3 file", {{4, 20000}, {28, 0}, {40, 0}, {20, 1}}, 0x81A4, 20000, true, 19, true},
      // A pointer past the volume costs its block, not the inode: the builder makes it a hole.
      {"tenth pointer out of range, size covers ten blocks", {{4, 10240}, {28, 20}, {76, blocks}}, 0x81A4, 10240,
       false, 10, true},
      {"tenth pointer out of range, size covers nine blocks", {{4, 9216}, {28, 20}, {76, blocks}}, 0x81A4, 9216,
       false, 10, true},
      // Delayed allocation: a file deleted before its data had blocks holds nothing, whatever
      // its size; one whose block is allocated holds it.
      {"less than a block, never allocated", {{4, 100}, {28, 0}, {40, 0}, {20, 1}}, 0x81A4, 100, true, 0, true},
      {"more than a block, never allocated", {{4, 1500}, {28, 0}, {40, 0}, {20, 1}}, 0x81A4, 1500, true, 1, true},
      {"less than a block, one allocated", {{4, 100}, {28, 2}}, 0x81A4, 100, false, 1, true},
      {"not in use", {}, 0, 3000, false, 3, false},
      {"high size word of a regular file", {{4, 16}, {108, 2}}, 0x81A4, 2 * (uint64_t{1} << 32) + 16, true,
       static_cast<uint32_t>((2 * (uint64_t{1} << 32) + 16) / 1024), true},
      {"high word of a folder is its ACL block", {{4, 1024}, {28, 2}, {108, 2}}, 0x41ED, 1024, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t raw[CExt2Inode::kRawSize];
    std::memcpy(raw, base.GetRaw(), sizeof raw);
    platform::StoreLE<uint16_t>(raw, c.mode);
    for (auto [offset, value] : c.words) platform::StoreLE<uint32_t>(raw + offset, value);
    CExt2Inode inode(&fs, raw, 99);
    EXPECT_EQ(inode.GetSize(), c.size);
    EXPECT_EQ(inode.IsSizeBeyondAllocation(), c.beyond);
    EXPECT_EQ(inode.GetBlockCount(), c.blockCount);
    EXPECT_EQ(inode.IsValid(), c.valid);
  }
}

TEST_F(Ext2InodeTest, DamagedMapsAndUnreadableBlocksNeverThrow) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  CExt2Inode big = *Lookup(fs, "dir/big.bin");
  const uint32_t indirect = big.GetBlockPointer(12);
  CExt2BlockIterator direct(&big, 3);
  d.MarkBad(fs.BlockToSector(direct.GetBlockNumber()));
  EXPECT_EQ(direct.GetBlockData().data, nullptr);
  d.MarkBad(fs.BlockToSector(indirect));
  CExt2BlockIterator first(&big, 12);
  EXPECT_EQ(first.GetBlockNumber(), 0u);  // the unreadable indirect block reads as holes
  EXPECT_NE(CExt2BlockIterator(&big, 12 + 256).GetBlockNumber(), 0u);  // the double indirect still works

  uint8_t raw[CExt2Inode::kRawSize];
  std::memcpy(raw, big.GetRaw(), sizeof raw);
  platform::StoreLE<uint32_t>(raw + 40 + 4 * 13, fs.GetSuperBlock().GetBlocksCount());
  platform::StoreLE<uint32_t>(raw + 40 + 4 * 0, fs.GetSuperBlock().GetBlocksCount() + 5);
  CExt2Inode damaged(&fs, raw, big.GetNumber());
  EXPECT_EQ(CExt2BlockIterator(&damaged, 0).GetBlockNumber(), 0u);
  EXPECT_EQ(CExt2BlockIterator(&damaged, 12 + 256).GetBlockNumber(), 0u);
  EXPECT_EQ(CExt2BlockIterator(&damaged, 4000000000u).GetBlockNumber(), 0u);
}

// One unreadable sector of a group's inode table costs only the inodes it holds: the
// others are read as the disk has them, and the lost sector is reported with its inodes.
TEST_F(Ext2InodeTest, UnreadableInodeTableSectorCostsOnlyItsOwnInodes) {
  MemoryDevice d(*pristine_);
  MemoryDevice intact(*pristine_);
  CExt2FileSystem fs(&d, 2);
  CExt2FileSystem reference(&intact, 2);
  const uint32_t perGroup = fs.GetSuperBlock().GetInodesPerGroup();
  const uint32_t perSector = kSectorSize / fs.GetInodeSize();
  ASSERT_GT(perGroup, 3 * perSector);
  // The second sector of group 1's table.
  const uint64_t bad = fs.BlockToSector(fs.GetGroupDescriptor(1).GetInodeTable()) + 1;
  d.MarkBad(bad);
  CExt2InodeIterator it(&fs, perGroup + 1);
  CExt2InodeIterator expected(&reference, perGroup + 1);
  for (uint32_t n = perGroup + 1; n <= perGroup + 3 * perSector; ++n, ++it, ++expected) {
    CExt2Inode* inode = nullptr;
    ASSERT_NO_THROW(inode = it.GetInode());
    CExt2Inode* truth = expected.GetInode();
    const bool inLostSector = n > perGroup + perSector && n <= perGroup + 2 * perSector;
    if (inLostSector)
      EXPECT_EQ(inode->GetMode(), 0u) << n;
    else
      EXPECT_EQ(std::memcmp(inode->GetRaw(), truth->GetRaw(), CExt2Inode::kRawSize), 0) << n;
  }
  ASSERT_EQ(it.GetLostSectors().size(), 1u);
  const Ext2LostInodeSector& lost = it.GetLostSectors()[0];
  EXPECT_EQ(lost.group, 1u);
  EXPECT_EQ(lost.sector, bad);
  EXPECT_EQ(lost.firstInode, perGroup + perSector + 1);
  EXPECT_EQ(lost.lastInode, perGroup + 2 * perSector);
  EXPECT_TRUE(expected.GetLostSectors().empty());
}

// An inode read by number needs only its own sector of the block.
TEST_F(Ext2InodeTest, InodeReadByNumberIgnoresAnUnreadableNeighbourSector) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  ASSERT_GT(fs.GetBlockSize(), kSectorSize);
  uint32_t block = 0, offset = 0;
  ASSERT_TRUE(fs.GetInodeLocation(2, &block, &offset));
  const uint64_t own = fs.BlockToSector(block) + offset / kSectorSize;
  const uint64_t neighbour = own % 2 == 0 ? own + 1 : own - 1;
  d.MarkBad(neighbour);
  CExt2Inode root(&fs, 2u);
  EXPECT_TRUE(root.IsDirectory());
  d.MarkBad(own);
  EXPECT_THROW(CExt2Inode(&fs, 2u), CExt2ReadSectorError);
}

// The last group's inode table runs past the end of the file system, into bytes of the
// device that look like inodes: past the end there are none, whoever reads them.
TEST_F(Ext2InodeTest, InodeTablePastTheFileSystemEndReadsAsUnused) {
  std::vector<uint8_t> bytes(*pristine_);
  ext2_super_block sb;
  std::memcpy(sb.bytes, bytes.data() + 1024, sizeof sb.bytes);
  const CExt2SuperBlock super(sb);
  ASSERT_EQ(super.GetBlockSize(), 1024u);
  const uint32_t groups = super.GetGroupCount();
  ASSERT_GE(groups, 2u);
  std::vector<Ext2GroupDescriptor> table(groups);
  std::memcpy(table.data(), bytes.data() + 2048, groups * Ext2GroupDescriptor::kSize);
  const uint32_t perGroup = super.GetInodesPerGroup();
  const uint32_t inodeSize = super.GetInodeSize();
  const uint32_t tableBlocks = perGroup * inodeSize / 1024;
  ASSERT_GE(tableBlocks, 2u);
  // Half the table inside the file system, half behind it.
  const uint32_t fsBlocks = super.GetBlocksCount();
  const uint32_t inside = tableBlocks / 2;
  platform::StoreLE<uint32_t>(table[groups - 1].bytes + 8, fsBlocks - inside);
  // Behind the file system, every slot holds a copy of the root folder's inode.
  MemoryDevice probe(*pristine_);
  CExt2FileSystem plain(&probe, 2);
  const CExt2Inode root(&plain, 2u);
  ASSERT_TRUE(root.IsDirectory());
  bytes.resize(uint64_t{fsBlocks} * 1024);
  std::vector<uint8_t> slot(inodeSize, 0);
  std::memcpy(slot.data(), root.GetRaw(), std::min<size_t>(inodeSize, CExt2Inode::kRawSize));
  for (uint32_t i = 0; i < tableBlocks * 1024 / inodeSize; ++i) bytes.insert(bytes.end(), slot.begin(), slot.end());
  for (uint64_t at = uint64_t{fsBlocks - inside} * 1024; at < uint64_t{fsBlocks} * 1024; ++at) bytes[at] = 0;

  MemoryDevice d(std::move(bytes));
  CExt2FileSystem fs(&d, 0, &sb, table.data());
  const uint32_t firstOfGroup = (groups - 1) * perGroup + 1;
  CExt2InodeIterator it(&fs, firstOfGroup);
  for (uint32_t n = firstOfGroup; n < firstOfGroup + perGroup; ++n, ++it) {
    CExt2Inode* inode = it.GetInode();
    ASSERT_NE(inode, nullptr);
    EXPECT_EQ(inode->GetMode(), 0u) << "inode " << n;
    EXPECT_EQ(CExt2Inode(&fs, n).GetMode(), 0u) << "inode " << n;
  }
  // The slots inside the file system are still read from it.
  platform::StoreLE<uint16_t>(d.Bytes().data() + uint64_t{fsBlocks - inside} * 1024, 0x41ED);
  EXPECT_EQ(CExt2Inode(&fs, firstOfGroup).GetMode(), 0x41EDu);
  EXPECT_EQ(CExt2InodeIterator(&fs, firstOfGroup).GetInode()->GetMode(), 0x41EDu);
}

TEST_F(Ext2InodeTest, MalformedDirectoryEntries) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  CExt2Inode root(&fs, 2u);
  const uint64_t rootBlock = fs.BlockToSector(root.GetBlockPointer(0)) * 512;
  const std::vector<uint8_t> original(d.Bytes().begin() + rootBlock, d.Bytes().begin() + rootBlock + 1024);
  auto restore = [&] { std::copy(original.begin(), original.end(), d.Bytes().begin() + rootBlock); };

  // "." then "..": a first record length of 0 leaves nothing of the root's one block.
  platform::StoreLE<uint16_t>(&d.Bytes()[rootBlock + 4], 0);
  EXPECT_TRUE(Entries(root).empty());
  EXPECT_TRUE(root.BeginEntries() == root.EndEntries());
  restore();

  // The third entry claims a name longer than its record: the rest of the block is skipped.
  d.Bytes()[rootBlock + 24 + 6] = 200;
  auto entries = Entries(root);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, ".");
  EXPECT_EQ(entries[1].first, "..");
  restore();

  EXPECT_THROW(root.EndEntries().GetEntry(), CExt2DirEntry::CBadDir);
  CExt2Inode notADirectory(&fs, 1u);  // the bad-blocks inode holds no entries
  EXPECT_TRUE(Entries(notADirectory).empty());
}

// A folder's size says nothing of where its entries lie: the walk costs what its map names.
// The root's inode made to claim 3.7 GB, with its map as each row leaves it.
TEST_F(Ext2InodeTest, FolderWalkCostsWhatItsMapNamesNotItsSize) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  CExt2Inode root(&fs, 2u);
  std::vector<std::string> rootNames;
  for (auto& [name, inode] : Entries(root)) rootNames.push_back(name);
  ASSERT_GT(rootNames.size(), 5u);
  const uint32_t blocks = fs.GetSuperBlock().GetBlocksCount();
  const uint32_t rootBlock = root.GetBlockPointer(0);
  ASSERT_EQ(root.GetBlockPointer(1), 0u);
  // Another folder's block, and a block of zeros that an indirect pointer may name.
  const uint32_t otherFolderBlock = Lookup(fs, "crowded")->GetBlockPointer(0);
  const uint32_t zeros = blocks - 1;
  std::fill_n(d.Bytes().begin() + fs.BlockToSector(zeros) * 512, fs.GetBlockSize(), 0);
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // (offset, value) 32-bit edits
    bool rootEntries;
    uint64_t maxSteps;  // to pass every block of the map from index 1 on
  };
  const Case cases[] = {
      {"no block named, a triple-indirect pointer past the volume", {{40, 0}, {96, blocks + 7}}, false, 4},
      {"first block named, the rest not", {}, true, 4},
      {"first block named, every indirect pointer to a block of zeros",
       {{88, zeros}, {92, zeros}, {96, zeros}}, true, 4 + 2 * 256},
      {"a block named far into the double-indirect span", {{40, 0}, {92, zeros}}, false, 4 + 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t raw[CExt2Inode::kRawSize];
    std::memcpy(raw, root.GetRaw(), sizeof raw);
    platform::StoreLE<uint32_t>(raw + 4, 0xEC000000u);
    platform::StoreLE<uint32_t>(raw + 28, 2);
    for (auto [offset, value] : c.words) platform::StoreLE<uint32_t>(raw + offset, value);
    CExt2Inode folder(&fs, raw, 2);
    ASSERT_TRUE(folder.IsSizeBeyondAllocation());
    d.ClearReads();
    std::vector<std::string> names;
    for (auto& [name, inode] : Entries(folder)) names.push_back(name);
    EXPECT_EQ(names, c.rootEntries ? rootNames : std::vector<std::string>{});
    // The folder's own blocks and map blocks, and the inodes its entries name.
    EXPECT_LE(d.Reads().size(), 4 + names.size());

    CExt2BlockIterator it(&folder, 1);
    uint64_t steps = 0;
    EXPECT_FALSE(it.SeekNamed(folder.GetSize() / 1024, &steps, UINT64_MAX));
    EXPECT_LE(steps, c.maxSteps);
  }
  // A map that names a block past the first: the walk finds it in a step per absent span.
  uint8_t raw[CExt2Inode::kRawSize];
  std::memcpy(raw, root.GetRaw(), sizeof raw);
  platform::StoreLE<uint32_t>(raw + 44, otherFolderBlock);
  platform::StoreLE<uint32_t>(raw + 4, 0xEC000000u);
  CExt2Inode twoBlocks(&fs, raw, 2);
  CExt2BlockIterator it(&twoBlocks, 2);
  uint64_t steps = 0;
  EXPECT_FALSE(it.SeekNamed(twoBlocks.GetSize() / 1024, &steps, UINT64_MAX));
  EXPECT_LE(steps, 4u);
  CExt2BlockIterator fromStart(&twoBlocks, 0);
  steps = 0;
  ASSERT_TRUE(fromStart.SeekNamed(twoBlocks.GetSize() / 1024, &steps, UINT64_MAX));
  EXPECT_EQ(fromStart.GetBlockNumber(), rootBlock);
  ++fromStart;
  ASSERT_TRUE(fromStart.SeekNamed(twoBlocks.GetSize() / 1024, &steps, UINT64_MAX));
  EXPECT_EQ(fromStart.GetIndex(), 1u);
  EXPECT_EQ(fromStart.GetBlockNumber(), otherFolderBlock);
  // A bound on the steps ends the search where it is reached.
  CExt2BlockIterator bounded(&twoBlocks, 2);
  steps = 0;
  EXPECT_FALSE(bounded.SeekNamed(twoBlocks.GetSize() / 1024, &steps, 2));
  EXPECT_EQ(steps, 2u);
}

TEST_F(Ext2InodeTest, ChosenFileTypesFilterNamedInodesOnly) {
  MemoryDevice d(*pristine_);
  CExt2FileSystem fs(&d, 2);
  struct Restore {
    ~Restore() { CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE); }
  } restore;
  CFileTypeExtensionSet::GetInstance()->SelectCategory(3, FALSE);  // pictures only
  std::optional<CExt2Inode> letter = Lookup(fs, "letter.doc");
  std::optional<CExt2Inode> photo = Lookup(fs, "photo.JPG");
  std::optional<CExt2Inode> folder = Lookup(fs, "dir");
  ASSERT_TRUE(letter && photo && folder);
  EXPECT_FALSE(letter->IsValid());
  EXPECT_TRUE(CExt2Inode(&fs, letter->GetNumber()).IsValid());
  EXPECT_TRUE(photo->IsValid());
  EXPECT_TRUE(folder->IsValid());
  CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE);
  EXPECT_TRUE(letter->IsValid());
}

TEST(Ext2InodeFourKiB, FirstDoubleIndirectIndex) {
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  Stage(staging, "edge.bin", Pattern(1037 * 4096 + 10, 21));
  ASSERT_TRUE(MakeImage(dir / "four.img", "-t ext3 -b 4096", staging, "32M"));
  MemoryDevice d = ext2test::LoadDevice(dir / "four.img");
  CExt2FileSystem fs(&d, 2);
  std::optional<CExt2Inode> edge = Lookup(fs, "edge.bin");
  ASSERT_TRUE(edge);
  EXPECT_EQ(Contents(*edge), ext2test::ReadWhole((staging / "edge.bin").string()));
  uint8_t raw[CExt2Inode::kRawSize];
  std::memcpy(raw, edge->GetRaw(), sizeof raw);
  platform::StoreLE<uint32_t>(raw + 40 + 4 * 13, 0);
  CExt2Inode noDouble(&fs, raw, edge->GetNumber());
  EXPECT_NE(CExt2BlockIterator(&noDouble, 1035).GetBlockNumber(), 0u);
  EXPECT_EQ(CExt2BlockIterator(&noDouble, 1036).GetBlockNumber(), 0u);
}

// Inode sizes and revisions other than mke2fs's default: every inode lies at its slot
// of the stored size, and revision 0 file systems have 128-byte inodes. Then a real
// hole: debugfs clears the single indirect pointer of a file.
TEST(Ext2Layouts, InodeSizesAndRevisionsOfRealImages) {
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  Stage(staging, "a.txt", Pattern(700, 41));
  Stage(staging, "sub/big.bin", Pattern(300000, 42));
  const std::vector<uint8_t> small = ext2test::ReadWhole((staging / "a.txt").string());
  const std::vector<uint8_t> big = ext2test::ReadWhole((staging / "sub/big.bin").string());
  struct Case {
    const char* options;
    uint32_t revision;
    uint32_t inodeSize;
  };
  const Case cases[] = {
      {"-t ext2 -I 128 -b 1024", 1, 128},
      {"-t ext2 -r 0 -b 1024", 0, 128},
      {"-t ext3 -I 128 -b 2048", 1, 128},
      {"-t ext2 -I 1024 -b 4096", 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string image = dir / "layout.img";
    ASSERT_TRUE(MakeImage(image, c.options, staging, "8M"));
    MemoryDevice d = ext2test::LoadDevice(image);
    CExt2FileSystem fs(&d, 2);
    EXPECT_EQ(fs.GetSuperBlock().GetRevisionLevel(), c.revision);
    EXPECT_EQ(fs.GetInodeSize(), c.inodeSize);
    std::optional<CExt2Inode> a = Lookup(fs, "a.txt");
    std::optional<CExt2Inode> b = Lookup(fs, "sub/big.bin");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Contents(*a), small);
    EXPECT_EQ(Contents(*b), big);
    // The scan reads the same inodes from the cached group tables.
    std::map<uint32_t, uint64_t> sizes;
    for (CExt2InodeIterator it = fs.BeginInodes(), end = fs.EndInodes(); !(it == end); ++it) {
      CExt2Inode* inode = it.GetInode();
      if (inode->GetMode() != 0) sizes[inode->GetNumber()] = inode->GetSize();
    }
    EXPECT_EQ(sizes[a->GetNumber()], small.size());
    EXPECT_EQ(sizes[b->GetNumber()], big.size());
  }

  const std::string image = dir / "hole.img";
  ASSERT_TRUE(MakeImage(image, "-t ext2 -I 128 -b 1024", staging, "8M"));
  ASSERT_TRUE(ext2test::Debugfs(image, "sif /sub/big.bin block[IND] 0"));
  MemoryDevice d = ext2test::LoadDevice(image);
  CExt2FileSystem fs(&d, 2);
  std::optional<CExt2Inode> b = Lookup(fs, "sub/big.bin");
  ASSERT_TRUE(b);
  std::vector<uint8_t> expected = big;
  std::fill(expected.begin() + 12 * 1024, expected.begin() + 268 * 1024, 0);
  EXPECT_EQ(Contents(*b), expected);
}

}  // namespace

namespace {

// Inodes of the scan live on the collected heap: a worker that registers with the
// collector and keeps them in a collector-visible list still has every one after a
// collection that reuses the memory of everything else.
TEST(Ext2Collector, ScannedInodesSurviveCollectionOnAWorker) {
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  for (int i = 0; i < 20; ++i) Stage(staging, "f" + std::to_string(i), Pattern(100, 30 + i));
  ASSERT_TRUE(MakeImage(dir / "gc.img", "-t ext2 -b 1024 -N 64", staging, "4M"));
  MemoryDevice d = ext2test::LoadDevice(dir / "gc.img");
  CExt2FileSystem fs(&d, 2);

  bool intact = false;
  size_t kept = 0;
  std::thread worker([&] {
    ext2::CCollectorThreadScope scope;
    std::vector<CExt2Inode*, ext2::gc_allocator<CExt2Inode*>> inodes;
    for (CExt2InodeIterator it = fs.BeginInodes(), end = fs.EndInodes(); !(it == end); ++it)
      inodes.push_back(it.GetInode());
    GC_gcollect();
    for (int i = 0; i < 20000; ++i) ext2::AllocateCollectedAtomic(sizeof(CExt2Inode));
    GC_gcollect();
    uint32_t expected = fs.BeginInodes().GetNumber();
    intact = true;
    for (CExt2Inode* inode : inodes) intact = intact && inode->GetNumber() == expected++ && inode->GetFileSystem() == &fs;
    kept = inodes.size();
  });
  worker.join();
  EXPECT_EQ(kept, fs.GetSuperBlock().GetInodesCount() - 10);
  EXPECT_TRUE(intact);
}


// Probing allocates candidate descriptor tables from the collector. A thread that never
// registered with it (a worker of another subsystem probing volumes) must be able to
// probe as often as it likes: a collection started from an unknown thread aborts.
TEST(Ext2Collector, ProbesOnAThreadThatNeverRegistered) {
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  Stage(staging, "f", Pattern(100, 60));
  ASSERT_TRUE(MakeImage(dir / "probe.img", "-t ext2 -b 1024", staging, "16M"));
  MemoryDevice d = ext2test::LoadDevice(dir / "probe.img");
  int recognised = 0;
  bool registeredAfter = true;
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) recognised += CExt2Volume(&d, 0).GetFileSystemType() == FS_EXT2;
    registeredAfter = GC_thread_is_registered() != 0;
  });
  worker.join();
  EXPECT_EQ(recognised, 2000);
  EXPECT_FALSE(registeredAfter) << "the thread is left as it was found";
}

// A collection stops every registered thread with a signal and ends the program when
// one stays unanswered for about 15 seconds. A tree build's reader held in a read that
// takes no signals (a failing disk keeps its thread asleep in the kernel) must neither
// be waited for nor lose the inodes its stack holds. The abort would end the test
// program, so the build runs in a child.
TEST(Ext2CollectorDeathTest, AReadHeldPastTheCollectorsPatienceIsNotWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  std::filesystem::path staging = dir.path() / "staging";
  for (int i = 0; i < 40; ++i) Stage(staging, "f" + std::to_string(i), Pattern(100, 70 + i));
  ASSERT_TRUE(MakeImage(dir / "held.img", "-t ext2 -b 1024 -N 64", staging, "4M"));
  const std::string image = dir / "held.img";

  // The files a build on a registered worker lists, -1 when it gives no tree.
  auto build = [](testsupport::GatedDevice* device, int* files) {
    return std::thread([device, files] {
      ext2::CCollectorThreadScope scope;
      CExt2DirectoryTreeBuilder builder(0);
      CFileSystemNode* root = builder.Build(device, nullptr, 2, 0);
      *files = -1;
      if (root == nullptr) return;
      *files = 0;
      for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
        *files += c->GetProperties()->GetName()[0] == 'f' ? 1 : 0;
      DeleteFileTree(root);
    });
  };
  // How many reads a whole build makes, to hold one in the middle of the inode scan.
  uint64_t reads = 0;
  {
    testsupport::GatedDevice open(std::make_unique<MemoryDevice>(ext2test::LoadDevice(image)), UINT64_MAX);
    int files = 0;
    build(&open, &files).join();
    ASSERT_EQ(files, 40);
    reads = open.Reads();
  }
  ASSERT_GT(reads, 4u);

  EXPECT_EXIT(
      {
        testsupport::GatedDevice held(std::make_unique<MemoryDevice>(ext2test::LoadDevice(image)), reads / 2);
        held.MakeDeaf();
        int files = 0;
        std::thread worker = build(&held, &files);
        while (!held.Waiting()) std::this_thread::yield();
        // Collections while the read is held, and churn that reuses whatever they freed.
        for (int round = 0; round < 3; ++round) {
          GC_gcollect();
          for (int i = 0; i < 20000; ++i) ext2::AllocateCollectedAtomic(sizeof(CExt2Inode));
        }
        held.Release();
        worker.join();
        std::exit(files == 40 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
