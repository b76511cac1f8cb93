// Spanned, striped and RAID-5 volumes of a dynamic disk group with member disks left out, each
// holding a FAT volume made by the real tools: the files on the disks that are there come back
// exactly, every file with data on a missing disk is listed, and the volume names the members
// it lacks, with bad sectors ignored or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/bad_sector_register.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/tree_deleter.h"
#include "partitions/ldm_builder.h"
#include "partitions/ldm_database.h"
#include "partitions/volume_layouts.h"
#include "platform/endian.h"
#include "platform/shared_flag.h"
#include "support/damage_sweep.h"
#include "support/ignoring_bad_sectors.h"

namespace {

using testsupport::IgnoringBadSectors;

using ldmtest::LdmGroupBuilder;
using ldmtest::Place;
using ldmtest::VolumeLayout;

constexpr uint64_t kDiskSectors = 8192;
constexpr uint64_t kFatSectors = 2000;
constexpr int kFiles = 20;

std::string FileName(int i) { return "F" + std::to_string(10 + i) + ".BIN"; }
size_t FileSize(int i) { return 1000 + 3000 * static_cast<size_t>(i); }

// A FAT12 volume of 2,000 sectors with twenty files of 1,000 to 58,000 bytes, one after the
// other, and the volume sectors of each file's clusters: the writer reads whole clusters, so a
// file whose last cluster ends on a missing member is listed although its bytes stop before.
struct FatVolume {
  std::vector<uint8_t> bytes;
  std::map<std::string, std::set<uint64_t>> sectors;
  std::string why;

