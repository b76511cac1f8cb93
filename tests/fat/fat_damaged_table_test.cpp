// Volumes whose two FAT copies both hold a cross-link and a cycle, as damaged volumes
// often do: the files whose chains stay clear of the damage for their size come back byte
// for byte through both tree builds and the recovery writer, and those whose chains run
// into it are written but listed as incomplete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "fat_tree_walk.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "output/recovery_test_util.h"
#include "output/recovery_writer.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fattest::FatImage;
using fattest::Pattern;
using fattest::SetEntryInEveryCopy;
using testsupport::MemoryDevice;
using testsupport::TempDir;

// The files the tests read back, with their sizes.
const std::map<std::string, size_t> kSoundFiles = {
    {"LIVE.BIN", 3000},     {"S1.BIN", 512},         {"S2.BIN", 512},        {"DIR/IN1.BIN", 700},
    {"DIR/IN2.BIN", 1500},  {"DIR/KEEP.BIN", 600},   {"DIR/#ONE.BIN", 1800}, {"#LD.BIN", 2000},
    // Its last cluster links on into Y.BIN: past its size, so none of its data.
    {"X.BIN", 1024},
};
const std::map<std::string, size_t> kDamagedFiles = {{"Y.BIN", 1536}, {"Z.BIN", 1536}};
// The folder BAD, whose chain runs into a cycle: the empty files of its first cluster, and
// the files of its second (two, so that a scan takes that sector for a piece of a folder).
const std::vector<std::string> kBadFolderFirstCluster = [] {
  std::vector<std::string> names;
  for (int i = 1; i <= 14; ++i) names.push_back((i < 10 ? "BAD/F0" : "BAD/F") + std::to_string(i) + ".TXT");
  return names;
}();
const std::map<std::string, size_t> kPastFiles = {{"PAST.BIN", 700}, {"LAST.BIN", 900}};

