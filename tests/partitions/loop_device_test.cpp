// An image file attached as a read-only loop device with its partitions (`losetup -r -P`), the
// way a user brings an image in as a disk: the machine's disk list takes it like any disk, and
// its partition is listed with a letter and read through the kernel's partition device.
#include "partitions/device_collection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "partitions/partition_table.h"
#include "platform/drive_letters.h"
#include "partitions/sector_size.h"
#include "support/scoped_env.h"
#include "support/shell_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

using testsupport::Capture;

// The loop device, detached however the test ends.
class AttachedLoop {
 public:
  // `options` go to losetup besides read-only and a free device.
  explicit AttachedLoop(const std::string& image, const std::string& options = "-P")
      : path_(Capture("losetup -r " + options + " -f --show " + Quote(image) + " 2>/dev/null")) {}
  ~AttachedLoop() {
    if (path_.empty()) return;
    Sh("partx -d " + Quote(path_));
    Sh("losetup -d " + Quote(path_));
  }
  AttachedLoop(const AttachedLoop&) = delete;
  AttachedLoop& operator=(const AttachedLoop&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
  AttachedLoop loop(image, "-b 4096");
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

}  // namespace
