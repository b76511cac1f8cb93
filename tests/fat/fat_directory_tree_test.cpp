#include "fat/fat_directory_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fat/fat_data_runs.h"
#include "fat/fat_dbr.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "fat/fat_search_controller.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "fat_tree_walk.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "support/temp_dir.h"
#include "filetree/tree_deleter.h"

namespace {

using fattest::FatImage;
using testsupport::MemoryDevice;
using fattest::Flatten;
using fattest::Pattern;
using fattest::RecordingCallback;
using fattest::Seen;

CFATSearchedPartitionInfo Job(int bits, uint32_t extra = kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 |
                                                          kFATFlagFAT2Seen) {
  CFATSearchedPartitionInfo job;
  job.AddFlags((bits == 32 ? kFATFlagBootFAT32 | kFATFlagBackupBootFAT32 : kFATFlagBootFAT12 | kFATFlagBootFAT16) |
               extra);
  return job;
}

struct Built {
  std::map<std::string, Seen> tree;
  std::string rootName;
  bool ok = false;
};

Built Build(const std::vector<uint8_t>& bytes, const CFATSearchedPartitionInfo& jobIn, int listAll,
            IDIRBuildCallback* cb = nullptr) {
  MemoryDevice device(bytes);
  CFATSearchedPartitionInfo job = jobIn;
  CFATDirectoryTreeBuilder builder;
  CFileNode* root = builder.RunQuickBuild(cb, &job, &device, listAll);
  Built b;
  if (root == nullptr) return b;
  b.ok = true;
  b.tree = Flatten(root, device);
  auto* fs = static_cast<CFileSystemNode*>(root);
  b.rootName = fs->GetName() ? fs->GetName() : static_cast<CFATFileProperties*>(root->GetProperties())->GetName();
  DeleteFileTree(root);
  return b;
}

struct Volume {
  int bits;
  unsigned kib;
};

class FatTreeOnRealVolumes : public ::testing::TestWithParam<Volume> {};

// One script of live, deleted and long-named files and folders, on each FAT width.
TEST_P(FatTreeOnRealVolumes, HoldsLiveAndDeletedEntriesAsTheScriptMadeThem) {
  const Volume v = GetParam();
  FatImage img;
  ASSERT_TRUE(img.Make(v.bits, v.kib, "-s 1"));
  ASSERT_TRUE(img.Label("RESCUE"));
  if (v.bits == 32) {
    ASSERT_TRUE(img.ForgetFreeClusterHint());
  }
  ASSERT_TRUE(img.MakeDir("::/Docs"));
  ASSERT_TRUE(img.MakeDir("::/Docs/Old Letters"));
  ASSERT_TRUE(img.AddFile("::/Docs/Old Letters/letter to grandmother.txt", 3000));
  ASSERT_TRUE(img.AddFile("::/Docs/Old Letters/B.TXT", 700));
  ASSERT_TRUE(img.AddFile("::/Docs/keep me.txt", 1500));
  ASSERT_TRUE(img.AddFile("::/Holiday photo number one.jpg", 5000));
  ASSERT_TRUE(img.AddFile("::/EMPTY.DAT", 0));
  ASSERT_TRUE(img.AddFile("::/live.bin", 2048));
  ASSERT_TRUE(img.Delete("::/Holiday photo number one.jpg"));
  ASSERT_TRUE(img.DeleteTree("::/Docs/Old Letters"));
  const std::vector<uint8_t> bytes = img.Bytes();

  Built all = Build(bytes, Job(v.bits), 1);
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.rootName, "RESCUE");
  struct Want {
    std::string path;
    uint64_t size;
    bool deleted;
    bool folder;
  };
  const Want wants[] = {
      {"/Docs", 0, false, true},
      {"/Docs/keep me.txt", 1500, false, false},
      {"/Docs/Old Letters", 0, true, true},
      {"/Docs/Old Letters/letter to grandmother.txt", 3000, true, false},
      {"/Docs/Old Letters/B.TXT", 700, true, false},
      {"/Holiday photo number one.jpg", 5000, true, false},
      {"/EMPTY.DAT", 0, false, false},
      {"/live.bin", 2048, false, false},  // mtools keeps a lower-case 8.3 name as a short entry
  };
  // Deleted short names lose their first character; the long names survive deletion.
  auto find = [](const std::map<std::string, Seen>& tree, const std::string& path) -> const Seen* {
    auto it = tree.find(path);
    if (it != tree.end()) return &it->second;
    const size_t slash = path.rfind('/');
    it = tree.find(path.substr(0, slash + 1) + "#" + path.substr(slash + 2));
    return it != tree.end() ? &it->second : nullptr;
  };
  for (const Want& w : wants) {
    const Seen* s = find(all.tree, w.path);
    ASSERT_NE(s, nullptr) << w.path;
    EXPECT_EQ(s->folder, w.folder) << w.path;
    EXPECT_EQ((s->state & kFileStateDeleted) != 0, w.deleted) << w.path;
    if (!w.folder) {
      EXPECT_EQ(s->size, w.size) << w.path;
      EXPECT_EQ(s->content, Pattern(w.size)) << w.path;
    }
  }
  EXPECT_EQ(all.tree.size(), std::size(wants));


