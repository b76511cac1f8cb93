// A saved source is found again: disks (image files standing in for disks, partitioned
// by sfdisk) by their identity whatever their number, volumes by their extents on those
// disks, images by their description path.
#include "output/device_selection_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "devices/disk_device.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "platform/endian.h"
#include "platform/raw_file.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testsupport::MemoryRSData;

// True only when the command exits with 0. The redirection applies to the last command of a
// pipeline, so callers pass one pipeline per call.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A 4 MiB disk file with an MBR made by sfdisk and the given disk signature.
bool MakeDisk(const std::string& path, const std::string& layout, const char* signature) {
  {
    // Writing a single zero at the last offset gives the file its full length, 4,194,304 bytes or
    // 8192 sectors, with zeros in between. Truncating first means that a second call for the same
    // path starts from a blank disk. The inner scope closes the stream before sfdisk opens the
    // file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(4 * 1024 * 1024 - 1);
    f.put(0);
  }
  // The layout goes through the shell's printf, so callers write \\n in their C++ strings and
  // printf turns it into the line break between two partitions. The signature is set by a second
  // run, after the partition table exists.
  return Shell("printf '" + layout + "' | sfdisk --no-reread --no-tell-kernel -X dos '" + path + "'") &&
         Shell("sfdisk --disk-id '" + path + "' " + signature);
}

// The entry borrows the disk: both pointers refer to the caller's object, which has to outlive the
// entry.
DiskDeviceEntry DiskEntry(CDiskDevice* disk) {
  DiskDeviceEntry e;
  e.kind = DiskDeviceEntry::kDisk;
  e.device = disk;
  e.disk = disk;
  e.heads = 255;
  std::strcpy(e.description, "Test disk");
  return e;
}

// Saves into a writer in memory and returns the bytes of the disk section, so that tests can
// measure, cut and damage them before loading.
std::vector<uint8_t> SaveDisk(DiskDeviceEntry& e) {
  auto w = MemoryRSData::Writer();
  SaveDiskSelectionSection(&e, &w);
  return w.Bytes(kDiskSelectionSectionId);
}

// The entry returned lies in `disks` when a live disk matched, or is a reopened image that was
// also added to `images`. The reader is local, so the result does not depend on it.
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
    // The variable lists the disk files separated by colons, and a disk's number is its place in
    // that list. It has to be set before a CDiskDevice is made. At the end of the scope only the
    // saved bytes remain, as after a restart.
    testsupport::ScopedEnv disks("VEMORANT_DISKS", a + ":" + b);
    CDiskDevice first(0);
    DiskDeviceEntry e = DiskEntry(&first);
    saved = SaveDisk(e);
  }
  // The entry, the identity, then the disk's size and image path beside it.
  ASSERT_EQ(saved.size(), DiskDeviceEntry::kStoredSize + kDiskIdentitySize + 20 + a.size());
  // The additions begin after the entry and the identity, and the disk size stands 8 bytes into
  // them: 4 MiB / 512 = 8192 sectors.
  EXPECT_EQ(platform::LoadLE64(saved.data() + DiskDeviceEntry::kStoredSize + kDiskIdentitySize + 8), 8192u);
  // The address itself would mean nothing in the next run, so just the fact that a pointer was set
  // is stored.
  EXPECT_EQ(platform::LoadLE32(saved.data() + 4), 1u) << "a set pointer leaves a token";
  EXPECT_STREQ(reinterpret_cast<const char*>(saved.data() + 20), "Test disk");

  // Gives the number under which the saved disk is found when the files are attached in the given
  // order, or -1 when none matches.
  auto restore = [&](const std::string& order) -> int {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", order);
    CDiskDevice d0(0), d1(1);
    std::list<DiskDeviceEntry> live;
    // An entry with no disk set stands ahead of the real ones, so the search has to pass over it.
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
  // Rebuilds disk a with a different partition but the old signature. It is still found, so the
  // match must not rest on the partition table.
  ASSERT_TRUE(MakeDisk(a, "2048,6000,83\\n", "0x11111111"));
  EXPECT_EQ(restore(b + ":" + a), 1) << "repartitioned";
  // Only the signature differs from the step before, and that alone makes it a different disk.
  ASSERT_TRUE(Shell("sfdisk --disk-id '" + a + "' 0x33333333"));
  EXPECT_EQ(restore(b + ":" + a), -1) << "a new signature is another disk";
}

