/*
 * Lays copies of one small ext2 image on an in-memory disk, scans it for superblocks and rebuilds
 * file trees from the result. Scan drives the search and collects records into Results; the
 * controller then turns a record into a tree, whose files are compared with the patterns staged
 * into the image. The tests cover damaged and doubled volumes, records saved and loaded again,
 * carved files merged into the tree, and superblocks with extreme values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_search_controller.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/advance_settings.h"
#include "filetree/intelligent_search.h"
#include "raw/raw_file_info.h"
#include "platform/endian.h"
#include "support/memory_rs_data.h"

using ext2test::Pattern;
using ext2test::Stage;
using ext2test::Child;
using ext2test::Content;
using ext2test::Tree;
using testsupport::MemoryDevice;

namespace {

// Owns the records the controller puts in the list and deletes them at the end of the test. Don't
// copy it: both copies would delete the same records.
struct Results {
  std::list<CSearchedPartitionInfo*> list;
  ~Results() {
    for (auto* p : list) delete p;
  }
  // The index must be below the list's size. The cast relies on Scan registering no controller but
  // the ext2 one.
  CExt2SearchedPartitionInfo* at(size_t i) {
    auto it = list.begin();
    std::advance(it, i);
    return static_cast<CExt2SearchedPartitionInfo*>(*it);
  }
};

// An unchecked cast, valid only for nodes of the ext2 kind; carved files in the same tree have
// properties of another kind.
CExt2FileProperties* Props(CFileNode* n) { return static_cast<CExt2FileProperties*>(n->GetProperties()); }

// The device and the controller must be set before the search runs, and results are fetched only
// after it. The search object ends here, while the caller's controller lives on to build trees.
void Scan(IStorageDevice& disk, CEXT2SearchController& controller, Results& out) {
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  search.AddSearchController(&controller);
  search.RunSearch();
  controller.GetResults(out.list);
}

// A 20 MiB Ext2 file system of three 8 MiB groups on 1 KiB blocks; group 1 holds a
// backup of the superblock and of the descriptor table.
class Ext2SearchTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kGroupSectors = 8192 * 2;

  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    auto staging = dir_->path() / "staging";
    // 30000 bytes need 30 blocks, more than the 12 an inode points to directly, so reading this
    // file back also goes through an indirect block.
    Stage(staging, "photos/cat.jpg", Pattern(30000, 11));
    Stage(staging, "notes.txt", Pattern(900, 12));
    const std::string img = *dir_ / "fs.img";
    ASSERT_TRUE(ext2test::MakeImage(img, "-t ext2 -b 1024 -N 48 -L lost", staging, "20M"));
    fs_ = new std::vector<uint8_t>(ext2test::ReadWhole(img));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete fs_;
  }

  // The file system at each of `starts`, with 1000 free sectors behind the last.
  static MemoryDevice Disk(std::initializer_list<uint64_t> starts) {
    uint64_t end = 0;
    // Takes the furthest end, so the starts may come in any order. Disk({2048}) has 2048 + 40960 +
    // 1000 = 44008 sectors.
    for (uint64_t s : starts) end = std::max<uint64_t>(end, s * 512 + fs_->size());
    std::vector<uint8_t> bytes(end + 1000 * 512, 0);
    for (uint64_t s : starts) std::memcpy(bytes.data() + s * 512, fs_->data(), fs_->size());
    return MemoryDevice(std::move(bytes));
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on.
  static void ExpectFiles(IStorageDevice& disk, CFileSystemNode* root) {
    ASSERT_NE(root, nullptr);
    CFileNode* cat = Child(Child(root, "photos"), "cat.jpg");
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Content(disk, root, cat), Pattern(30000, 11));
    CFileNode* notes = Child(root, "notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(Content(disk, root, notes), Pattern(900, 12));
  }

  static testsupport::TempDir* dir_;
  static std::vector<uint8_t>* fs_;
};
testsupport::TempDir* Ext2SearchTest::dir_ = nullptr;
std::vector<uint8_t>* Ext2SearchTest::fs_ = nullptr;

TEST_F(Ext2SearchTest, AnIntactFileSystemIsFoundOnceWithItsBackupAndRebuilt) {
  // The primary superblock (sectors 1999 and 2000) straddles two chunks of the scan.
  MemoryDevice disk = Disk({1997});
  CEXT2SearchController controller;
  Results found;
  Scan(disk, controller, found);
  ASSERT_EQ(found.list.size(), 1u);
  CExt2SearchedPartitionInfo* r = found.at(0);
  EXPECT_EQ(r->GetKind(), CSearchedPartitionInfo::kKindExt2);
  EXPECT_EQ(r->i64PartitionStartSector, 1997u);
  // This is the sector of the superblock the record was made from, 1997 + 2, and not the start of
  // the file system.
  EXPECT_EQ(r->i64DataAreaStartSector, 1999u);
  EXPECT_EQ(r->dwFileSystemType, static_cast<DWORD>(FS_EXT2));
  EXPECT_EQ(r->bySectorsPerCluster, 2);
  EXPECT_EQ(r->GetSectorCount(), fs_->size() / 512);
  // One hit for the primary and one for the backup in group 1.
  EXPECT_EQ(r->m_u32HitCount, 2u);
  EXPECT_EQ(r->m_u64TableSector, 2001u);
  EXPECT_EQ(r->i64Score, 100u);
  EXPECT_TRUE(controller.SupportsFileSystemType(FS_EXT3));
  EXPECT_FALSE(controller.SupportsFileSystemType(FS_NTFS));

  // The index passed as third argument shows in the root's name, counted from 1: 0 gives "1 Ext2",
  // and 2 in the next test gives "3 Ext2".
  Tree root(controller.BuildFileTree(r, &disk, 0, nullptr));
  ASSERT_TRUE(root);
  EXPECT_STREQ(Props(root.get())->GetName(), "1 Ext2(lost)");
  ExpectFiles(disk, root.get());
}

TEST_F(Ext2SearchTest, WipedTableAndPrimarySuperblockAreFoundThroughTheBackup) {
  MemoryDevice disk = Disk({2048});
  // Clears sectors 0 to 2051. The primary superblock is in 2050 and 2051; its descriptor table,
  // from 2052, stays.
  std::memset(disk.Bytes().data(), 0, (2048 + 4) * 512);  // partition table, primary superblock
  CEXT2SearchController controller;
  Results found;
  Scan(disk, controller, found);
  ASSERT_EQ(found.list.size(), 1u);
  CExt2SearchedPartitionInfo* r = found.at(0);
  EXPECT_EQ(r->i64PartitionStartSector, 2048u);
  // The backup's sector, 2048 + 16384 + 2 = 18434; the partition start is worked back from it.
  EXPECT_EQ(r->i64DataAreaStartSector, 2048 + kGroupSectors + 2);
  EXPECT_EQ(r->m_u32HitCount, 1u);
  EXPECT_EQ(r->i64Score, 45u);
  Tree root(controller.BuildFileTree(r, &disk, 2, nullptr));
  ASSERT_TRUE(root);
  EXPECT_STREQ(Props(root.get())->GetName(), "3 Ext2(lost)");
  ExpectFiles(disk, root.get());
}

TEST_F(Ext2SearchTest, TwoCopiesWithEqualHitsKeepTheFirst) {
  // 2048 + 40960 + 4096 = 47104, well clear of the first copy's end. Both copies carry the same
  // superblocks, so neither gets more hits.
  const uint64_t second = 2048 + fs_->size() / 512 + 4096;
  MemoryDevice disk = Disk({2048, second});
  CEXT2SearchController controller;
  Results found;
  Scan(disk, controller, found);
  ASSERT_EQ(found.list.size(), 1u);
  EXPECT_EQ(found.at(0)->i64PartitionStartSector, 2048u);
}

TEST_F(Ext2SearchTest, ARestoredRecordRereadsItsSuperblockAndTable) {
  MemoryDevice disk = Disk({2048});
  CEXT2SearchController controller;
  Results found;
  Scan(disk, controller, found);
  ASSERT_EQ(found.list.size(), 1u);
  auto writer = testsupport::MemoryRSData::Writer();
  writer.BeginSection(GUID{});
  found.at(0)->SaveToStream(&writer);
  writer.EndSection();
  // The ext2 record adds 12 bytes to the base record, beginning with the 64-bit table sector that
  // is overwritten below.
  ASSERT_EQ(writer.Sections().at(0).bytes.size(), CSearchedPartitionInfo::kStoredSize + 12);

  // Makes a new reader each time, so changes to the stored bytes take effect. The restored record
  // has no table in memory, so the tree depends on what the device still holds.
  auto load = [&](IStorageDevice& device) {
    auto reader = writer.ReaderOver();
    reader.BeginSection(GUID{});
    CExt2SearchedPartitionInfo restored;
    restored.LoadFromStream(&reader);
    EXPECT_FALSE(restored.HasTable());
    EXPECT_EQ(restored.i64PartitionStartSector, 2048u);
    return Tree(controller.BuildFileTree(&restored, &device, 0, nullptr));
  };
  Tree root = load(disk);
  ExpectFiles(disk, root.get());
  // A table sector past the device is refused before anything is read or allocated.
  auto& stored = writer.Sections().at(0).bytes;
  // Kept so the last check can start from an intact record and fail through the device alone.
  const std::vector<uint8_t> good = stored;
  platform::StoreLE<uint64_t>(stored.data() + CSearchedPartitionInfo::kStoredSize, disk.GetSectorCount() + 5);
  disk.ClearReads();
  EXPECT_EQ(load(disk), nullptr);
  for (const auto& [first, count] : disk.Reads()) EXPECT_LT(first, disk.GetSectorCount());
  stored = good;

  // Sector 2050 is the superblock the record points to; without it the build gives no tree.
  std::memset(disk.Bytes().data() + 2050 * 512, 0, 1024);
  EXPECT_EQ(load(disk), nullptr);
}

TEST_F(Ext2SearchTest, CarvedFilesOnlyFromBlocksNoFileUses) {
  // The settings are global. The guard copies them before they are changed and puts them back even
  // when an ASSERT ends the test early.
  struct SettingsGuard {
    CAdvanceSettings saved = *GetAdvanceSettings();
    ~SettingsGuard() { *GetAdvanceSettings() = saved; }
  } guard;
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  // The same type id is given to the carved records below.
  GetAdvanceSettings()->vecRawTypeIds = {33};
  MemoryDevice disk = Disk({2048});
  CEXT2SearchController controller;
  Results found;
  Scan(disk, controller, found);
  ASSERT_EQ(found.list.size(), 1u);
  uint64_t catSector = 0;
  {
    // A first tree, built before the sink is set, serves only to find where cat.jpg lies on the
    // disk.
    Tree plain(controller.BuildFileTree(found.at(0), &disk, 0, nullptr));
    ASSERT_TRUE(plain);
    CFileNode* cat = Child(Child(plain.get(), "photos"), "cat.jpg");
    ASSERT_NE(cat, nullptr);
    std::unique_ptr<IDataRunList> runs(cat->GetProperties()->CreateDataRunList());
    // Ext2 runs count blocks from the file system's start. A first block of 100 would give 2048 +
    // 200 + 1 = 2249, the second sector of that block.
    catSector = 2048 + runs->RunAt(0).start * 2 + 1;  // inside its first block
  }
  const uint64_t fsEnd = 2048 + fs_->size() / 512;
  const uint64_t freeSector = fsEnd - 64;
  CRawFileInfoList carved;
  // One start inside a file, one in a free block near the end of the file system, one past its end
  // but still on the device. Only the second may appear in the tree.
  for (uint64_t start : {catSector, freeSector, fsEnd + 8}) {
    auto* r = new CRawFileInfo();
    r->SetStartPosition(start);
    r->SetFileSize(700);
    r->SetFileTypeId(33);
    r->SetAnalyserId(33);
    carved.Add(r);
  }
  // Must be set before the build, which is when the carved records are merged in.
  controller.SetResultSink(&carved);
  Tree root(controller.BuildFileTree(found.at(0), &disk, 0, nullptr));
  ASSERT_TRUE(root);
  ExpectFiles(disk, root.get());
  // Below the root: the folders of the file system and one tree of carved files.
  std::vector<uint64_t> starts;
  // A std::function, because the lambda calls itself. The 0x10 attribute marks a folder, so an
  // empty folder is not taken for a file.
  std::function<void(CFileNode*)> leaves = [&](CFileNode* n) {
    if (n->GetFirstChild() == nullptr && !(n->GetProperties()->GetAttributes() & 0x10)) {
      std::unique_ptr<IDataRunList> runs(n->GetProperties()->CreateDataRunList());
      ASSERT_TRUE(runs && runs->GetRunCount() == 1);
      // Carved runs start at a device sector, so they compare directly with freeSector, with no
      // conversion from blocks.
      starts.push_back(static_cast<uint64_t>(runs->RunAt(0).start));
    }
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) leaves(c);
  };
  CFileNode* raw = nullptr;
  for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetProperties()->GetPropertiesKind() != kPropertiesExt2) raw = c;
  ASSERT_NE(raw, nullptr);
  leaves(raw);
  EXPECT_EQ(starts, std::vector<uint64_t>{freeSector});
}

TEST_F(Ext2SearchTest, CraftedSuperblocksEndWithoutACrashOrACandidate) {
  const std::vector<uint8_t> good(fs_->begin() + 1024, fs_->begin() + 2048);
  // One field to overwrite: its byte offset in the superblock, its width of 2 or 4 bytes and the
  // new value.
  struct Craft {
    size_t offset;
    int width;
    uint32_t value;
  };
  // The values aim at overflow and impossible positions. A block size shift of 30 gives 1024 <<
  // 30, beyond 32 bits. The copy calling itself group 2's sits at sector 704, and 704 - 2 * 16384
  // is below zero.
  const Craft crafts[] = {
      {24, 4, 30},          {24, 4, 0xFFFFFFFF}, {32, 4, 0xFFFFFFFF}, {40, 4, 0xFFFFFFFF},
      {4, 4, 0xFFFFFFFF},   {0, 4, 0xFFFFFFFF},  {32, 4, 1},          {88, 2, 0},
      {88, 2, 0xFFFF},      {90, 2, 0xFFFF},     {90, 2, 2},          {4, 4, 0x7FFFFFFF},
  };
  // One crafted copy every 64 sectors, a zeroed descriptor table behind each, and one
  // good superblock at sector 0 that would start before the device.
  MemoryDevice disk(64 * (std::size(crafts) + 1) + 64);
  // A superblock belongs two sectors into its file system, so this one would start at sector -2.
  std::memcpy(disk.Bytes().data(), good.data(), good.size());
  for (size_t i = 0; i < std::size(crafts); ++i) {
    // Case 0 goes to sector 64, case 1 to 128 and so on; sector 0 is taken by the good copy.
    uint8_t* at = disk.Bytes().data() + (i + 1) * 64 * 512;
    std::memcpy(at, good.data(), good.size());
    if (crafts[i].width == 4)
      platform::StoreLE<uint32_t>(at + crafts[i].offset, crafts[i].value);
    else
      platform::StoreLE<uint16_t>(at + crafts[i].offset, static_cast<uint16_t>(crafts[i].value));
  }
  CEXT2SearchController controller;
  Results found;
  Scan(disk, controller, found);
  EXPECT_TRUE(found.list.empty());
}

}  // namespace
