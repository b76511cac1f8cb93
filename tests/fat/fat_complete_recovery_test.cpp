#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_data_runs.h"
#include "fat/fat_dbr.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "fat_tree_walk.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "filetree/tree_deleter.h"

namespace {

using fattest::Candidates;
using fattest::FatImage;
using fattest::FindLayout;
using fattest::Layout;
using fattest::LayoutOf;
using fattest::Scan;
using fattest::Flatten;
using fattest::Pattern;
using fattest::Seen;
using testsupport::MemoryDevice;

// The image at `offset` sectors of a larger disk whose other sectors hold zeros.
MemoryDevice DiskWith(const std::vector<uint8_t>& image, uint64_t offset, uint64_t spareAfter = 1000) {
  std::vector<uint8_t> disk((offset + spareAfter) * kSectorSize + image.size(), 0);
  std::memcpy(disk.data() + offset * kSectorSize, image.data(), image.size());
  return MemoryDevice(std::move(disk));
}

void Wipe(MemoryDevice& disk, uint64_t first, uint64_t count) {
  std::memset(disk.Bytes().data() + first * kSectorSize, 0, count * kSectorSize);
}

std::map<std::string, Seen> BuildTree(CFATSearchController& fat, CFATSearchedPartitionInfo* partition,
                                      MemoryDevice& disk, std::string* rootName = nullptr) {
  CFileSystemNode* root = fat.BuildFileTree(partition, &disk, 0, nullptr);
  if (root == nullptr) return {};
  if (rootName) *rootName = root->GetProperties()->GetName();
  auto tree = Flatten(root, disk);
  DeleteFileTree(root);
  return tree;
}

// Files of a few clusters each in nested folders, one of them deleted.
void Populate(FatImage& img) {
  ASSERT_TRUE(img.MakeDir("::/Docs"));
  ASSERT_TRUE(img.MakeDir("::/Docs/Old Letters"));
  ASSERT_TRUE(img.MakeDir("::/Pics"));
  ASSERT_TRUE(img.AddFile("::/Docs/REPORT.TXT", 5000));
  ASSERT_TRUE(img.AddFile("::/Docs/Old Letters/LETTER.TXT", 3000));
  ASSERT_TRUE(img.AddFile("::/Pics/CAT.BIN", 9000));
  ASSERT_TRUE(img.AddFile("::/Pics/GONE.BIN", 2500));
  ASSERT_TRUE(img.Delete("::/Pics/GONE.BIN"));
}

// The paths with every made-up folder name "DIR<n>" written as "DIR*", since the
// numbers run on over the whole test program.
std::map<std::string, Seen> Generic(const std::map<std::string, Seen>& tree) {
  std::map<std::string, Seen> out;
  for (auto& [path, seen] : tree) {
    std::string g;
    for (size_t i = 0; i < path.size();) {
      if (path.compare(i, 4, "/DIR") == 0 && i + 4 < path.size() && std::isdigit(static_cast<unsigned char>(path[i + 4]))) {
        g += "/DIR*";
        i += 4;
        while (i < path.size() && std::isdigit(static_cast<unsigned char>(path[i]))) ++i;
      } else {
        g += path[i++];
      }
    }
    out[g] = seen;
  }
  return out;
}

// Files under a folder the builder made up are marked deleted, like those under a
// deleted folder; their content is read along their chains all the same.
void ExpectFile(const std::map<std::string, Seen>& tree, const std::string& path, size_t size, bool deleted) {
  auto it = tree.find(path);
  ASSERT_NE(it, tree.end()) << path;
  EXPECT_FALSE(it->second.folder) << path;
  EXPECT_EQ(it->second.content, Pattern(size)) << path;
  EXPECT_EQ((it->second.state & kFileStateDeleted) != 0, deleted) << path;
}

class CompleteRecovery : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = *GetAdvanceSettings(); }
  void TearDown() override { *GetAdvanceSettings() = saved_; }

 private:
  CAdvanceSettings saved_;
};

