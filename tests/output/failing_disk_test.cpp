// A real block device with one unreadable sector, read through the kernel as the program reads
// a disk: a loop device over a FUSE file that fails the sector with EIO. Volumes made by the
// real tools; each row builds the tree, recovers every file, and checks that only what the
// sector holds is lost, and that the disk was asked for it at most twice. A disk that stops
// answering in the middle of a scan is said and no longer asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2_fixture.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "filetree/advance_settings.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_build_loss.h"
#include "filetree/tree_deleter.h"
#include "ext2/ext2_directory_tree.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/image_file.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "partitions/dynamic_volume_devices.h"
#include "recovery_test_util.h"
#include "support/failing_block_device.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::FailingBlockDevice;
using testsupport::TempDir;

#define SERVE_OR_SKIP(disk, image)                                                   \
  do {                                                                               \
    const std::string why_ = (disk).Start((image), VEMORANT_FAILING_DISK_SERVER);    \
    if (!why_.empty()) GTEST_SKIP() << why_;                                         \
  } while (0)

// The bytes FatImage::AddFile writes.
Bytes FatContent(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return bytes;
}

uint32_t Le(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// One volume on the failing disk: how to build its tree, which sector fails, what the build
// may count as lost, and the contents that must come back whole.
struct Volume {
  std::string image;
  uint64_t bad = 0;
  std::function<CFileSystemNode*(IStorageDevice*, TreeBuildLoss*)> build;
  TreeBuildLoss loss;            // what the build is to say it lost
  std::vector<Bytes> whole;      // each must be among the recovered files
  std::vector<Bytes> notWhole;   // none of these may be
  size_t listed = 0;             // files the recovery lists as not recovered
};

CFileSystemNode* BuildFat32(IStorageDevice* device, TreeBuildLoss* loss) {
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT32 | kFATFlagBackupBootFAT32 | kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 |
               kFATFlagFAT2Seen);
  CFATDirectoryTreeBuilder builder;
  // The quick build's root is a file-system node, as every tree's root.
  auto* root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, device, 1));
  *loss = builder.GetTreeBuildLoss();
  return root;
}

enum class Row { kFatFolderNeighbourhood, kFatFileData, kFatClusterSlack, kFatLastSectorOfAFile, kMftRecord, kExt3InodeTable };

class OneBadSector : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { saved_ = GetAdvanceSettings()->bIgnoreBadSectors; }
  void TearDown() override { GetAdvanceSettings()->bIgnoreBadSectors = saved_; }

  // Ten deleted files in the root folder of a FAT32 volume of one sector a cluster (or of
  // `sectorsPerCluster`, the volume made large enough for FAT32), one after the other behind
  // the folder's own cluster.
  bool MakeFat(Volume* v, size_t fileBytes, std::vector<uint64_t>* firstSectors, unsigned sectorsPerCluster = 1) {
    if (!fat_.Make(32, 40 * 1024 * sectorsPerCluster, "-s " + std::to_string(sectorsPerCluster))) return false;
    for (int i = 0; i < 10; ++i)
      if (!fat_.AddFile("::/F" + std::to_string(i) + ".BIN", fileBytes + static_cast<size_t>(i))) return false;
    const Bytes b = fat_.Bytes();
    const uint64_t dataStart = Le(b, 14, 2) + uint64_t{b[16]} * Le(b, 36, 4);
    for (int i = 0; i < 10; ++i) {
      const auto clusters = fat_.Clusters("::/F" + std::to_string(i) + ".BIN");
      if (clusters.size() != 1) return false;  // in one piece
      firstSectors->push_back(dataStart + (clusters[0].first - 2) * sectorsPerCluster);
    }
    for (int i = 0; i < 10; ++i)
      if (!fat_.Delete("::/F" + std::to_string(i) + ".BIN")) return false;
    v->image = fat_.path();
    v->build = BuildFat32;
    return true;
  }

  BOOL saved_ = FALSE;
  TempDir dir_;
  fattest::FatImage fat_;
  std::unique_ptr<ntfstest::NtfsImage> ntfs_;
};