  // Without live files: deleted files, and folders, live or holding deleted files.
  Built deletedOnly = Build(bytes, Job(v.bits), 0);
  ASSERT_TRUE(deletedOnly.ok);
  std::vector<std::string> paths;
  for (const auto& [path, seen] : deletedOnly.tree) paths.push_back(path);
  for (const Want& w : wants) {
    const bool listed = find(deletedOnly.tree, w.path) != nullptr;
    EXPECT_EQ(listed, w.deleted || w.folder) << w.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FatTreeOnRealVolumes,
                         ::testing::Values(Volume{12, 2048}, Volume{16, 20480}, Volume{32, 33792}),
                         [](const auto& info) { return "FAT" + std::to_string(info.param.bits); });

// mtools stores an all-lower-case 8.3 name (or one whose name or extension alone is
// lower case) as a bare short entry with the case bits set, as Linux and Windows do; the
// tree shows those names as the system that wrote them does.
TEST(FatTree, ShortNamesWithCaseBitsKeepTheirLowerCase) {
  for (int bits : {12, 32}) {
    FatImage img;
    ASSERT_TRUE(img.Make(bits, bits == 32 ? 33792 : 2048, "-s 1"));
    ASSERT_TRUE(img.Label("RESCUE"));
    ASSERT_TRUE(img.MakeDir("::/readme1"));
    ASSERT_TRUE(img.AddFile("::/readme1/notes.txt", 700));
    ASSERT_TRUE(img.AddFile("::/readme1/gone.txt", 900));
    ASSERT_TRUE(img.AddFile("::/ReadMe.TXT", 300));  // mixed case: a long name
    ASSERT_TRUE(img.AddFile("::/UPPER.TXT", 400));
    ASSERT_TRUE(img.AddFile("::/lower.TXT", 500));
    ASSERT_TRUE(img.AddFile("::/OTHER.txt", 600));
    ASSERT_TRUE(img.Delete("::/readme1/gone.txt"));
    const std::vector<uint8_t> bytes = img.Bytes();

    Built all = Build(bytes, Job(bits), 1);
    ASSERT_TRUE(all.ok) << bits;
    EXPECT_EQ(all.rootName, "RESCUE") << bits;  // a label is never lowered
    std::vector<std::string> paths;
    for (const auto& [path, seen] : all.tree) paths.push_back(path);
    // The deleted entry keeps its '#' and the case of the rest.
    EXPECT_EQ(paths, (std::vector<std::string>{"/OTHER.txt", "/ReadMe.TXT", "/UPPER.TXT", "/lower.TXT", "/readme1",
                                               "/readme1/#one.txt", "/readme1/notes.txt"}))
        << bits;
    EXPECT_EQ(all.tree["/readme1/notes.txt"].content, Pattern(700));
    EXPECT_EQ(all.tree["/readme1/#one.txt"].content, Pattern(900));
  }
}

size_t FatStart(const std::vector<uint8_t>& bytes) { return size_t{platform::LoadLE16(&bytes[0x0E])} * kSectorSize; }
size_t FatBytes(const std::vector<uint8_t>& bytes, int bits) {
  return (bits == 32 ? platform::LoadLE32(&bytes[0x24]) : platform::LoadLE16(&bytes[0x16])) * size_t{kSectorSize};
}

TEST(FatTree, ADamagedFirstFatCopyIsServedByTheSecond) {
  for (int bits : {16, 32}) {
    FatImage img;
    ASSERT_TRUE(img.Make(bits, bits == 32 ? 33792 : 20480, "-s 1"));
    // Interleaved writes and a delete leave the big file fragmented, so only the FAT
    // tells where its second half lies.
    ASSERT_TRUE(img.AddFile("::/a.bin", 1024));
    ASSERT_TRUE(img.AddFile("::/b.bin", 1024));
    ASSERT_TRUE(img.Delete("::/a.bin"));
    if (bits == 32) {
      ASSERT_TRUE(img.ForgetFreeClusterHint());
    }
    ASSERT_TRUE(img.AddFile("::/fragmented.bin", 6000));
    ASSERT_GT(img.Clusters("::/fragmented.bin").size(), 1u);
    std::vector<uint8_t> bytes = img.Bytes();
    std::memset(&bytes[FatStart(bytes)], 0, FatBytes(bytes, bits));

    Built b = Build(bytes, Job(bits), 1);
    ASSERT_TRUE(b.ok) << bits;
    ASSERT_TRUE(b.tree.count("/fragmented.bin")) << bits;
    EXPECT_EQ(b.tree["/fragmented.bin"].content, Pattern(6000)) << bits;

    // Only the damaged copy allowed: the build still runs, without a table, so the
    // fragmented file is read as if it were contiguous.
    Built firstOnly = Build(bytes, Job(bits, kFATFlagUseFAT1), 1);
    ASSERT_TRUE(firstOnly.ok) << bits;
    EXPECT_NE(firstOnly.tree["/fragmented.bin"].content, Pattern(6000)) << bits;
  }
}

// A volume of one FAT copy (mkfs.fat -f 1) has its root folder where a second copy would
// lie. With the one copy wiped and the root folder beginning as a FAT copy does, nothing may
// take the root folder for a second copy: the quick build finds no table to trust and refuses
// the volume, and the full scan does not see a second copy there.
TEST(FatTree, OneCopyVolumeNeverReadsItsRootFolderAsASecondCopy) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 20480, "-s 1 -f 1"));
  ASSERT_TRUE(img.MakeDir("::/DOCS") && img.AddFile("::/DOCS/a.bin", 3000) && img.AddFile("::/b.bin", 100));
  std::vector<uint8_t> bytes = img.Bytes();
  ASSERT_EQ(bytes[0x10], 1);
  std::memset(&bytes[FatStart(bytes)], 0, FatBytes(bytes, 16));
  const size_t root = FatStart(bytes) + FatBytes(bytes, 16);
  const uint8_t fatStart[4] = {0xF8, 0xFF, 0xFF, 0xFF};
  std::memcpy(&bytes[root], fatStart, sizeof fatStart);

  MemoryDevice device(bytes);
  EXPECT_FALSE(CFATDirectoryTreeBuilder::CheckDBRAndFAT(bytes.data(), 0, &device));
  EXPECT_FALSE(Build(bytes, Job(16), 1).ok);

  CFATSearchController fat;
  const fattest::Candidates found = fattest::Scan(device, fat);
  const fattest::Layout layout = fattest::LayoutOf(bytes);
  CFATSearchedPartitionInfo* volume = fattest::FindLayout(found, layout.dataStart, layout.spc);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetFATCopyCount(), 1u);
  EXPECT_EQ(volume->GetFlags() & (kFATFlagFAT1Seen | kFATFlagFAT2Seen), 0u);
}