TEST_F(CompleteRecovery, IntactFat16AtAnOffsetIsFoundWithFullScoreAndRebuilt) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 16 * 1024, "-s 4"));
  Populate(img);
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  ASSERT_EQ(l.type, CFATDBR::kFAT16);
  MemoryDevice disk = DiskWith(image, 63);

  CFATSearchController fat;
  CSearchStatistics stats;
  Candidates found = Scan(disk, fat, &stats);
  CFATSearchedPartitionInfo* c = FindLayout(found, 63 + l.dataStart, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetPartitionStartSector(), 63u);
  EXPECT_EQ(c->GetSectorCount(), image.size() / kSectorSize);
  EXPECT_EQ(c->GetFlags(), kFATFlagBootFAT16 | kFATFlagFAT1Seen | kFATFlagUseFAT1 | kFATFlagFAT2Seen |
                               kFATFlagUseFAT2 | kFATFlagDirectoryFits);
  EXPECT_EQ(c->i64Score, 100u);
  EXPECT_EQ(c->i64FoldersMatch, 3u);  // Docs, Old Letters, Pics
  EXPECT_EQ(stats.i64FATBootRecords, 1u);
  EXPECT_EQ(stats.i64FATFolders, 3u);

  std::string rootName;
  auto tree = BuildTree(fat, c, disk, &rootName);
  EXPECT_EQ(rootName, "1 FAT16");
  ExpectFile(tree, "/Docs/REPORT.TXT", 5000, false);
  ExpectFile(tree, "/Docs/Old Letters/LETTER.TXT", 3000, false);
  ExpectFile(tree, "/Pics/CAT.BIN", 9000, false);
  ExpectFile(tree, "/Pics/#ONE.BIN", 2500, true);
  // Every parent was known, so the empty "Lost Folders" went at the end.
  EXPECT_EQ(tree.count("/Lost Folders"), 0u);
  EXPECT_EQ(tree.size(), 7u);
}

// Record fields that no boot sector can give, as a damaged boot sector or a damaged
// saved state leaves them. A claim of 4 G sectors: the rebuild keeps to the disk and
// loses no file on it. A root folder of 4 G sectors: no room is made for it, the root
// is not read, and the folders come back from their own sectors.
TEST_F(CompleteRecovery, RecordFieldsNoBootSectorCanGiveAreNotBelieved) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 16 * 1024, "-s 4"));
  Populate(img);
  const auto image = img.Bytes();
  MemoryDevice disk = DiskWith(image, 63);
  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* c = FindLayout(found, 63 + LayoutOf(image).dataStart, 4);
  ASSERT_NE(c, nullptr);
  const auto whole = BuildTree(fat, c, disk);
  ASSERT_EQ(whole.size(), 7u);

  const uint64_t sectors = c->GetSectorCount();
  c->SetSectorCount(0xFFFFFFFF);  // the most the 32-bit field can say
  EXPECT_EQ(BuildTree(fat, c, disk), whole);
  c->SetSectorCount(sectors);

  c->SetRootDirInfo(0xFFFFFFFF);
  const auto tree = Generic(BuildTree(fat, c, disk));
  ExpectFile(tree, "/DIR*/REPORT.TXT", 5000, true);
  ExpectFile(tree, "/DIR*/CAT.BIN", 9000, true);
  ExpectFile(tree, "/DIR*/Old Letters/LETTER.TXT", 3000, true);
}