TEST_P(OneBadSector, CostsOnlyWhatItHoldsAndIsAskedAtMostTwice) {
  GetAdvanceSettings()->bIgnoreBadSectors = FALSE;
  Volume v;
  switch (GetParam()) {
    case Row::kFatFolderNeighbourhood: {
      // The second sector of the first file lies a sector or two from the root folder's: a
      // read through the page cache loses the folder with it.
      std::vector<uint64_t> first;
      ASSERT_TRUE(MakeFat(&v, 3000, &first));
      v.bad = first[0] + 1;
      for (int i = 1; i < 10; ++i) v.whole.push_back(FatContent(3000 + static_cast<size_t>(i)));
      v.notWhole.push_back(FatContent(3000));
      v.listed = 1;
      break;
    }
    case Row::kFatFileData: {
      // A sector in the middle of the fifth of ten files of 40 KiB: its neighbours share the
      // cached pages around the sector.
      std::vector<uint64_t> first;
      ASSERT_TRUE(MakeFat(&v, 40 * 1024, &first));
      v.bad = first[4] + 40;
      for (int i = 0; i < 10; ++i)
        (i == 4 ? v.notWhole : v.whole).push_back(FatContent(40 * 1024 + static_cast<size_t>(i)));
      v.listed = 1;
      break;
    }
    case Row::kFatClusterSlack:
    case Row::kFatLastSectorOfAFile: {
      // Files of 2,100 bytes and a few in clusters of two sectors: the fourth file's fifth
      // sector holds its last bytes, its sixth lies past its end. Only the first costs it.
      std::vector<uint64_t> first;
      ASSERT_TRUE(MakeFat(&v, 2100, &first, 2));
      const bool slack = GetParam() == Row::kFatClusterSlack;
      v.bad = first[3] + (slack ? 5 : 4);
      for (int i = 0; i < 10; ++i)
        (i == 3 && !slack ? v.notWhole : v.whole).push_back(FatContent(2100 + static_cast<size_t>(i)));
      v.listed = slack ? 0 : 1;
      break;
    }
    case Row::kMftRecord: {
      std::string script = "mkdir /del\nwrite /keep.bin 8192 10\n";
      for (int i = 0; i < 9; ++i)
        script += "write /del/f" + std::to_string(i) + ".bin " + std::to_string(3000 + 2000 * i) + " " +
                  std::to_string(i + 1) + "\n";
      for (int i = 0; i < 9; ++i) script += "delete /del/f" + std::to_string(i) + ".bin\n";
      std::string why;
      ntfs_ = ntfstest::NtfsImage::Make(16, 4096, script, &why);
      ASSERT_NE(ntfs_, nullptr) << why;
      ASSERT_EQ(ntfs_->RecordBytes(), 1024u);
      v.image = dir_ / "ntfs.img";
      std::ofstream(v.image, std::ios::binary)
          .write(reinterpret_cast<const char*>(ntfs_->Bytes().data()), static_cast<std::streamsize>(ntfs_->Bytes().size()));
      v.bad = ntfs_->RecordOffset(ntfs_->Find("/del/f4.bin")->record) / 512;
      v.build = [](IStorageDevice* device, TreeBuildLoss* loss) {
        CNTFSDirectoryTreeBuilder builder(0);
        CFileSystemNode* root = builder.Run(0, device, nullptr);
        loss->mftRecords = builder.GetUnreadableRecordCount();
        return root;
      };
      v.loss.mftRecords = 1;
      // Compared by their digests below: the manifest keeps no bytes.
      break;
    }
    case Row::kExt3InodeTable: {
      // Thirty files on 1 KiB blocks, sixteen 256-byte inodes a group; the first sector of group
      // 1's inode table holds inodes 17 and 18, two of the files.
      const std::filesystem::path staging = dir_.path() / "staging";
      for (int i = 0; i < 30; ++i)
        ext2test::Stage(staging, "docs/f" + std::to_string(i) + ".bin", ext2test::Pattern(1500 + 100 * i, 40 + i));
      v.image = dir_ / "ext3.img";
      ASSERT_TRUE(ext2test::MakeImage(v.image, "-t ext3 -b 1024 -g 2048 -N 64 -I 256", staging, "8M"));
      const Bytes b = ext2test::ReadWhole(v.image);
      ASSERT_EQ(Le(b, 1024 + 40, 4), 16u) << "inodes per group";
      v.bad = uint64_t{Le(b, 2048 + 32 + 8, 4)} * 2;  // group 1's inode table, in sectors
      v.build = [](IStorageDevice* device, TreeBuildLoss* loss) {
        CExt2DirectoryTreeBuilder builder(0);
        CFileSystemNode* root = builder.Run(device, nullptr, 2, 0);
        *loss = builder.GetTreeBuildLoss();
        return root;
      };
      v.loss.inodeTableSectors = 1;
      // Which two files the sector held is mke2fs's choice: counted below.
      break;
    }
  }

  FailingBlockDevice disk;
  SERVE_OR_SKIP(disk, v.image);
  disk.FailSector(v.bad);
  CImageFileDevice device(disk.Path().c_str());
  ASSERT_TRUE(device.IsOpen());

  TreeBuildLoss loss;
  CFileSystemNode* root = v.build(&device, &loss);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(loss.folderSectors, v.loss.folderSectors);
  EXPECT_EQ(loss.mftRecords, v.loss.mftRecords);
  EXPECT_EQ(loss.inodeTableSectors, v.loss.inodeTableSectors);
  EXPECT_FALSE(loss.stoppedAnsweringAt.has_value());

  const recoverytest::RecoveredTree got = recoverytest::RecoverTree(root, device);
  DeleteFileTree(root);
  ASSERT_TRUE(got.ran);
  auto holds = [&](const Bytes& bytes) {
    for (const auto& [path, content] : got.files)
      if (content == bytes) return true;
    return false;
  };
  for (size_t i = 0; i < v.whole.size(); ++i) EXPECT_TRUE(holds(v.whole[i])) << "whole file " << i;
  for (size_t i = 0; i < v.notWhole.size(); ++i) EXPECT_FALSE(holds(v.notWhole[i])) << "damaged file " << i;
  EXPECT_EQ(got.listedByName.size(), v.listed);
  if (GetParam() == Row::kMftRecord) {
    // Every file but the one whose record is lost, byte for byte.
    size_t whole = 0;
    for (const ntfstest::ManifestEntry& e : ntfs_->Manifest()) {
      if (e.path.find(".bin") == std::string::npos) continue;
      bool found = false;
      for (const auto& [path, content] : got.files) found |= ntfstest::Sha256Hex(content) == e.sha256;
      EXPECT_EQ(found, e.path != "/del/f4.bin") << e.path;
      whole += found;
    }
    EXPECT_EQ(whole, 9u);
  }
  if (GetParam() == Row::kExt3InodeTable) {
    int found = 0;
    for (int i = 0; i < 30; ++i) found += holds(ext2test::Pattern(1500 + 100 * i, 40 + i));
    EXPECT_EQ(found, 28) << "all but the two files of the unreadable sector";
  }

  const FailingBlockDevice::Stats stats = disk.Read();
  // A sector past every file's end need not be read at all.
  if (GetParam() != Row::kFatClusterSlack) {
    ASSERT_EQ(stats.failedPerSector.count(v.bad), 1u) << "the sector was read";
  }
  if (stats.failedPerSector.count(v.bad) != 0) {
    EXPECT_LE(stats.failedPerSector.at(v.bad), 2u) << "failed device reads of the bad sector";
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, OneBadSector,
                         ::testing::Values(Row::kFatFolderNeighbourhood, Row::kFatFileData, Row::kFatClusterSlack,
                                           Row::kFatLastSectorOfAFile, Row::kMftRecord, Row::kExt3InodeTable),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           switch (info.param) {
                             case Row::kFatFolderNeighbourhood: return "FatFolderNeighbourhood";
                             case Row::kFatFileData: return "FatFileData";
                             case Row::kFatClusterSlack: return "FatClusterSlack";
                             case Row::kFatLastSectorOfAFile: return "FatLastSectorOfAFile";
                             case Row::kMftRecord: return "MftRecord";
                             case Row::kExt3InodeTable: break;
                           }
                           return "Ext3InodeTable";
                         });

