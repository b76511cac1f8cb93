// Disks and volumes over image files named by VEMORANT_DISKS and VEMORANT_VOLUMES, and
// over real block devices when the machine allows making them.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "devices/disk_device.h"
#include "devices/volume_device.h"
#include "filetree/advance_settings.h"
#include "platform/drive_letters.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) != 0) return {};
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Every sector of the file starts with its own 64-bit number.
void WriteStampedImage(const std::string& path, uint64_t sectors) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> sector(512, 0);
  for (uint64_t s = 0; s < sectors; ++s) {
    std::memcpy(sector.data(), &s, 8);
    out.write(sector.data(), 512);
  }
}

uint64_t Stamp(const std::vector<uint8_t>& buf, size_t index = 0) {
  uint64_t v;
  std::memcpy(&v, buf.data() + index * 512, 8);
  return v;
}

// The access mode of this process's descriptors open on `path`.
std::vector<int> AccessModesOf(const std::string& path) {
  std::vector<int> modes;
  std::string target = std::filesystem::canonical(path).string();
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string() != target) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key, value;
    while (info >> key >> value)
      if (key == "flags:") modes.push_back(static_cast<int>(std::stoul(value, nullptr, 8)) & O_ACCMODE);
  }
  return modes;
}

// 81,921 sectors: not a whole number of 255 x 63 cylinders, so a size taken from the
// geometry would lose the tail. One partition at 2048, disk signature 0x1234ABCD.
constexpr uint64_t kDiskSectors = 81'921;
constexpr uint64_t kPartStart = 2048;
constexpr uint64_t kPartSectors = 40'000;

class ImageDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_ / "disk0.img";
    WriteStampedImage(disk_, kDiskSectors);
    ASSERT_TRUE(RunQuietly("printf 'label: dos\\nlabel-id: 0x1234ABCD\\nstart=2048, size=40000, type=7\\n' | sfdisk -q " +
                    disk_))
        << "sfdisk could not partition the image";
  }

  testsupport::TempDir dir_;
  std::string disk_;
};

TEST_F(ImageDevices, DiskReadsTheWholeImageReadOnly) {
  ScopedEnv disks("VEMORANT_DISKS", disk_);
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetDriveNumber(), 0);
  EXPECT_EQ(disk.GetSectorCount(), kDiskSectors);
  EXPECT_EQ(disk.GetDiskSignature(), 0x1234ABCD);
  EXPECT_EQ(disk.GetTracksPerCylinder(), 255u);

  platform::DISK_GEOMETRY g{};
  ASSERT_TRUE(disk.GetDriveGeometry(&g));
  EXPECT_EQ(g.TracksPerCylinder, 255u);
  EXPECT_EQ(g.SectorsPerTrack, 63u);
  EXPECT_EQ(g.BytesPerSector, 512u);
  EXPECT_EQ(g.Cylinders.QuadPart, static_cast<LONGLONG>(kDiskSectors / (255 * 63)));
  EXPECT_EQ(g.MediaType, platform::kMediaFixed);

  std::vector<uint8_t> buf(3 * 512);
  ASSERT_TRUE(disk.ReadSectors(buf.data(), kDiskSectors - 3, 3));
  EXPECT_EQ(Stamp(buf, 0), kDiskSectors - 3);
  EXPECT_EQ(Stamp(buf, 2), kDiskSectors - 1);
  EXPECT_FALSE(disk.ReadSectors(buf.data(), kDiskSectors - 2, 3));

  // Nothing in sysfs describes an image file.
  std::vector<platform::DriveLayoutEntry> layout;
  EXPECT_FALSE(disk.GetDriveLayout(&layout));
  DiskDeviceProperties props;
  EXPECT_FALSE(disk.GetDeviceProperties(&props));

  EXPECT_EQ(AccessModesOf(disk_), std::vector<int>{O_RDONLY});
  disk.Close();
  EXPECT_FALSE(disk.IsOpen());
  EXPECT_EQ(disk.GetSectorCount(), 0u);
  EXPECT_TRUE(AccessModesOf(disk_).empty());
  EXPECT_TRUE(disk.Open());
  EXPECT_EQ(disk.GetSectorCount(), kDiskSectors);
}