// No boot sector and no FAT copy: the layout comes from the folders' "." entries alone.
TEST_F(CompleteRecovery, Fat16WithoutBootSectorAndTablesIsRebuiltFromItsFolders) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 16 * 1024, "-s 4"));
  Populate(img);
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  const uint64_t offset = 2048;
  MemoryDevice disk = DiskWith(image, offset);
  Wipe(disk, offset, l.reserved + 2ull * l.sectorsPerFAT);

  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* c = FindLayout(found, offset + l.dataStart, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dwFileSystemType, static_cast<DWORD>(CFATDBR::kFAT16));
  EXPECT_EQ(c->GetFlags(), kFATFlagDirectoryFits);
  EXPECT_EQ(c->i64FoldersMatch, 2u);  // the two folders after the first one
  EXPECT_EQ(c->i64Score, 20u);
  // The wrong cluster sizes the first folder proposed found no second folder.
  EXPECT_EQ(found.size(), 1u);

  // Folders whose ".." names the root sit in the root; their names were in the lost
  // root directory, so they are made up, and their content is whole.
  auto tree = Generic(BuildTree(fat, c, disk));
  ExpectFile(tree, "/DIR*/REPORT.TXT", 5000, true);
  ExpectFile(tree, "/DIR*/Old Letters/LETTER.TXT", 3000, true);
  ExpectFile(tree, "/DIR*/CAT.BIN", 9000, true);
  ExpectFile(tree, "/DIR*/#ONE.BIN", 2500, true);
  EXPECT_EQ(tree["/DIR*"].state, kFATFileStateMadeUp);
  EXPECT_EQ(tree.count("/Lost Folders"), 0u);
}

// The same on FAT32, whose root is a cluster of the data area: read as a loose piece of
// a directory, it gives its folders their names and keeps its files under "Lost Folders".
TEST_F(CompleteRecovery, Fat32WithoutBootSectorsAndTablesNamesItsFoldersFromTheRootCluster) {
  FatImage img;
  ASSERT_TRUE(img.Make(32, 40 * 1024, "-s 1"));
  Populate(img);
  ASSERT_TRUE(img.AddFile("::/TOP.BIN", 1500));
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  const uint64_t offset = 4096;
  MemoryDevice disk = DiskWith(image, offset);
  Wipe(disk, offset, l.reserved + 2ull * l.sectorsPerFAT);  // boot sectors, their backups and both FATs

  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* c = FindLayout(found, offset + l.dataStart, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dwFileSystemType, static_cast<DWORD>(CFATDBR::kFAT32));
  EXPECT_EQ(c->GetFlags(), kFATFlagDirectoryFits);

  auto tree = Generic(BuildTree(fat, c, disk));
  ExpectFile(tree, "/Docs/REPORT.TXT", 5000, true);
  ExpectFile(tree, "/Docs/Old Letters/LETTER.TXT", 3000, true);
  ExpectFile(tree, "/Pics/CAT.BIN", 9000, true);
  ExpectFile(tree, "/Lost Folders/DIR*/TOP.BIN", 1500, true);
}

// Cancelling at any point of the build leaves no tree and nothing behind.
TEST_F(CompleteRecovery, CancellingTheRebuildAnywhereLeavesNothing) {
  FatImage img;
  ASSERT_TRUE(img.Make(32, 40 * 1024, "-s 1"));
  Populate(img);
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  MemoryDevice disk = DiskWith(image, 0);
  Wipe(disk, 0, l.reserved + 2ull * l.sectorsPerFAT);
  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* c = FindLayout(found, l.dataStart, 1);
  ASSERT_NE(c, nullptr);
  CFATDirectoryTreeBuilder builder;
  fattest::RecordingCallback counting;
  CFileNode* whole = builder.CompleteBuild(&counting, fat.GetDirSectors(), c, nullptr, &disk, 0);
  ASSERT_NE(whole, nullptr);
  DeleteFileTree(whole);
  ASSERT_GT(counting.Calls(), 10);
  for (int n = 0; n < counting.Calls(); ++n) {
    fattest::RecordingCallback cancelling(n);
    EXPECT_EQ(builder.CompleteBuild(&cancelling, fat.GetDirSectors(), c, nullptr, &disk, 0), nullptr) << n;
  }
}