// A disk that dies a few megabytes into a whole-disk scan, each read slowed: the scan ends,
// the device says where the disk stopped answering, and once it has, the disk is asked nothing
// more: the rest counts as unreadable.
TEST(FailingDisk, ADiskThatStopsAnsweringIsSaidAndNoLongerAsked) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(32, 64 * 1024, "-s 1"));
  ASSERT_TRUE(fat.AddFile("::/A.BIN", 100000));
  FailingBlockDevice disk;
  SERVE_OR_SKIP(disk, fat.path());
  CImageFileDevice device(disk.Path().c_str());
  ASSERT_TRUE(device.IsOpen());
  disk.Control("delay 1");
  // The scan reads two chunks per request: the disk holds about 64 of them.
  disk.Control("die 20");

  CIntelligentSearchController search;
  search.SetDevice(&device);
  search.RunSearch();
  ASSERT_TRUE(search.IsSearchDone());

  const std::optional<uint64_t> stopped = device.StoppedAnsweringAt();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_GT(*stopped, 0u);
  EXPECT_LT(*stopped, device.GetSectorCount());
  const FailingBlockDevice::Stats stats = disk.Read();
  EXPECT_GE(stats.reads, 20u);
  // The reads after the death: the failed ones that ended its reading, and what read-ahead had
  // in flight.
  EXPECT_LE(stats.failed, CBadSectorRegister::kFailedReadsOfADeadDisk + 16);
  EXPECT_TRUE(device.IsKnownUnreadable(0, 1)) << "what is read now is lost";
  std::vector<uint8_t> sector(512, 0xAA);
  EXPECT_FALSE(device.ReadSectors(sector.data(), 0, 1));
  EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(disk.Read().reads, stats.reads) << "not asked again";
}

