// Files of a rebuilt Ext2 tree written back by the recovery writer: live, deleted,
// unnamed and sparse ones byte for byte; files whose data is gone are never whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "ext2/ext2_journal.h"
#include "ext2/ext2_fixture.h"
#include "ext2/ext2_tree_util.h"
#include "filetree/file_node.h"
#include "output/recovery_writer.h"
#include "platform/endian.h"
#include "recovery_test_util.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "support/temp_dir.h"

using ext2test::Pattern;
using ext2test::Stage;
using ext2test::Tree;

namespace {

CFileNode* Find(CFileNode* n, const std::function<bool(IFileProperties*)>& match) {
  for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (match(c->GetProperties())) return c;
    if (CFileNode* f = Find(c, match)) return f;
  }
  return nullptr;
}

CFileNode* BySize(CFileNode* root, uint64_t size) {
  return Find(root, [size](IFileProperties* p) { return p->GetSize() == size; });
}

TEST(Ext2Recovery, RebuiltFilesComeBackWithTheirBytes) {
  testsupport::TempDir dir;
  auto staging = dir.path() / "staging";
  Stage(staging, "keep/deep.bin", Pattern(40000, 1));
  Stage(staging, "keep/gone.txt", Pattern(7777, 2));
  Stage(staging, "unnamed.bin", Pattern(3333, 3));
  Stage(staging, "cleared.txt", Pattern(6000, 4));
  Stage(staging, "sparse.bin", Pattern(1000, 5));
  Stage(staging, "sparse.bin", Pattern(2048, 6), 100 * 1024);
  Stage(staging, "broken.bin", Pattern(30000, 7));
  const std::string img = dir / "fs.img";
  ASSERT_TRUE(ext2test::MakeImage(img, "-t ext3 -b 1024 -N 48", staging, "20M"));
  ASSERT_TRUE(ext2test::Debugfs(img, "rm keep/gone.txt"));
  ASSERT_TRUE(ext2test::Debugfs(img, "unlink unnamed.bin"));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ext2test::Debugfs(img, "sif cleared.txt block[" + std::to_string(i) + "] 0"));
  ASSERT_TRUE(ext2test::Debugfs(img, "sif cleared.txt blocks 0"));
  ASSERT_TRUE(ext2test::Debugfs(img, "rm cleared.txt"));
  testsupport::MemoryDevice dev = ext2test::LoadDevice(img);
  {
    // broken.bin's single indirect block is made unreadable.
    CExt2FileSystem fs(&dev, 2);
    CExt2DirectoryTreeBuilder builder(0);
    Tree root(builder.BuildTree(&fs, nullptr, 0));
    ASSERT_TRUE(root);
    CFileNode* broken = BySize(root.get(), 30000);
    ASSERT_NE(broken, nullptr);
    CExt2Inode inode(&fs, static_cast<CExt2FileProperties*>(broken->GetProperties())->GetInodeNumber());
    const uint64_t sector = fs.BlockToSector(inode.GetBlockPointer(12));
    dev.MarkBad(sector);
    dev.MarkBad(sector + 1);
  }

  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Run(&dev, nullptr, 2, 0));
  ASSERT_TRUE(root);
  testsupport::TempDir dest;
  CFileRecoverWriter writer(nullptr, &dev);
  auto recover = [&](uint64_t size, const std::string& name) {
    CFileNode* node = BySize(root.get(), size);
    EXPECT_NE(node, nullptr) << name;
    return node ? writer.WriteFile(node, (dest / name).c_str()) : -1;
  };

  EXPECT_EQ(recover(40000, "deep"), kRecoverOK);
  EXPECT_EQ(recoverytest::ReadAll(dest / "deep"), Pattern(40000, 1));
  EXPECT_EQ(recover(7777, "gone"), kRecoverOK);
  EXPECT_EQ(recoverytest::ReadAll(dest / "gone"), Pattern(7777, 2));
  EXPECT_EQ(recover(3333, "unnamed"), kRecoverOK);
  EXPECT_EQ(recoverytest::ReadAll(dest / "unnamed"), Pattern(3333, 3));
  EXPECT_EQ(recover(100 * 1024 + 2048, "sparse"), kRecoverOK);
  std::vector<uint8_t> sparse(100 * 1024 + 2048, 0);
  auto a = Pattern(1000, 5), b = Pattern(2048, 6);
  std::copy(a.begin(), a.end(), sparse.begin());
  std::copy(b.begin(), b.end(), sparse.begin() + 100 * 1024);
  EXPECT_EQ(recoverytest::ReadAll(dest / "sparse"), sparse);

  // The cleared map and the unreadable indirect block leave runs shorter than the size:
  // what they hold is written, the rest is a hole, and neither is reported as recovered.
  EXPECT_EQ(recover(6000, "cleared"), kRecoverFailed);
  EXPECT_EQ(recover(30000, "broken"), kRecoverFailed);
  auto head = Pattern(30000, 7);
  std::fill(head.begin() + 12 * 1024, head.end(), 0);
  EXPECT_EQ(recoverytest::ReadAll(dest / "broken"), head);
}