TEST(FatTree, BootSectorChoiceAndRefusedLayouts) {
  FatImage img;
  ASSERT_TRUE(img.Make(32, 33792, "-s 1"));
  ASSERT_TRUE(img.AddFile("::/x.bin", 100));
  const std::vector<uint8_t> good = img.Bytes();

  std::vector<uint8_t> noPrimary = good;
  std::memset(noPrimary.data(), 0, kSectorSize);
  EXPECT_TRUE(Build(noPrimary, Job(32), 1).ok) << "the backup at sector 6";
  CFATSearchedPartitionInfo fat16Flags;
  fat16Flags.AddFlags(kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagUseFAT2);
  RecordingCallback cb;
  EXPECT_FALSE(Build(noPrimary, fat16Flags, 1, &cb).ok);
  EXPECT_EQ(cb.stages, std::vector<std::string>{"Reading partition parameters..."});

  // Both boot-sector copies say the FATs fill the whole volume: no data area is left.
  std::vector<uint8_t> tooSmall = good;
  const uint32_t fats = platform::LoadLE32(&tooSmall[0x24]) * tooSmall[0x10];
  platform::StoreLE<uint32_t>(&tooSmall[0x20], fats + platform::LoadLE16(&tooSmall[0x0E]));
  std::memcpy(&tooSmall[6 * kSectorSize], &tooSmall[0], kSectorSize);
  EXPECT_FALSE(Build(tooSmall, Job(32), 1).ok);
}