// A stretch of 4 MiB that no sector of can be read, in the middle of a disk: the whole-disk scan,
// whose read-ahead threads fail at interleaved places, skips it as one reader reading the disk
// in order does, with no more than twice its failed reads, and asks no sector of it more than
// twice.
TEST(FailingDisk, ABadStretchCostsTheScanAboutWhatOneReaderInOrderPays) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  std::ofstream(image).close();
  std::filesystem::resize_file(image, 64 << 20);
  constexpr uint64_t kFirstBad = 40'001, kBadSectors = 8192;
  std::string bad;
  for (uint64_t s = kFirstBad; s < kFirstBad + kBadSectors; ++s) bad += "bad " + std::to_string(s) + "\n";
  uint64_t failed[2] = {};
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road == 0 ? "one reader in order" : "the whole-disk scan");
    FailingBlockDevice disk;
    SERVE_OR_SKIP(disk, image);
    disk.Control(bad);
    CImageFileDevice device(disk.Path().c_str());
    ASSERT_TRUE(device.IsOpen());
    if (road == 0) {
      std::vector<uint8_t> chunk(1000 * 512);
      for (uint64_t at = 0; at < device.GetSectorCount(); at += 1000) device.ReadSectors(chunk.data(), at, 1000);
    } else {
      CIntelligentSearchController search;
      search.SetDevice(&device);
      search.RunSearch();
    }
    EXPECT_FALSE(device.StoppedAnsweringAt().has_value());
    EXPECT_TRUE(device.IsKnownUnreadable(kFirstBad, kBadSectors));
    EXPECT_FALSE(device.IsKnownUnreadable(0, kFirstBad));
    EXPECT_FALSE(device.IsKnownUnreadable(kFirstBad + kBadSectors, device.GetSectorCount() - kFirstBad - kBadSectors));
    const FailingBlockDevice::Stats stats = disk.Read();
    uint64_t most = 0;
    for (const auto& [sector, count] : stats.failedPerSector) most = std::max(most, count);
    EXPECT_LE(most, 2u) << "failed device reads of one bad sector";
    failed[road] = stats.failed;
  }
  EXPECT_LE(failed[1], 2 * failed[0]) << "one reader in order failed " << failed[0] << " reads";
}

