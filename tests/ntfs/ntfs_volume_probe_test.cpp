/*
 * Runs the volume probe on NTFS images held in memory and checks the type, sector count and label
 * it reports. Probe wraps the image bytes in a device, optionally with one unreadable sector, and
 * gathers the three answers into a Seen for comparison. Most tests go through it, while one hands
 * raw file records straight to the label reader. The images are freshly formatted volumes, changed
 * by at most one byte.
 */
#include "ntfs/ntfs_volume_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ntfs_image.h"
#include "support/memory_device.h"

namespace {

struct Seen {
  int type;
  uint64_t size;
  std::string label;
};

// UINT64_MAX stands for no bad sector. The fault is marked before the analyzer is constructed, so
// it is in place for every read. strnlen bounds the label by the buffer even if no terminator was
// written.
Seen Probe(std::vector<uint8_t> bytes, uint64_t badSector = UINT64_MAX) {
  testsupport::MemoryDevice device(std::move(bytes));
  if (badSector != UINT64_MAX) device.MarkBad(badSector);
  CNtfsVolumeAnalyze probe(&device, 0);
  char label[100];
  probe.GetVolumeLabel(label, sizeof label);
  return {probe.GetFileSystemType(), probe.GetSectorCount(), std::string(label, strnlen(label, sizeof label))};
}

TEST(NtfsVolumeProbe, ReportsTypeSizeAndTheVolumeRecordLabel) {
  NTFS_IMAGE_OR_FAIL(image, 8, 4096, "");
  const std::vector<uint8_t>& bytes = image->Bytes();
  uint64_t total = 0;
  // The boot sector keeps the volume's sector count as a 64-bit value at 0x28.
  std::memcpy(&total, bytes.data() + 0x28, 8);
  const uint64_t volumeRecord = image->RecordOffset(3);

  struct Case {
    const char* what;
    size_t offset;  // byte to change, SIZE_MAX for none
    uint8_t value;
    uint64_t badSector;
    Seen want;
  };
  // 0x0C is the high byte of the 16-bit sector size, so 0x10 turns 0x0200 (512) into 0x1000
  // (4096). At 0x40, 0xF3 is -13 as a signed byte, which means records of 2^13 = 8192 bytes.
  const Case cases[] = {
      {"sound volume", SIZE_MAX, 0, UINT64_MAX, {FS_NTFS, total, "FIXTURE"}},
      {"another OEM id", 3, 'F', UINT64_MAX, {FS_NONE, 0, ""}},
      // Counted in 512-byte sectors, as the readers read it; its $Volume record is not where
      // such sectors put it.
      {"4096 bytes per sector", 0x0C, 0x10, UINT64_MAX, {FS_NTFS, total * 8, ""}},
      {"8 KiB file records", 0x40, 0xF3, UINT64_MAX, {FS_NONE, 0, ""}},
      {"unreadable boot sector", SIZE_MAX, 0, 0, {FS_NONE, 0, ""}},
      {"damaged $Volume record", volumeRecord, 'X', UINT64_MAX, {FS_NTFS, total, ""}},
      {"unreadable $Volume record", SIZE_MAX, 0, volumeRecord / 512, {FS_NTFS, total, ""}},
  };
  for (const auto& c : cases) {
    // A fresh copy keeps one case's damage out of the next.
    auto copy = bytes;
    if (c.offset != SIZE_MAX) copy[c.offset] = c.value;
    const Seen seen = Probe(std::move(copy), c.badSector);
    EXPECT_EQ(seen.type, c.want.type) << c.what;
    EXPECT_EQ(seen.size, c.want.size) << c.what;
    EXPECT_EQ(seen.label, c.want.label) << c.what;
  }
}

// A volume formatted with 4,096-byte sectors is described in 512-byte ones.
TEST(NtfsVolumeProbe, AVolumeOfLargerSectorsIsCountedInSectorsOf512Bytes) {
  std::string why;
  const auto image = ntfstest::NtfsImage::Make(8, 4096, "", &why, 4096);
  ASSERT_NE(image, nullptr) << why;
  uint64_t total = 0;
  std::memcpy(&total, image->Bytes().data() + 0x28, 8);
  const Seen seen = Probe(image->Bytes());
  EXPECT_EQ(seen.type, FS_NTFS);
  EXPECT_EQ(seen.size, total * 8);
  EXPECT_EQ(seen.label, "FIXTURE");
}

TEST(NtfsVolumeProbe, LabelFromTheVolumeRecordOnly) {
  NTFS_IMAGE_OR_FAIL(image, 8, 4096, "");
  auto record = image->Record(3);
  std::string label;
  ASSERT_TRUE(ReadVolumeRecordLabel(record.data(), static_cast<int>(record.size()), &label));
  EXPECT_EQ(label, "FIXTURE");
  EXPECT_EQ(record, image->Record(3)) << "the record is left in its on-disk form";
  // Another metafile is no $Volume record.
  auto mft = image->Record(0);
  // label still holds "FIXTURE" here, so the check below proves that a failed call empties it.
  EXPECT_FALSE(ReadVolumeRecordLabel(mft.data(), static_cast<int>(mft.size()), &label));
  EXPECT_EQ(label, "");
}

TEST(NtfsVolumeProbe, LongLabelIsCutAtWholeCharacters) {
  testsupport::TempDir dir;
  const std::string img = dir / "long.img";
  std::string name;
  for (int i = 0; i < 60; ++i) name += "\xC3\xBC";  // 60 characters, 120 bytes of UTF-8
  // mkntfs needs -F because the target is a regular file, not a block device.
  const std::string cmd = "truncate -s 4M '" + img + "' && mkntfs -F -Q -q -s 512 -L '" + name + "' '" + img +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) FAIL() << "mkntfs failed";
  std::ifstream in(img, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Seen seen = Probe(std::move(bytes));
  EXPECT_EQ(seen.type, FS_NTFS);
  // 80 bytes are 40 two-byte characters, fewer than Probe's 100-byte buffer could hold.
  EXPECT_EQ(seen.label, name.substr(0, 80));
}

}  // namespace