// The primary boot sector and the first FAT are gone; the backup boot sector and the
// second FAT carry the build, root directory included.
TEST_F(CompleteRecovery, Fat32WithoutPrimaryBootSectorAndFirstFatUsesTheBackups) {
  FatImage img;
  ASSERT_TRUE(img.Make(32, 40 * 1024, "-s 1"));
  Populate(img);
  ASSERT_TRUE(img.AddFile("::/TOP.BIN", 1500));
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  ASSERT_EQ(l.type, CFATDBR::kFAT32);
  const uint64_t offset = 4096;
  MemoryDevice disk = DiskWith(image, offset);
  {
    // Intact, both boot sectors count for one candidate.
    CFATSearchController whole;
    Candidates found = Scan(disk, whole);
    CFATSearchedPartitionInfo* c = FindLayout(found, offset + l.dataStart, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetFlags() & 0x00F, kFATFlagBootFAT32 | kFATFlagBackupBootFAT32);
    EXPECT_EQ(c->i64Score, 100u);
  }
  Wipe(disk, offset, 1);
  Wipe(disk, offset + l.reserved, l.sectorsPerFAT);

  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* c = FindLayout(found, offset + l.dataStart, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetPartitionStartSector(), offset);
  EXPECT_EQ(c->GetFlags() & 0x3FF,
            kFATFlagBackupBootFAT32 | kFATFlagFAT2Seen | kFATFlagUseFAT2 | kFATFlagDirectoryFits);
  EXPECT_EQ(c->i64Score, 90u);
  // The backup taken for a primary boot sector six sectors on has no evidence.
  EXPECT_EQ(FindLayout(found, offset + 6 + l.dataStart, 1), nullptr);

  auto tree = BuildTree(fat, c, disk);
  ExpectFile(tree, "/TOP.BIN", 1500, false);
  ExpectFile(tree, "/Docs/REPORT.TXT", 5000, false);
  ExpectFile(tree, "/Docs/Old Letters/LETTER.TXT", 3000, false);
  ExpectFile(tree, "/Pics/#ONE.BIN", 2500, true);
  EXPECT_EQ(tree.count("/Lost Folders"), 0u);
}

// A volume formatted anew with another cluster size: the new file system is empty, the
// old folders still name their clusters and are found in a layout of their own.
TEST_F(CompleteRecovery, AFormattedOverVolumeGivesBackItsOldFolders) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 16 * 1024, "-s 4"));
  ASSERT_TRUE(img.AddFile("::/FILLER.BIN", 400 * 1024));  // keeps the folders clear of the new FATs
  Populate(img);
  const Layout old = LayoutOf(img.Bytes());
  ASSERT_TRUE(fattest::Run("mkfs.fat --invariant -F 16 -s 2 " + fattest::Quote(img.path())));
  const auto image = img.Bytes();
  const Layout now = LayoutOf(image);
  ASSERT_EQ(now.spc, 2u);
  MemoryDevice disk = DiskWith(image, 0);

  GetAdvanceSettings()->bUseBootRecords = FALSE;  // boot sectors then count as nothing
  CFATSearchController noBoot;
  EXPECT_EQ(FindLayout(Scan(disk, noBoot), now.dataStart, 2), nullptr);
  GetAdvanceSettings()->bUseBootRecords = TRUE;

  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* fresh = FindLayout(found, now.dataStart, 2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->i64FoldersMatch, 0u);
  CFATSearchedPartitionInfo* lost = FindLayout(found, old.dataStart, 4);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetFlags(), kFATFlagDirectoryFits);

  auto tree = Generic(BuildTree(fat, lost, disk));
  ExpectFile(tree, "/DIR*/REPORT.TXT", 5000, true);
  ExpectFile(tree, "/DIR*/CAT.BIN", 9000, true);
  ExpectFile(tree, "/DIR*/Old Letters/LETTER.TXT", 3000, true);
}