// A sector 0 that cannot be read is unknown, never zeros: a state saved on a blank disk is not
// said to begin like a disk whose sector 0 fails, and a state saved on that disk compares with
// no disk by its sector 0; both say the disk could not be compared. The same disk is still
// found by its size and file. A save after the disk's sector 0 was read asks the disk nothing.
TEST(DeviceSelection, AnUnreadableFirstSectorIsUnknownNotZeros) {
  testsupport::TempDir dir;
  const std::string blank = dir / "blank.img", dead = dir / "dead.img";
  // Both files hold 4 MiB of zeros, so neither size nor content tells them apart: what differs is
  // the path and whether sector 0 can be read.
  for (const std::string& path : {blank, dead}) {
    std::ofstream(path, std::ios::binary).put(0);
    std::filesystem::resize_file(path, 4 * 1024 * 1024);
  }
  ASSERT_TRUE(platform::SetReadFaults(dead, {{0, 512}}));
  // Clearing in a destructor also covers the early return of a failed ASSERT, so the read faults
  // do not leak into later tests.
  struct Cleared {
    ~Cleared() { platform::ClearReadFaults(); }
  } cleared;

  {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", dead);
    CDiskDevice disk(0);
    uint8_t identity[kDiskIdentitySize];
    EXPECT_FALSE(MakeDiskIdentity(identity, &disk)) << "sector 0 is not known";
  }
  // Each save uses a new CDiskDevice, so no sector read by an earlier object can stand in for the
  // one that fails.
  auto saveOn = [](const std::string& path) {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", path);
    CDiskDevice disk(0);
    DiskDeviceEntry e = DiskEntry(&disk);
    return SaveDisk(e);
  };
  const std::vector<uint8_t> onBlank = saveOn(blank), onDead = saveOn(dead);
  // Asks whether the saved state fits the one attached disk, without restoring anything. The
  // answer has three sides to keep apart: present, absent, and not comparable.
  auto check = [](const std::vector<uint8_t>& state, const std::string& attached) {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", attached);
    CDiskDevice disk(0);
    CDiskDevice* const live[] = {&disk};
    auto r = MemoryRSData::Reader({{kDiskSelectionSectionId, state}});
    return CheckDiskSelectionSection(&r, live);
  };
  // The four checks below run through the pairings of saved and attached disk. A pair of different
  // files must end as not compared, although the sizes agree; each file with itself must end as
  // present.
  EXPECT_EQ(check(onBlank, dead), SavedSourcePresence::kNotCompared) << "never \"begins like\" from an unread sector";
  EXPECT_EQ(check(onDead, blank), SavedSourcePresence::kNotCompared);
  EXPECT_EQ(check(onDead, dead), SavedSourcePresence::kPresent) << "the same disk, by its size and file";
  EXPECT_EQ(check(onBlank, blank), SavedSourcePresence::kPresent);
  {
    // The blank disk comes first in the list, so treating the unread sector as zeros would pick d0
    // instead of the disk that was saved.
    testsupport::ScopedEnv disks("VEMORANT_DISKS", blank + ":" + dead);
    CDiskDevice d0(0), d1(1);
    std::list<DiskDeviceEntry> live{DiskEntry(&d0), DiskEntry(&d1)};
    std::vector<DiskDeviceEntry*> images;
    DiskDeviceEntry* found = LoadDisk(onDead, images, live);
    EXPECT_TRUE(found != nullptr && found->disk == &d1) << "restored on the disk it was saved on";
  }

  testsupport::ScopedEnv disks("VEMORANT_DISKS", blank);
  CDiskDevice disk(0);
  std::vector<uint8_t> sectors(4 * 512);
  // This read includes sector 0 and must come before the hook is set, so that the count covers
  // only what saving itself reads from the file.
  ASSERT_TRUE(disk.ReadSectors(sectors.data(), 0, 4));
  int reads = 0;
  ASSERT_TRUE(platform::SetReadPieceHook(blank, [&reads] { ++reads; }));
  DiskDeviceEntry e = DiskEntry(&disk);
  // The bytes must equal those saved from a fresh disk object, so taking sector 0 from memory
  // changes nothing in the state.
  EXPECT_EQ(SaveDisk(e), onBlank);
  EXPECT_EQ(reads, 0) << "the identity saved is the sector 0 read before";
}

// A compressed image of the whole of `source`, described as `name`.
bool MakeImage(testsupport::MemoryDevice& source, const char* name, const std::string& desc) {
  // Source, compression and destination are all set before Run. The path given as destination is
  // the one a saved entry later reopens.
  CCompressController c;
  c.SetSource(&source, name, 0, source.GetSectorCount(), 16);
  c.SetCompression(2, 1, 0x140000);
  c.SetDestination(desc.c_str(), static_cast<int>(desc.size()));
  return c.Run(nullptr);
}