// A boot sector that claims about 4 G sectors on a volume of 8 MiB: the files on the
// device are listed as they are, and the build does not size its cluster bitmap, nor
// its time, by the claim.
TEST(FatTree, VolumeClaimingMoreSectorsThanTheDeviceHolds) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 8192, "-s 1"));
  ASSERT_TRUE(img.AddFile("::/KEEP.BIN", 3000));
  std::vector<uint8_t> bytes = img.Bytes();
  platform::StoreLE<uint16_t>(&bytes[0x13], 0);
  platform::StoreLE<uint32_t>(&bytes[0x20], 0xFFFFFFF6u);
  const Built b = Build(bytes, Job(16), 1);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.tree.count("/KEEP.BIN"), 1u);
  EXPECT_EQ(b.tree.at("/KEEP.BIN").content, Pattern(3000));
}

// The first data cluster of the directory entry `name11` in a FAT16 root, and the
// entry's offset.
size_t RootEntry(const std::vector<uint8_t>& bytes, const char* name11) {
  const size_t root = FatStart(bytes) + size_t{bytes[0x10]} * FatBytes(bytes, 16);
  for (size_t o = root; o < root + platform::LoadLE16(&bytes[0x11]) * size_t{32}; o += 32)
    if (std::memcmp(&bytes[o], name11, 11) == 0) return o;
  return 0;
}