// The root and the folder holding "Old Letters" are overwritten: "Old Letters" is lost,
// and its fragmented file is read along the chain of the surviving FAT.
TEST_F(CompleteRecovery, AFolderWhoseParentIsOverwrittenIsLostWithItsFilesWhole) {
  FatImage img;
  ASSERT_TRUE(img.Make(32, 40 * 1024, "-s 1"));
  Populate(img);
  ASSERT_TRUE(img.AddFile("::/Docs/Old Letters/HOLE.BIN", 1024));
  ASSERT_TRUE(img.AddFile("::/SPACER.BIN", 512));
  ASSERT_TRUE(img.Delete("::/Docs/Old Letters/HOLE.BIN"));
  ASSERT_TRUE(img.ForgetFreeClusterHint());
  ASSERT_TRUE(img.AddFile("::/Docs/Old Letters/FRAG.BIN", 6000));
  ASSERT_GT(img.Clusters("::/Docs/Old Letters/FRAG.BIN").size(), 1u);
  const uint32_t docs = img.Clusters("::/Docs").at(0).first;
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  MemoryDevice disk = DiskWith(image, 0);
  Wipe(disk, l.dataStart, 1);                   // the root, cluster 2
  Wipe(disk, l.dataStart + (docs - 2), 1);     // Docs

  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* c = FindLayout(found, l.dataStart, 1);
  ASSERT_NE(c, nullptr);
  auto tree = Generic(BuildTree(fat, c, disk));
  ExpectFile(tree, "/Lost Folders/DIR*/FRAG.BIN", 6000, true);
  ExpectFile(tree, "/Lost Folders/DIR*/LETTER.TXT", 3000, true);
  ExpectFile(tree, "/DIR*/CAT.BIN", 9000, true);
  EXPECT_EQ(tree.count("/SPACER.BIN"), 0u);  // its entry went with the root
}

// ".." entries that name each other or the folder itself, and a deleted entry naming a
// folder above the one that holds it: every folder stays in the tree, none twice.
TEST_F(CompleteRecovery, CraftedParentCyclesEndUnderLostFolders) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 8 * 1024, "-s 1"));
  for (const char* d : {"::/A", "::/B", "::/C", "::/A/D"}) ASSERT_TRUE(img.MakeDir(d));
  ASSERT_TRUE(img.AddFile("::/A/A.BIN", 700));
  ASSERT_TRUE(img.AddFile("::/B/B.BIN", 800));
  ASSERT_TRUE(img.AddFile("::/C/C.BIN", 900));
  ASSERT_TRUE(img.AddFile("::/A/D/D.BIN", 1000));
  auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  auto clusterOf = [&](const std::string& path) { return img.Clusters(path).at(0).first; };
  const uint32_t a = clusterOf("::/A"), b = clusterOf("::/B"), c = clusterOf("::/C"), d = clusterOf("::/A/D");
  auto dirAt = [&](uint32_t cluster) { return image.data() + (l.dataStart + cluster - 2) * kSectorSize; };
  auto setCluster = [](uint8_t* entry, uint32_t cluster) { platform::StoreLE<uint16_t>(entry + 26, static_cast<uint16_t>(cluster)); };
  setCluster(dirAt(a) + 32, b);  // A's ".." names B
  setCluster(dirAt(b) + 32, a);  // B's ".." names A
  setCluster(dirAt(c) + 32, c);  // C's ".." names C
  // A deleted folder entry in D that names A, D's own parent.
  uint8_t* free = dirAt(d) + 3 * 32;
  while (free[0] != 0) free += 32;
  std::memcpy(free, "\xE5LOOP      ", 11);
  free[11] = 0x10;
  setCluster(free, a);
  MemoryDevice disk = DiskWith(image, 0);
  Wipe(disk, 0, l.dataStart);  // boot sector, FATs and root: no folder has a known parent

  CFATSearchController fat;
  Candidates found = Scan(disk, fat);
  CFATSearchedPartitionInfo* cand = FindLayout(found, l.dataStart, 1);
  ASSERT_NE(cand, nullptr);
  // B holds A, whose ".." names B; B's ".." names A, below it, so B is lost; C names
  // itself. LOOP, deleted in D, would have taken the place of A above it.
  auto tree = Generic(BuildTree(fat, cand, disk));
  std::vector<std::string> files;
  for (auto& [path, seen] : tree)
    if (!seen.folder) files.push_back(path);
  EXPECT_EQ(files, (std::vector<std::string>{"/Lost Folders/DIR*/B.BIN", "/Lost Folders/DIR*/C.BIN",
                                             "/Lost Folders/DIR*/DIR*/A.BIN", "/Lost Folders/DIR*/DIR*/D/D.BIN"}));
  ExpectFile(tree, "/Lost Folders/DIR*/DIR*/D/D.BIN", 1000, true);
}