TEST_F(ImageDevices, DriveNumbersOutsideTheNamespace) {
  ScopedEnv disks("VEMORANT_DISKS", disk_);
  struct Case {
    int number;
    int reported;
  };
  // A number names no disk when the list is shorter; past 20 it is still a number.
  for (Case c : {Case{1, 1}, Case{19, 19}, Case{20, 20}, Case{21, 21}, Case{64, 64}, Case{-1, -1}}) {
    SCOPED_TRACE(c.number);
    CDiskDevice disk(c.number);
    EXPECT_FALSE(disk.IsOpen());
    EXPECT_EQ(disk.GetDriveNumber(), c.reported);
    EXPECT_EQ(disk.GetSectorCount(), 0u);
    EXPECT_EQ(disk.GetDiskSignature(), -1);
    std::vector<uint8_t> buf(512, 0xAA);
    EXPECT_FALSE(disk.ReadSectors(buf.data(), 0, 1));
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
  }
}

TEST_F(ImageDevices, VolumesThroughTheLetterTable) {
  std::string vol = dir_ / "vol.img";
  WriteStampedImage(vol, 100);
  ScopedEnv disks("VEMORANT_DISKS", disk_);
  ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + disk_ + "@" + std::to_string(kPartStart * 512) + "+" +
                                            std::to_string(kPartSectors * 512) + ":D=" + vol + ":E=" + vol +
                                            "@1048576");

  CVolumeDevice c('c');  // lower case names the same volume
  ASSERT_TRUE(c.IsOpen());
  EXPECT_EQ(c.GetDriveLetter(), 'c');
  EXPECT_EQ(c.GetSectorCount(), kPartSectors);
  std::vector<uint8_t> buf(2 * 512);
  ASSERT_TRUE(c.ReadSectors(buf.data(), 0, 2));
  EXPECT_EQ(Stamp(buf, 0), kPartStart);
  ASSERT_TRUE(c.ReadSectors(buf.data(), kPartSectors - 2, 2));
  EXPECT_EQ(Stamp(buf, 1), kPartStart + kPartSectors - 1);
  EXPECT_FALSE(c.ReadSectors(buf.data(), kPartSectors - 1, 2));  // the window ends there
  EXPECT_EQ(c.GetMediaType(), static_cast<int>(platform::kMediaFixed));
  EXPECT_TRUE(c.IsAccessible());
  EXPECT_EQ(AccessModesOf(disk_), std::vector<int>{O_RDONLY});

  CVolumeDevice d('D');
  ASSERT_TRUE(d.IsOpen());
  EXPECT_EQ(d.GetSectorCount(), 100u);

  // A window past the end of its file opens but holds nothing.
  CVolumeDevice e('E');
  EXPECT_EQ(e.GetSectorCount(), 0u);
  EXPECT_FALSE(e.IsAccessible());

  for (char letter : {'1', 'Q', '\0'}) {
    CVolumeDevice none(letter);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.GetSectorCount(), 0u);
    EXPECT_EQ(none.GetMediaType(), 0);
    EXPECT_FALSE(none.IsAccessible());
  }

  // The partition code finds letters by (drive, start sector).
  EXPECT_EQ(platform::GetVolumeLetter(0, kPartStart), 'C');
  EXPECT_EQ(platform::GetVolumeLetter(0, 63), 0);
  EXPECT_EQ(platform::GetVolumeLetter(1, kPartStart), 0);
  EXPECT_EQ(platform::GetVolumeLetter(-1, kPartStart), 0);
}

TEST(NtfsVolume, BackupBootSectorInTheLastPartialCylinderIsReadable) {
  testsupport::TempDir dir;
  std::string vol = dir / "ntfs.img";
  constexpr uint64_t kSectors = 40'001;  // two whole cylinders and 7,871 sectors more
  ASSERT_TRUE(RunQuietly("truncate -s " + std::to_string(kSectors * 512) + " " + vol));
  ASSERT_TRUE(RunQuietly("mkntfs -F -Q -q -s 512 -p 0 -H 255 -S 63 " + vol)) << "mkntfs failed";
  ScopedEnv volumes("VEMORANT_VOLUMES", "D=" + vol);

  CVolumeDevice d('D');
  ASSERT_TRUE(d.IsOpen());
  ASSERT_EQ(d.GetSectorCount(), kSectors);
  std::vector<uint8_t> boot(512), last(512);
  ASSERT_TRUE(d.ReadSectors(boot.data(), 0, 1));
  ASSERT_EQ(std::memcmp(boot.data() + 3, "NTFS    ", 8), 0);
  // The boot sector names one sector less than the volume; its backup lies in the last.
  uint64_t named = 0;
  std::memcpy(&named, boot.data() + 0x28, 8);
  ASSERT_EQ(named, kSectors - 1);
  ASSERT_TRUE(d.ReadSectors(last.data(), named, 1));
  EXPECT_EQ(last, boot);
}