// A disk that dies part way through a tree build, which reads scattered metadata blocks, not a
// run of sectors: the device must still find that it stopped answering, and the build end
// without asking it much more.
class DiesDuringABuild : public ::testing::TestWithParam<Row> {};

TEST_P(DiesDuringABuild, IsSaidAndNoLongerAsked) {
  TempDir dir;
  std::string image;
  std::function<CFileSystemNode*(IStorageDevice*)> build;
  std::unique_ptr<ntfstest::NtfsImage> ntfs;
  if (GetParam() == Row::kExt3InodeTable) {
    const std::filesystem::path staging = dir.path() / "staging";
    for (int i = 0; i < 60; ++i)
      ext2test::Stage(staging, "d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".bin",
                      ext2test::Pattern(1500 + 100 * i, 40 + i));
    image = dir / "ext3.img";
    ASSERT_TRUE(ext2test::MakeImage(image, "-t ext3 -b 1024 -g 2048 -N 256 -I 256", staging, "8M"));
    build = [](IStorageDevice* device) {
      CExt2DirectoryTreeBuilder builder(0);
      return builder.Run(device, nullptr, 2, 0);
    };
  } else {
    std::string script;
    for (int d = 0; d < 6; ++d) {
      script += "mkdir /d" + std::to_string(d) + "\n";
      for (int i = 0; i < 10; ++i)
        script += "write /d" + std::to_string(d) + "/f" + std::to_string(i) + ".bin " + std::to_string(2000 + 300 * i) +
                  " " + std::to_string(d * 10 + i + 1) + "\n";
    }
    std::string why;
    ntfs = ntfstest::NtfsImage::Make(16, 4096, script, &why);
    ASSERT_NE(ntfs, nullptr) << why;
    image = dir / "ntfs.img";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
    build = [](IStorageDevice* device) {
      CNTFSDirectoryTreeBuilder builder(0);
      return builder.Run(0, device, nullptr);
    };
  }
  FailingBlockDevice disk;
  SERVE_OR_SKIP(disk, image);

  // The whole build on the healthy disk, for the number of reads it makes.
  uint64_t healthyReads = 0;
  {
    CImageFileDevice device(disk.Path().c_str());
    ASSERT_TRUE(device.IsOpen());
    disk.Control("reset");
    CFileSystemNode* root = build(&device);
    ASSERT_NE(root, nullptr);
    DeleteFileTree(root);
    healthyReads = disk.Read().reads;
  }
  ASSERT_GE(healthyReads, 8u);

  // Dead half way through.
  CImageFileDevice device(disk.Path().c_str());
  ASSERT_TRUE(device.IsOpen());
  disk.Control("reset");
  disk.Control("die " + std::to_string(healthyReads / 2));
  CFileSystemNode* root = build(&device);
  if (root != nullptr) DeleteFileTree(root);
  const std::optional<uint64_t> stopped = device.StoppedAnsweringAt();
  EXPECT_TRUE(stopped.has_value()) << "after " << healthyReads / 2 << " of " << healthyReads << " reads";
  const FailingBlockDevice::Stats stats = disk.Read();
  EXPECT_LE(stats.failed, CBadSectorRegister::kFailedReadsOfADeadDisk + 8) << "failed reads after it died";
}

INSTANTIATE_TEST_SUITE_P(Builds, DiesDuringABuild, ::testing::Values(Row::kMftRecord, Row::kExt3InodeTable),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return info.param == Row::kMftRecord ? "Ntfs" : "Ext3";
                         });

