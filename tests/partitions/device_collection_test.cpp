// The volume list built from disk images that stand in for the machine's disks: basic
// partitions of MBR and GPT disks, the volumes of a dynamic group, the letter order,
// and which entries lie on a lettered volume.
#include "partitions/device_collection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devices/volume_device.h"
#include "fat/fat_images.h"
#include "partitions/boot_sector_size.h"
#include "partitions/hand_gpt.h"
#include "partitions/ldm_builder.h"
#include "partitions/disk_images.h"
#include "platform/drive_letters.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;

std::string WriteDisk(const testsupport::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// A spanned volume over two dynamic disks, holding `content` (at most its first member's 1,500
// sectors) from its start.
std::vector<std::string> WriteDynamicGroup(const testsupport::TempDir& dir, const std::vector<uint8_t>& content = {}) {
  ldmtest::LdmGroupBuilder builder("TestDg0", 2, 8192);
  builder.AddVolume({"Spanned", 3, 2500, 0x07, {{2, {{0, 512, 0, 1500}, {1, 0, 1500, 1000}}}}});
  auto disks = builder.Build();
  if (!content.empty() && content.size() <= 1500 * 512)
    std::memcpy(&disks[0]->Bytes()[(ldmtest::LdmGroupBuilder::kLogicalStart + 512) * 512], content.data(), content.size());
  return {WriteDisk(dir, "dyn0.img", disks[0]->Bytes()), WriteDisk(dir, "dyn1.img", disks[1]->Bytes())};
}

TEST(DeviceCollection, DisksOfTheImageListWithTheirPartitionsVolumesAndLetters) {
  DISK_IMAGE_OR_FAIL(mbr, SharedMbrImage);
  DISK_IMAGE_OR_FAIL(gpt, SharedGptImage);
  testsupport::TempDir dir;
  const auto dyn = WriteDynamicGroup(dir);
  const std::string notFloppy = WriteDisk(dir, "a.img", std::vector<uint8_t>(1474560));
  ScopedEnv disksEnv("VEMORANT_DISKS", mbr->path() + ":" + gpt->path() + ":" + dyn[0] + ":" + dyn[1]);
  // D: before C: in the table; A: is an image, so no floppy drive is listed.
  ScopedEnv volumesEnv("VEMORANT_VOLUMES", "A=" + notFloppy + ":D=" + mbr->path() + "@" +
                                               std::to_string(parttest::kMbrNtfs * 512) + ":C=" + mbr->path() +
                                               "@" + std::to_string(parttest::kMbrFat16 * 512) + ":E=" +
                                               gpt->path() + "@" + std::to_string(parttest::kGptExt2 * 512));

  DiskDeviceList disks;
  CCollectDiskDevice().CollectDiskDevice(disks);
  ASSERT_EQ(disks.size(), 4u);
  int number = 0;
  for (auto& d : disks) EXPECT_EQ(d->GetDriveNumber(), number++);

  VolumeDeviceList volumes;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  struct Want {
    char letter;
    int type;
    uint64_t start;
    int disk;
    const char* label;
  };
  const Want want[] = {
      {'C', FS_FAT16, parttest::kMbrFat16, 0, "PRIMFAT"},  {'D', FS_NTFS, parttest::kMbrNtfs, 0, parttest::kNtfsLabel},
      {'E', FS_EXT2, parttest::kGptExt2, 1, "GPTEXT2"},    {0, FS_EXT2, parttest::kMbrExt2, 0, "LOGEXT2"},
      {0, FS_FAT32, parttest::kMbrFat32, 0, "LOGFAT32"},   {0, FS_FAT16, parttest::kGptFat16, 1, "GPTFAT"},
      {0, FS_NTFS, parttest::kGptNtfs, 1, parttest::kNtfsLabel},
  };
  ASSERT_EQ(volumes.size(), std::size(want) + 1);
  auto it = volumes.begin();
  for (const Want& w : want) {
    SCOPED_TRACE(w.start);
    EXPECT_EQ(it->driveLetter, w.letter);
    EXPECT_EQ(it->fileSystemType, w.type);
    EXPECT_STREQ(it->label, w.label);
    EXPECT_EQ(it->isDynamicVolume, 0);
    EXPECT_EQ(it->isFloppy, 0);
    ASSERT_NE(it->members[0].disk, nullptr);
    EXPECT_EQ(it->members[0].disk->GetDriveNumber(), w.disk);
    EXPECT_EQ(it->members[0].startSector, w.start);
    EXPECT_EQ(it->members[0].sectorCount, it->device->GetSectorCount());
    EXPECT_EQ(it->members[1].disk, nullptr);
    // The entry's device reads the partition: its boot sector carries the 0x55AA mark.
    std::array<uint8_t, 512> boot{};
    if (w.type != FS_EXT2) {
      ASSERT_TRUE(it->device->ReadSectors(boot.data(), 0, 1));
      EXPECT_EQ(boot[510], 0x55);
    }
    ++it;
  }
  // The dynamic volume comes last: it was collected after the basic partitions.
  const VolumeDeviceInfo& spanned = *it;
  EXPECT_EQ(spanned.isDynamicVolume, 1);
  EXPECT_EQ(spanned.device->GetSectorCount(), 2500u);
  ASSERT_NE(spanned.members[1].disk, nullptr);
  EXPECT_EQ(spanned.members[2].disk, nullptr);
  EXPECT_EQ(spanned.members[0].disk->GetDriveNumber(), 2);
  EXPECT_EQ(spanned.members[0].startSector, ldmtest::LdmGroupBuilder::kLogicalStart + 512);
  EXPECT_EQ(spanned.members[0].sectorCount, 1500u);
  EXPECT_EQ(spanned.members[1].disk->GetDriveNumber(), 3);
  EXPECT_EQ(spanned.members[1].sectorCount, 1000u);
  // One line per member disk, without a final line break.
  const std::string description = spanned.description;
  const std::string line = FormatDiskDescription(disks.front().get());
  EXPECT_EQ(description, line + "\n" + line);

  EXPECT_EQ(FindVolumeDeviceInfoByDriveLetter('E', volumes)->members[0].startSector, parttest::kGptExt2);
  EXPECT_EQ(FindVolumeDeviceInfoByDriveLetter('Z', volumes), nullptr);
}

// Without a letter table of its own (VEMORANT_VOLUMES), nothing the kernel lists letters disk
// images: the collection letters every FAT and NTFS volume it finds, in collection order, and
// a dynamic volume too; Ext2 keeps none, as the system would give it none. A new collection
// over the same disks gives the same letters, and a volume device opens on a found letter.
TEST(DeviceCollection, VolumesTheKernelDoesNotListAreLettered) {
  DISK_IMAGE_OR_FAIL(mbr, SharedMbrImage);
  testsupport::TempDir dir;
  fattest::FatImage whole, spanned;
  ASSERT_TRUE(whole.Make(16, 8192, "-s 2") && spanned.Make(12, 700));
  const auto dyn = WriteDynamicGroup(dir, spanned.Bytes());
  ScopedEnv disksEnv("VEMORANT_DISKS", whole.path() + ":" + mbr->path() + ":" + dyn[0] + ":" + dyn[1]);
  ScopedEnv volumesEnv("VEMORANT_VOLUMES", std::nullopt);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    DiskDeviceList disks;
    CCollectDiskDevice().CollectDiskDevice(disks);
    ASSERT_EQ(disks.size(), 4u);
    VolumeDeviceList volumes;
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
    struct Want {
      char letter;
      int type;
      int disk;
      uint64_t start;
    };
    const Want want[] = {
        {'C', FS_FAT16, 0, 0},
        {'D', FS_FAT16, 1, parttest::kMbrFat16},
        {'E', FS_NTFS, 1, parttest::kMbrNtfs},
        {'F', FS_FAT32, 1, parttest::kMbrFat32},
        {'G', FS_FAT12, 2, ldmtest::LdmGroupBuilder::kLogicalStart + 512},
        {0, FS_EXT2, 1, parttest::kMbrExt2},
    };
    ASSERT_EQ(volumes.size(), std::size(want));
    auto it = volumes.begin();
    for (const Want& w : want) {
      SCOPED_TRACE(w.start);
      EXPECT_EQ(it->driveLetter, w.letter);
      EXPECT_EQ(it->fileSystemType, w.type);
      ASSERT_NE(it->members[0].disk, nullptr);
      EXPECT_EQ(it->members[0].disk->GetDriveNumber(), w.disk);
      EXPECT_EQ(it->members[0].startSector, w.start);
      ++it;
    }
  }
  // The whole-disk volume is the image from its first byte; the dynamic volume is no run of
  // one file, so its letter names nothing to open.
  CVolumeDevice c('C');
  ASSERT_TRUE(c.IsOpen());
  std::array<uint8_t, 512> boot{};
  ASSERT_TRUE(c.ReadSectors(boot.data(), 0, 1));
  EXPECT_EQ(std::memcmp(boot.data() + 0x36, "FAT16   ", 8), 0);
  EXPECT_EQ(platform::FindLetteredVolume('C')->path, whole.path());
  EXPECT_FALSE(CVolumeDevice('G').IsOpen());

  // A table given in VEMORANT_VOLUMES is all there is: nothing more is lettered.
  ScopedEnv named("VEMORANT_VOLUMES", "C=" + whole.path());
  DiskDeviceList disks;
  CCollectDiskDevice().CollectDiskDevice(disks);
  VolumeDeviceList volumes;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  for (const VolumeDeviceInfo& v : volumes) {
    const bool named = v.members[0].disk->GetDriveNumber() == 0 && v.members[0].startSector == 0;
    EXPECT_EQ(v.driveLetter, named ? 'C' : '\0');
  }
  EXPECT_FALSE(platform::FindLetteredVolume('D').has_value());
}