  bool Make() {
    fattest::FatImage image;
    if (!image.Make(12, kFatSectors / 2)) return why = "mkfs.fat failed", false;
    for (int i = 0; i < kFiles; ++i)
      if (!image.AddFile("::/" + FileName(i), FileSize(i))) return why = "mcopy failed", false;
    bytes = image.Bytes();
    const uint8_t* b = bytes.data();
    const uint64_t perCluster = b[13];
    const uint64_t dataStart = platform::LoadLE16(b + 14) + uint64_t{b[16]} * platform::LoadLE16(b + 22) +
                               uint64_t{platform::LoadLE16(b + 17)} * 32 / 512;
    for (int i = 0; i < kFiles; ++i) {
      // The sectors that hold the file's bytes, in its order: those of its last cluster past its
      // end are not the file's.
      std::vector<uint64_t> inOrder;
      for (const auto& [first, last] : image.Clusters("::/" + FileName(i)))
        for (uint64_t c = first; c <= last; ++c)
          for (uint64_t s = 0; s < perCluster; ++s) inOrder.push_back(dataStart + (c - 2) * perCluster + s);
      const size_t own = (FileSize(i) + 511) / 512;
      if (inOrder.size() < own) return why = "mshowfat gave too few clusters for " + FileName(i), false;
      sectors[FileName(i)].insert(inOrder.begin(), inOrder.begin() + static_cast<ptrdiff_t>(own));
    }
    return true;
  }
};

// Three volumes over three disks; each disk of the group carries its database.
struct Volume {
  const char* kind;  // as the reader names it
  VolumeLayout layout;
  std::function<Place(uint64_t)> place;
};
std::vector<Volume> Volumes() {
  return {
      {"SPANNED", {"Spanned", 3, 2100, 0x01, {{2, {{0, 0, 0, 800}, {1, 0, 800, 1300}}}}},
       [](uint64_t v) { return ldmtest::SpannedPlace({800, 1300}, v); }},
      {"STRIPPED", {"Striped", 3, 2304, 0x01, {{1, {{0, 1536, 0, 768}, {1, 1536, 0, 768}, {2, 1536, 0, 768}}}}},
       [](uint64_t v) { return ldmtest::StripedPlace(3, v); }},
      {"RAID5", {"Raid5", 4, 2048, 0x01, {{3, {{0, 2560, 0, 1024}, {1, 2560, 0, 1024}, {2, 2560, 0, 1024}}}}},
       [](uint64_t v) { return ldmtest::Raid5Place(3, v); }},
  };
}

// The group's three disks with the FAT volume written through each layout, RAID-5 with its
// parity.
std::vector<std::unique_ptr<testsupport::MemoryDevice>> BuildGroup(const FatVolume& fat) {
  LdmGroupBuilder builder("TestDg0", 3, kDiskSectors);
  const std::vector<Volume> volumes = Volumes();
  for (const Volume& v : volumes) builder.AddVolume(v.layout);
  auto disks = builder.Build();
  for (const Volume& v : volumes) {
    std::vector<ldmtest::Extent> members;
    for (const auto& part : v.layout.components[0].parts)
      members.push_back({disks[part.disk].get(), LdmGroupBuilder::DiskSector(part), part.size});
    ldmtest::WriteVolumeBytes(members, std::vector<uint8_t>(fat.bytes.begin(), fat.bytes.begin() + kFatSectors * 512),
                              v.place);
    if (std::string(v.kind) == "RAID5") ldmtest::WriteRaid5Parity(members);
  }
  return disks;
}

// The recovered file named `name`, whatever folder the writer put it in.
const std::string* FindPath(const std::map<std::string, damagesweep::Bytes>& files, const std::string& name) {
  for (const auto& [path, bytes] : files)
    if (std::filesystem::path(path).filename() == name) return &path;
  return nullptr;
}

TEST(DynamicVolumeRecovery, FilesOnMissingMembersAreListedAndTheOthersExact) {
  FatVolume fat;
  ASSERT_TRUE(fat.Make()) << fat.why;
  const auto disks = BuildGroup(fat);

  struct Case {
    size_t volume;
    std::vector<size_t> missing;
  };
  std::vector<Case> cases;
  for (size_t d : {0u, 1u}) cases.push_back({0, {d}});
  for (size_t d : {0u, 1u, 2u}) cases.push_back({1, {d}});
  for (size_t d : {0u, 1u, 2u}) cases.push_back({2, {d}});
  for (std::vector<size_t> pair : {std::vector<size_t>{0, 1}, {0, 2}, {1, 2}}) cases.push_back({2, pair});

  const std::vector<Volume> volumes = Volumes();
  for (const Case& c : cases) {
    const Volume& volume = volumes[c.volume];
    std::string label = volume.kind;
    for (size_t d : c.missing) label += " without disk " + std::to_string(d + 1);
    SCOPED_TRACE(label);
    std::list<IStorageDevice*> present;
    for (size_t d = 0; d < disks.size(); ++d)
      if (std::find(c.missing.begin(), c.missing.end(), d) == c.missing.end()) present.push_back(disks[d].get());
    CLdmDatabaseReader reader;
    DynamicVolumeList out;
    reader.ReadAllDisks(present, out);
    DynamicVolumeInfo* info = nullptr;
    for (auto& v : out)
      if (std::string(v->volumeKindName) == volume.kind) info = v.get();
    ASSERT_NE(info, nullptr) << "listed although members are missing";
    IDynamicDevice* device = info->device.get();

    // One missing member of a RAID-5 volume is rebuilt: the volume is whole and says nothing.
    const bool rebuilt = std::string(volume.kind) == "RAID5" && c.missing.size() == 1;
    std::vector<int> named;
    for (size_t d : c.missing) named.push_back(static_cast<int>(d) + 1);  // member d lies on disk d
    EXPECT_EQ(device->GetMissingMembers(), rebuilt ? std::vector<int>{} : named);
    EXPECT_EQ(device->GetMemberCount(), static_cast<int>(volume.layout.components[0].parts.size()));

    std::set<uint64_t> lost;
    if (!rebuilt)
      for (uint64_t s = 0; s < kFatSectors; ++s)
        if (std::find(c.missing.begin(), c.missing.end(), volume.place(s).member) != c.missing.end()) lost.insert(s);
    // The boot sector, tables and root folder lie in the first 64 sectors.
    const bool treeReadable = std::none_of(lost.begin(), lost.end(), [](uint64_t s) { return s < 64; });

    for (bool ignore : {false, true}) {
      SCOPED_TRACE(ignore ? "bad sectors ignored" : "bad sectors not ignored");
      const IgnoringBadSectors ignoring(ignore);
      CFATSearchedPartitionInfo job;
      job.AddFlags(kFATFlagBootFAT12 | kFATFlagUseFAT1 | kFATFlagUseFAT2);
      CFATDirectoryTreeBuilder builder;
      const FileSystemTreePtr root(static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, device, 1)));
      const damagesweep::Outcome outcome =
          damagesweep::RecoverEverything(root.get(), *device, builder.GetTreeBuildLoss());
      if (!treeReadable) {
        // Nothing of the volume can be named: nothing may come back counted whole from zeros.
        for (const auto& [path, bytes] : outcome.files)
          EXPECT_TRUE(outcome.listed.count(path) != 0) << path << " counted whole";
        continue;
      }
      ASSERT_NE(root, nullptr);
      int onMissing = 0;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = FileName(i);
        const std::set<uint64_t>& mine = fat.sectors.at(name);
        const bool touches = std::any_of(mine.begin(), mine.end(), [&](uint64_t s) { return lost.count(s) != 0; });
        const std::string* path = FindPath(outcome.files, name);
        ASSERT_NE(path, nullptr) << name << " not recovered at all";
        if (touches) {
          ++onMissing;
          EXPECT_EQ(outcome.listed.count(*path), 1u) << name << " has data on a missing member but is not listed";
          continue;
        }
        EXPECT_EQ(outcome.listed.count(*path), 0u) << name << " lies on present members but is listed";
        const std::string data(outcome.files.at(*path).begin(), outcome.files.at(*path).end());
        std::string want(FileSize(i), '\0');
        for (size_t k = 0; k < want.size(); ++k) want[k] = static_cast<char>((k * 7 + want.size()) & 0xFF);
        EXPECT_TRUE(data == want) << name << " is not its own bytes";
      }
      if (!rebuilt) {
        EXPECT_GT(onMissing, 0) << "the case puts some file on the missing member";
        EXPECT_LT(onMissing, kFiles) << "and some file on the others";
      }
    }
  }
}

}  // namespace