// A loop device over an image, and a device-mapper target that fails sectors 104 … 111
// of it: a real I/O error from the kernel. The failing area is page-aligned because the
// page cache reads block devices in 4 KiB pages.
class FailingBlockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create loop and device-mapper devices";
    image_ = dir_ / "backing.img";
    WriteStampedImage(image_, 4096);
    loop_ = Capture("losetup -f --show " + image_ + " 2>/dev/null");
    if (loop_.empty()) GTEST_SKIP() << "the kernel refused a loop device";
    name_ = "vemorant-test-" + std::to_string(::getpid());
    std::string table = "0 104 linear " + loop_ + " 0\\n104 8 error\\n112 3984 linear " + loop_ + " 112\\n";
    if (!RunQuietly("printf '" + table + "' | dmsetup create " + name_))
      GTEST_SKIP() << "device-mapper is not available in this kernel or container";
    mapped_ = "/dev/mapper/" + name_;
    if (!std::filesystem::exists(mapped_)) GTEST_SKIP() << "device-mapper made no device node";
  }
  void TearDown() override {
    if (!mapped_.empty()) RunQuietly("dmsetup remove " + name_);
    if (!loop_.empty()) RunQuietly("losetup -d " + loop_);
  }

  testsupport::TempDir dir_;
  std::string image_, loop_, name_, mapped_;
};

TEST_F(FailingBlockDevice, KernelReadErrorsBecomeRememberedZeros) {
  ScopedEnv disks("VEMORANT_DISKS", mapped_);
  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->bIgnoreBadSectors = FALSE;
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetSectorCount(), 4096u);
  EXPECT_EQ(AccessModesOf(mapped_), std::vector<int>{O_RDONLY});

  std::vector<uint8_t> buf(8 * 512, 0xAA);
  EXPECT_FALSE(disk.ReadSectors(buf.data(), 104, 8));
  ASSERT_TRUE(disk.ReadSectors(buf.data(), 96, 8));  // ends right before the error
  EXPECT_EQ(Stamp(buf, 7), 103u);

  // With the switch off a read across the error fails but delivers the sectors before it.
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_FALSE(disk.ReadSectors(buf.data(), 100, 8));
  EXPECT_EQ(Stamp(buf, 3), 103u);
  EXPECT_TRUE(std::all_of(buf.begin() + 4 * 512, buf.end(), [](uint8_t b) { return b == 0; }));

  // With it on the read succeeds; only the unreadable sectors are zeros and remembered.
  settings->bIgnoreBadSectors = TRUE;
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_TRUE(disk.ReadSectors(buf.data(), 100, 8));
  EXPECT_EQ(Stamp(buf, 0), 100u);
  EXPECT_EQ(Stamp(buf, 3), 103u);
  EXPECT_TRUE(std::all_of(buf.begin() + 4 * 512, buf.end(), [](uint8_t b) { return b == 0; }));
  // Behind the error the medium still answers.
  EXPECT_TRUE(disk.ReadSectors(buf.data(), 112, 8));
  EXPECT_EQ(Stamp(buf, 0), 112u);
  EXPECT_TRUE(disk.ReadSectors(buf.data(), 2000, 8));
  EXPECT_EQ(Stamp(buf, 0), 2000u);
  // Before the failed request the medium still answers.
  ASSERT_TRUE(disk.ReadSectors(buf.data(), 88, 8));
  EXPECT_EQ(Stamp(buf, 0), 88u);
  EXPECT_EQ(Stamp(buf, 7), 95u);
  settings->bIgnoreBadSectors = FALSE;
}

TEST(LoopDevice, DiskOverARealBlockDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a loop device";
  testsupport::TempDir dir;
  std::string image = dir / "loop.img";
  WriteStampedImage(image, 20'000);
  std::string loop = Capture("losetup -f --show " + image + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "the kernel refused a loop device";
  struct Detach {
    std::string dev;
    ~Detach() { RunQuietly("losetup -d " + dev); }
  } detach{loop};

  ScopedEnv disks("VEMORANT_DISKS", loop);
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetSectorCount(), 20'000u);  // BLKGETSIZE64
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(disk.ReadSectors(buf.data(), 19'999, 1));
  EXPECT_EQ(Stamp(buf), 19'999u);
  // The kernel knows the loop device, so its layout and hardware come from sysfs.
  std::vector<platform::DriveLayoutEntry> layout;
  EXPECT_TRUE(disk.GetDriveLayout(&layout));
  DiskDeviceProperties props;
  EXPECT_TRUE(disk.GetDeviceProperties(&props));
  EXPECT_EQ(props.dwBusType, platform::kBusUnknown);
  EXPECT_EQ(AccessModesOf(loop), std::vector<int>{O_RDONLY});
}

}  // namespace