// A GPT disk of 4,096-byte sectors holding a FAT volume of that sector size (mkfs.fat -S 4096):
// its partition is listed at its place in 512-byte sectors, with a letter, its file system and
// label read in its own sectors.
TEST(DeviceCollection, APartitionOfADiskOf4096ByteSectorsIsListed) {
  testsupport::TempDir dir;
  std::vector<uint8_t> disk = parttest::HandGptDisk(4096, 256);
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(12, 708, "-S 4096 -n LARGE4K"));
  const std::vector<uint8_t> volume = fat.Bytes();
  ASSERT_EQ(volume.size(), 177u * 4096);
  std::memcpy(disk.data() + 40 * 4096, volume.data(), volume.size());
  ScopedEnv disksEnv("VEMORANT_DISKS", WriteDisk(dir, "4kn.img", disk));
  ScopedEnv volumesEnv("VEMORANT_VOLUMES", std::nullopt);
  DiskDeviceList disks;
  CCollectDiskDevice().CollectDiskDevice(disks);
  VolumeDeviceList volumes;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  ASSERT_EQ(volumes.size(), 1u);
  const VolumeDeviceInfo& entry = volumes.front();
  EXPECT_EQ(entry.members[0].startSector, 40u * 8);
  // As long as the volume its boot sector gives, counted in 512-byte sectors.
  EXPECT_EQ(entry.members[0].sectorCount, platform::LoadLE16(volume.data() + 0x13) * 8u);
  EXPECT_EQ(entry.driveLetter, 'C');
  EXPECT_EQ(entry.fileSystemType, FS_FAT12);
  EXPECT_STREQ(entry.label, "LARGE4K");
  std::array<uint8_t, 512> boot{};
  ASSERT_TRUE(entry.device->ReadSectors(boot.data(), 0, 1));
  EXPECT_EQ(UnreadBootSectorSectorSize(boot.data()), 0u) << "a size the readers read";
}