std::string Sample(const char* name) {
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/raw/" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// With the signature scan in the same pass, named JPEGs whose first cluster holds a
// carved JPEG confirm the layout, and the carved files join the rebuilt tree unless a
// live file of the volume owns their cluster.
TEST_F(CompleteRecovery, CarvedFilesConfirmTheLayoutAndFillTheFreeClusters) {
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  GetAdvanceSettings()->vecRawTypeIds = {33};  // JPG
  FatImage img;
  ASSERT_TRUE(img.Make(16, 16 * 1024, "-s 4"));
  Populate(img);
  auto put = [&](const char* sample, const char* dosPath) {
    return fattest::Run("mcopy -i " + fattest::Quote(img.path()) + " " + fattest::Quote(Sample(sample)) + " " +
                        fattest::Quote(dosPath));
  };
  ASSERT_TRUE(put("jpg_jfif_baseline.jpg", "::/Pics/PHOTO.JPG"));
  ASSERT_TRUE(put("jpg_plain.jpg", "::/Pics/OLD.JPG"));
  ASSERT_TRUE(img.Delete("::/Pics/OLD.JPG"));
  const auto image = img.Bytes();
  const Layout l = LayoutOf(image);
  const uint64_t offset = 2048;
  MemoryDevice disk = DiskWith(image, offset);
  Wipe(disk, offset, l.reserved + 2ull * l.sectorsPerFAT);

  CRawFileInfoList carved;
  CRAWSearchController raw;
  CFATSearchController fat;
  std::list<IFileSystemSearchController*> controllers{&fat, &raw};
  SetSearchResultSink(controllers, &carved);
  Candidates found = Scan(disk, fat, nullptr, &raw);
  CFATSearchedPartitionInfo* c = FindLayout(found, offset + l.dataStart, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->i64FilesMatch, 2u);  // the live and the deleted name
  EXPECT_EQ(fat.GetEvidenceCount(), 0u);

  auto tree = Generic(BuildTree(fat, c, disk));
  ExpectFile(tree, "/DIR*/REPORT.TXT", 5000, true);
  std::vector<std::vector<uint8_t>> rawFiles;
  for (auto& [path, seen] : tree)
    if (path.rfind("/Raw Files/", 0) == 0 && !seen.folder) rawFiles.push_back(seen.content);
  // The deleted JPEG lies in free clusters and is carved; the live one is not.
  ASSERT_EQ(rawFiles.size(), 1u);
  EXPECT_EQ(rawFiles[0], ReadAll(Sample("jpg_plain.jpg")));
}

TEST(FatSearchController, FirstFolderSectorProposesOneLayoutPerClusterSize) {
  MemoryDevice disk(400000);
  CFATSearchController fat;
  fat.SetDevice(&disk);
  fat.AnalyzeFirstDirCluster(10000, 5);
  for (uint32_t k : {1u, 2u, 4u}) {
    CFATSearchedPartitionInfo* c = fat.FindCandidateWithSameLayout(10000 - 3 * k, k);
    ASSERT_NE(c, nullptr) << k;
    EXPECT_EQ(c->GetFlags(), kFATFlagDirectoryFits);
    EXPECT_EQ(c->GetReservedSectors(), 1u);
    EXPECT_EQ(c->i64FoldersMatch, 0u);
  }
  // A second folder of the same layout confirms it; "." entries naming clusters 0 and 1
  // place nothing (the cluster difference would wrap).
  fat.AnalyzeFirstDirCluster(10000 - 12 + 4 * 7, 9);
  fat.AnalyzeFirstDirCluster(50, 1);
  fat.AnalyzeFirstDirCluster(50, 0);
  std::list<CSearchedPartitionInfo*> out;
  fat.GetResults(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->i64DataAreaStartSector, 10000u - 12);
  EXPECT_EQ(out.front()->bySectorsPerCluster, 4u);
  EXPECT_EQ(out.front()->i64FoldersMatch, 1u);
  for (auto* p : out) delete p;
}

TEST(FatSearchController, DirectorySectorsAreSavedAndLoaded) {
  CFATSearchController fat;
  MemoryDevice disk(10);
  fat.SetDevice(&disk);
  testsupport::SectionBytes empty;
  fat.SaveState(&empty);
  EXPECT_EQ(empty.bytes.size(), 4u);

  FatImage img;
  ASSERT_TRUE(img.Make(12, 512, "-s 1"));
  for (const char* d : {"::/X", "::/Y", "::/Z"}) ASSERT_TRUE(img.MakeDir(d));
  MemoryDevice vol(img.Bytes());
  vol.MarkBad(0);  // an unreadable sector costs only itself
  Scan(vol, fat);
  ASSERT_EQ(fat.GetDirSectors().size(), 4u);  // three folders and the root's one sector
  testsupport::SectionBytes stream;
  fat.SaveState(&stream);
  EXPECT_EQ(stream.bytes.size(), 4u + 4 * 16);
  CFATSearchController back;
  back.LoadState(&stream);
  EXPECT_EQ(stream.pos, stream.bytes.size());
  ASSERT_EQ(back.GetDirSectors().size(), 4u);
  auto x = fat.GetDirSectors().begin(), y = back.GetDirSectors().begin();
  for (; x != fat.GetDirSectors().end(); ++x, ++y)
    EXPECT_TRUE(x->sector == y->sector && x->dotCluster == y->dotCluster && x->dotDotCluster == y->dotDotCluster);
}

}  // namespace

