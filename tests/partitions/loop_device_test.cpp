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
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "partitions/partition_table.h"
#include "partitions/large_sector_disk.h"
#include "partitions/sector_size.h"
#include "platform/block_devices.h"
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

// The machine's own listing with many loop devices bound, as a desktop that mounts its installed
// software from images has, or a machine whose tests bind their images: the machine's disks are
// all listed, before every loop device; the loop devices follow by number; a squashfs image of
// installed software is not offered; every image bound here is, whatever number it got.
TEST(LoopDeviceCollection, WithManyLoopDevicesBoundTheMachinesDisksComeFirst) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  if (!Sh("command -v losetup")) GTEST_SKIP() << "no losetup here";
  testsupport::TempDir dir;
  constexpr int kImages = 24;
  std::vector<std::unique_ptr<AttachedLoop>> loops;
  std::set<std::string> ours;
  for (int i = 0; i < kImages; ++i) {
    const std::string image = dir / ("image" + std::to_string(i) + ".img");
    ASSERT_TRUE(Sh("truncate -s 1M " + Quote(image)));
    loops.push_back(std::make_unique<AttachedLoop>(image, "-r"));
    if (loops.back()->path().empty()) GTEST_SKIP() << "losetup could not attach " << kImages << " images here";
    ours.insert(loops.back()->path());
  }
  std::unique_ptr<AttachedLoop> software;
  const std::string tree = dir / "software", squashfs = dir / "software.squashfs";
  fs::create_directories(tree);
  std::ofstream(tree + "/program") << "installed software\n";
  if (Sh("mksquashfs " + Quote(tree) + " " + Quote(squashfs) + " -quiet -noappend"))
    software = std::make_unique<AttachedLoop>(squashfs, "-r");

  MachineDisksLock listing(MachineDisksLock::Kind::kListingTheDisks);
  ScopedEnv noDisks("VEMORANT_DISKS", std::nullopt);
  ScopedEnv noVolumes("VEMORANT_VOLUMES", std::nullopt);
  auto isLoop = [](const std::string& path) { return path.rfind("/dev/loop", 0) == 0; };
  auto loopNumber = [](const std::string& path) { return std::stoi(path.substr(9)); };

  // The machine's disks as sysfs shows them, each listed before any loop device.
  const auto drives = platform::ListPhysicalDrives();
  std::vector<std::string> paths;
  for (const auto& d : drives) paths.push_back(d.path);
  for (const auto& entry : fs::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename();
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 ||
        name.rfind("fd", 0) == 0 || name.rfind("sr", 0) == 0)
      continue;
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/dev/" + name), paths.end()) << name << " is not listed";
  }
  DiskDeviceList disks;
  CCollectDiskDevice().CollectDiskDevice(disks);
  bool sawLoop = false;
  int lastLoop = -1, number = -1;
  std::set<std::string> listed;
  for (const auto& disk : disks) {
    const std::string& path = disk->GetPath();
    listed.insert(path);
    EXPECT_GT(disk->GetDriveNumber(), number) << path;
    number = disk->GetDriveNumber();
    if (!isLoop(path)) {
      EXPECT_FALSE(sawLoop) << path << " is listed after a loop device";
      continue;
    }
    sawLoop = true;
    EXPECT_GT(loopNumber(path), lastLoop) << path << " is out of numeric order";
    lastLoop = loopNumber(path);
  }
  for (const std::string& path : ours) EXPECT_EQ(listed.count(path), 1u) << path << " is not among the " << disks.size() << " disks listed";
  if (software && !software->path().empty()) {
    EXPECT_EQ(listed.count(software->path()), 0u) << "the image of installed software at " << software->path() << " is offered";
  }
}

// Volumes made on the whole disk, as USB sticks, memory cards and the disks of USB enclosures
// (whose logical sectors are often 1,024 to 4,096 bytes) carry them, and floppies: each is
// listed once, from sector 0, with its file system, its label and a letter, on a loop device of
// the sector size it was made for and as an image file alike. A boot sector that also carries a
// partition entry naming the volume (mformat and mkfs.fat --mbr write one) does not make it two.
TEST(LoopDeviceCollection, VolumesMadeOnTheWholeDiskAreListedOnce) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  if (!Sh("command -v losetup")) GTEST_SKIP() << "no losetup here";
  struct Case {
    const char* what;
    std::string make;  // makes the file @
    unsigned sectorSize;
    int type;
    const char* label;
  };
  const Case cases[] = {
      {"FAT32 of 4,096-byte sectors", "truncate -s 300M @ && mkfs.fat -F 32 -S 4096 -s 1 -n FAT32K @", 4096, FS_FAT32, "FAT32K"},
      {"NTFS of 4,096-byte sectors", "truncate -s 16M @ && mkntfs -F -Q -q -s 4096 -L NTFS4K @", 4096, FS_NTFS, "NTFS4K"},
      {"FAT16 of 1,024-byte sectors", "truncate -s 16M @ && mkfs.fat -F 16 -S 1024 -n FAT1K @", 1024, FS_FAT16, "FAT1K"},
      {"NTFS of 2,048-byte sectors", "truncate -s 16M @ && mkntfs -F -Q -q -s 2048 -L NTFS2K @", 2048, FS_NTFS, "NTFS2K"},
      {"FAT16 of 4,096-byte sectors with an entry naming it",
       "truncate -s 64M @ && mkfs.fat -F 16 -S 4096 -s 1 --mbr=y -n MBR4K @", 4096, FS_FAT16, "MBR4K"},
      {"a floppy made by mformat", "mformat -C -f 1440 -v FLOPPY -i @ ::", 512, FS_FAT12, "FLOPPY"},
      {"FAT16 with an entry naming it", "truncate -s 16M @ && mkfs.fat -F 16 --mbr=y -n MBR512 @", 512, FS_FAT16, "MBR512"},
  };
  ScopedEnv noVolumes("VEMORANT_VOLUMES", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string image = dir / "disk.img";
    std::string make = c.make;
    for (size_t at; (at = make.find('@')) != std::string::npos;) make.replace(at, 1, Quote(image));
    ASSERT_TRUE(Sh(make)) << make;
    const uint64_t sectors = fs::file_size(image) / 512;
    AttachedLoop loop(image, "-r -b " + std::to_string(c.sectorSize));
    if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image with " << c.sectorSize << "-byte sectors";
    for (const std::string& disk : {loop.path(), image}) {
      SCOPED_TRACE(disk);
      ScopedEnv disksEnv("VEMORANT_DISKS", disk);
      DiskDeviceList disks;
      CCollectDiskDevice().CollectDiskDevice(disks);
      ASSERT_EQ(disks.size(), 1u);
      VolumeDeviceList volumes;
      CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
      EXPECT_EQ(volumes.size(), 1u) << "one volume, listed once";
      if (volumes.empty()) continue;
      const VolumeDeviceInfo& v = volumes.front();
      EXPECT_EQ(v.members[0].startSector, 0u);
      EXPECT_GT(v.members[0].sectorCount, 0u);
      EXPECT_LE(v.members[0].sectorCount, sectors);
      EXPECT_EQ(v.fileSystemType, c.type);
      EXPECT_STREQ(v.label, c.label);
      EXPECT_NE(v.driveLetter, 0) << "a volume the user can see has a letter";
      ASSERT_NE(v.device, nullptr);
      std::vector<uint8_t> boot(512);
      ASSERT_TRUE(v.device->ReadSectors(boot.data(), 0, 1));
      EXPECT_EQ(boot[510], 0x55);
      EXPECT_EQ(boot[511], 0xAA);
    }
  }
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