// A size the block map cannot reach (1 KiB blocks map about 16 GiB) is a damaged size:
// the data the map holds is written and the file is incomplete with that reason. A real
// sparse file past 4 GiB, within the reach, stays whole at its size.
TEST(Ext2Recovery, ASizeBeyondTheBlockMapIsDamage) {
  testsupport::TempDir dir;
  auto staging = dir.path() / "staging";
  constexpr uint64_t kFar = uint64_t{5} << 30;
  Stage(staging, "flipped.bin", Pattern(17700, 1));
  Stage(staging, "big.bin", Pattern(1000, 2));
  Stage(staging, "big.bin", Pattern(2048, 3), kFar);
  const std::string img = dir / "fs.img";
  ASSERT_TRUE(ext2test::MakeImage(img, "-t ext2 -b 1024", staging, "20M"));
  ASSERT_TRUE(ext2test::Debugfs(img, "sif flipped.bin size_hi 0x8000"));  // one bit of i_size_high
  testsupport::MemoryDevice dev = ext2test::LoadDevice(img);
  CExt2DirectoryTreeBuilder builder(0);
  Tree root(builder.Run(&dev, nullptr, 2, 0));
  ASSERT_TRUE(root);
  constexpr uint64_t kFlippedSize = (uint64_t{0x8000} << 32) + 17700;
  ASSERT_EQ(kFlippedSize, 140737488373028u);
  ASSERT_GT(kFlippedSize, Ext2BlockMapReach(1024));
  ASSERT_LT(kFar + 2048, Ext2BlockMapReach(1024));

  testsupport::TempDir dest;
  CFileRecoverWriter writer(nullptr, &dev);
  CFileNode* flipped = BySize(root.get(), kFlippedSize);
  ASSERT_NE(flipped, nullptr);
  const std::string flippedPath = dest / "flipped.bin";
  EXPECT_EQ(writer.WriteFile(flipped, flippedPath.c_str()), kRecoverFailed);
  EXPECT_EQ(writer.GetLastFailure(), RecoverFailure::kSizeUnaddressable);
  // Its 18 blocks, the last one whole: where the data ends inside it is not known.
  auto data = Pattern(17700, 1);
  data.resize(18 * 1024, 0);
  EXPECT_EQ(recoverytest::ReadAll(flippedPath), data);

  CFileNode* big = BySize(root.get(), kFar + 2048);
  ASSERT_NE(big, nullptr);
  const std::string bigPath = dest / "big.bin";
  EXPECT_EQ(writer.WriteFile(big, bigPath.c_str()), kRecoverOK);
  EXPECT_EQ(writer.GetLastFailure(), RecoverFailure::kNone);
  ASSERT_EQ(std::filesystem::file_size(bigPath), kFar + 2048);
  std::ifstream in(bigPath, std::ios::binary);
  std::vector<uint8_t> head(1000), tail(2048);
  in.read(reinterpret_cast<char*>(head.data()), 1000);
  in.seekg(static_cast<std::streamoff>(kFar));
  in.read(reinterpret_cast<char*>(tail.data()), 2048);
  EXPECT_EQ(head, Pattern(1000, 2));
  EXPECT_EQ(tail, Pattern(2048, 3));
}

// The journal's magic goes back at the start of every escaped block, in whichever order the
// file's properties list them (a saved state may list them in any): here blocks on both sides
// of the 64 KiB pieces the writer reads, one named twice and one past the size, over a file
// of three pieces, given to the properties directly and through a saved state.
TEST(Ext2Recovery, EscapedBlocksGetTheMagicWhereverTheyLie) {
  constexpr uint64_t kBlock = 1024, kFirstBlock = 10, kBlocks = 200, kSize = 190 * kBlock - 100;
  testsupport::MemoryDevice dev = testsupport::MemoryDevice::Stamped((kFirstBlock + kBlocks) * 2 + 8);
  const std::vector<uint64_t> escapes = {150, 0, 64, 195, 63, 127, 128, 64, 1, 189};
  std::vector<uint8_t> want(dev.Bytes().begin() + kFirstBlock * kBlock,
                            dev.Bytes().begin() + kFirstBlock * kBlock + kSize);
  for (uint64_t block : escapes)
    for (size_t k = 0; k < 4 && block * kBlock + k < kSize; ++k)
      want[block * kBlock + k] = static_cast<uint8_t>(kExt2JournalMagic >> (24 - 8 * k));

  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "through a saved state" : "as given");
    CExt2FileProperties given;
    given.SetName("escaped.bin");
    given.SetSize(kSize);
    auto* runs = new CExt2DataRunList;
    runs->AddRun(DataRun{kFirstBlock, kBlocks});
    given.SetDataRunList(runs);
    given.SetJournalEscapes(escapes);
    CExt2FileProperties loaded;
    if (restored) {
      const GUID section{0x65736361, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
      testsupport::MemoryRSData writer = testsupport::MemoryRSData::Writer();
      writer.BeginSection(section);
      given.SaveToStream(&writer);
      writer.EndSection();
      testsupport::MemoryRSData reader = testsupport::MemoryRSData::Reader({{section, writer.Bytes(section)}});
      reader.BeginSection(section);
      loaded.LoadFromStream(&reader);
      ASSERT_EQ(loaded.GetMetadataDamage(), MetadataDamage::kNone);
    }
    CFileSystemNode root;
    root.SetFileSystemType(FS_EXT2);
    root.SetClusterGeometry(0, 2);
    CFileNode file;
    file.SetProperties(restored ? &loaded : &given);
    root.AddChild(&file);
    testsupport::TempDir dest;
    CFileRecoverWriter recovery(nullptr, &dev);
    ASSERT_EQ(recovery.WriteFile(&file, (dest / "escaped.bin").c_str()), kRecoverOK);
    EXPECT_EQ(recoverytest::ReadAll(dest / "escaped.bin"), want);
  }
}

}  // namespace
