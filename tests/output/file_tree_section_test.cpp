// The file-tree section over trees that the FAT, NTFS and Ext2 builders made from volumes
// written by mkfs.fat/mtools, ntfs-3g and mke2fs/debugfs, and over damaged sections.
#include "output/file_tree_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2_fixture.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/rs_stream.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "support/temp_dir.h"
#include "filetree/tree_deleter.h"

namespace {

using testsupport::MemoryRSData;

// One line per node, in depth-first order, with everything a node and its properties
// show the rest of the program; equal descriptions mean equal trees.
std::vector<std::string> Describe(CFileNode* root) {
  std::vector<std::string> out;
  std::function<void(CFileNode*, int)> walk = [&](CFileNode* n, int depth) {
    IFileProperties* p = n->GetProperties();
    FILETIME c{}, m{}, a{};
    p->GetCreationTime(&c), p->GetModificationTime(&m), p->GetLastAccessTime(&a);
    std::string line = std::to_string(depth) + " " + std::to_string(p->GetPropertiesKind()) + " " + p->GetName() +
                       " size=" + std::to_string(p->GetSize()) + " attr=" + std::to_string(p->GetAttributes()) +
                       " state=" + std::to_string(p->GetFileState()) + " t=" + std::to_string(c.dwLowDateTime) +
                       "/" + std::to_string(m.dwLowDateTime) + "/" + std::to_string(a.dwHighDateTime);
    if (IDataRunList* runs = p->CreateDataRunList()) {
      line += " kind=" + std::to_string(runs->GetRunListKind()) + " runs";
      for (size_t i = 0; i < runs->GetRunCount(); ++i)
        line += " " + std::to_string(runs->RunAt(i).start) + "+" + std::to_string(runs->RunAt(i).length);
      delete runs;
    }
    if (n->IsFileSystemNode()) {
      auto* fsn = static_cast<CFileSystemNode*>(n);
      uint64_t base = 0;
      int spc = 0;
      fsn->GetClusterGeometry(&base, &spc);
      line += " fs=" + std::to_string(fsn->GetFileSystemType()) + " base=" + std::to_string(base) +
              " spc=" + std::to_string(spc) + " name=" + (fsn->GetName() ? fsn->GetName() : "");
    }
    EXPECT_EQ(n->GetParent() == nullptr, depth == 0);
    out.push_back(line);
    for (CFileNode* ch = n->GetFirstChild(); ch; ch = ch->GetNextSibling()) {
      EXPECT_EQ(ch->GetParent(), n);
      walk(ch, depth + 1);
    }
  };
  walk(root, 0);
  return out;
}

std::vector<uint8_t> SaveBytes(CFileSystemNode* root, IDIRBuildCallback* progress = nullptr) {
  auto w = MemoryRSData::Writer();
  EXPECT_TRUE(SaveFileTreeSection(root, &w, progress));
  return w.Bytes(kFileTreeSectionId);
}

CFileSystemNode* LoadBytes(const std::vector<uint8_t>& bytes) {
  auto r = MemoryRSData::Reader({{kFileTreeSectionId, bytes}});
  return LoadFileTreeSection(&r, nullptr);
}

// Saving, loading and saving again gives the same tree and the same bytes.
void ExpectRoundTrip(CFileSystemNode* built) {
  const auto bytes = SaveBytes(built);
  CFileSystemNode* loaded = LoadBytes(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Describe(loaded), Describe(built));
  EXPECT_EQ(SaveBytes(loaded), bytes);
  FreeLoadedFileTree(loaded);
}

CFileSystemNode* BuildFatTree(fattest::FatImage& img, testsupport::MemoryDevice** device) {
  EXPECT_TRUE(img.Make(16, 20480));
  EXPECT_TRUE(img.MakeDir("::/Docs"));
  EXPECT_TRUE(img.MakeDir("::/Docs/Deep"));
  EXPECT_TRUE(img.MakeDir("::/Docs/Deep/Deeper"));
  EXPECT_TRUE(img.AddFile("::/Docs/Deep/Deeper/a.txt", 3000));
  EXPECT_TRUE(img.AddFile("::/Docs/Gr\xC3\xBC\xC3\x9F" "e.txt", 1234));
  EXPECT_TRUE(img.AddFile("::/ABC.TXT", 700));
  EXPECT_TRUE(img.AddFile("::/keep.bin", 9000));
  EXPECT_TRUE(img.Delete("::/ABC.TXT"));
  EXPECT_TRUE(img.DeleteTree("::/Docs/Deep"));
  *device = new testsupport::MemoryDevice(img.Bytes());
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen);
  CFATDirectoryTreeBuilder builder;
  return static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, *device, 1));
}