TEST(DeviceSelection, AnImageIsReopenedOnceByItsPath) {
  testsupport::TempDir dir;
  auto source = testsupport::MemoryDevice::Stamped(300);
  const std::string desc = dir / "disk.kdi";
  ASSERT_TRUE(MakeImage(source, "Disk 1 - test", desc));

  // The entry describes the image by path and name and has no device set: the state carries what
  // is needed to open the image again, not the open image.
  DiskDeviceEntry e;
  e.kind = DiskDeviceEntry::kImage;
  e.imageId = 7;
  e.sectorCount = 300;
  std::strcpy(e.imageName, "Disk 1 - test");
  std::strcpy(e.imagePath, desc.c_str());
  const auto saved = SaveDisk(e);
  // No identity and no additions follow an image entry, unlike that of a disk.
  ASSERT_EQ(saved.size(), DiskDeviceEntry::kStoredSize);

  std::list<DiskDeviceEntry> noDisks;
  std::vector<DiskDeviceEntry*> images;
  DiskDeviceEntry* reopened = LoadDisk(saved, images, noDisks);
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(images, std::vector<DiskDeviceEntry*>{reopened});
  EXPECT_EQ(reopened->imageId, 7);
  EXPECT_STREQ(reopened->imagePath, desc.c_str());
  ASSERT_NE(reopened->device, nullptr);
  // A lower bound only; whether the right data comes back is checked with sector 5, which starts
  // at byte 2560 of the source.
  EXPECT_GE(reopened->device->GetSectorCount(), 300u);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(reopened->device->ReadSectors(sector.data(), 5, 1));
  EXPECT_EQ(std::memcmp(sector.data(), source.Bytes().data() + 5 * 512, 512), 0);

  // `images` still holds the entry from the first load. The second load has to recognise it and
  // hand back the same pointer without adding a row.
  EXPECT_EQ(LoadDisk(saved, images, noDisks), reopened) << "already open: not opened twice";
  EXPECT_EQ(images.size(), 1u);
  // The caller owns the reopened entry and its device. The device is deleted first because its
  // pointer is read from the entry, and the list is cleared so that the next load does not meet
  // dangling pointers.
  delete reopened->device;
  delete reopened;
  images.clear();

  std::filesystem::remove(desc);
  // A missing image file is an ordinary "not found": null, no exception, and no half-made entry
  // left in the list.
  EXPECT_EQ(LoadDisk(saved, images, noDisks), nullptr);
  EXPECT_TRUE(images.empty());

  auto bad = saved;
  // The section opens with a 32-bit kind. An unknown value is treated as damage and throws, in
  // contrast to an image that is merely gone.
  platform::StoreLE<uint32_t>(bad.data(), 5);
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadDisk(bad, images, noDisks); }), CRSException::kDataMissing);
}

// Pins the byte offsets of a stored image entry, since states written earlier depend on them. The
// name takes 260 bytes from 12 to 271, and the path 260 bytes from 280 to 539, with the sector
// count between them and the file system type at 540.
TEST(DeviceSelection, ImageEntryLayout) {
  ImageDeviceEntry e;
  e.id = 3;
  // Any non-null value will do here; it is not a real device and must not be used as one.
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
  // Byte 539 is the last of the path field. It is forced to zero, which leaves 259 of the 260
  // characters.
  EXPECT_EQ(stored[280 + 259], 0);
  EXPECT_EQ(platform::LoadLE32(stored + 540), 5u);
  const ImageDeviceEntry d = DecodeImageDeviceEntry(stored);
  // The stored token does not turn back into a pointer: a decoded entry has no device until the
  // image is opened again.
  EXPECT_EQ(d.device, nullptr);
  EXPECT_EQ(d.sectorCount, e.sectorCount);
  EXPECT_EQ(std::string(d.path), std::string(259, 'p'));
  EXPECT_EQ(d.fileSystemType, 5);
}


// --- The source of a Complete Recovery ---

std::vector<uint8_t> SaveVolume(const VolumeDeviceInfo& v) {
  auto w = MemoryRSData::Writer();
  SaveVolumeSelectionSection(v, &w);
  return w.Bytes(kVolumeSelectionSectionId);
}