namespace {

CFileNode* Folder(CFileNode* parent, const char* name, BYTE state, uint32_t cluster) {
  auto* p = new CFATFileProperties();
  p->SetName(name);
  p->SetAttributes(0x10);
  p->SetFileState(state);
  p->SetFirstCluster(cluster);
  CFileNode* n = NewFileNode();
  n->SetProperties(p);
  parent->AddChild(n);
  return n;
}

// A deleted FAT32 entry keeps only the low 16 bits of its cluster; the folder read from
// the full cluster under a made-up name takes the entry's name. Made-up folders of no
// cluster ("Lost Folders", loose pieces) are never merged.
TEST(FatCompleteTree, EmptyDeletedFolderTakesTheContentOfItsMadeUpTwin) {
  CFATDirectoryTreeContext context(nullptr, 1, 1 << 20, 16);
  std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> root(
      context.CreateRootNode(0), [](CFileSystemNode* r) { DeleteFileTree(r); });
  Folder(root.get(), "Photos", kFileStateDeleted, 0x0123);
  CFileNode* temp = context.CreateTempFolderNode(0x20123, 0);
  root->AddChild(temp);
  Folder(temp, "Summer", 0, 0x20200);
  Folder(root.get(), "Keep", kFileStateDeleted, 0xFFFF);
  CFileNode* lost = context.CreateLostFoldersNode();
  root->AddChild(lost);
  Folder(lost, "DIR", kFATFileStateMadeUp, kFATNoCluster);

  EXPECT_TRUE(context.ReplaceTempFolders(root.get()));
  CFATDirectoryTreeBuilder::PruneEmptyDeletedFolders(root.get());
  std::vector<std::string> names;
  for (CFileNode* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    names.push_back(c->GetProperties()->GetName());
  // "Keep" stays apart from "Lost Folders" and, empty and deleted, is pruned.
  ASSERT_EQ(names, (std::vector<std::string>{"Lost Folders", "Photos"}));
  auto* photos = static_cast<CFATFileProperties*>(temp->GetProperties());
  EXPECT_EQ(photos->GetFirstCluster(), 0x20123u);
  EXPECT_EQ(photos->GetFileState(), kFileStateDeleted);
  ASSERT_NE(temp->GetFirstChild(), nullptr);
  EXPECT_STREQ(temp->GetFirstChild()->GetProperties()->GetName(), "Summer");

  // Made-up folders are numbered on from build to build.
  std::unique_ptr<CFileNode> a(context.CreateTempFolderNode(5, 0)), b(context.CreateTempFolderNode(6, 0));
  const int na = std::atoi(a->GetProperties()->GetName() + 3), nb = std::atoi(b->GetProperties()->GetName() + 3);
  EXPECT_EQ(nb, na + 1);
  delete a->GetProperties();
  delete b->GetProperties();
}

}  // namespace

namespace {

// A device dense in directory sectors, copies of the first two sectors of a real
// folder of 20 pictures: every list of the scan stops at its bound, the scan goes on,
// and it says the directory sectors were cut.
TEST_F(CompleteRecovery, ADiskFullOfDirectorySectorsStopsEveryListAtItsBound) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 16 * 1024, "-s 4"));
  ASSERT_TRUE(img.MakeDir("::/D"));
  for (int i = 1; i <= 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "::/D/P%02d.JPG", i);
    ASSERT_TRUE(img.AddFile(name, 3000));
  }
  const auto image = img.Bytes();
  uint64_t part = 0;
  for (uint64_t s = 1; s < image.size() / kSectorSize && part == 0; ++s)
    if (std::memcmp(image.data() + s * kSectorSize, "P15     JPG", 11) == 0) part = s;
  ASSERT_NE(part, 0u);
  ASSERT_EQ(image[(part - 1) * kSectorSize], '.') << "the folder's first sector";

  constexpr uint64_t kSectors = 3000;
  MemoryDevice disk(kSectors);
  for (uint64_t s = 0; s < kSectors; ++s)
    std::memcpy(disk.Bytes().data() + s * kSectorSize, image.data() + (part - 1 + s % 2) * kSectorSize, kSectorSize);

  CFATSearchController fat;
  fat.SetListLimits({.dirSectors = 100, .candidates = 20, .evidence = 300});
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  search.AddSearchController(&fat);
  search.RunSearch();
  EXPECT_EQ(fat.GetDirSectors().size(), 100u);
  EXPECT_EQ(fat.GetDirSectors().begin()->sector, 0u) << "the first ones are kept";
  EXPECT_EQ(fat.GetCandidateCount(), 20u);
  EXPECT_EQ(fat.GetEvidenceCount(), 300u);
  const CSearchStatistics& stats = search.GetStatistics();
  EXPECT_NE(stats.dwResultsCut & CSearchStatistics::kCutDirSectors, 0u);
  EXPECT_EQ(stats.i64FATFolders + stats.i64FATFolderParts, kSectors) << "the scan went on";
  std::list<CSearchedPartitionInfo*> found;
  fat.GetResults(found);
  for (auto* p : found) DeleteSearchedPartitionInfo(p);
  found.clear();

  // With the bounds a real disk never reaches, nothing is cut.
  CFATSearchController roomy;
  CIntelligentSearchController again;
  again.SetDevice(&disk);
  again.AddSearchController(&roomy);
  again.RunSearch();
  EXPECT_EQ(roomy.GetDirSectors().size(), kSectors);
  EXPECT_EQ(again.GetStatistics().dwResultsCut, 0u);
  roomy.GetResults(found);
  for (auto* p : found) DeleteSearchedPartitionInfo(p);
}

}  // namespace
