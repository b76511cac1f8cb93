#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/disk_device.h"
#include "partitions/disk_images.h"
#include "partitions/drive_letters.h"
#include "partitions/partition_table.h"
#include "platform/endian.h"
#include "support/memory_device.h"

namespace {

using parttest::DiskImage;

struct Expected {
  uint64_t start;
  uint64_t count;
  int type;
  std::string label;
  char letter;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? (void)::setenv(name_, old_.c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

void ExpectRecords(const BasicPartitionList& got, const std::vector<Expected>& want, IStorageDevice& disk) {
  ASSERT_EQ(got.size(), want.size());
  auto it = got.begin();
  for (const auto& w : want) {
    const BasicPartitionInfo& r = **it++;
    SCOPED_TRACE("partition at " + std::to_string(w.start));
    EXPECT_EQ(r.startSector, w.start);
    EXPECT_EQ(r.sectorCount, w.count);
    EXPECT_EQ(r.fileSystemType, w.type);
    EXPECT_EQ(std::string(r.label), w.label);
    EXPECT_EQ(r.driveLetter, w.letter);
    ASSERT_NE(r.device, nullptr);
    EXPECT_EQ(r.device->GetSectorCount(), w.count);
    // The window starts at the partition: its sector 0 is the disk's start sector.
    std::vector<uint8_t> a(512), b(512);
    ASSERT_TRUE(r.device->ReadSectors(a.data(), 0, 1));
    ASSERT_TRUE(disk.ReadSectors(b.data(), w.start, 1));
    EXPECT_EQ(a, b);
  }
}

std::string At(const DiskImage& image, uint64_t sector) {
  return image.path() + "@" + std::to_string(sector * 512);
}

TEST(PartitionTable, MbrWithExtendedPartitionGivesEveryVolumeWithItsLetter) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  ScopedEnv disks("VEMORANT_DISKS", image->path());
  ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + At(*image, parttest::kMbrFat16) + ":G=" + At(*image, parttest::kMbrExt2));
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  BasicPartitionList out;
  EXPECT_EQ(AnalyzePartitionTable(&disk, out), 4);
  AssignDriveLetters(&disk, out);
  ExpectRecords(out,
                {{parttest::kMbrFat16, 16320, FS_FAT16, "PRIMFAT", 'C'},
                 {parttest::kMbrNtfs, 16383, FS_NTFS, parttest::kNtfsLabel, 0},
                 {parttest::kMbrExt2, 16384, FS_EXT2, "LOGEXT2", 'G'},
                 {parttest::kMbrFat32, 77824, FS_FAT32, "LOGFAT32", 0}},
                disk);
}

TEST(PartitionTable, GptReadsEveryEntryFromTheFirstWithAnyType) {
  DISK_IMAGE_OR_FAIL(image, SharedGptImage);
  ScopedEnv disks("VEMORANT_DISKS", image->path());
  ScopedEnv volumes("VEMORANT_VOLUMES", "D=" + At(*image, parttest::kGptNtfs) + "+5242880");
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  BasicPartitionList out;
  EXPECT_EQ(AnalyzePartitionTable(&disk, out), 3);
  AssignDriveLetters(&disk, out);
  ExpectRecords(out,
                {{parttest::kGptFat16, 8192, FS_FAT16, "GPTFAT", 0},
                 {parttest::kGptExt2, 8192, FS_EXT2, "GPTEXT2", 0},
                 {parttest::kGptNtfs, 10239, FS_NTFS, parttest::kNtfsLabel, 'D'}},
                disk);
  // The Ext2 partition carries the Linux file-system type, which older lists lack.
  const auto bytes = image->Bytes();
  EXPECT_EQ(FormatGuidText(bytes.data() + 2 * 512 + 128), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
  EXPECT_TRUE(IsKnownGptPartitionType("0FC63DAF-8483-4772-8E79-3D69D8477DE4"));
  EXPECT_FALSE(IsKnownGptPartitionType("00000000-0000-0000-0000-000000000000"));
}

std::vector<uint64_t> Starts(const BasicPartitionList& list) {
  std::vector<uint64_t> s;
  for (const auto& r : list) s.push_back(r->startSector);
  return s;
}

// Byte offset of field `field` (8 first sector, 12 count, 0 status, 4 type) of entry
// `entry` of the table sector at `sector`.
size_t EntryField(uint64_t sector, int entry, int field) { return sector * 512 + 446 + entry * 16 + field; }

TEST(PartitionTable, DamagedMbrAndEbrChainsEndWithWhatTheyHold) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  const auto original = image->Bytes();
  // The second EBR, as sfdisk placed it: the first EBR's link, counted from the
  // extended partition's start.
  const uint64_t ebr1 = parttest::kMbrExtended;
  const uint64_t ebr2 = ebr1 + platform::LoadLE32(&original[EntryField(ebr1, 1, 8)]);
  ASSERT_EQ(original[EntryField(ebr1, 1, 4)], 0x05);

  struct Field {
    size_t offset;
    uint32_t value;
    int width;
  };
  struct Patch {
    const char* what;
    std::vector<Field> fields;
    std::vector<uint64_t> starts;
  };
  const std::vector<uint64_t> all = {parttest::kMbrFat16, parttest::kMbrNtfs, parttest::kMbrExt2, parttest::kMbrFat32};
  const std::vector<uint64_t> primaries = {parttest::kMbrFat16, parttest::kMbrNtfs};
  const std::vector<uint64_t> firstLogical = {parttest::kMbrFat16, parttest::kMbrNtfs, parttest::kMbrExt2};
  const uint32_t ebr2Link = static_cast<uint32_t>(ebr2 - ebr1);
  const Patch patches[] = {
      {"first EBR links to itself", {{EntryField(ebr1, 1, 8), 0, 4}}, firstLogical},
      {"second EBR links back to the first", {{EntryField(ebr2, 1, 4), 0x05, 1}}, all},
      {"second EBR links to itself", {{EntryField(ebr2, 1, 4), 0x0F, 1}, {EntryField(ebr2, 1, 8), ebr2Link, 4}}, all},
      {"link past the extended partition", {{EntryField(ebr1, 1, 8), 98304, 4}}, firstLogical},
      {"bad status byte in the MBR", {{EntryField(0, 2, 0), 0x12, 1}}, {}},
      {"bad status byte in the second EBR", {{EntryField(ebr2, 0, 0), 0x01, 1}}, firstLogical},
      {"no signature on the first EBR", {{ebr1 * 512 + 510, 0, 1}}, primaries},
      {"dynamic disk entry", {{EntryField(0, 3, 4), 0x42, 1}}, {}},
  };
  for (const auto& p : patches) {
    SCOPED_TRACE(p.what);
    auto bytes = original;
    for (const auto& f : p.fields)
      for (int i = 0; i < f.width; ++i) bytes[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
    testsupport::MemoryDevice disk(std::move(bytes));
    BasicPartitionList out;
    const int n = AnalyzePartitionTable(&disk, out);
    EXPECT_EQ(Starts(out), p.starts);
    EXPECT_EQ(n, static_cast<int>(p.starts.size()));
  }
}

TEST(PartitionTable, GptEntriesOutsideTheDiskAreRefused) {
  DISK_IMAGE_OR_FAIL(image, SharedGptImage);
  const auto original = image->Bytes();
  const size_t entry1 = 2 * 512 + 128;  // the Ext2 partition
  struct Patch {
    const char* what;
    uint64_t first, last;
  };
  const Patch patches[] = {
      {"last LBA is the disk size", parttest::kGptExt2, parttest::kGptSectors},
      {"first LBA inside the table", 1, 100},
      {"first after last", 9000, 8999},
      {"wrapping range", UINT64_MAX - 10, UINT64_MAX},
      {"huge last LBA", parttest::kGptExt2, UINT64_MAX},
  };
  for (const auto& p : patches) {
    SCOPED_TRACE(p.what);
    auto bytes = original;
    platform::StoreLE<uint64_t>(&bytes[entry1 + 32], p.first);
    platform::StoreLE<uint64_t>(&bytes[entry1 + 40], p.last);
    testsupport::MemoryDevice disk(std::move(bytes));
    BasicPartitionList out;
    AnalyzePartitionTable(&disk, out);
    EXPECT_EQ(Starts(out), (std::vector<uint64_t>{parttest::kGptFat16, parttest::kGptNtfs}));
  }
}

void PutEntry(std::vector<uint8_t>& bytes, uint64_t sector, int entry, uint8_t type, uint32_t first, uint32_t count) {
  const size_t at = EntryField(sector, entry, 0);
  bytes[at + 4] = type;
  platform::StoreLE<uint32_t>(&bytes[at + 8], first);
  platform::StoreLE<uint32_t>(&bytes[at + 12], count);
  bytes[sector * 512 + 510] = 0x55;
  bytes[sector * 512 + 511] = 0xAA;
}

TEST(PartitionTable, EntriesAreCutAtTheDiskEndAndAnEndlessChainStops) {
  // Hand-made tables: no tool writes entries past the disk or 300 chained EBRs.
  std::vector<uint8_t> bytes(4096 * 512);
  PutEntry(bytes, 0, 0, 0x83, 100, 1000000);  // reaches past the end
  PutEntry(bytes, 0, 1, 0x83, 5000, 10);      // starts past the end
  PutEntry(bytes, 0, 2, 0x0F, 1000, 3000);
  // 300 EBRs, each with one partition and a link to the next.
  for (uint32_t i = 0; i < 300; ++i) {
    const uint64_t ebr = 1000 + 2 * i;
    PutEntry(bytes, ebr, 0, 0x83, 1, 1);
    PutEntry(bytes, ebr, 1, 0x05, 2 * (i + 1), 2);
  }
  testsupport::MemoryDevice disk(std::move(bytes));
  BasicPartitionList out;
  AnalyzePartitionTable(&disk, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front()->startSector, 100u);
  EXPECT_EQ(out.front()->sectorCount, 4096u - 100u);
  EXPECT_EQ(out.front()->fileSystemType, FS_NONE);
  EXPECT_EQ(out.size(), 1u + 256u);
  for (const auto& r : out) EXPECT_NE(r->startSector, 5000u);
}

TEST(PartitionTable, UnpartitionedFatDiskIsOneVolume) {
  fattest::FatImage fat;
  if (!fat.Make(16, 8192, "-s 1 -n WHOLE")) FAIL() << "mkfs.fat failed";
  testsupport::MemoryDevice disk(fat.Bytes());
  BasicPartitionList out;
  ASSERT_EQ(AnalyzePartitionTable(&disk, out), 1);
  EXPECT_EQ(out.front()->startSector, 0u);
  EXPECT_EQ(out.front()->sectorCount, 16384u);
  EXPECT_EQ(out.front()->fileSystemType, FS_FAT16);
  EXPECT_STREQ(out.front()->label, "WHOLE");
}

TEST(DriveLetters, TypeNamesAndLabelsByType) {
  const std::pair<int, const char*> names[] = {{0, "FAT12"}, {1, "FAT16"}, {2, "FAT32"}, {3, "NTFS"}, {4, "EXT2"},
                                               {5, "EXT3"},  {6, "UNKNOWN"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& [type, name] : names) EXPECT_STREQ(GetFileSystemTypeName(type), name) << type;

  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  testsupport::MemoryDevice disk(image->Bytes());
  CBasicPartitionDevice fat16(&disk, parttest::kMbrFat16, 16320), ntfs(&disk, parttest::kMbrNtfs, 16383),
      ext2(&disk, parttest::kMbrExt2, 16384), fat32(&disk, parttest::kMbrFat32, 77824);
  struct Case {
    IStorageDevice* volume;
    int type;
    BOOL ok;
    std::string label;
  };
  const Case cases[] = {
      {&fat16, FS_FAT16, TRUE, "PRIMFAT"}, {&fat32, FS_FAT32, TRUE, "LOGFAT32"},
      {&ntfs, FS_NTFS, TRUE, parttest::kNtfsLabel}, {&ext2, FS_EXT2, FALSE, ""},
      {&fat16, FS_NTFS, FALSE, ""},          {&ntfs, FS_FAT16, FALSE, ""},
      {&fat16, -1, FALSE, ""},               {&fat16, FS_NONE, FALSE, ""},
  };
  for (const auto& c : cases) {
    std::string label = "stale";
    EXPECT_EQ(ReadVolumeLabelByType(c.volume, c.type, &label), c.ok) << c.type;
    EXPECT_EQ(label, c.label) << c.type;
  }
}

}  // namespace
