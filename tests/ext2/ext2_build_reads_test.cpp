// What a tree build asks of the device: every block of the inode tables, the folders and the
// maps once, whatever the volume holds; and on an Ext3 volume whose journal must be replayed,
// a Cancel answered before the journal costs a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "filetree/build_callbacks.h"

using ext2test::Debugfs;
using ext2test::MakeImage;
using ext2test::Pattern;
using ext2test::Stage;
using ext2test::Tree;
using testsupport::MemoryDevice;

namespace {

// A folder of a few hundred long names (its map needs an indirect block on 1 KiB blocks),
// files past the twelve direct blocks, and deleted files whose maps debugfs leaves as they
// were.
std::vector<uint8_t> MakeVolume(const std::string& options) {
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  for (int i = 0; i < 300; ++i)
    Stage(staging, "many/a_file_with_a_rather_long_name_" + std::to_string(i) + ".txt", Pattern(100 + i, i));
  for (int i = 0; i < 4; ++i) Stage(staging, "big/part" + std::to_string(i) + ".bin", Pattern(70000, 500 + i));
  Stage(staging, "big/nested/inner.bin", Pattern(30000, 600));
  const std::string image = dir.path() / "v.img";
  if (!MakeImage(image, options, staging, "16M")) return {};
  for (const char* gone : {"big/part1.bin", "big/part3.bin", "many/a_file_with_a_rather_long_name_7.txt"})
    if (!Debugfs(image, std::string("rm ") + gone)) return {};
  return ext2test::ReadWhole(image);
}

// Blocks of the superblock copies and the descriptor tables after them: opening the file
// system chooses among them, which is not the build's reading.
std::set<uint64_t> OpeningBlocks(CExt2FileSystem& fs) {
  const CExt2SuperBlock& sb = fs.GetSuperBlock();
  const uint64_t tableBlocks = (uint64_t{fs.GetGroupCount()} * sb.GetDescriptorSize() + fs.GetBlockSize() - 1) /
                               fs.GetBlockSize();
  std::set<uint64_t> blocks{0};
  for (uint64_t g = 0; g < fs.GetGroupCount(); ++g)
    for (uint64_t k = 0; k <= tableBlocks; ++k) blocks.insert(g * sb.GetBlocksPerGroup() + sb.GetFirstDataBlock() + k);
  return blocks;
}

// How often each block was read, from the device's log of reads.
std::map<uint64_t, int> ReadsPerBlock(const MemoryDevice& device, uint64_t sectorsPerBlock) {
  std::map<uint64_t, int> reads;
  for (const auto& [first, count] : device.Reads()) {
    if (count == 0) continue;
    for (uint64_t b = first / sectorsPerBlock; b <= (first + count - 1) / sectorsPerBlock; ++b) ++reads[b];
  }
  return reads;
}

struct ReadsRow {
  const char* name;
  const char* options;
  bool complete;  // the rebuild of a found volume, else Deleted File Recovery's build
  bool folderSideBySide;  // mke2fs lays the folder's blocks out side by side
};

void PrintTo(const ReadsRow& row, std::ostream* out) { *out << row.name; }

class Ext2BuildReads : public ::testing::TestWithParam<ReadsRow> {};

TEST_P(Ext2BuildReads, EachInodeTableFolderAndMapBlockIsReadOnce) {
  const ReadsRow& row = GetParam();
  const std::vector<uint8_t> image = MakeVolume(row.options);
  ASSERT_FALSE(image.empty()) << "mke2fs or debugfs failed";
  MemoryDevice device(image);
  CExt2FileSystem fs(&device, 2);
  const uint64_t perBlock = fs.GetSuperBlock().GetSectorsPerBlock();
  std::set<uint64_t> tables;
  const uint64_t tableBlocks =
      (uint64_t{fs.GetSuperBlock().GetInodesPerGroup()} * fs.GetInodeSize() + fs.GetBlockSize() - 1) / fs.GetBlockSize();
  for (uint32_t g = 0; g < fs.GetGroupCount(); ++g)
    for (uint64_t k = 0; k < tableBlocks; ++k) tables.insert(fs.GetGroupDescriptor(g).GetInodeTable() + k);

  device.ClearReads();
  Tree root;
  if (row.complete) {
    CExt2CompleteRecoveryTreeBuilder builder(0);
    root.reset(builder.Build(&fs, nullptr, nullptr, 0));
  } else {
    CExt2DirectoryTreeBuilder builder(0);
    root.reset(builder.Build(&device, nullptr, 2, 0));
  }
  ASSERT_TRUE(root);
  ASSERT_NE(ext2test::Child(root.get(), "many"), nullptr);

  const std::set<uint64_t> opening = OpeningBlocks(fs);
  size_t tableBlocksRead = 0;
  for (const auto& [block, reads] : ReadsPerBlock(device, perBlock)) {
    tableBlocksRead += tables.count(block);
    if (opening.count(block) == 0) {
      EXPECT_EQ(reads, 1) << "block " << block << (tables.count(block) ? " (inode table)" : "");
    }
  }
  // Every table was read: the scan did not skip what it counts on.
  EXPECT_EQ(tableBlocksRead, tables.size());

  // The folder's blocks that lie side by side, named by one map block, come in one read.
  CExt2Inode rootInode(&fs, 2);
  uint32_t many = 0;
  for (CExt2DirEntryIterator it = rootInode.BeginEntries(), end = rootInode.EndEntries(); !(it == end); ++it)
    if (it.GetEntry().GetNameLength() == 4 && std::memcmp(it.GetEntry().GetName(), "many", 4) == 0)
      many = it.GetEntry().GetInodeNumber();
  ASSERT_NE(many, 0u);
  CExt2Inode folder(&fs, many);
  const uint64_t blocks = (folder.GetSize() + fs.GetBlockSize() - 1) / fs.GetBlockSize();
  std::set<uint64_t> folderBlocks;
  size_t runs = 0;
  uint64_t previous = 0;
  CExt2BlockIterator walk = folder.BeginBlocks();
  for (uint64_t i = 0; i < blocks; ++i, ++walk) {
    const uint64_t block = walk.GetBlockNumber();
    ASSERT_NE(block, 0u) << i;
    folderBlocks.insert(block);
    // A run ends where the blocks leave off lying side by side, and where the pointers
    // move on from the inode's own to the first map block's.
    if (i == 0 || i == 12 || block != previous + 1) ++runs;
    previous = block;
  }
  if (row.folderSideBySide) {
    ASSERT_LT(runs, blocks) << "the fixture's folder lies side by side";
  }
  size_t folderReads = 0;
  for (const auto& [first, count] : device.Reads()) {
    bool touches = false;
    for (uint64_t b = first / perBlock; count != 0 && b <= (first + count - 1) / perBlock; ++b) touches |= folderBlocks.count(b) != 0;
    folderReads += touches ? 1 : 0;
  }
  EXPECT_EQ(folderReads, runs) << blocks << " blocks";
}

INSTANTIATE_TEST_SUITE_P(Rows, Ext2BuildReads,
                         ::testing::Values(ReadsRow{"ext2_1k_deleted_files", "-t ext2 -b 1024 -N 512", false, true},
                                           ReadsRow{"ext2_1k_complete", "-t ext2 -b 1024 -N 512", true, true},
                                           ReadsRow{"ext3_4k_deleted_files", "-t ext3 -b 4096 -N 512", false, false},
                                           ReadsRow{"ext3_4k_complete", "-t ext3 -b 4096 -N 512", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder whose map names thousands of copies of one block of entries (made here by turning
// a file of such copies into a folder) costs its build what the distinct entries cost: each
// is kept once while the folders wait to be resolved, and every block is still read once.
TEST(Ext2FolderCost, EntriesAFolderRepeatsAreKeptOnce) {
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  constexpr int kFiles = 80;
  for (int i = 0; i < kFiles; ++i) Stage(staging, "many/f" + std::to_string(i), Pattern(10, i));
  const std::string image = dir.path() / "v.img";
  ASSERT_TRUE(MakeImage(image, "-t ext2 -b 1024 -N 256", staging, "16M"));
  const std::string block = dir.path() / "block";
  ASSERT_TRUE(Debugfs(image, "dump many " + block));
  const std::vector<uint8_t> entries = ext2test::ReadWhole(block);
  ASSERT_EQ(entries.size(), 1024u) << "the folder's entries fill one block";
  constexpr int kCopies = 6000;
  const std::string copies = dir.path() / "copies";
  {
    std::ofstream out(copies, std::ios::binary);
    for (int i = 0; i < kCopies; ++i)
      out.write(reinterpret_cast<const char*>(entries.data()), static_cast<std::streamsize>(entries.size()));
  }
  ASSERT_TRUE(Debugfs(image, "write " + copies + " again"));
  ASSERT_TRUE(Debugfs(image, "sif again mode 040755"));

  MemoryDevice device(ext2test::ReadWhole(image));
  CExt2DirectoryTreeBuilder builder(0);
  device.ClearReads();
  Tree root(builder.Build(&device, nullptr, 2, 0));
  ASSERT_TRUE(root);
  // The first "." and ".." and the files once each, however often the folder repeats them
  // (the repeats of "." and ".." once more).
  EXPECT_LE(builder.GetMostFolderEntriesKept(), static_cast<size_t>(kFiles + 4));
  // The copies were read, each block once.
  size_t sectors = 0;
  for (const auto& [first, count] : device.Reads()) sectors += count;
  EXPECT_GE(sectors, static_cast<size_t>(kCopies) * 2);
  EXPECT_LT(sectors, static_cast<size_t>(kCopies) * 2 + 4096);
}

// Logs reads and cancel checks in the order they come; answers -1 from the `cancelAt`th check.
class OrderLog : public IDIRBuildCallback {
 public:
  int Begin(const char* text, int) override {
    stages.push_back(text);
    readsAtBegin.push_back(reads());
    return 0;
  }
  int Step(int) override { return 0; }
  int SetPos(int) override { return 0; }
  int End() override { return 0; }
  int IsCancelled() override {
    const size_t now = reads();
    longestRun = std::max(longestRun, now - readsAtLastCheck);
    readsAtLastCheck = now;
    if (++checks >= cancelAt) {
      if (readsAtCancel < 0) readsAtCancel = static_cast<int>(reads());
      return -1;
    }
    return 0;
  }

  std::function<size_t()> reads;
  std::vector<std::string> stages;
  std::vector<size_t> readsAtBegin;
  size_t readsAtLastCheck = 0;
  size_t longestRun = 0;  // reads with no check between them
  int checks = 0;
  int cancelAt = INT32_MAX;
  int readsAtCancel = -1;
};

// An Ext3 volume left with its last changes only in the journal: a transaction of copies of
// the root's inode-table block and of the root folder's first block, committed by debugfs.
std::vector<uint8_t> MakeUnreplayedVolume() {
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  for (int i = 0; i < 40; ++i) Stage(staging, "d/f" + std::to_string(i) + ".bin", Pattern(2000, i));
  const std::string image = dir.path() / "v.img";
  if (!MakeImage(image, "-t ext3 -b 1024", staging, "8M")) return {};
  std::vector<uint8_t> bytes = ext2test::ReadWhole(image);
  MemoryDevice device(bytes);
  CExt2FileSystem fs(&device, 2);
  uint32_t rootBlock = 0;
  if (!fs.GetInodeLocation(2, &rootBlock, nullptr)) return {};
  const uint32_t folderBlock = CExt2Inode(&fs, 2).GetBlockPointer(0);
  const std::string copies = (dir.path() / "copies.bin").string();
  {
    std::ofstream out(copies, std::ios::binary);
    for (uint32_t block : {rootBlock, folderBlock})
      out.write(reinterpret_cast<const char*>(bytes.data()) + uint64_t{block} * 1024, 1024);
  }
  const std::string script = (dir.path() / "journal.cmd").string();
  std::ofstream(script) << "jo\njw -b " << rootBlock << "," << folderBlock << " " << copies << "\njc\n";
  if (ext2test::Run("debugfs -w -f " + ext2test::Quote(script) + " " + ext2test::Quote(image)) != 0) return {};
  return ext2test::ReadWhole(image);
}

TEST(Ext3BuildCancel, TheJournalIsReadInsideTheFirstStageAndCancelStopsItBeforeItsNextRead) {
  const std::vector<uint8_t> image = MakeUnreplayedVolume();
  ASSERT_FALSE(image.empty()) << "mke2fs or debugfs failed";
  MemoryDevice device(image);
  CExt2FileSystem fs(&device, 2);
  ASSERT_TRUE(fs.GetSuperBlock().NeedsRecovery());

  // Whole: the stage's text comes before the journal's first read, and no two reads of the
  // build pass without a cancel check between them.
  {
    device.ClearReads();
    OrderLog log;
    log.reads = [&] { return device.Reads().size(); };
    CExt2CompleteRecoveryTreeBuilder builder(0);
    Tree root(builder.Build(&fs, &log, nullptr, 0));
    ASSERT_TRUE(root);
    ASSERT_FALSE(log.stages.empty());
    EXPECT_EQ(log.stages.front(), "Reading files");
    EXPECT_EQ(log.readsAtBegin.front(), 0u);
    EXPECT_LE(log.longestRun, 1u);
    EXPECT_GT(fs.GetReplayedBlockCount(), 0u);
  }

  // Cancelled at the first check, and at a later one inside the replay: no read after the
  // answer, no tree, and nothing of the half-read journal kept for the next build.
  for (int cancelAt : {1, 3}) {
    MemoryDevice fresh(image);
    CExt2FileSystem volume(&fresh, 2);
    OrderLog log;
    log.reads = [&] { return fresh.Reads().size(); };
    log.cancelAt = cancelAt;
    fresh.ClearReads();
    CExt2CompleteRecoveryTreeBuilder builder(0);
    EXPECT_EQ(builder.Build(&volume, &log, nullptr, 0), nullptr) << cancelAt;
    EXPECT_EQ(log.readsAtCancel, static_cast<int>(fresh.Reads().size())) << cancelAt;
    EXPECT_EQ(log.stages.size(), 1u) << cancelAt;

    CExt2CompleteRecoveryTreeBuilder again(0);
    Tree root(again.Build(&volume, nullptr, nullptr, 0));
    ASSERT_TRUE(root) << cancelAt;
    EXPECT_EQ(volume.GetReplayedBlockCount(), fs.GetReplayedBlockCount()) << cancelAt;
    EXPECT_EQ(again.GetTreeBuildLoss().unreplayedJournals, 0u) << cancelAt;
  }
}

}  // namespace

namespace {

// Opening an existing volume reads its superblock and its descriptor table (and the copies,
// when that table is not sound) before anything is scanned: those reads are the first stage's, with a cancel check before
// each, so a Cancel costs at most the read in flight.
TEST(Ext2OpenCancel, TheOpeningReadsAreTheFirstStagesAndCancelStopsThemBeforeTheNextRead) {
  const std::vector<uint8_t> image = MakeVolume("-t ext3 -b 1024 -g 4096 -N 512");
  ASSERT_FALSE(image.empty()) << "mke2fs or debugfs failed";

  OrderLog whole;
  size_t openingReads = 0;
  {
    MemoryDevice device(image);
    whole.reads = [&] { return device.Reads().size(); };
    CExt2DirectoryTreeBuilder builder(0);
    Tree root(builder.Build(&device, &whole, 2, 0));
    ASSERT_TRUE(root);
    ASSERT_FALSE(whole.stages.empty());
    EXPECT_EQ(whole.stages.front(), "Reading files");
    EXPECT_EQ(std::count(whole.stages.begin(), whole.stages.end(), "Reading files"), 1);
    EXPECT_LE(whole.readsAtBegin.front(), 1u) << "only the superblock that names the stage's groups";
    EXPECT_LE(whole.longestRun, 1u) << "no two reads without a cancel check between them";
    device.ClearReads();
    CExt2FileSystem fs(&device, 2);
    openingReads = device.Reads().size();
  }
  ASSERT_GE(openingReads, 2u) << "a superblock and a table";

  // Cancelled at each of the opening's checks: no read after the answer, no tree.
  for (int cancelAt = 1; cancelAt <= static_cast<int>(openingReads); ++cancelAt) {
    MemoryDevice device(image);
    OrderLog log;
    log.reads = [&] { return device.Reads().size(); };
    log.cancelAt = cancelAt;
    CExt2DirectoryTreeBuilder builder(0);
    EXPECT_EQ(builder.Build(&device, &log, 2, 0), nullptr) << cancelAt;
    EXPECT_EQ(log.readsAtCancel, static_cast<int>(device.Reads().size())) << cancelAt;
    EXPECT_LE(device.Reads().size(), static_cast<size_t>(cancelAt)) << cancelAt;
  }
}

}  // namespace