TEST(FatTree, CraftedLinksNeverLoopNorCutASubtreeOff) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 20480, "-s 1"));
  ASSERT_TRUE(img.MakeDir("::/OUTER"));
  ASSERT_TRUE(img.MakeDir("::/OUTER/INNER"));
  ASSERT_TRUE(img.AddFile("::/OUTER/INNER/KEEP.TXT", 100));
  ASSERT_TRUE(img.DeleteTree("::/OUTER"));
  std::vector<uint8_t> bytes = img.Bytes();

  const size_t outer = RootEntry(bytes, "\xE5UTER      ");
  ASSERT_NE(outer, 0u);
  const uint16_t outerCluster = platform::LoadLE16(&bytes[outer + 0x1A]);
  const size_t root = FatStart(bytes) + size_t{bytes[0x10]} * FatBytes(bytes, 16);
  const size_t data = root + platform::LoadLE16(&bytes[0x11]) * size_t{32};
  auto clusterOffset = [&](uint32_t c) { return data + (c - 2) * size_t{kSectorSize}; };
  // INNER's entry in OUTER, and INNER's first cluster.
  size_t innerEntry = 0;
  for (size_t o = clusterOffset(outerCluster); o < clusterOffset(outerCluster) + kSectorSize; o += 32)
    if (std::memcmp(&bytes[o + 1], "NNER      ", 10) == 0) innerEntry = o;
  ASSERT_NE(innerEntry, 0u);
  const uint16_t innerCluster = platform::LoadLE16(&bytes[innerEntry + 0x1A]);
  // In INNER, after its own entries: a folder naming OUTER's cluster, modified later
  // than OUTER, and a folder naming INNER itself.
  const size_t slot = clusterOffset(innerCluster) + 5 * 32;
  std::memcpy(&bytes[slot], &bytes[outer], 32);
  bytes[slot] = 'B';
  platform::StoreLE<uint16_t>(&bytes[slot + 0x18], platform::LoadLE16(&bytes[outer + 0x18]) + 1);
  std::memcpy(&bytes[slot + 32], &bytes[innerEntry], 32);
  bytes[slot + 32] = 'S';
  // And OUTER's chain points at itself.
  platform::StoreLE<uint16_t>(&bytes[FatStart(bytes) + 2 * outerCluster], outerCluster);

  Built b = Build(bytes, Job(16), 1);
  ASSERT_TRUE(b.ok);
  EXPECT_TRUE(b.tree.count("/#UTER"));
  EXPECT_TRUE(b.tree.count("/#UTER/#NNER"));
  EXPECT_TRUE(b.tree.count("/#UTER/#NNER/#EEP.TXT"));
  EXPECT_FALSE(b.tree.count("/#UTER/#NNER/BUTER")) << "a newer copy of an ancestor never replaces it";
  EXPECT_FALSE(b.tree.count("/#UTER/#NNER/SNNER")) << "a folder naming itself is skipped";
  EXPECT_EQ(b.tree.size(), 3u);
}

// A folder of more than 128 sectors is read 128 sectors at a time: the long name whose
// entries straddle the end of a read keeps its name.
TEST(FatTree, ALongNameAcrossTheEndOfARunKeepsItsName) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 8192, "-s 1"));
  ASSERT_TRUE(img.MakeDir("::/BIG"));
  // Empty files (they take no clusters, so the folder grows in one piece) whose names
  // take four long-name entries and a short one: with "." and "..", the first entry past
  // 128 sectors, number 2048, falls inside a name.
  testsupport::TempDir host;
  std::vector<std::string> names;
  std::string args;
  for (int i = 0; i < 420; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "a long file name of forty characters %03d", i);
    names.emplace_back(name);
    const std::string path = host / name;
    std::ofstream(path, std::ios::binary).flush();
    args += " " + fattest::Quote(path);
  }
  ASSERT_TRUE(fattest::Run("mcopy -i " + fattest::Quote(img.path()) + args + " ::/BIG/"));
  const auto clusters = img.Clusters("::/BIG");
  ASSERT_FALSE(clusters.empty());
  ASSERT_GE(clusters[0].second - clusters[0].first + 1, 129u) << "the folder is not in one piece";
  const std::vector<uint8_t> bytes = img.Bytes();
  const size_t data = FatStart(bytes) + size_t{bytes[0x10]} * FatBytes(bytes, 16) +
                      platform::LoadLE16(&bytes[0x11]) * size_t{32};
  const size_t lastOfRead = data + (clusters[0].first - 2) * size_t{kSectorSize} + 2047 * 32;
  ASSERT_EQ(bytes[lastOfRead + 11], 0x0F) << "the last entry of the first read is not part of a long name";
  ASSERT_EQ(bytes[lastOfRead + 32 + 11], 0x0F);

  const Built b = Build(bytes, Job(16), 1);
  ASSERT_TRUE(b.ok);
  for (const std::string& name : names) EXPECT_EQ(b.tree.count("/BIG/" + name), 1u) << name;
  EXPECT_EQ(b.tree.size(), names.size() + 1);
}

