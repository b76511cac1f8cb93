// An image file attached as a read-only loop device with its partitions (`losetup -r -P`), the
// way a user brings an image in as a disk: the machine's disk list takes it like any disk, and
// its partition is listed with a letter and read through the kernel's partition device.
#include "partitions/device_collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "partitions/partition_table.h"
#include "partitions/large_sector_disk.h"
#include "partitions/sector_size.h"
#include "platform/drive_letters.h"
#include "support/attached_loop.h"
#include "support/machine_disks_lock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MachineDisksLock;
using testsupport::ScopedEnv;

using testsupport::AttachedLoop;
std::string Quote(const std::string& s) { return testsupport::ShellQuote(s); }

bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(LoopDeviceCollection, AnAttachedImageIsListedLikeAnyDiskWithItsPartition) {
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control: this kernel or container has no loop devices";
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root; this test runs as uid " << ::geteuid();
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img";
  const std::string part = dir / "part.img";
  // A FAT16 partition at sector 2048 of an MBR disk of 16 MiB.
  ASSERT_TRUE(Sh("truncate -s 16M " + Quote(image) + " && echo '2048,,6' | sfdisk -q " + Quote(image)));
  ASSERT_TRUE(Sh("truncate -s " + std::to_string(32768u * 512 - 2048u * 512) + " " + Quote(part) +
                  " && mkfs.fat -F 16 -n LOOPVOL " + Quote(part)));
  ASSERT_TRUE(Sh("dd if=" + Quote(part) + " of=" + Quote(image) + " bs=512 seek=2048 conv=notrunc status=none"));

  AttachedLoop loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image (no free loop device here)";
  const std::string name = fs::path(loop.path()).filename();
  const std::string partition = "/sys/class/block/" + name + "p1";
  // The kernel reads the partition table as the device is attached; give it a moment. Some
  // kernels and containers skip that scan: then the partitions are added as a user would.
  auto appeared = [&] {
    for (int i = 0; i < 200 && !fs::exists(partition); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(partition);
  };
  if (!appeared()) Sh("partx -a " + Quote(loop.path()));
  if (!appeared()) GTEST_SKIP() << "neither losetup -P nor partx made a partition device for " << loop.path();

  // The machine's own disks, not a test list.
  MachineDisksLock listing(MachineDisksLock::Kind::kListingTheDisks);
  ScopedEnv noDisks("VEMORANT_DISKS", std::nullopt);
  ScopedEnv noVolumes("VEMORANT_VOLUMES", std::nullopt);
  DiskDeviceList disks;
  CCollectDiskDevice().CollectDiskDevice(disks);
  CDiskDevice* disk = nullptr;
  for (auto& d : disks)
    if (d->GetPath() == loop.path()) disk = d.get();
  ASSERT_NE(disk, nullptr) << loop.path() << " is not among the " << disks.size() << " disks listed";
  EXPECT_EQ(disk->GetSectorCount(), 32768u);

  VolumeDeviceList volumes;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  const VolumeDeviceInfo* entry = nullptr;
  for (const auto& v : volumes)
    if (v.members[0].disk == disk) entry = &v;
  ASSERT_NE(entry, nullptr) << "the partition of " << loop.path() << " is not listed";
  EXPECT_EQ(entry->members[0].startSector, 2048u);
  EXPECT_EQ(entry->members[0].sectorCount, 32768u - 2048u);
  EXPECT_EQ(entry->fileSystemType, FS_FAT16);
  EXPECT_STREQ(entry->label, "LOOPVOL");
  EXPECT_NE(entry->driveLetter, 0) << "a partition of a listed disk gets a letter";
  ASSERT_NE(entry->device, nullptr);
  std::vector<uint8_t> boot(512);
  ASSERT_TRUE(entry->device->ReadSectors(boot.data(), 0, 1));
  EXPECT_EQ(std::memcmp(boot.data() + 0x36, "FAT16   ", 8), 0);
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);
}