// A match on a live volume gives a pointer into `volumes`, and an image row gives one that is also
// in `images`. With neither, the selection tests as false.
VolumeSelection LoadVolume(const std::vector<uint8_t>& bytes, VolumeDeviceList& volumes,
                           std::vector<ImageDeviceEntry*>& images) {
  auto r = MemoryRSData::Reader({{kVolumeSelectionSectionId, bytes}});
  return LoadVolumeSelectionSection(volumes, images, &r);
}

// The volumes of the disks in `order` as the program collects them, with D: on the
// second partition of disk file `lettered`.
struct Machine {
  Machine(const std::string& order, const std::string& lettered)
      : disksEnv("VEMORANT_DISKS", order),
        volumesEnv("VEMORANT_VOLUMES", "D=" + lettered + "@" + std::to_string(4096 * 512)) {
    // Disks are collected first because the volumes are then found on them. The drive letter is
    // given by byte offset: 4096 * 512 = 2097152 is where the second partition of the usual layout
    // starts.
    CCollectDiskDevice().CollectDiskDevice(disks);
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  }
  // The volume that starts at `start` on the disk file `path`.
  VolumeDeviceInfo* At(const std::string& path, uint64_t start) {
    // Looks at the first member only, which is enough for the plain partitions of these tests.
    // Null means that no volume starts there. The pointer is into this machine's own list and ends
    // with it.
    for (auto& v : volumes)
      if (v.members[0].disk && v.members[0].disk->GetPath() == path && v.members[0].startSector == start) return &v;
    return nullptr;
  }
  // Order matters: the environment is declared first, so it is set before the constructor collects
  // the disks and is put back only after the volumes and disks are destroyed.
  testsupport::ScopedEnv disksEnv, volumesEnv;
  DiskDeviceList disks;
  VolumeDeviceList volumes;
};

// Disks without a serial number whose sector 0 is the same (copies of one image given as
// disks) are told apart by their size and the file they read. A state saved before those were
// kept has only the identity, and is matched by it as it always was.
TEST(DeviceSelection, CopiesOfOneImageAreToldApartBySizeAndFile) {
  testsupport::TempDir dir;
  const std::string a = dir / "a.img", copy = dir / "copy.img", grown = dir / "grown.img";
  ASSERT_TRUE(MakeDisk(a, "2048,,83\\n", "0x11111111"));
  // A copied file has the same sector 0 and so the same signature. `grown` keeps that sector as
  // well but has 5 MiB, 10240 sectors instead of 8192.
  std::filesystem::copy_file(a, copy);
  std::filesystem::copy_file(a, grown);
  std::filesystem::resize_file(grown, 5 * 1024 * 1024);

  std::vector<uint8_t> saved;
  {
    testsupport::ScopedEnv disks("VEMORANT_DISKS", a);
    CDiskDevice disk(0);
    DiskDeviceEntry e = DiskEntry(&disk);
    saved = SaveDisk(e);
  }
  // Cutting off everything behind the identity gives the shorter, older form of the state.
  const std::vector<uint8_t> old(saved.begin(), saved.begin() + DiskDeviceEntry::kStoredSize + kDiskIdentitySize);
  // The path of the disk the state finds among `order`, "" for none.
  auto restore = [](const std::vector<uint8_t>& state, const std::string& order) -> std::string {
    // The path is returned by value because the disks and the list of entries end with this call.
    testsupport::ScopedEnv disks("VEMORANT_DISKS", order);
    CDiskDevice d0(0), d1(1);
    std::list<DiskDeviceEntry> live{DiskEntry(&d0), DiskEntry(&d1)};
    std::vector<DiskDeviceEntry*> images;
    DiskDeviceEntry* found = LoadDisk(state, images, live);
    return found != nullptr ? found->disk->GetPath() : std::string();
  };
  // In these calls the copy stands first, so a match by identity alone would stop at it. Only the
  // size and path saved beside the identity lead on to the original.
  EXPECT_EQ(restore(saved, copy + ":" + a), a) << "the disk it was saved on";
  EXPECT_EQ(restore(saved, copy + ":" + grown), "") << "a copy and a grown copy are other disks";
  // With nothing but the identity to go by, both disks match and the first one listed is taken.
  EXPECT_EQ(restore(old, copy + ":" + a), copy) << "an older state: the identity alone, as before";

  // The same for the member disks of a volume.
  std::vector<uint8_t> volume;
  {
    Machine m(a, a);
    ASSERT_NE(m.At(a, 2048), nullptr);
    volume = SaveVolume(*m.At(a, 2048));
  }
  std::vector<ImageDeviceEntry*> images;
  {
    Machine m(copy, copy);
    EXPECT_FALSE(LoadVolume(volume, m.volumes, images)) << "the partition of a copy";
  }
  {
    // The copy is again listed first, with a partition at the same sector. The expected volume is
    // looked up in the same machine, so comparing the pointers is meaningful.
    Machine m(copy + ":" + a, copy);
    EXPECT_EQ(LoadVolume(volume, m.volumes, images).volume, m.At(a, 2048));
  }
  // Damaged additions make a damaged state, not another disk.
  std::vector<uint8_t> damaged = saved;
  // Flips the first byte behind the identity. The additions are optional as a whole, but once they
  // are there they have to be valid.
  damaged[DiskDeviceEntry::kStoredSize + kDiskIdentitySize] ^= 0xFF;
  EXPECT_EQ(testsupport::RSErrorCode([&] {
              std::vector<DiskDeviceEntry*> none;
              std::list<DiskDeviceEntry> live;
              LoadDisk(damaged, none, live);
            }),
            CRSException::kDataMissing);
}

