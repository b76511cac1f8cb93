/*
 * Checks that the FAT, NTFS and Ext2 probes accept a volume at its first sector and refuse other
 * sectors, damaged structures and one another's volumes. Each test wraps the bytes of a shared MBR
 * disk image in a memory device, gives that device to the probes, then passes one sector at a time
 * through Check. The device must be set before the check, because a verdict also depends on
 * sectors beyond the one passed in, such as the first FAT sector or the first MFT record. Refusals
 * are also checked for leaving the caller's result untouched, through Stamp and ExpectStamped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "partitions/disk_images.h"
#include "partitions/partition_probes.h"
#include "platform/endian.h"
#include "support/memory_device.h"

namespace {

struct Probes {
  CPartitionFATSearchController fat;
  CPartitionNTFSSearchController ntfs;
  CPartitionEXT2SearchController ext2;
  explicit Probes(IStorageDevice* disk) {
    fat.SetDevice(disk);
    ntfs.SetDevice(disk);
    ext2.SetDevice(disk);
  }
  IPartitionFileSystemSearchController* ByType(int type) {
    if (type == FS_NTFS) return &ntfs;
    // One probe serves both Ext types; types that are neither Ext nor NTFS fall through to the FAT
    // probe, so FAT16 and FAT32 share it.
    if (type == FS_EXT2 || type == FS_EXT3) return static_cast<IPartitionFileSystemSearchController*>(&ext2);
    return &fat;
  }
};

// Asks `probe` about sector `lba`, reading it from the disk as the search does.
BOOL Check(IPartitionFileSystemSearchController& probe, IStorageDevice& disk, uint64_t lba, FoundPartitionInfo* out) {
  uint8_t sector[512];
  // A sector that cannot be read counts as refused.
  if (!disk.ReadSectors(sector, lba, 1)) return FALSE;
  return probe.CheckSector(sector, lba, out);
}

// Fills the result with values no case expects, so a probe that writes before refusing shows up.
// The device is left as constructed, which ExpectStamped requires to be null.
void Stamp(FoundPartitionInfo& r) {
  r.startSector = 777;
  r.sectorCount = 888;
  r.fileSystemType = 6;
  std::strcpy(r.label, "previous");
}

void ExpectStamped(const FoundPartitionInfo& r) {
  EXPECT_EQ(r.startSector, 777u);
  EXPECT_EQ(r.sectorCount, 888u);
  EXPECT_EQ(r.fileSystemType, 6);
  EXPECT_STREQ(r.label, "previous");
  EXPECT_EQ(r.device, nullptr);
}

TEST(PartitionProbes, EachFileSystemAtItsFirstSectorAndNoNeighbour) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  testsupport::MemoryDevice disk(image->Bytes());
  Probes probes(&disk);
  struct Case {
    uint64_t start;
    int type;
    uint64_t count;
    std::string label;
  };
  // The NTFS count is the total from its boot sector, which leaves out the backup boot sector that
  // follows.
  const Case cases[] = {{parttest::kMbrFat16, FS_FAT16, 16320, "PRIMFAT"},
                        {parttest::kMbrNtfs, FS_NTFS, 16383, parttest::kNtfsLabel},
                        {parttest::kMbrExt2, FS_EXT2, 16384, "LOGEXT2"},
                        {parttest::kMbrFat32, FS_FAT32, 77824, "LOGFAT32"}};
  IPartitionFileSystemSearchController* all[] = {&probes.fat, &probes.ntfs, &probes.ext2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    FoundPartitionInfo found;
    ASSERT_TRUE(Check(*probes.ByType(c.type), disk, c.start, &found));
    EXPECT_EQ(found.startSector, c.start);
    EXPECT_EQ(found.sectorCount, c.count);
    EXPECT_EQ(found.fileSystemType, c.type);
    EXPECT_EQ(std::string(found.label), c.label);
    ASSERT_NE(found.device, nullptr);
    EXPECT_EQ(found.device->GetStartSector(), c.start);
    EXPECT_EQ(found.device->GetSectorCount(), c.count);
    for (auto* probe : all) {
      // The matching probe is skipped only at the start sector; it must still refuse both
      // neighbours, giving eight refusals per case.
      if (probe != probes.ByType(c.type)) {
        FoundPartitionInfo other;
        Stamp(other);
        EXPECT_FALSE(Check(*probe, disk, c.start, &other));
        ExpectStamped(other);
      }
      for (uint64_t neighbour : {c.start - 1, c.start + 1}) {
        FoundPartitionInfo other;
        Stamp(other);
        EXPECT_FALSE(Check(*probe, disk, neighbour, &other)) << neighbour;
        ExpectStamped(other);
      }
    }
  }
}

TEST(PartitionProbes, NtfsBackupBootSectorIsNoSecondVolumeAndTheMirrorStandsIn) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  // A separate copy, so the damage done below stays out of the shared image.
  auto bytes = image->Bytes();
  const uint64_t start = parttest::kMbrNtfs;
  const uint64_t total = platform::LoadLE64(&bytes[start * 512 + 0x28]);
  {
    testsupport::MemoryDevice disk(bytes);
    CPartitionNTFSSearchController ntfs;
    ntfs.SetDevice(&disk);
    FoundPartitionInfo found;
    EXPECT_FALSE(Check(ntfs, disk, start + total, &found)) << "the backup in the volume's last sector";
  }
  // Damage the first MFT record: the $MFTMirr copy still shows the volume.
  const uint64_t spc = bytes[start * 512 + 0x0D];
  // The boot sector gives this as a cluster number, hence the multiplication below: cluster 4 at 8
  // sectors per cluster would be sector 32 of the volume.
  const uint64_t mft = platform::LoadLE64(&bytes[start * 512 + 0x30]);
  // 64 bytes are enough to destroy the signature that opens the record.
  std::memset(&bytes[(start + mft * spc) * 512], 0xEE, 64);
  testsupport::MemoryDevice disk(bytes);
  CPartitionNTFSSearchController ntfs;
  ntfs.SetDevice(&disk);
  FoundPartitionInfo found;
  ASSERT_TRUE(Check(ntfs, disk, start, &found));
  EXPECT_EQ(found.fileSystemType, FS_NTFS);
  // Both copies damaged: refused.
  const uint64_t mirr = platform::LoadLE64(&bytes[start * 512 + 0x38]);
  // The first record is still overwritten in these bytes, so now neither copy is usable.
  std::memset(&bytes[(start + mirr * spc) * 512], 0xEE, 64);
  testsupport::MemoryDevice broken(bytes);
  // The probe must be moved to the new device too, or it would look up the MFT on the earlier
  // disk.
  ntfs.SetDevice(&broken);
  FoundPartitionInfo none;
  EXPECT_FALSE(Check(ntfs, broken, start, &none));
}

TEST(PartitionProbes, FatNeedsItsTableAndVolumesPastTheDiskEndAreCut) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  auto bytes = image->Bytes();
  const uint64_t start = parttest::kMbrFat32;
  // The first FAT starts right after the reserved sectors, so this count is also its offset in the
  // volume.
  const uint64_t reserved = platform::LoadLE16(&bytes[start * 512 + 0x0E]);

  // The disk ends 8000 sectors into the FAT32 volume.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (start + 8000) * 512);
  testsupport::MemoryDevice shortDisk(std::move(cut));
  Probes probes(&shortDisk);
  FoundPartitionInfo found;
  ASSERT_TRUE(Check(probes.fat, shortDisk, start, &found));
  // The count is cut to what the disk still holds: 8000 of 77824 sectors.
  EXPECT_EQ(found.sectorCount, 8000u);
  EXPECT_EQ(found.device->GetSectorCount(), 77824u) << "the window keeps the boot sector's length";

  // Without its first FAT sector the boot sector alone is not taken.
  std::memset(&bytes[(start + reserved) * 512], 0, 512);
  testsupport::MemoryDevice noFat(std::move(bytes));
  CPartitionFATSearchController fat;
  fat.SetDevice(&noFat);
  FoundPartitionInfo refused;
  Stamp(refused);
  EXPECT_FALSE(Check(fat, noFat, start, &refused));
  ExpectStamped(refused);
}

}  // namespace