TEST(DeviceCollection, NoDiskListsNothingNotEvenFloppies) {
  VolumeDeviceList volumes;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume({}, volumes);
  EXPECT_TRUE(volumes.empty());
}

VolumeDeviceInfo Entry(char letter, CDiskDevice* disk, uint64_t start, uint64_t count, int kind = 0) {
  VolumeDeviceInfo e;
  e.entryKind = kind;
  e.driveLetter = letter;
  e.members[0] = {start, count, disk};
  return e;
}

TEST(DeviceCollection, SortKeepsTheCollectionOrderOfLetterlessEntries) {
  VolumeDeviceList list;
  for (char c : {'\0', 'D', '\0', 'C', '\0'}) {
    list.push_back(Entry(c, nullptr, 0, 0));
    list.back().members[0].startSector = list.size();  // collection order
  }
  CCollectAllBasicPartitionandDynamicVolume::sort(list);
  std::string letters;
  std::vector<uint64_t> order;
  for (auto& e : list) {
    letters += e.driveLetter ? e.driveLetter : '*';
    order.push_back(e.members[0].startSector);
  }
  EXPECT_EQ(letters, "CD***");
  EXPECT_EQ(order, (std::vector<uint64_t>{4, 2, 1, 3, 5}));

  VolumeDeviceList none;
  for (int i = 0; i < 3; ++i) none.push_back(Entry(0, nullptr, static_cast<uint64_t>(i), 1));
  CCollectAllBasicPartitionandDynamicVolume::sort(none);
  uint64_t expected = 0;
  for (auto& e : none) EXPECT_EQ(e.members[0].startSector, expected++);
}