TEST(VolumeSelection, AVolumeIsFoundByItsExtentsOnTheSameDisk) {
  testsupport::TempDir dir;
  const std::string a = dir / "a.img", b = dir / "b.img";
  // Both disks are laid out alike: only their identities tell their partitions apart.
  ASSERT_TRUE(MakeDisk(a, "2048,2048,c\\n4096,,83\\n", "0x11111111"));
  // The same layout as on disk a, so start and length of the partitions agree and a match by
  // extents alone could pick the wrong disk.
  ASSERT_TRUE(MakeDisk(b, "2048,2048,c\\n4096,,83\\n", "0x22222222"));

  std::vector<uint8_t> lettered, plain;
  {
    Machine m(a + ":" + b, b);
    // Two partitions on each of the two disks.
    ASSERT_EQ(m.volumes.size(), 4u);
    VolumeDeviceInfo* d = m.At(b, 4096);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->driveLetter, 'D');
    lettered = SaveVolume(*d);
    ASSERT_NE(m.At(a, 2048), nullptr);
    plain = SaveVolume(*m.At(a, 2048));
  }
  ASSERT_EQ(lettered.size(), kStoredVolumeDeviceInfoSize + kDiskIdentitySize + 20 + b.size());
  // In the stored volume the first member begins at byte 125 and its disk token lies 16 bytes
  // further on, at byte 141.
  EXPECT_EQ(platform::LoadLE32(lettered.data() + 125 + 16), 1u) << "the member's disk leaves a token";

  // After a restart the disks are listed the other way round.
  std::vector<ImageDeviceEntry*> images;
  {
    // The disks have swapped numbers since the state was saved, so a match by disk number would
    // lead to the partition on the wrong disk.
    Machine m(b + ":" + a, b);
    VolumeSelection found = LoadVolume(lettered, m.volumes, images);
    EXPECT_EQ(found.volume, m.At(b, 4096));
    EXPECT_EQ(found.image, nullptr);
    found = LoadVolume(plain, m.volumes, images);
    EXPECT_EQ(found.volume, m.At(a, 2048)) << "not the partition of the same extents on disk b";
    EXPECT_TRUE(images.empty());
  }
  // Moved to another start, or onto a disk with a new signature: not the saved volume.
  ASSERT_TRUE(MakeDisk(a, "2048,4096,c\\n6144,,83\\n", "0x11111111"));
  {
    // The first partition still starts at sector 2048 but is now 4096 sectors long instead of
    // 2048, so the saved extent no longer fits it although the disk's signature is unchanged.
    Machine m(b + ":" + a, b);
    EXPECT_FALSE(LoadVolume(plain, m.volumes, images));
    EXPECT_TRUE(LoadVolume(lettered, m.volumes, images)) << "disk b did not change";
  }
  ASSERT_TRUE(Shell("sfdisk --disk-id '" + b + "' 0x33333333"));
  {
    Machine m(b + ":" + a, b);
    // The partition on b has kept its start, length and letter; the changed signature alone rules
    // it out.
    EXPECT_FALSE(LoadVolume(lettered, m.volumes, images));
  }
}

// A volume by hand: a dynamic volume over the given extents of `disks`.
VolumeDeviceInfo Spanned(char letter, const std::vector<std::pair<CDiskDevice*, uint64_t>>& extents) {
  // Member i is 1000 + i sectors long, so 1000, 1001 and so on: swapped or shifted members differ
  // in length too. `extents` may hold at most as many items as there are member slots. The disks
  // are borrowed and have to outlive the volume.
  VolumeDeviceInfo v;
  v.isDynamicVolume = 1;
  v.fileSystemType = FS_NTFS;
  v.driveLetter = letter;
  for (size_t i = 0; i < extents.size(); ++i)
    v.members[i] = {extents[i].second, 1000 + i, extents[i].first};
  return v;
}