// A volume image (FAT made on the whole file, as on a USB stick) attached as the README says: the
// kernel lists no partition of the loop device, and the collection letters the volume itself,
// with the loop device from its first byte behind the letter.
TEST(LoopDeviceCollection, AnAttachedVolumeImageIsListedWithALetter) {
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control: this kernel or container has no loop devices";
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root; this test runs as uid " << ::geteuid();
  testsupport::TempDir dir;
  const std::string image = dir / "volume.img";
  ASSERT_TRUE(Sh("mkfs.fat -F 16 -n WHOLEVOL -C " + Quote(image) + " 16384"));
  AttachedLoop loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image (no free loop device here)";

  MachineDisksLock listing(MachineDisksLock::Kind::kListingTheDisks);
  ScopedEnv noDisks("VEMORANT_DISKS", std::nullopt);
  ScopedEnv noVolumes("VEMORANT_VOLUMES", std::nullopt);
  DiskDeviceList disks;
  CCollectDiskDevice().CollectDiskDevice(disks);
  VolumeDeviceList volumes;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  const VolumeDeviceInfo* entry = nullptr;
  for (const auto& v : volumes)
    if (v.members[0].disk != nullptr && v.members[0].disk->GetPath() == loop.path()) entry = &v;
  ASSERT_NE(entry, nullptr) << "the volume of " << loop.path() << " is not listed";
  EXPECT_EQ(entry->members[0].startSector, 0u);
  EXPECT_EQ(entry->fileSystemType, FS_FAT16);
  EXPECT_STREQ(entry->label, "WHOLEVOL");
  ASSERT_NE(entry->driveLetter, 0);
  const auto lettered = platform::FindLetteredVolume(entry->driveLetter);
  ASSERT_TRUE(lettered.has_value());
  EXPECT_EQ(lettered->path, loop.path());
  EXPECT_EQ(lettered->offset, 0u);
}

// A disk whose logical sectors are 4,096 bytes, as the kernel says (the image attached with
// that sector size): its MBR names no offsets that can be read as 512-byte sectors, so none
// of its partitions is listed, though nothing in its sectors tells the size.
TEST(LoopDeviceCollection, ADiskOf4096ByteLogicalSectorsListsNoPartition) {
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control: this kernel or container has no loop devices";
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root; this test runs as uid " << ::geteuid();
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_TRUE(Sh("truncate -s 4M " + Quote(image) + " && echo '256,,6' | sfdisk -q " + Quote(image)));
  AttachedLoop loop(image, "-r -b 4096");
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image with 4,096-byte sectors";
  ScopedEnv disks("VEMORANT_DISKS", loop.path());
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetLogicalSectorSize(), 4096u);
  EXPECT_EQ(ForeignSectorSize(&disk), 4096u);
  BasicPartitionList partitions;
  EXPECT_EQ(AnalyzePartitionTable(&disk, partitions), 0);

  // The same image as a file: 512-byte sectors, and its partition is read.
  ScopedEnv file("VEMORANT_DISKS", image);
  CDiskDevice plain(0);
  EXPECT_EQ(plain.GetLogicalSectorSize(), 512u);
  BasicPartitionList read;
  EXPECT_EQ(AnalyzePartitionTable(&plain, read), 1);
}