// A folder's chain that runs on past the volume's last cluster ends there: sectors
// behind the volume belong to no folder, even where they look like one.
TEST(FatTree, AChainPastTheLastClusterEndsAtTheVolumeEnd) {
  FatImage img;
  ASSERT_TRUE(img.Make(16, 8192, "-s 1"));
  ASSERT_TRUE(img.MakeDir("::/DIR"));
  ASSERT_TRUE(img.AddFile("::/DIR/KEEP.TXT", 100));
  std::vector<uint8_t> bytes = img.Bytes();
  const uint64_t totalSectors =
      platform::LoadLE16(&bytes[0x13]) != 0 ? platform::LoadLE16(&bytes[0x13]) : platform::LoadLE32(&bytes[0x20]);
  ASSERT_EQ(bytes.size(), totalSectors * kSectorSize);
  const size_t data = FatStart(bytes) + size_t{bytes[0x10]} * FatBytes(bytes, 16) +
                      platform::LoadLE16(&bytes[0x11]) * size_t{32};
  const uint64_t clusterCount = totalSectors - data / kSectorSize;  // one sector per cluster
  const size_t dirEntry = RootEntry(bytes, "DIR        ");
  ASSERT_NE(dirEntry, 0u);
  const uint16_t dirCluster = platform::LoadLE16(&bytes[dirEntry + 0x1A]);

  // Behind the volume, where the cluster after the last one would be: DIR's cluster
  // again, naming another file.
  std::vector<uint8_t> behind(bytes.begin() + static_cast<ptrdiff_t>(data + (dirCluster - 2) * size_t{kSectorSize}),
                              bytes.begin() + static_cast<ptrdiff_t>(data + (dirCluster - 1) * size_t{kSectorSize}));
  bool renamed = false;
  for (size_t o = 0; o < behind.size(); o += 32)
    if (std::memcmp(&behind[o], "KEEP    TXT", 11) == 0) std::memcpy(&behind[o], "GHOST   TXT", 11), renamed = true;
  ASSERT_TRUE(renamed);
  bytes.insert(bytes.end(), behind.begin(), behind.end());
  // DIR's chain goes on to that cluster, in both FAT copies.
  const uint16_t pastLast = static_cast<uint16_t>(clusterCount + 2);
  for (size_t copy = 0; copy < bytes[0x10]; ++copy)
    platform::StoreLE<uint16_t>(&bytes[FatStart(bytes) + copy * FatBytes(bytes, 16) + 2 * size_t{dirCluster}],
                                pastLast);

  const Built b = Build(bytes, Job(16), 1);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.tree.count("/DIR/KEEP.TXT"), 1u);
  EXPECT_EQ(b.tree.count("/DIR/GHOST.TXT"), 0u) << "read a cluster behind the volume";
}