// A compressed image whose part lies on a disk that dies while the image is read: the image
// device says at which of its sectors the part's medium stopped answering, and asks it
// nothing more.
TEST(FailingDisk, ACompressedImageWhosePartStopsAnsweringIsSaidAndNoLongerAsked) {
  TempDir dir;
  const std::string dest = dir / "disk.kdi";
  testsupport::MemoryDevice source = testsupport::MemoryDevice::Stamped(64 * 256);
  {
    CCompressController writer;
    writer.SetSource(&source, "Disk 1 - test source", 0, source.GetSectorCount(), 16);
    writer.SetCompression(2, 1, 0x10000000);
    writer.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
    ASSERT_TRUE(writer.Run(nullptr));
  }
  const std::string part = MakePartFileName(dest, 0);
  ASSERT_TRUE(std::filesystem::exists(part));
  FailingBlockDevice disk;
  SERVE_OR_SKIP(disk, part);
  // The part list names the part where the failing disk serves it.
  std::ofstream(MakePartListName(dest), std::ios::binary | std::ios::trunc) << disk.FilePath() << "\r\n";

  CImageFileDeviceWithDecompress image(dest.c_str());
  ASSERT_EQ(image.GetSectorCount(), source.GetSectorCount());
  std::vector<uint8_t> buf(256 * 512);
  for (uint64_t block = 0; block < 10; ++block) ASSERT_TRUE(image.ReadSectors(buf.data(), block * 256, 256)) << block;
  EXPECT_FALSE(image.StoppedAnsweringAt().has_value());
  disk.Control("reset");
  disk.Control("die 0");
  for (uint64_t block = 10; block < 64; ++block) EXPECT_FALSE(image.ReadSectors(buf.data(), block * 256, 256)) << block;
  EXPECT_EQ(image.StoppedAnsweringAt(), std::optional<uint64_t>(10 * 256)) << "the first block that failed";
  const FailingBlockDevice::Stats stats = disk.Read();
  EXPECT_LE(stats.reads, CBadSectorRegister::kFailedReadsOfADeadDisk + 2) << "the failed reads and the test of the run";
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_FALSE(image.ReadSectors(buf.data(), 0, 256));
  EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
  EXPECT_EQ(disk.Read().reads, stats.reads) << "not asked again";
}

// A spanned dynamic volume whose second member disk dies while the volume is read: the volume
// says where, in its own sectors, as a disk does in its.
TEST(FailingDisk, ADynamicVolumeWhoseMemberDiskStopsAnsweringSaysWhere) {
  TempDir dir;
  const std::string image = dir / "member.img";
  std::ofstream(image).close();
  std::filesystem::resize_file(image, 4 << 20);
  FailingBlockDevice disk;
  SERVE_OR_SKIP(disk, image);
  CImageFileDevice second(disk.Path().c_str());
  ASSERT_TRUE(second.IsOpen());
  testsupport::MemoryDevice first(2048);

  DynamicVolumeDescriptor descriptor;
  descriptor.sectorCount = 3072;
  std::vector<DynamicVolumeMember> members(2);
  members[0].diskStart = 0;
  members[0].sectorCount = 1024;
  members[0].disk = &first;
  members[1].diskStart = 100;
  members[1].volumeOffset = 1024;
  members[1].sectorCount = 2048;
  members[1].disk = &second;
  auto volume = CreateSpannedVolumeDevice(kDynamicSpanned, descriptor, members);
  ASSERT_NE(volume, nullptr);

  std::vector<uint8_t> buf(64 * 512);
  for (uint64_t at = 0; at < 1536; at += 64) ASSERT_TRUE(volume->ReadSectors(buf.data(), at, 64)) << at;
  disk.Control("die 0");
  for (uint64_t at = 1536; at < 3072; at += 64) EXPECT_FALSE(volume->ReadSectors(buf.data(), at, 64)) << at;
  EXPECT_EQ(second.StoppedAnsweringAt(), std::optional<uint64_t>(100 + 512)) << "in the member disk's sectors";
  EXPECT_EQ(volume->StoppedAnsweringAt(), std::optional<uint64_t>(1536)) << "in the volume's";
}

}  // namespace