// One cluster per sector. DIR takes a second cluster after the data of the files added
// to it before; GONE.BIN, whose entry lies in that second cluster, fills the hole A.BIN
// left and goes on past live files, and is then deleted; LIVE.BIN fills the hole B.BIN
// left and goes on past S2.BIN; OLD.BIN, deleted at the end, the hole of C.BIN past
// S3.BIN. BAD, made last, lists 14 empty files in its first cluster and PAST.BIN and
// LAST.BIN in its second. Then, in both copies, X.BIN's last cluster is linked into the
// middle of Y.BIN, Z.BIN's last cluster back to its first, and BAD's second cluster back
// to its first.
Bytes MakeDamagedVolume(int bits) {
  FatImage img;
  Bytes none;
  auto ok = [&](bool done) {
    EXPECT_TRUE(done);
    return done;
  };
  // FAT32 keeps a hint where the next free cluster is; forgetting it fills the holes.
  auto forget = [&] { return bits != 32 || img.ForgetFreeClusterHint(); };
  if (!ok(img.Make(bits, bits == 32 ? 33792 : 20480, "-s 1")) || !ok(img.MakeDir("::/DIR")) ||
      !ok(img.AddFile("::/A.BIN", 1024)) || !ok(img.AddFile("::/S1.BIN", 512)))
    return none;
  // "." and ".." and 14 entries fill DIR's first cluster.
  for (int i = 1; i <= 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "::/DIR/E%02d.TXT", i);
    if (!ok(img.AddFile(name, 0))) return none;
  }
  if (!ok(img.AddFile("::/DIR/IN1.BIN", 700)) || !ok(img.AddFile("::/DIR/IN2.BIN", 1500)) ||
      !ok(img.Delete("::/A.BIN")) || !ok(forget()) || !ok(img.AddFile("::/DIR/GONE.BIN", 1800)) ||
      !ok(img.AddFile("::/DIR/KEEP.BIN", 600)) || !ok(img.AddFile("::/B.BIN", 1024)) ||
      !ok(img.AddFile("::/S2.BIN", 512)) || !ok(img.Delete("::/B.BIN")) || !ok(forget()) ||
      !ok(img.AddFile("::/LIVE.BIN", 3000)) || !ok(img.AddFile("::/C.BIN", 1024)) ||
      !ok(img.AddFile("::/S3.BIN", 512)) || !ok(img.Delete("::/C.BIN")) || !ok(forget()) ||
      !ok(img.AddFile("::/OLD.BIN", 2000)) || !ok(img.AddFile("::/X.BIN", 1024)) ||
      !ok(img.AddFile("::/Y.BIN", 1536)) || !ok(img.AddFile("::/Z.BIN", 1536)) || !ok(img.MakeDir("::/BAD")))
    return none;
  for (const std::string& name : kBadFolderFirstCluster)
    if (!ok(img.AddFile("::/" + name, 0))) return none;
  for (const auto& [name, size] : kPastFiles)
    if (!ok(img.AddFile("::/BAD/" + name, size))) return none;

  // The shapes the tests are about.
  const auto dir = img.Clusters("::/DIR");
  const auto gone = img.Clusters("::/DIR/GONE.BIN");
  const auto live = img.Clusters("::/LIVE.BIN"), old = img.Clusters("::/OLD.BIN");
  const auto x = img.Clusters("::/X.BIN"), y = img.Clusters("::/Y.BIN"), z = img.Clusters("::/Z.BIN");
  const auto bad = img.Clusters("::/BAD");
  if (!ok(dir.size() == 2 && gone.size() == 2 && live.size() == 2 && old.size() == 2) ||
      !ok(x.size() == 1 && x[0].second == x[0].first + 1) || !ok(y.size() == 1 && y[0].second == y[0].first + 2) ||
      !ok(z.size() == 1 && z[0].second == z[0].first + 2))
    return none;
  // BAD's second cluster comes after PAST.BIN's data.
  if (!ok(bad.size() == 2 && bad[0].first == bad[0].second && bad[1].first == bad[1].second)) return none;
  if (!ok(img.Delete("::/DIR/GONE.BIN")) || !ok(img.Delete("::/OLD.BIN"))) return none;

  Bytes image = img.Bytes();
  SetEntryInEveryCopy(image, bits, x[0].second, y[0].first + 1);  // a cross-link
  SetEntryInEveryCopy(image, bits, z[0].second, z[0].first);      // a cycle
  SetEntryInEveryCopy(image, bits, bad[1].first, bad[0].first);   // a folder's cycle
  return image;
}

struct Recovered {
  std::map<std::string, Bytes> files;                 // by path below the folder made
  std::map<std::string, RecoverFailure> incomplete;  // the same paths
};

// Ticks every file of the tree and recovers the whole tree with the writer.
Recovered RecoverAll(CFileSystemNode* root, IStorageDevice& device) {
  Recovered r;
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  TempDir dest;
  CRecoverFolderTask task;
  char created[4096] = {};
  EXPECT_TRUE(task.Run(nullptr, &device, root, dest.path().c_str(), created, sizeof created));
  EXPECT_EQ(task.GetResult(), kRecoverOK);
  r.files = recoverytest::ReadTree(created);
  for (const FailedFile& f : task.GetFailedFiles())
    r.incomplete[fs::relative(f.path, created).string()] = f.reason;
  EXPECT_EQ(task.GetFailedCount(), static_cast<int>(r.incomplete.size()));
  return r;
}