// The logical partitions of an MBR disk of 4,096-byte sectors: its EBRs are sectors of that size
// and every number in them counts such sectors, so the FAT and NTFS volumes of the extended
// partition are listed at their places in 512-byte sectors, each with a letter, beside the
// primary one. A damaged chain ends as on any disk: a loop without duplicates, a link out of
// the extended partition where it points, an entry past the disk's end said as such.
TEST(LoopDeviceCollection, LogicalPartitionsOfADiskOf4096ByteSectorsAreListed) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img", primary = dir / "primary.img", fat = dir / "fat.img",
                    ntfs = dir / "ntfs.img";
  using namespace parttest;
  ASSERT_TRUE(MakeLargeSectorFat(primary, kLargePrimarySectors, "PRIM4K"));
  ASSERT_TRUE(MakeLargeSectorFat(fat, kLargeLogical1Sectors, "LOGFAT4K"));
  ASSERT_TRUE(MakeLargeSectorNtfs(ntfs, kLargeLogical2Sectors, kLargeLogical2, "LOGNTFS4K"));
  std::string why;
  if (!MakeLargeSectorMbrDisk(image, primary, fat, ntfs, &why)) GTEST_SKIP() << why;
  const std::vector<uint8_t> original = [&] {
    std::ifstream in(image, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  ASSERT_EQ(original.size(), kLargeDiskSectors * kLargeSectorBytes);

  // Byte offset of a field (0 status, 4 type, 8 first sector, 12 count) of an entry of the
  // table in the first bytes of the 4,096-byte sector `sector`.
  auto field = [](uint64_t sector, int entry, int offset) { return sector * kLargeSectorBytes + 446 + entry * 16 + offset; };
  struct Patch {
    size_t offset;
    uint32_t value;
    int width;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    std::vector<uint64_t> starts;  // in 512-byte sectors
    bool lastPastTheEnd;
  };
  const uint64_t p = kLargePrimary * 8, l1 = kLargeLogical1 * 8, l2 = kLargeLogical2 * 8;
  const uint64_t farAway = kLargeDiskSectors;  // counted from the second EBR: past the disk
  const Case cases[] = {
      {"as sfdisk wrote it", {}, {p, l1, l2}, false},
      {"the second EBR links back to the first",
       {{field(kLargeSecondEbr, 1, 4), 0x05, 1}, {field(kLargeSecondEbr, 1, 8), 0, 4}, {field(kLargeSecondEbr, 1, 12), 8, 4}},
       {p, l1, l2},
       false},
      {"the first EBR links to itself", {{field(kLargeExtended, 1, 8), 0, 4}}, {p, l1}, false},
      {"the first EBR links past the extended partition",
       {{field(kLargeExtended, 1, 8), static_cast<uint32_t>(kLargeExtendedSectors), 4}},
       {p, l1},
       false},
      {"the second logical partition starts past the disk's end",
       {{field(kLargeSecondEbr, 0, 8), static_cast<uint32_t>(farAway), 4}},
       {p, l1, (kLargeSecondEbr + farAway) * 8},
       true},
  };
  ScopedEnv noVolumes("VEMORANT_VOLUMES", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = original;
    for (const Patch& patch : c.patches)
      for (int i = 0; i < patch.width; ++i) bytes[patch.offset + i] = static_cast<uint8_t>(patch.value >> (8 * i));
    const std::string damaged = dir / "damaged.img";
    std::ofstream(damaged, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The table as written is also given to the kernel, whose partitions then carry the letters.
    const bool asWritten = c.patches.empty();
    AttachedLoop loop(damaged, asWritten ? "-r -P -b 4096" : "-r -b 4096");
    if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image with 4,096-byte sectors";
    const std::string logical = "/sys/class/block/" + fs::path(loop.path()).filename().string() + "p5";
    if (asWritten && !fs::exists(logical)) Sh("partx -a " + Quote(loop.path()));
    const bool kernelLists = asWritten && fs::exists(logical);
    ScopedEnv disksEnv("VEMORANT_DISKS", loop.path());
    DiskDeviceList disks;
    CCollectDiskDevice().CollectDiskDevice(disks);
    ASSERT_EQ(disks.size(), 1u);
    VolumeDeviceList volumes;
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
    std::vector<uint64_t> starts;
    std::set<char> letters;
    for (const VolumeDeviceInfo& v : volumes) {
      starts.push_back(v.members[0].startSector);
      if (v.extent != PartitionExtent::kPastDiskEnd) letters.insert(v.driveLetter);
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, c.starts);
    const size_t onDisk = c.starts.size() - (c.lastPastTheEnd ? 1 : 0);
    EXPECT_EQ(letters.size(), onDisk) << "every volume on the disk has a letter of its own";
    EXPECT_EQ(letters.count('\0'), 0u);
    for (const VolumeDeviceInfo& v : volumes) {
      const uint64_t start = v.members[0].startSector;
      if (start == p || start == l1 || start == l2) {
        EXPECT_EQ(v.extent, PartitionExtent::kOnDisk) << start;
        // The kernel counts its partitions' starts in 512-byte sectors too.
        if (kernelLists) {
          EXPECT_EQ(v.driveLetter, platform::GetVolumeLetter(0, start)) << start;
        }
        // Each read in its own sectors: its file system and label.
        EXPECT_EQ(v.fileSystemType, start == l2 ? FS_NTFS : FS_FAT12) << start;
        EXPECT_STREQ(v.label, start == p ? "PRIM4K" : start == l1 ? "LOGFAT4K" : "LOGNTFS4K") << start;
      } else {
        EXPECT_EQ(v.extent, PartitionExtent::kPastDiskEnd) << start;
        EXPECT_EQ(v.device->GetSectorCount(), 0u);
      }
    }
  }
}

}  // namespace
