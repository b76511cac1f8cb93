// A saved source is found again: disks (image files standing in for disks, partitioned
// by sfdisk) by their identity whatever their number, images by their description path.
#include "output/device_selection_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "devices/disk_device.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testsupport::MemoryRSData;

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A 4 MiB disk file with an MBR made by sfdisk and the given disk signature.
bool MakeDisk(const std::string& path, const std::string& layout, const char* signature) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(4 * 1024 * 1024 - 1);
    f.put(0);
  }
  return Shell("printf '" + layout + "' | sfdisk --no-reread --no-tell-kernel -X dos '" + path + "'") &&
         Shell("sfdisk --disk-id '" + path + "' " + signature);
}

DiskDeviceEntry DiskEntry(CDiskDevice* disk) {
  DiskDeviceEntry e;
  e.kind = DiskDeviceEntry::kDisk;
  e.device = disk;
  e.disk = disk;
  e.heads = 255;
  std::strcpy(e.description, "Test disk");
  return e;
}

std::vector<uint8_t> SaveDisk(DiskDeviceEntry& e) {
  auto w = MemoryRSData::Writer();
  SaveDiskSelectionSection(&e, &w);
  return w.Bytes(kDiskSelectionSectionId);
}

DiskDeviceEntry* LoadDisk(const std::vector<uint8_t>& bytes, std::vector<DiskDeviceEntry*>& images,
                          std::list<DiskDeviceEntry>& disks) {
  auto r = MemoryRSData::Reader({{kDiskSelectionSectionId, bytes}});
  return LoadDiskSelectionSection(images, &r, disks);
}

TEST(DeviceSelection, ADiskIsFoundByIdentityNotByNumber) {
  testsupport::TempDir dir;
  const std::string a = dir / "a.img", b = dir / "b.img";
  ASSERT_TRUE(MakeDisk(a, "2048,2048,c\\n4096,,83\\n", "0x11111111"));
  ASSERT_TRUE(MakeDisk(b, "2048,,7", "0x22222222"));

  std::vector<uint8_t> saved;
  {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", a + ":" + b);
    CDiskDevice first(0);
    DiskDeviceEntry e = DiskEntry(&first);
    saved = SaveDisk(e);
  }
  ASSERT_EQ(saved.size(), DiskDeviceEntry::kStoredSize + kDiskIdentitySize);
  EXPECT_EQ(platform::LoadLE32(saved.data() + 4), 1u) << "a set pointer leaves a token";
  EXPECT_STREQ(reinterpret_cast<const char*>(saved.data() + 20), "Test disk");

  auto restore = [&](const std::string& order) -> int {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", order);
    CDiskDevice d0(0), d1(1);
    std::list<DiskDeviceEntry> live;
    DiskDeviceEntry skipped;
    skipped.kind = 2;
    live.push_back(skipped);
    live.push_back(DiskEntry(&d0));
    live.push_back(DiskEntry(&d1));
    std::vector<DiskDeviceEntry*> images;
    DiskDeviceEntry* found = LoadDisk(saved, images, live);
    EXPECT_TRUE(images.empty());
    if (!found) return -1;
    return found->disk == &d0 ? 0 : 1;
  };
  EXPECT_EQ(restore(a + ":" + b), 0);
  EXPECT_EQ(restore(b + ":" + a), 1) << "moved to another number";
  ASSERT_TRUE(MakeDisk(a, "2048,6000,83\\n", "0x11111111"));
  EXPECT_EQ(restore(b + ":" + a), 1) << "repartitioned";
  ASSERT_TRUE(Shell("sfdisk --disk-id '" + a + "' 0x33333333"));
  EXPECT_EQ(restore(b + ":" + a), -1) << "a new signature is another disk";
}

TEST(DeviceSelection, AnImageIsReopenedOnceByItsPath) {
  testsupport::TempDir dir;
  auto source = testsupport::MemoryDevice::Stamped(300);
  const std::string desc = dir / "disk.kdi";
  CCompressController c;
  c.SetSource(&source, "Disk 1 - test", 0, 300, 16);
  c.SetCompression(2, 1, 0x140000);
  c.SetDestination(desc.c_str(), static_cast<int>(desc.size()));
  ASSERT_TRUE(c.Run(nullptr));

  DiskDeviceEntry e;
  e.kind = DiskDeviceEntry::kImage;
  e.imageId = 7;
  e.sectorCount = 300;
  std::strcpy(e.imageName, "Disk 1 - test");
  std::strcpy(e.imagePath, desc.c_str());
  const auto saved = SaveDisk(e);
  ASSERT_EQ(saved.size(), DiskDeviceEntry::kStoredSize);

  std::list<DiskDeviceEntry> noDisks;
  std::vector<DiskDeviceEntry*> images;
  DiskDeviceEntry* reopened = LoadDisk(saved, images, noDisks);
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(images, std::vector<DiskDeviceEntry*>{reopened});
  EXPECT_EQ(reopened->imageId, 7);
  EXPECT_STREQ(reopened->imagePath, desc.c_str());
  ASSERT_NE(reopened->device, nullptr);
  EXPECT_GE(reopened->device->GetSectorCount(), 300u);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(reopened->device->ReadSectors(sector.data(), 5, 1));
  EXPECT_EQ(std::memcmp(sector.data(), source.Bytes().data() + 5 * 512, 512), 0);

  EXPECT_EQ(LoadDisk(saved, images, noDisks), reopened) << "already open: not opened twice";
  EXPECT_EQ(images.size(), 1u);
  delete reopened->device;
  delete reopened;
  images.clear();

  std::filesystem::remove(desc);
  EXPECT_EQ(LoadDisk(saved, images, noDisks), nullptr);
  EXPECT_TRUE(images.empty());

  auto bad = saved;
  platform::StoreLE<uint32_t>(bad.data(), 5);
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadDisk(bad, images, noDisks); }), CRSException::kDataMissing);
}

TEST(DeviceSelection, ImageEntryLayout) {
  ImageDeviceEntry e;
  e.id = 3;
  e.device = reinterpret_cast<IStorageDevice*>(&e);
  e.sectorCount = 0x123456789ull;
  std::strcpy(e.name, "name");
  std::memset(e.path, 'p', sizeof e.path);  // unterminated: cut when stored
  e.fileSystemType = 5;
  uint8_t stored[ImageDeviceEntry::kStoredSize];
  EncodeImageDeviceEntry(e, stored);
  EXPECT_EQ(platform::LoadLE32(stored), 1u);
  EXPECT_EQ(platform::LoadLE32(stored + 4), 1u);
  EXPECT_EQ(platform::LoadLE32(stored + 8), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(stored + 12), "name");
  EXPECT_EQ(platform::LoadLE64(stored + 272), 0x123456789ull);
  EXPECT_EQ(stored[280 + 259], 0);
  EXPECT_EQ(platform::LoadLE32(stored + 540), 5u);
  const ImageDeviceEntry d = DecodeImageDeviceEntry(stored);
  EXPECT_EQ(d.device, nullptr);
  EXPECT_EQ(d.sectorCount, e.sectorCount);
  EXPECT_EQ(std::string(d.path), std::string(259, 'p'));
  EXPECT_EQ(d.fileSystemType, 5);
}

}  // namespace