TEST(VolumeSelection, EveryMemberMustMatchInNumberPlaceAndDisk) {
  testsupport::TempDir dir;
  const std::string a = dir / "a.img", b = dir / "b.img";
  ASSERT_TRUE(MakeDisk(a, "2048,,7", "0x11111111"));
  ASSERT_TRUE(MakeDisk(b, "2048,,7", "0x22222222"));
  testsupport::ScopedEnv disks("VEMORANT_DISKS", a + ":" + b);
  CDiskDevice da(0), db(1);

  const auto two = SaveVolume(Spanned('E', {{&da, 100}, {&db, 200}}));
  // The identities, then each disk's size and image path beside them.
  const size_t additions = 8 + (12 + a.size()) + (12 + b.size());
  ASSERT_EQ(two.size(), kStoredVolumeDeviceInfoSize + 2 * kDiskIdentitySize + additions);
  // Fills all the member slots, with even members on disk a and odd ones on disk b, starting at
  // sectors 0, 100, 200 and so on.
  std::vector<std::pair<CDiskDevice*, uint64_t>> all32;
  for (int i = 0; i < kMaxVolumeMembers; ++i) all32.push_back({i % 2 ? &db : &da, 100u * i});
  const auto full = SaveVolume(Spanned('F', all32));
  // Each member has its own identity and its own size and path, even though only two disks are
  // involved. A pair of members adds 2 * 12 bytes and both paths, and there are 16 such pairs for
  // 32 members.
  ASSERT_EQ(full.size(), kStoredVolumeDeviceInfoSize + kMaxVolumeMembers * kDiskIdentitySize + 8 +
                             kMaxVolumeMembers / 2 * (24 + a.size() + b.size()))
      << "a volume that fills every member slot keeps every member's identity";

  // `matchesTwo` is the expected result against the saved two-member volume. The result against
  // the 32-member one is derived from the text in `what`, so the description "32 members" must
  // stay exactly as it is.
  struct Case {
    const char* what;
    VolumeDeviceInfo live;
    bool matchesTwo;
  };
  auto wrongDisk = all32;
  // The last index, 31, is odd and was on disk b. Moving it to a changes one disk in 32 and leaves
  // the starts and lengths alone.
  wrongDisk.back().first = &da;
  // The variants from here on each begin as the saved two-member volume and change a single
  // property.
  auto floppy = Spanned('E', {{&da, 100}, {&db, 200}});
  floppy.isFloppy = 1;
  auto basic = Spanned('E', {{&da, 100}, {&db, 200}});
  basic.isDynamicVolume = 0;
  auto fat = Spanned('E', {{&da, 100}, {&db, 200}});
  fat.fileSystemType = FS_FAT32;
  auto image = Spanned('E', {{&da, 100}, {&db, 200}});
  image.entryKind = 1;
  auto longer = Spanned('E', {{&da, 100}, {&db, 200}});
  // One sector more, 1002 instead of 1001, in the second member only.
  longer.members[1].sectorCount += 1;
  std::vector<Case> cases;
  // The first two members agree fully with the saved ones, so the comparison must also notice that
  // a third one follows.
  cases.push_back({"three members starting with the same two", Spanned('E', {{&da, 100}, {&db, 200}, {&db, 900}}), false});
  cases.push_back({"one member", Spanned('E', {{&da, 100}}), false});
  // Starts and lengths stay in place and just the disks change sides, so each member has to be
  // compared with its own disk.
  cases.push_back({"members swapped between the disks", Spanned('E', {{&db, 100}, {&da, 200}}), false});
  cases.push_back({"another start", Spanned('E', {{&da, 100}, {&db, 201}}), false});
  cases.push_back({"another length", std::move(longer), false});
  cases.push_back({"another letter", Spanned('G', {{&da, 100}, {&db, 200}}), false});
  cases.push_back({"a floppy", std::move(floppy), false});
  cases.push_back({"a basic volume", std::move(basic), false});
  cases.push_back({"another file system", std::move(fat), false});
  cases.push_back({"an image row", std::move(image), false});
  cases.push_back({"32 members, the last on another disk", Spanned('F', wrongDisk), false});
  cases.push_back({"the same volume", Spanned('E', {{&da, 100}, {&db, 200}}), true});
  cases.push_back({"32 members", Spanned('F', all32), false});

  std::vector<ImageDeviceEntry*> images;
  // The reference is not const because the volume is moved out of the case into the live list.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeDeviceList live;
    live.push_back(std::move(c.live));
    EXPECT_EQ(LoadVolume(two, live, images).volume != nullptr, c.matchesTwo);
    // Only the full volume itself matches the saved 32 members.
    EXPECT_EQ(LoadVolume(full, live, images).volume != nullptr, std::string(c.what) == "32 members");
  }
  EXPECT_TRUE(images.empty());
}

