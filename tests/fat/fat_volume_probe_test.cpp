#include "fat/fat_volume_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fat_images.h"
#include "platform/endian.h"
#include "support/memory_device.h"

namespace {

using platform::LoadLE16;
using platform::LoadLE32;

// Byte offset of the first root-directory entry of a FAT12/16 image.
size_t FixedRootOffset(const std::vector<uint8_t>& b) {
  return (LoadLE16(&b[0x0E]) + size_t{b[0x10]} * LoadLE16(&b[0x16])) * 512;
}

// Byte offset of the root entry whose attribute is exactly 0x08.
size_t FindLabelEntry(const std::vector<uint8_t>& b, size_t root) {
  for (size_t off = root; off < root + 512 * 32; off += 32)
    if (b[off + 0x0B] == 0x08) return off;
  return SIZE_MAX;
}

std::string LabelOf(std::vector<uint8_t> bytes, int* type = nullptr, uint64_t* size = nullptr) {
  testsupport::MemoryDevice device(std::move(bytes));
  CFatVolumeAnalyze probe(&device, 0);
  if (type) *type = probe.GetFileSystemType();
  if (size) *size = probe.GetSectorCount();
  char label[100];
  probe.GetVolumeLabel(label, sizeof label);
  return label;
}

TEST(FatVolumeProbe, FixedRootLabelAfterFilesInLabelForm) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(16, 8192, "-s 1"));
  for (const char* f : {"::/A.TXT", "::/B.TXT", "::/C.TXT"}) ASSERT_TRUE(fat.AddFile(f, 100));
  ASSERT_TRUE(fat.Label("BACKUP"));
  const auto original = fat.Bytes();
  const size_t root = FixedRootOffset(original);
  const size_t label = FindLabelEntry(original, root);
  ASSERT_NE(label, SIZE_MAX);
  ASSERT_GT(label, root) << "mlabel put the label after the files";

  int type = -1;
  uint64_t size = 0;
  EXPECT_EQ(LabelOf(original, &type, &size), "BACKUP");
  EXPECT_EQ(type, FS_FAT16);
  EXPECT_EQ(size, 16384u);

  struct Case {
    const char* what;
    const char* name11;  // written over the label entry's name, when set
    bool deletedLabelFirst;
    bool zeroFirstEntry;
    const char* want;
  };
  const Case cases[] = {
      {"name and extension joined", "DISK    201", false, false, "DISK201"},
      {"blank inside kept, trailing dropped", "MY DATA    ", false, false, "MY DATA"},
      {"deleted label before it passed over", nullptr, true, false, "BACKUP"},
      {"zero entry ends the root", nullptr, false, true, ""},
  };
  for (const auto& c : cases) {
    auto bytes = original;
    if (c.name11) std::memcpy(&bytes[label], c.name11, 11);
    if (c.deletedLabelFirst) {
      std::memcpy(&bytes[root], "OLDLABEL   ", 11);
      bytes[root] = 0xE5;
      bytes[root + 0x0B] = 0x08;
    }
    if (c.zeroFirstEntry) std::memset(&bytes[root], 0, 32);
    EXPECT_EQ(LabelOf(std::move(bytes)), c.want) << c.what;
  }
}

TEST(FatVolumeProbe, Fat32LabelDeepInTheRootChainAndLoopingChainsEnd) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(32, 34000, "-s 1"));
  // 40 short names fill the 16-entry root cluster twice over, so the label lands in a
  // third cluster that is allocated after the files' own clusters.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(fat.AddFile("::/F" + std::to_string(i) + ".BIN", 600));
  ASSERT_TRUE(fat.Label("DEEPLABEL"));
  auto bytes = fat.Bytes();
  int type = -1;
  EXPECT_EQ(LabelOf(bytes, &type), "DEEPLABEL");
  EXPECT_EQ(type, FS_FAT32);

  // Point the root's first cluster back at itself: the walk ends without a label.
  const size_t fat1 = LoadLE16(&bytes[0x0E]) * size_t{512};
  const uint32_t rootCluster = LoadLE32(&bytes[0x2C]);
  platform::StoreLE<uint32_t>(&bytes[fat1 + rootCluster * 4], rootCluster);
  testsupport::MemoryDevice device(std::move(bytes));
  CFATDBR dbr(device.Bytes().data());
  std::string label = "stale";
  EXPECT_FALSE(CFATVolumeLabelReader(&device).ReadVolumeLabel(0, dbr, &label));
  EXPECT_EQ(label, "");
}

// A damaged boot sector that claims a FAT of 16 million sectors (two billion entries)
// over a looping root chain: the walk ends within the clusters of the largest
// directory (65,536 entries), not after two billion steps.
TEST(FatVolumeProbe, LoopingRootChainEndsWithinTheLargestDirectoryWhateverTheFatClaims) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(32, 34000, "-s 1"));
  auto bytes = fat.Bytes();
  const size_t fat1 = LoadLE16(&bytes[0x0E]) * size_t{512};
  const uint32_t rootCluster = LoadLE32(&bytes[0x2C]);
  platform::StoreLE<uint32_t>(&bytes[fat1 + rootCluster * 4], rootCluster);
  platform::StoreLE<uint32_t>(&bytes[0x24], 16776616);  // sectors per FAT
  platform::StoreLE<uint32_t>(&bytes[0x20], 0xF6000000u);  // total sectors
  testsupport::MemoryDevice device(std::move(bytes));
  CFATDBR dbr(device.Bytes().data());
  ASSERT_EQ(dbr.GetFATType(), CFATDBR::kFAT32);
  std::string label;
  EXPECT_FALSE(CFATVolumeLabelReader(&device).ReadVolumeLabel(0, dbr, &label));
  // Each step reads one cluster (past the disk's end here) and at most one FAT block.
  const size_t maxClusters = 65536 * 32 / 512;
  EXPECT_LE(device.Reads().size(), 2 * maxClusters);
  EXPECT_GE(device.Reads().size(), maxClusters) << "the walk went on as long as a directory may";
}

TEST(FatVolumeProbe, NotFatOrUnreadableIsTypeNone) {
  testsupport::MemoryDevice zeros(64);
  CFatVolumeAnalyze blank(&zeros, 0);
  EXPECT_EQ(blank.GetFileSystemType(), FS_NONE);
  EXPECT_EQ(blank.GetSectorCount(), 0u);

  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(12, 1440, "-n FLOPPY"));
  testsupport::MemoryDevice floppy(fat.Bytes());
  CFatVolumeAnalyze ok(&floppy, 0);
  EXPECT_EQ(ok.GetFileSystemType(), FS_FAT12);
  EXPECT_EQ(ok.GetSectorCount(), 2880u);
  char label[100];
  ok.GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ(label, "FLOPPY");
  floppy.MarkBad(3);  // the probe reads the first four sectors at once
  CFatVolumeAnalyze unreadable(&floppy, 0);
  EXPECT_EQ(unreadable.GetFileSystemType(), FS_NONE);
}

}  // namespace