TEST(DeviceCollection, IsVolumeOnDriveLetterByExtentsOnTheSameDrive) {
  testsupport::TempDir dir;
  const std::string a = WriteDisk(dir, "a.img", std::vector<uint8_t>(4096)), b = WriteDisk(dir, "b.img", std::vector<uint8_t>(4096));
  ScopedEnv disksEnv("VEMORANT_DISKS", a + ":" + b);
  CDiskDevice disk0(0), disk1(1);
  // A letterless partition [1000, 2000) of drive 0, asked against D: placed per case.
  struct Case {
    const char* what;
    VolumeDeviceInfo entry;
    CDiskDevice* dDisk;
    uint64_t dStart;
    char asked;
    BOOL want;
  };
  Case cases[] = {
      {"D: starts one sector after the end", Entry(0, &disk0, 1000, 1000), &disk0, 2000, 'D', FALSE},
      {"D: starts one sector before the end", Entry(0, &disk0, 1000, 1000), &disk0, 1999, 'D', TRUE},
      {"D: ends where the partition starts", Entry(0, &disk0, 1000, 1000), &disk0, 500, 'D', FALSE},
      {"D: covers it on another drive", Entry(0, &disk1, 1000, 1000), &disk0, 0, 'D', FALSE},
      {"no volume has the letter", Entry(0, &disk0, 1000, 1000), &disk0, 1000, 'Q', FALSE},
      {"the entry is D: itself", Entry('D', &disk1, 0, 1), &disk0, 90000, 'D', TRUE},
      {"the entry has another letter", Entry('F', &disk0, 1000, 1000), &disk0, 1000, 'D', FALSE},
      {"an opened image", Entry(0, &disk0, 1000, 1000, 1), &disk0, 1000, 'D', FALSE},
  };
  for (auto& c : cases) {
    VolumeDeviceList list;
    list.push_back(Entry('D', c.dDisk, c.dStart, 500));
    EXPECT_EQ(IsVolumeOnDriveLetter(&c.entry, c.asked, list), c.want) << c.what;
  }
  // A second member on drive 1 overlapping D: is enough.
  VolumeDeviceInfo spanned = Entry(0, &disk0, 0, 10);
  spanned.members[1] = {70, 10, &disk1};
  VolumeDeviceList list;
  list.push_back(Entry('D', &disk1, 79, 5));
  EXPECT_TRUE(IsVolumeOnDriveLetter(&spanned, 'D', list));
}

TEST(DeviceCollection, StoredRecordIsTheFixedLayout) {
  testsupport::TempDir dir;
  ScopedEnv disksEnv("VEMORANT_DISKS", WriteDisk(dir, "a.img", std::vector<uint8_t>(4096)));
  CDiskDevice disk(0);
  VolumeDeviceInfo in;
  in.device = std::make_unique<CDiskDevice>(0);
  in.isDynamicVolume = 1;
  in.fileSystemType = FS_NTFS;
  in.driveLetter = 'K';
  std::snprintf(in.label, sizeof in.label, "Daten");
  in.isUsb = 1;
  in.members[0] = {0x1122334455667788ull, 7, &disk};
  in.members[1] = {9, 0x100000000ull, &disk};
  std::snprintf(in.description, sizeof in.description, "line one\nline two");
  std::array<BYTE, kStoredVolumeDeviceInfoSize> stored{};
  EncodeVolumeDeviceInfo(in, stored);
  EXPECT_NE(stored[4] | stored[5] | stored[6] | stored[7], 0) << "the device slot marks a device";
  EXPECT_EQ(stored[8], 1);
  EXPECT_EQ(stored[12], FS_NTFS);
  EXPECT_EQ(stored[16], 'K');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stored[17])), "Daten");
  EXPECT_EQ(stored[121], 1);
  EXPECT_EQ(stored[125], 0x88);
  EXPECT_EQ(stored[132], 0x11);
  EXPECT_EQ(stored[133], 7);
  EXPECT_EQ(stored[125 + 20 + 12], 1) << "high half of a 33-bit count";
  EXPECT_EQ(stored[125 + 40 + 16], 0) << "the third slot is empty";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stored[765])), "line one\nline two");

  VolumeDeviceInfo out;
  int members = -1;
  DecodeVolumeDeviceInfo(stored, &out, &members);
  EXPECT_EQ(members, 2);
  EXPECT_EQ(out.device, nullptr);
  EXPECT_EQ(out.driveLetter, 'K');
  EXPECT_EQ(out.members[0].startSector, in.members[0].startSector);
  EXPECT_EQ(out.members[1].sectorCount, in.members[1].sectorCount);
  EXPECT_STREQ(out.description, in.description);
  EXPECT_STREQ(out.label, "Daten");
}

}  // namespace