TEST(FatTree, CancellingLeavesNothingBehind) {
  FatImage img;
  ASSERT_TRUE(img.Make(12, 1440));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(img.MakeDir("::/D" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(img.AddFile("::/D" + std::to_string(i) + "/F.TXT", 10));
  const std::vector<uint8_t> bytes = img.Bytes();
  // Cancelling at every call in turn: each point gives no tree, or the whole tree when
  // the cancel came after the last question. The sanitizers' leak check sees the rest.
  RecordingCallback counter;
  ASSERT_TRUE(Build(bytes, Job(12), 1, &counter).ok);
  for (int n = 0; n < 40; ++n) {
    RecordingCallback cb(n);
    Built b = Build(bytes, Job(12), 1, &cb);
    if (b.ok) {
      EXPECT_EQ(b.tree.size(), 12u) << n;
    }
    if (n < 5) {
      EXPECT_FALSE(b.ok) << n;
    }
  }
}

TEST(FatTree, SameClusterFoldersFollowTheirStates) {
  CFATDirectoryTreeContext ctx(nullptr, 1, 100, 100);
  auto props = [](WORD state, uint32_t mtimeLow) {
    auto* p = new CFATFileProperties();
    p->SetFileState(static_cast<BYTE>(state));
    p->SetModificationTimeFromDos(0x21, static_cast<WORD>(mtimeLow));
    return std::unique_ptr<CFATFileProperties>(p);
  };
  struct Case {
    WORD existing, candidate;
    int sign;  // of the answer
  } cases[] = {{kFATFileStateMadeUp, kFATFileStateMadeUp, 0}, {kFATFileStateMadeUp, 1, -1}, {kFATFileStateMadeUp, 0, -1},
               {1, kFATFileStateMadeUp, 1},                  {1, 0, -1},                     {0, 1, 1},
               {0, kFATFileStateMadeUp, 1},                  {0, 0, 0}};
  for (const Case& c : cases) {
    auto a = props(c.existing, 0), b = props(c.candidate, 0);
    const int r = ctx.CompareSameClusterFolders(a.get(), b.get());
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.existing << " vs " << c.candidate;
  }
  // Two deleted folders: the later one stays, in either order.
  auto older = props(1, 10 << 5), newer = props(1, 15 << 5);
  EXPECT_GT(ctx.CompareSameClusterFolders(newer.get(), older.get()), 0);
  EXPECT_LT(ctx.CompareSameClusterFolders(older.get(), newer.get()), 0);
}

TEST(FatPartitionRecord, StoredLayouts) {
  std::unique_ptr<CFATSearchedPartitionInfo> p(CreateFATSearchedPartitionInfo());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetKind(), CSearchedPartitionInfo::kKindFAT);
  testsupport::SectionBytes fresh, base;
  p->SaveToStream(&fresh);
  CSearchedPartitionInfo().SaveToStream(&base);
  std::vector<uint8_t> expected = base.bytes;
  ASSERT_EQ(expected.size(), CSearchedPartitionInfo::kStoredSize);
  expected.resize(CFATSearchedPartitionInfo::kStoredSize, 0);
  EXPECT_EQ(fresh.bytes, expected);

  p->SetReservedSectors(32);
  p->SetSectorsPerFat(0x01020304);
  p->SetClusterCount(77);
  p->SetRootDirInfo(2);
  p->AddFlags(kFATFlagBootFAT32);
  p->AddFlags(kFATFlagUseFAT2);
  p->i64PartitionStartSector = 2048;
  testsupport::SectionBytes stream;
  p->SaveToStream(&stream);
  CFATSearchedPartitionInfo back;
  back.LoadFromStream(&stream);
  EXPECT_EQ(stream.pos, stream.bytes.size());
  EXPECT_EQ(back.GetReservedSectors(), 32);
  EXPECT_EQ(back.GetSectorsPerFat(), 0x01020304u);
  EXPECT_EQ(back.GetClusterCount(), 77u);
  EXPECT_EQ(back.GetRootDirInfo(), 2u);
  EXPECT_EQ(back.GetFlags(), uint32_t{kFATFlagBootFAT32 | kFATFlagUseFAT2});
  EXPECT_EQ(back.GetPartitionStartSector(), 2048u);

  DirSectorRecord piece;
  piece.sector = 5000;
  testsupport::SectionBytes pieceBytes;
  piece.SaveToStream(&pieceBytes);
  const std::vector<uint8_t> want = {0x88, 0x13, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(pieceBytes.bytes, want);
}

}  // namespace
