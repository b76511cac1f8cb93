// Files whose inode no longer says how large they were: a deleted file the kernel emptied (no
// link, size 0, no map), one caught half way through its deletion (its map still names blocks),
// and the empty files that must stay as they are. Made with mke2fs and debugfs, as the kernel
// leaves them; each read by both builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ext2/ext2_file_properties.h"
#include "ext2_debugfs.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"

namespace {

using ext2test::Build;

struct Row {
  const char* name;
  uint64_t stagedSize;
  // debugfs requests with %i for the file's inode, run once the volume is made.
  std::vector<std::string> requests;
  bool deleted;
  MetadataDamage damage;
  uint64_t blocksWritten;  // of 1,024 bytes, as far as the map goes; what is listed has no other data
};

std::string WithInode(std::string request, uint32_t inode) {
  const std::string at = "<" + std::to_string(inode) + ">";
  for (size_t p = request.find("%i"); p != std::string::npos; p = request.find("%i", p + at.size()))
    request.replace(p, 2, at);
  return request;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // As the kernel deletes: the name goes, then the inode is emptied.
      {"emptied.bin", 4000,
       {"unlink /emptied.bin", "kill_file %i", "sif %i links_count 0", "sif %i size 0", "sif %i blocks 0",
        "sif %i block[0] 0", "sif %i block[1] 0", "sif %i block[2] 0", "sif %i block[3] 0"},
       true, MetadataDamage::kClearedAtDeletion, 0},
      // Deleted by a tool that left its link count: its size of 0 is its own.
      {"wasempty.txt", 0, {"unlink /wasempty.txt", "kill_file %i"}, true, MetadataDamage::kNone, 0},
      {"empty.txt", 0, {}, false, MetadataDamage::kNone, 0},
      // Caught half way: no link, size 0, a deletion time, its twenty blocks still named (and
      // its map block, which its count takes in too).
      {"half.bin", 20000,
       {"unlink /half.bin", "sif %i links_count 0", "sif %i size 0", "sif %i dtime 1700000000"},
       true, MetadataDamage::kSizeCleared, 20},
      // A live file whose size reads 0 while its map names three blocks.
      {"cut.bin", 3000, {"sif %i size 0"}, false, MetadataDamage::kSizeCleared, 3},
  };
  return rows;
}

class EmptiedFilesTest : public ::testing::TestWithParam<Build> {};

TEST_P(EmptiedFilesTest, EachFileIsListedOrKeptAsItsInodeSays) {
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  for (size_t i = 0; i < Rows().size(); ++i)
    ext2test::Stage(staging, Rows()[i].name, ext2test::Pattern(Rows()[i].stagedSize, static_cast<uint32_t>(i + 1)));
  const std::string image = dir.path() / "v.img";
  ASSERT_TRUE(ext2test::MakeImage(image, "-t ext2 -b 1024", staging, "4M"));
  std::vector<std::string> stats;
  for (const Row& row : Rows()) stats.push_back("stat /" + std::string(row.name));
  const std::vector<std::string> answers = ext2test::DebugfsAnswers(image, stats, false);
  std::vector<uint32_t> inodes;
  std::vector<std::string> requests;
  for (size_t i = 0; i < Rows().size(); ++i) {
    inodes.push_back(static_cast<uint32_t>(ext2test::NumberIn(answers[i], "Inode:")));
    ASSERT_NE(inodes.back(), 0u) << Rows()[i].name;
    for (const std::string& r : Rows()[i].requests) requests.push_back(WithInode(r, inodes.back()));
  }
  ext2test::DebugfsAnswers(image, requests, true);
  testsupport::MemoryDevice device = ext2test::LoadDevice(image);
  TreeBuildLoss loss;
  ext2test::Tree root = ext2test::BuildTree(GetParam(), device, device, &loss);
  ASSERT_NE(root, nullptr);

  for (size_t i = 0; i < Rows().size(); ++i) {
    const Row& row = Rows()[i];
    SCOPED_TRACE(row.name);
    CFileNode* node = ext2test::Child(root.get(), row.deleted ? "Inode_" + std::to_string(inodes[i]) : row.name);
    ASSERT_NE(node, nullptr);
    auto* props = static_cast<CExt2FileProperties*>(node->GetProperties());
    EXPECT_EQ(props->GetFileState() == kFileStateDeleted, row.deleted);
    EXPECT_EQ(props->GetMetadataDamage(), row.damage);
    EXPECT_EQ(props->GetSize(), row.blocksWritten * 1024) << "never made up from the block count";
    std::vector<uint8_t> expected = ext2test::Pattern(row.stagedSize, static_cast<uint32_t>(i + 1));
    expected.resize(row.blocksWritten * 1024, 0);
    EXPECT_EQ(ext2test::Content(device, root.get(), node), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, EmptiedFilesTest, ::testing::Values(Build::kQuick, Build::kComplete),
                         [](const auto& info) { return info.param == Build::kQuick ? "Quick" : "Complete"; });

}  // namespace