// Disks as the kernel describes them, in a sysfs tree of the test's own: block nodes
// that no driver serves (their sector 0 reads as zeros) with a model and serial number.
TEST(VolumeSelection, ADiskWithAnotherSerialNumberIsAnotherDisk) {
  testsupport::TempDir dir;
  const std::filesystem::path sys = dir.path() / "sys";
  std::vector<std::string> nodes;
  // Disks 0 and 2 share a serial number and disk 1 has its own.
  const char* serials[] = {"SER-A", "SER-B", "SER-A"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "vd" + std::string(1, static_cast<char>('a' + i));
    const std::string node = dir / name;
    // Major 60 is reserved for local use: no driver answers, nothing is created.
    if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(60, 101 + i)) != 0) GTEST_SKIP() << "mknod is not allowed";
    nodes.push_back(node);
    // The tree follows the layout of sysfs: the device files lie under block/<name>, and a link
    // named major:minor under dev/block leads there from the number of the node.
    std::filesystem::create_directories(sys / "block" / name / "device");
    std::filesystem::create_directories(sys / "dev" / "block");
    std::filesystem::create_symlink(sys / "block" / name, sys / "dev" / "block" / ("60:" + std::to_string(101 + i)));
    std::ofstream(sys / "block" / name / "device" / "model") << "Test Disk\n";
    // As in sysfs, the text ends with a line break. The check on szSerialNumber further down
    // expects the number without it.
    std::ofstream(sys / "block" / name / "device" / "serial") << serials[i] << "\n";
  }
  // Disk 2 is disk 0 with another drive number: same serial, same (unreadable) sector 0.
  testsupport::ScopedEnv disks("VEMORANT_DISKS", nodes[0] + ":" + nodes[1] + ":" + nodes[2]);
  CDiskDevice d0(0, sys.string()), d1(1, sys.string()), d2(2, sys.string());
  DiskDeviceProperties props{};
  // Without this check, a serial number that was never picked up from the test's tree would leave
  // the cases below proving nothing.
  ASSERT_TRUE(d1.GetDeviceProperties(&props));
  ASSERT_STREQ(props.szSerialNumber, "SER-B");

  const auto saved = SaveVolume(Spanned('E', {{&d0, 2048}}));
  std::vector<ImageDeviceEntry*> images;
  VolumeDeviceList onOther, onSame;
  onOther.push_back(Spanned('E', {{&d1, 2048}}));
  // The volume on the wrong disk comes first, with the same extents, so the search has to go on
  // past it to the last entry.
  onSame.push_back(Spanned('E', {{&d1, 2048}}));
  onSame.push_back(Spanned('E', {{&d2, 2048}}));
  // Disk 1 agrees in extents, letter and model; the serial number has to be enough to refuse it.
  EXPECT_FALSE(LoadVolume(saved, onOther, images));
  EXPECT_EQ(LoadVolume(saved, onSame, images).volume, &onSame.back());
}

