/*
 * Checks the ext2 and ext3 tree builder against images that are partly damaged on purpose. The
 * Ext2TreeTest suite stages files once, packs them into an image, edits it with debugfs and reads
 * the bytes into memory; its tests build a device from those bytes, run the builder and compare
 * names, sizes, attributes, data runs and content with the staged patterns. Where a test patches
 * block pointers or directory entries itself, a first build supplies the inode numbers and a
 * second one shows the effect. RecordingCallback counts progress and can cancel at a chosen poll.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_file_system.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "filetree/build_callbacks.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "ext2/ext2_inode.h"
#include "platform/endian.h"

using ext2test::Debugfs;
using ext2test::MakeImage;
using ext2test::Pattern;
using ext2test::Stage;
using ext2test::Child;
using ext2test::Children;
using ext2test::Content;
using ext2test::Tree;
using testsupport::MemoryDevice;

namespace {

// The cast is unchecked, so pass only nodes whose properties are CExt2FileProperties.
CExt2FileProperties* Props(CFileNode* n) { return static_cast<CExt2FileProperties*>(n->GetProperties()); }

// Depth-first search below n, which is not tested itself; the first match wins and nullptr means
// none. The tests match on file size, so a size searched for must stay unique among the staged
// files.
CFileNode* Find(CFileNode* n, const std::function<bool(CExt2FileProperties*)>& match) {
  for (CFileNode* c : Children(n)) {
    if (match(Props(c))) return c;
    if (CFileNode* f = Find(c, match)) return f;
  }
  return nullptr;
}

// Sums the run lengths, holes included, so the result is the mapped length and not the allocated
// space. A node without a run list gives 0.
uint64_t RunBlocks(CFileNode* node) {
  std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
  uint64_t n = 0;
  for (size_t i = 0; runs && i < runs->GetRunCount(); ++i) n += runs->RunAt(i).length;
  return n;
}

class RecordingCallback : public IDIRBuildCallback {
 public:
  int Begin(const char* text, int total) override {
    stages.push_back(text);
    totals.push_back(total);
    return 0;
  }
  // Adds up over both stages, as Begin does not reset it.
  int Step(int delta) override {
    steps += delta;
    return 0;
  }
  int SetPos(int) override { return 0; }
  int End() override { return 0; }
  // Counts before comparing: cancelAt = 1 cancels at the first poll, and once reached, later polls
  // report cancelled too.
  int IsCancelled() override { return ++polls >= cancelAt ? -1 : 0; }

  std::vector<std::string> stages;
  std::vector<int> totals;
  int steps = 0;
  int polls = 0;
  int cancelAt = INT32_MAX;
};

// The low 32 bits are 1500, the staged length of huge.bin, so a reader that drops the high word
// would see an ordinary small file.
constexpr uint64_t kHugeSize = (uint64_t{1} << 32) + 1500;

// Live, deleted and unnamed files on 1 KiB blocks, so that indirect blocks are in play.
class Ext2TreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    auto staging = dir_->path() / "staging";
    Stage(staging, "docs/report.txt", Pattern(5000, 1));
    Stage(staging, "docs/sub/deep.bin", Pattern(40000, 2));  // beyond the 12 direct blocks
    Stage(staging, "docs/gone.txt", Pattern(7777, 3));
    Stage(staging, "docs/cleared.txt", Pattern(6000, 4));
    Stage(staging, "orphan.bin", Pattern(3333, 5));
    Stage(staging, "huge.bin", Pattern(1500, 6));
    // A hole between two written pieces, and a hole to the end.
    Stage(staging, "sparse.bin", Pattern(1000, 7));
    // Written at offset 40960, so blocks 1 to 39 stay a hole between the 1000 bytes in block 0 and
    // the data in blocks 40 and 41.
    Stage(staging, "sparse.bin", Pattern(2048, 8), 40 * 1024);
    Stage(staging, "tail.bin", Pattern(100, 9));
    // 300 blocks reach past the 12 direct and 256 single indirect ones (268), so the hole runs on
    // into the double indirect range.
    std::filesystem::resize_file(staging / "tail.bin", 300 * 1024);
    const std::string img = *dir_ / "ext2.img";
    ASSERT_TRUE(MakeImage(img, "-t ext2 -b 1024 -N 48 -L \"my disk!\"", staging, "20M"));
    ASSERT_TRUE(Debugfs(img, "rm docs/gone.txt"));
    // Unlike rm, unlink takes away just the directory entry: the inode stays in use but has no
    // name.
    ASSERT_TRUE(Debugfs(img, "unlink orphan.bin"));
    // A deleted file whose block map was cleared, as Ext3 leaves it.
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(Debugfs(img, "sif docs/cleared.txt block[" + std::to_string(i) + "] 0"));
    // The map has to be cleared before rm, while the path still leads to the inode. 6000 bytes
    // take six 1 KiB blocks, hence indices 0 to 5; the size is left as it was.
    ASSERT_TRUE(Debugfs(img, "sif docs/cleared.txt blocks 0"));
    ASSERT_TRUE(Debugfs(img, "rm docs/cleared.txt"));
    // Changes the size alone; the block map still holds just the two blocks of the staged 1500
    // bytes.
    ASSERT_TRUE(Debugfs(img, "sif huge.bin size " + std::to_string(kHugeSize)));
    // Has to follow the last debugfs edit, since the tests work from these bytes and not from the
    // file.
    image_ = new std::vector<uint8_t>(ext2test::ReadWhole(img));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete image_;
  }

  static MemoryDevice Device() { return MemoryDevice(*image_); }

  static testsupport::TempDir* dir_;
  static std::vector<uint8_t>* image_;
};
testsupport::TempDir* Ext2TreeTest::dir_ = nullptr;
std::vector<uint8_t>* Ext2TreeTest::image_ = nullptr;

TEST_F(Ext2TreeTest, LiveFilesSitInTheirFoldersWithNamesSizesAndContent) {
  MemoryDevice dev = Device();
  RecordingCallback cb;
  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Run(&dev, &cb, 2, 0));
  ASSERT_TRUE(root);
  EXPECT_STREQ(Props(root.get())->GetName(), "Ext2(my_disk_)");
  EXPECT_EQ(root->GetFileSystemType(), FS_EXT2);
  EXPECT_EQ(Props(root.get())->GetAttributes(), kExt2AttributeFolder);

  CFileNode* docs = Child(root.get(), "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(Props(docs)->GetAttributes(), kExt2AttributeFolder);
  CFileNode* report = Child(docs, "report.txt");
  CFileNode* sub = Child(docs, "sub");
  ASSERT_TRUE(report && sub);
  CFileNode* deep = Child(sub, "deep.bin");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(Props(report)->GetSize(), 5000u);
  EXPECT_EQ(Props(report)->GetFileState(), 0);
  EXPECT_EQ(Content(dev, root.get(), report), Pattern(5000, 1));
  EXPECT_EQ(Content(dev, root.get(), deep), Pattern(40000, 2));
  EXPECT_NE(Child(root.get(), "lost+found"), nullptr);

  ASSERT_EQ(cb.stages.size(), 2u);
  EXPECT_EQ(cb.stages[0], "Reading files");
  // 20 MiB is 20480 blocks of 1 KiB; at 8192 blocks a group that is two full groups and a partial
  // third.
  EXPECT_EQ(cb.totals[0], 3);  // groups
  // Taking the second stage's total from the sum over both stages leaves the reading stage's
  // steps: three groups, so two.
  EXPECT_EQ(cb.steps - cb.totals[1], 2);  // a step on entering each further group
  EXPECT_EQ(cb.stages[1], "Building directory tree...");
  EXPECT_GT(cb.steps, 0);

  // Times are the inode's, as local wall-clock time: never zero for a live file.
  FILETIME ft{};
  Props(report)->GetModificationTime(&ft);
  EXPECT_NE(platform::FileTimeToU64(ft), 0u);
}

TEST_F(Ext2TreeTest, DeletedAndUnnamedInodesHangUnderTheRootByNumber) {
  MemoryDevice dev = Device();
  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Run(&dev, nullptr, 2, 0));
  ASSERT_TRUE(root);
  auto inodeNamed = [](CExt2FileProperties* p) {
    return std::string(p->GetName()) == "Inode_" + std::to_string(p->GetInodeNumber());
  };

  // Looked up by size because the name is made from an inode number that the test does not know
  // beforehand.
  CFileNode* gone = Find(root.get(), [](CExt2FileProperties* p) { return p->GetSize() == 7777; });
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->GetParent(), root.get());
  EXPECT_TRUE(inodeNamed(Props(gone)));
  EXPECT_EQ(Props(gone)->GetFileState(), kFileStateDeleted);
  EXPECT_EQ(Props(gone)->GetAttributes(), 0);
  EXPECT_EQ(Content(dev, root.get(), gone), Pattern(7777, 3));

  CFileNode* orphan = Find(root.get(), [](CExt2FileProperties* p) { return p->GetSize() == 3333; });
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->GetParent(), root.get());
  EXPECT_TRUE(inodeNamed(Props(orphan)));
  // State 0 as for a live file: the missing name alone puts it under the root.
  EXPECT_EQ(Props(orphan)->GetFileState(), 0);
  EXPECT_EQ(Content(dev, root.get(), orphan), Pattern(3333, 5));

  // The cleared map: size and deletion kept, no runs, marked as claiming more than it holds.
  CFileNode* cleared = Find(root.get(), [](CExt2FileProperties* p) { return p->GetSize() == 6000; });
  ASSERT_NE(cleared, nullptr);
  EXPECT_EQ(Props(cleared)->GetFileState(), kFileStateDeleted);
  EXPECT_EQ(Props(cleared)->GetAttributes(), kExt2AttributeBeyondAllocation);
  EXPECT_FALSE(Props(cleared)->HasDataRuns());
}

TEST_F(Ext2TreeTest, HolesBecomeZerosUpToTheSizeAndTheSizeHasItsHighWord) {
  MemoryDevice dev = Device();
  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Run(&dev, nullptr, 2, 0));
  ASSERT_TRUE(root);

  CFileNode* sparse = Child(root.get(), "sparse.bin");
  ASSERT_NE(sparse, nullptr);
  std::vector<uint8_t> expected(40 * 1024 + 2048, 0);
  auto a = Pattern(1000, 7), b = Pattern(2048, 8);
  std::copy(a.begin(), a.end(), expected.begin());
  std::copy(b.begin(), b.end(), expected.begin() + 40 * 1024);
  // The size spans 42 blocks but only three hold data, so the size goes beyond the allocation even
  // though the file is intact.
  EXPECT_EQ(Props(sparse)->GetAttributes() & kExt2AttributeBeyondAllocation, kExt2AttributeBeyondAllocation);
  EXPECT_EQ(Content(dev, root.get(), sparse), expected);

  CFileNode* tail = Child(root.get(), "tail.bin");
  ASSERT_NE(tail, nullptr);
  std::vector<uint8_t> tailBytes(300 * 1024, 0);
  auto t = Pattern(100, 9);
  std::copy(t.begin(), t.end(), tailBytes.begin());
  EXPECT_EQ(Content(dev, root.get(), tail), tailBytes);

  CFileNode* huge = Child(root.get(), "huge.bin");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(Props(huge)->GetSize(), kHugeSize);
  // Rounds up to whole blocks: 4294968796 bytes give 4194306 blocks.
  EXPECT_EQ(RunBlocks(huge), (kHugeSize + 1023) / 1024);
  std::unique_ptr<IDataRunList> runs(Props(huge)->CreateDataRunList());
  // One run for the two written blocks and one for the hole after them, which has start 0.
  ASSERT_EQ(runs->GetRunCount(), 2u);
  EXPECT_EQ(runs->RunAt(1).start, 0);
}

TEST_F(Ext2TreeTest, APointerPastTheFileSystemIsAHoleAndTheFileIsListed) {
  MemoryDevice dev = Device();
  {
    // Entry 5 of deep.bin's single indirect block points outside the file system.
    CExt2DirectoryTreeBuilder builder(0);
    Tree root(builder.Build(&dev, nullptr, 2, 0));
    ASSERT_TRUE(root);
    CFileNode* deep = Child(Child(Child(root.get(), "docs"), "sub"), "deep.bin");
    ASSERT_NE(deep, nullptr);
    CExt2FileSystem fs(&dev, 2);
    CExt2Inode inode(&fs, Props(deep)->GetInodeNumber());
    // Pointers 0 to 11 are direct and 12 is the single indirect block. The address lies in the
    // device's own bytes, so the change is still there for the second build.
    uint8_t* indirect = dev.Bytes().data() + fs.BlockToSector(inode.GetBlockPointer(12)) * 512;
    // Entries are 4 bytes, little-endian; entry 5 maps file block 12 + 5 = 17.
    platform::StoreLE<uint32_t>(indirect + 5 * 4, 0x7FFFFFFF);
  }
  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Build(&dev, nullptr, 2, 0));
  ASSERT_TRUE(root);
  CFileNode* deep = Child(Child(Child(root.get(), "docs"), "sub"), "deep.bin");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(Props(deep)->GetSize(), 40000u);
  // Block 17 is a hole; the blocks after it are the file's own.
  EXPECT_EQ(RunBlocks(deep), 40u);
  EXPECT_EQ(Props(deep)->GetMetadataDamage(), MetadataDamage::kOutsideVolume);
  auto expected = Pattern(40000, 2);
  // Zeroes bytes 17408 to 18431, the place of block 17, and leaves the rest of the pattern in
  // position.
  std::fill_n(expected.begin() + 17 * 1024, 1024, 0);
  EXPECT_EQ(Content(dev, root.get(), deep), expected);
}

TEST_F(Ext2TreeTest, CancellingReturnsNoTreeInEitherStage) {
  MemoryDevice dev = Device();
  // An uncancelled run first, to learn how many polls a complete build makes.
  RecordingCallback full;
  CExt2DirectoryTreeBuilder complete(1);
  Tree root(complete.Run(&dev, &full, 2, 0));
  ASSERT_TRUE(root);
  // 48 inodes from inode 11 on are polled while reading, the rest while linking.
  ASSERT_GT(full.polls, 38);
  // Inodes 11 to 48 make 38 polls. Cancelling at 1 or 38 therefore stops at the first or last poll
  // of reading, before the second Begin, and full.polls stops at the very last poll of linking.
  for (int cancelAt : {1, 38, full.polls}) {
    RecordingCallback cb;
    cb.cancelAt = cancelAt;
    CExt2DirectoryTreeBuilder builder(1);
    EXPECT_EQ(builder.Run(&dev, &cb, 2, 0), nullptr) << cancelAt;
    EXPECT_EQ(cb.stages.front(), "Lese Daten");
    EXPECT_EQ(cb.stages.size(), cancelAt == full.polls ? 2u : 1u);
  }
  EXPECT_EQ(full.stages.back(), "Erstelle Verzeichnissbaum...");
}

TEST(Ext2TreeNames, RootNames) {
  EXPECT_EQ(CExt2DirectoryTreeBuilder::MakeRootName(FS_EXT2, "my disk!"), "Ext2(my_disk_)");
  EXPECT_EQ(CExt2DirectoryTreeBuilder::MakeRootName(FS_EXT2, ""), "Ext2");
  EXPECT_EQ(CExt2DirectoryTreeBuilder::MakeRootName(FS_EXT3, ""), "Ext3");
  EXPECT_EQ(CExt2DirectoryTreeBuilder::MakeRootName(FS_EXT3, "data"), "Ext3(data)");
  // Replacement works on bytes, not characters: each accented letter is two bytes in UTF-8 and
  // becomes two underscores.
  EXPECT_EQ(CExt2DirectoryTreeBuilder::MakeRootName(FS_EXT2, "\xc3\xa9t\xc3\xa9"), "Ext2(__t__)");
}

TEST(Ext2TreeFolders, DirectoriesWhoseParentsNameEachOtherOrThemselvesEndUnderTheRoot) {
  testsupport::TempDir dir;
  auto staging = dir.path() / "staging";
  Stage(staging, "a/x.txt", Pattern(100, 1));
  Stage(staging, "b/y.txt", Pattern(100, 2));
  Stage(staging, "c/z.txt", Pattern(100, 3));
  const std::string img = dir / "loop.img";
  ASSERT_TRUE(MakeImage(img, "-t ext3 -b 1024 -N 64", staging, "4M"));
  MemoryDevice dev = ext2test::LoadDevice(img);
  // Inode numbers of a, b and c, taken from a build of the undamaged image.
  uint32_t ino[3] = {};
  {
    CExt2DirectoryTreeBuilder builder(0);
    Tree root(builder.Build(&dev, nullptr, 2, 0));
    ASSERT_TRUE(root);
    EXPECT_STREQ(Props(root.get())->GetName(), "Ext3");
    EXPECT_EQ(root->GetFileSystemType(), FS_EXT3);
    for (int i = 0; i < 3; ++i) {
      CFileNode* folder = Child(root.get(), std::string(1, static_cast<char>('a' + i)));
      ASSERT_NE(folder, nullptr);
      ino[i] = Props(folder)->GetInodeNumber();
    }
  }
  // The lower-numbered of a and b is "low"; its ".." names "high" and high's names low;
  // c's ".." names c itself.
  const uint32_t low = std::min(ino[0], ino[1]), high = std::max(ino[0], ino[1]);
  // Overwrites the inode number in a folder's ".." entry. It is the second entry of the first
  // block, after the 12 bytes of ".", and starts with that number.
  auto setDotDot = [&](uint32_t folder, uint32_t parent) {
    CExt2FileSystem fs(&dev, 2);
    CExt2Inode inode(&fs, folder);
    uint8_t* entry = dev.Bytes().data() + fs.BlockToSector(inode.GetBlockPointer(0)) * 512 + 12;
    platform::StoreLE<uint32_t>(entry, parent);
  };
  setDotDot(low, high);
  setDotDot(high, low);
  setDotDot(ino[2], ino[2]);

  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Build(&dev, nullptr, 2, 0));
  ASSERT_TRUE(root);
  // high's key (low) sorts first: high takes low, which its list does not name.
  const std::string lowName(1, static_cast<char>(low == ino[0] ? 'a' : 'b'));
  const std::string highName(1, static_cast<char>(low == ino[0] ? 'b' : 'a'));
  // The loop is cut at high, which lands under the root and keeps its name there. If a were inode
  // 12 and b 14, the result would be b under the root, Inode_12 below it and x.txt in that.
  CFileNode* highNode = Child(root.get(), highName);
  ASSERT_NE(highNode, nullptr);
  EXPECT_EQ(Child(root.get(), lowName), nullptr);
  // Named by number because high's own directory has no entry for low.
  CFileNode* lowNode = Child(highNode, "Inode_" + std::to_string(low));
  ASSERT_NE(lowNode, nullptr);
  EXPECT_NE(Child(lowNode, low == ino[0] ? "x.txt" : "y.txt"), nullptr);
  // A folder that is its own parent goes under the root, with its name and its files kept.
  CFileNode* c = Child(root.get(), "c");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(Child(c, "z.txt"), nullptr);
}

}  // namespace