TEST(FileTreeSection, FatTreeRoundTripsThroughTheStateFile) {
  fattest::FatImage img;
  testsupport::MemoryDevice* device = nullptr;
  CFileSystemNode* built = BuildFatTree(img, &device);
  std::unique_ptr<testsupport::MemoryDevice> owner(device);
  ASSERT_NE(built, nullptr);
  ASSERT_GE(Describe(built).size(), 8u);
  ExpectRoundTrip(built);

  // The same through the program's compressed stream file.
  testsupport::TempDir dir;
  const std::string path = dir / "tree.rdf";
  {
    CRSDataEx w(CRSData::kWriter);
    ASSERT_TRUE(w.Open(path.c_str(), TRUE));
    ASSERT_TRUE(w.SetStateKind(2));
    ASSERT_TRUE(SaveFileTreeSection(built, &w, nullptr));
    ASSERT_TRUE(w.Close());
  }
  CRSDataEx r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  CFileSystemNode* loaded = LoadFileTreeSection(&r, nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Describe(loaded), Describe(built));
  FreeLoadedFileTree(loaded);
  DeleteFileTree(built);
}

TEST(FileTreeSection, NtfsTreeRoundTrips) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096,
                     "mkdir /a\nmkdir /a/b\nwrite /a/b/f.bin 20000 1\nwrite /a/r.txt 300 2\n"
                     "text /top.txt 5000 3\ndelete /a/r.txt\ndelete /a/b/f.bin\n");
  testsupport::MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* built = builder.Run(0, &device, nullptr);
  ASSERT_NE(built, nullptr);
  ExpectRoundTrip(built);
  DeleteFileTree(built);
}

// An Ext3 volume with 1 KiB blocks made by mke2fs, changed by debugfs: folders three
// deep, a file beyond the direct blocks, a sparse file, a deleted file and an inode that
// no folder names any more.
TEST(FileTreeSection, Ext2TreeRoundTrips) {
  using namespace ext2test;
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  Stage(staging, "docs/report.txt", Pattern(5000, 1));
  Stage(staging, "docs/sub/deeper/deep.bin", Pattern(40000, 2));
  Stage(staging, "docs/gone.txt", Pattern(7777, 3));
  Stage(staging, "orphan.bin", Pattern(3333, 4));
  Stage(staging, "Gr\xC3\xBC\xC3\x9F" "e.txt", Pattern(10, 5));
  Stage(staging, "sparse.bin", Pattern(1000, 6));
  Stage(staging, "sparse.bin", Pattern(2048, 7), 40 * 1024);
  std::filesystem::create_directories(staging / "empty");
  const std::string img = dir / "ext3.img";
  ASSERT_TRUE(MakeImage(img, "-t ext3 -b 1024 -N 48 -L tree", staging, "8M"));
  ASSERT_TRUE(Debugfs(img, "rm docs/gone.txt"));
  ASSERT_TRUE(Debugfs(img, "unlink orphan.bin"));
  testsupport::MemoryDevice device = LoadDevice(img);

  CExt2DirectoryTreeBuilder builder(0);
  CFileSystemNode* built = builder.Run(&device, nullptr, 2, 0);
  ASSERT_NE(built, nullptr);
  const auto lines = Describe(built);
  // Every kind of node the fixture holds is in the tree that goes through the section.
  auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("fs=5")) << "an Ext3 root";
  EXPECT_TRUE(has("4 2 deep.bin size=40000"));
  EXPECT_TRUE(has("size=7777 attr=0 state=" + std::to_string(kFileStateDeleted)));
  EXPECT_TRUE(has("size=3333"));
  EXPECT_TRUE(has("Gr\xC3\xBC\xC3\x9F" "e.txt"));
  EXPECT_TRUE(has("1 2 empty size="));
  ExpectRoundTrip(built);
  DeleteFileTree(built);
}

// A folder with its children in hand: FAT properties made from directory entries.
CFileNode* MakeNode(bool fileSystemNode, const char* name, bool folder) {
  BYTE entry[32] = {};
  std::memset(entry, ' ', 11);
  std::memcpy(entry, name, std::min<size_t>(std::strlen(name), 8));
  entry[11] = folder ? 0x10 : 0x20;
  CFileNode* n = fileSystemNode ? static_cast<CFileNode*>(NewFileSystemNode()) : NewFileNode();
  n->SetProperties(CreateFATFilePropertiesFromEntry(name, entry));
  return n;
}