TEST(VolumeSelection, AnImageRowIsReopenedOnceByItsPath) {
  testsupport::TempDir dir;
  auto source = testsupport::MemoryDevice::Stamped(200);
  const std::string desc = dir / "volume.kdi";
  ASSERT_TRUE(MakeImage(source, "C: (NTFS)", desc));

  ImageDeviceEntry e;
  e.id = 4;
  e.sectorCount = 200;
  e.fileSystemType = FS_NTFS;
  std::strcpy(e.name, "C: (NTFS)");
  std::strcpy(e.path, desc.c_str());
  // An image row is saved through the overload for image entries but into the same section as a
  // volume, so the loader has to tell the two apart from the bytes.
  auto w = MemoryRSData::Writer();
  SaveVolumeSelectionSection(e, &w);
  const auto saved = w.Bytes(kVolumeSelectionSectionId);
  ASSERT_EQ(saved.size(), ImageDeviceEntry::kStoredSize);

  VolumeDeviceList volumes;
  std::vector<ImageDeviceEntry*> images;
  const VolumeSelection first = LoadVolume(saved, volumes, images);
  ASSERT_NE(first.image, nullptr);
  // The selection holds either an image or a volume; for an image row the volume stays null.
  EXPECT_EQ(first.volume, nullptr);
  ASSERT_EQ(images, std::vector<ImageDeviceEntry*>{first.image});
  EXPECT_EQ(first.image->id, 4);
  EXPECT_EQ(first.image->fileSystemType, FS_NTFS);
  EXPECT_EQ(first.image->sectorCount, 200u);
  EXPECT_STREQ(first.image->name, "C: (NTFS)");
  ASSERT_NE(first.image->device, nullptr);
  std::vector<uint8_t> sector(512);
  // Sector 199 is the last of the 200 in the source, so the reopened image has to reach to its
  // end.
  ASSERT_TRUE(first.image->device->ReadSectors(sector.data(), 199, 1));
  EXPECT_EQ(std::memcmp(sector.data(), source.Bytes().data() + 199 * 512, 512), 0);
  EXPECT_EQ(LoadVolume(saved, volumes, images).image, first.image) << "already open: not opened twice";
  EXPECT_EQ(images.size(), 1u);
  // As with disk images, the caller owns both objects, and the list has to be emptied before it is
  // used again.
  delete first.image->device;
  delete first.image;
  images.clear();

  std::filesystem::remove(desc);
  // With the file gone, the load reports nothing found and leaves the list empty; it does not
  // throw.
  EXPECT_FALSE(LoadVolume(saved, volumes, images));
  EXPECT_TRUE(images.empty());
}

// Whatever the damage, a load throws a stream error and finds nothing, never reads past
// what it holds (the sanitizer build checks that).
TEST(VolumeSelection, DamagedSectionsThrow) {
  testsupport::TempDir dir;
  const std::string a = dir / "a.img";
  ASSERT_TRUE(MakeDisk(a, "2048,,7", "0x11111111"));
  testsupport::ScopedEnv disks("VEMORANT_DISKS", a);
  CDiskDevice da(0);
  // Two extents on one disk, so two identities follow the volume and there is a boundary between
  // them to cut at.
  const auto saved = SaveVolume(Spanned('E', {{&da, 100}, {&da, 5000}}));
  VolumeDeviceList live;
  live.push_back(Spanned('E', {{&da, 100}, {&da, 5000}}));
  std::vector<ImageDeviceEntry*> images;
  // The undamaged state has to load first; otherwise the failures below could have another cause
  // than the damage.
  ASSERT_EQ(LoadVolume(saved, live, images).volume, &live.front());

  // The cuts fall where a reader might stop checking: an empty section, inside the 32-bit kind and
  // right after it, one byte short of the volume, before the identities, after one of the two, and
  // one byte short of the end.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, kStoredVolumeDeviceInfoSize - 1, kStoredVolumeDeviceInfoSize,
                     kStoredVolumeDeviceInfoSize + kDiskIdentitySize, saved.size() - 1}) {
    const std::vector<uint8_t> shortBytes(saved.begin(), saved.begin() + static_cast<long>(cut));
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadVolume(shortBytes, live, images); }), CRSException::kDataMissing)
        << cut;
  }
  // Kinds outside the known range, two of them with the top bit set, so they would be negative if
  // read as signed numbers and could slip under a plain upper limit.
  for (uint32_t kind : {2u, 7u, 0xFFFFFFFFu, 0x80000000u}) {
    auto bad = saved;
    platform::StoreLE<uint32_t>(bad.data(), kind);
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadVolume(bad, live, images); }), CRSException::kDataMissing) << kind;
  }
  // An unterminated image path is cut to its field and finds no image.
  auto image = saved;
  platform::StoreLE<uint32_t>(image.data(), 1);
  // Kind 1 marks an image row, and the fill from byte 12 on leaves neither the name nor the path a
  // terminating zero.
  std::memset(image.data() + 12, 'x', kStoredVolumeDeviceInfoSize - 12);
  EXPECT_FALSE(LoadVolume(image, live, images));
  EXPECT_TRUE(images.empty());

  // A state without the section gives a different error from a damaged one, so callers can tell
  // "nothing saved" from "saved but unreadable".
  auto none = MemoryRSData::Reader({});
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadVolumeSelectionSection(live, images, &none); }),
            CRSException::kSectionNotFound);
}

}  // namespace