// The files listed in the second cluster of BAD come back in BAD: its chain is sound up to
// the link back to its first cluster, and is read that far.
void ExpectSoundFilesWholeAndDamagedOnesListed(const Recovered& r) {
  for (const auto& [path, size] : kSoundFiles) {
    auto it = r.files.find(path);
    if (it == r.files.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    EXPECT_TRUE(it->second == Pattern(size)) << path << " comes back with other bytes";
  }
  std::map<std::string, RecoverFailure> want;
  for (const auto& [path, size] : kDamagedFiles) {
    want[path] = RecoverFailure::kUnsoundChain;
    // Written all the same: what the entry gives, its size from its first cluster on.
    auto it = r.files.find(path);
    if (it == r.files.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    EXPECT_EQ(it->second.size(), size) << path;
  }
  // GONE.BIN and OLD.BIN, deleted, were written around live files' clusters: their guesses
  // skip those, right here, but a guess cannot tell a skipped cluster from one the file once
  // had and a live file now holds, so both are listed as maybe missing what was skipped,
  // their bytes still their own.
  want["DIR/#ONE.BIN"] = RecoverFailure::kReusedSpaceSkipped;
  want["#LD.BIN"] = RecoverFailure::kReusedSpaceSkipped;
  EXPECT_EQ(r.incomplete, want) << "the files listed as incomplete";
  for (const auto& [name, size] : kPastFiles) {
    auto it = r.files.find("BAD/" + name);
    if (it == r.files.end()) {
      ADD_FAILURE() << "BAD/" << name << " is missing";
      continue;
    }
    EXPECT_TRUE(it->second == Pattern(size)) << "BAD/" << name << " comes back with other bytes";
  }
  // Nothing else, and nothing twice (a folder's second cluster read again as a lost one).
  std::vector<std::string> paths, expected = {"S3.BIN"};
  for (const auto& [path, bytes] : r.files) paths.push_back(path);
  for (const auto& [path, size] : kSoundFiles) expected.push_back(path);
  for (const auto& [path, size] : kDamagedFiles) expected.push_back(path);
  for (int i = 1; i <= 12; ++i) expected.push_back((i < 10 ? "DIR/E0" : "DIR/E") + std::to_string(i) + ".TXT");
  expected.insert(expected.end(), kBadFolderFirstCluster.begin(), kBadFolderFirstCluster.end());
  for (const auto& [name, size] : kPastFiles) expected.push_back("BAD/" + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

// Recovers the whole tree the build gave and checks what came back.
void RecoverAndCheck(CFileSystemNode* root, IStorageDevice& device) {
  ASSERT_NE(root, nullptr);
  const Recovered r = RecoverAll(root, device);
  DeleteFileTree(root);
  ExpectSoundFilesWholeAndDamagedOnesListed(r);
}

class DamagedFatVolume : public ::testing::TestWithParam<int> {};

TEST_P(DamagedFatVolume, QuickBuildFollowsTheSoundChainsOfTheDamagedCopy) {
  const int bits = GetParam();
  const Bytes image = MakeDamagedVolume(bits);
  ASSERT_FALSE(image.empty());
  MemoryDevice device(image);
  CFATSearchedPartitionInfo job;
  job.AddFlags((bits == 32 ? kFATFlagBootFAT32 : kFATFlagBootFAT16) | kFATFlagUseFAT1 | kFATFlagUseFAT2);
  CFATDirectoryTreeBuilder builder;
  RecoverAndCheck(static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 1)), device);
  // BAD alone, so the user can be told that entries may be missing.
  EXPECT_EQ(builder.GetFolderLoss().unsoundChains, 1u);
  EXPECT_EQ(builder.GetFolderLoss().unreadableSectors, 0u);
}

TEST_P(DamagedFatVolume, FullScanBuildFollowsTheSoundChainsOfTheDamagedCopy) {
  const Bytes image = MakeDamagedVolume(GetParam());
  ASSERT_FALSE(image.empty());
  MemoryDevice disk(image);
  CFATSearchController fat;
  const fattest::Candidates found = fattest::Scan(disk, fat);
  CFATSearchedPartitionInfo* volume = fattest::FindLayout(found, fattest::LayoutOf(image).dataStart, 1);
  ASSERT_NE(volume, nullptr);
  ASSERT_TRUE(volume->GetFlags() & kFATFlagUseFAT1);
  ASSERT_TRUE(volume->GetFlags() & kFATFlagUseFAT2);
  RecoverAndCheck(fat.BuildFileTree(volume, &disk, 0, nullptr), disk);
  // The controller answers the rebuild's count for the interface.
  EXPECT_EQ(fat.GetLastBuildLoss().unsoundFolderChains, 1u);
  EXPECT_EQ(fat.GetLastBuildLoss().folderSectors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, DamagedFatVolume, ::testing::Values(16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

}  // namespace