CFileSystemNode* SmallTree(const std::vector<std::string>& children) {
  auto* root = static_cast<CFileSystemNode*>(MakeNode(true, "ROOT", true));
  // AddChild prepends: add in reverse to get the listed order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) root->AddChild(MakeNode(false, it->c_str(), *it == "DIR"));
  return root;
}

std::vector<std::string> ChildNames(CFileNode* n) {
  std::vector<std::string> out;
  for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.emplace_back(c->GetProperties()->GetName());
  return out;
}

TEST(FileTreeSection, LayoutAndSiblingOrder) {
  CFileSystemNode* bare = SmallTree({});
  auto bytes = SaveBytes(bare);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(platform::LoadLE32(bytes.data()), 1u);
  EXPECT_EQ(static_cast<int32_t>(platform::LoadLE32(bytes.data() + bytes.size() - 4)), -1);
  FreeLoadedFileTree(bare);

  CFileSystemNode* root = SmallTree({"A", "B", "C"});
  bytes = SaveBytes(root);
  // Stored last-first: C's name comes before A's.
  const std::string s(bytes.begin(), bytes.end());
  EXPECT_LT(s.find("C"), s.find("A"));
  CFileSystemNode* loaded = LoadBytes(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(ChildNames(loaded), (std::vector<std::string>{"A", "B", "C"}));
  FreeLoadedFileTree(loaded);
  FreeLoadedFileTree(root);

  auto w = MemoryRSData::Writer();
  EXPECT_FALSE(SaveFileTreeSection(nullptr, &w, nullptr));
  // A section that does not start with a file-system node holds no tree.
  EXPECT_EQ(LoadBytes({0, 0, 0, 0}), nullptr);
}

// Damage never gives a partial tree: every cut, an unknown node tag and an unknown
// properties kind throw "data missing", and what was built is freed (the sanitizer
// build checks that).
TEST(FileTreeSection, DamagedSectionsThrowAndBuildNothing) {
  CFileSystemNode* root = SmallTree({"A", "DIR", "C"});
  root->GetFirstChild()->GetNextSibling()->AddChild(MakeNode(false, "INNER", false));
  const auto bytes = SaveBytes(root);
  FreeLoadedFileTree(root);
  for (size_t cut = 4; cut < bytes.size(); ++cut) {
    auto shortBytes = std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadBytes(shortBytes); }), CRSException::kDataMissing) << cut;
  }
  // The first child's tag follows the root's record; find it as the first 0 tag after
  // the root by saving the bare root.
  CFileSystemNode* bare = SmallTree({});
  const size_t rootLength = SaveBytes(bare).size() - 4;
  FreeLoadedFileTree(bare);
  for (uint32_t bad : {2u, 7u, 0x80000000u}) {
    auto tagged = bytes;
    platform::StoreLE<uint32_t>(tagged.data() + rootLength, bad);
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadBytes(tagged); }), CRSException::kDataMissing);
    auto kinded = bytes;
    platform::StoreLE<uint32_t>(kinded.data() + rootLength + 4, bad + 5);  // the child's properties kind
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadBytes(kinded); }), CRSException::kDataMissing);
  }
  auto none = MemoryRSData::Reader({});
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadFileTreeSection(&none, nullptr); }), CRSException::kSectionNotFound);
}

class Positions final : public IDIRBuildCallback {
 public:
  std::vector<int> seen;
  int Begin(const char*, int) override { return 0; }
  int Step(int) override { return 0; }
  int SetPos(int pos) override {
    seen.push_back(pos);
    return 0;
  }
  int End() override { return 0; }
  int IsCancelled() override { return 0; }
};

TEST(FileTreeSection, ProgressRisesFrom41AndStaysBelow91) {
  CFileSystemNode* root = SmallTree({});
  for (int i = 0; i < 200; ++i) {
    CFileNode* dir = MakeNode(false, "DIR", true);
    dir->AddChild(MakeNode(false, "F", false));
    root->AddChild(dir);
  }
  Positions p;
  SaveBytes(root, &p);
  FreeLoadedFileTree(root);
  ASSERT_GE(p.seen.size(), 10u);
  EXPECT_EQ(p.seen.front(), 41);
  EXPECT_TRUE(std::is_sorted(p.seen.begin(), p.seen.end()));
  EXPECT_LT(p.seen.back(), 91);
  EXPECT_GE(p.seen.back(), 85);
}

}  // namespace
