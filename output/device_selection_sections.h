// The chosen source of a saved recovery, kept so that a restore finds it again, even
// after a restart: a physical disk by its identity (hardware description and sector 0
// without its partition table), an image by the path of its description file.
//
// The entries are the stored records of the device pages. Their pointer fields are
// kept in 4-byte slots: a non-zero token when set, meaningless after a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <vector>

#include "filetree/rs_data.h"
#include "partitions/device_collection.h"
#include "platform/wintypes.h"

class CDiskDevice;
class IStorageDevice;

// {B072A676-0548-468B-BA9E-91093A63B517}: the disk of a Partition Recovery.
extern const GUID kDiskSelectionSectionId;
// {94F5F416-4317-4567-AE44-15B3214ED998}: the volume or image of a Complete Recovery.
extern const GUID kVolumeSelectionSectionId;

// One row of the Partition Recovery disk page: a disk (kind 0) or an image (kind 1).
// Plain data: whoever keeps the entry owns its devices.
struct DiskDeviceEntry {
  static constexpr size_t kStoredSize = 548;
  static constexpr size_t kDescriptionSize = 528;
  static constexpr size_t kImageNameSize = 260;
  static constexpr size_t kImagePathSize = 264;
  enum Kind : int32_t { kDisk = 0, kImage = 1 };

  int32_t kind = kDisk;
  IStorageDevice* device = nullptr;  // the disk, or the image's reader
  int32_t heads = 0;
  // Disk entries.
  int32_t isUsb = 0;
  CDiskDevice* disk = nullptr;
  char description[kDescriptionSize] = {};
  // Image entries.
  int32_t imageId = 0;
  char imageName[kImageNameSize] = {};
  uint64_t sectorCount = 0;
  char imagePath[kImagePathSize] = {};
};

// The image row of the Complete Recovery source page, in the stored size of a volume
// row so that both share one section.
struct ImageDeviceEntry {
  static constexpr size_t kStoredSize = 1277;
  static constexpr size_t kTextSize = 260;
  int32_t kind = 1;
  IStorageDevice* device = nullptr;
  int32_t id = 0;
  char name[kTextSize] = {};
  uint64_t sectorCount = 0;
  char path[kTextSize] = {};
  int32_t fileSystemType = 0;
};

// Stored forms. Decoding leaves every pointer null and every text terminated.
void EncodeDiskDeviceEntry(const DiskDeviceEntry& entry, uint8_t out[DiskDeviceEntry::kStoredSize]);
DiskDeviceEntry DecodeDiskDeviceEntry(const uint8_t in[DiskDeviceEntry::kStoredSize]);
void EncodeImageDeviceEntry(const ImageDeviceEntry& entry, uint8_t out[ImageDeviceEntry::kStoredSize]);
ImageDeviceEntry DecodeImageDeviceEntry(const uint8_t in[ImageDeviceEntry::kStoredSize]);

inline constexpr size_t kDiskIdentitySize = 1816;
// Where an identity's sector 0 comes from: a read now, or what the disk's reads last delivered
// (read now only when nothing has read it yet), so that a save made after a scan asks the disk
// nothing.
enum class DiskIdentityRead { kNow, kAsRead };
// The disk's hardware description (1,304 bytes) and its sector 0 with the partition
// table zeroed; what the disk does not report counts as zeros. True when sector 0 is known:
// a sector that could not be read is unknown, its bytes left zero, and compares with nothing.
bool MakeDiskIdentity(uint8_t out[kDiskIdentitySize], CDiskDevice* disk, DiskIdentityRead how = DiskIdentityRead::kNow);

// What tells apart disks that report no serial number and hold the same sector 0 (images
// given as disks, loop devices of copies): the disk's size and the file its bytes come
// from. Stored after the identities of a section; a state saved before it was kept has
// none and is matched by its identities alone.
struct DiskIdentityAddition {
  uint64_t sectorCount = 0;
  std::string backingPath;
};
inline constexpr uint32_t kMaxStoredBackingPath = 4096;
DiskIdentityAddition MakeDiskIdentityAddition(CDiskDevice* disk);
// Whether `disk` is the one of the stored identity and addition (null: a state without
// additions): the whole identity is equal, and a disk without a serial number also has the
// stored size and backing file.
// `storedUnread`: the stored identity's sector 0 could not be read when it was made. Two disks
// whose sector 0 is unknown are the same only by what else tells a disk: an equal hardware
// description with a serial number, or the same size and backing file.
bool IsSameDisk(const uint8_t storedIdentity[kDiskIdentitySize], const DiskIdentityAddition* stored,
                CDiskDevice* disk, bool storedUnread = false);

void SaveDiskSelectionSection(DiskDeviceEntry* entry, IRSData* writer);
// The live entry that is the stored disk (found by identity among `disks`), or the
// stored image (found among `images`, or reopened and appended to it: the caller then
// owns the new entry and its device); null when neither is there any more. A kind
// other than disk or image throws CRSException 5.
DiskDeviceEntry* LoadDiskSelectionSection(std::vector<DiskDeviceEntry*>& images, IRSData* reader,
                                          std::list<DiskDeviceEntry>& disks);

// Whether the source a state was saved on is here to restore it from, and if not, why.
enum class SavedSourcePresence : int {
  kPresent,      // every disk it was made on is attached (or its image opens)
  kNotAttached,  // a disk it was made on is not attached
  kOtherDisk,    // an attached disk has its identity but is another one (a copy, another image file)
  kImageGone,    // the disk image it was made on no longer opens
  kNotCompared,  // an attached disk could not be compared: its sector 0, or the stored one, was not read
};
// Reads the section of a Partition Recovery's disk (CheckDiskSelectionSection) or a Complete
// Recovery's volume (CheckVolumeSelectionSection) and looks for the disks it names among
// `disks`; opens nothing but a stored image, which it closes again. A section that is not
// there throws CRSException as a load would.
SavedSourcePresence CheckDiskSelectionSection(IRSData* reader, std::span<CDiskDevice* const> disks);
SavedSourcePresence CheckVolumeSelectionSection(IRSData* reader, std::span<CDiskDevice* const> disks);

// The image entry of `images` with the stored path, or a new one on the reopened image;
// null when the image's files no longer check out.
DiskDeviceEntry* ReopenImageDiskEntry(std::vector<DiskDeviceEntry*>& images, const DiskDeviceEntry& stored);
ImageDeviceEntry* ReopenImageVolumeEntry(std::vector<ImageDeviceEntry*>& images, const ImageDeviceEntry& stored);

// The source of a Complete Recovery as a restore finds it again: a live volume of the
// machine or an image row; at most one is set.
struct VolumeSelection {
  VolumeDeviceInfo* volume = nullptr;
  ImageDeviceEntry* image = nullptr;
  explicit operator bool() const { return volume != nullptr || image != nullptr; }
};

// The leading member slots that name a disk (all 32 when every slot does).
int GetVolumeMemberCount(const VolumeDeviceInfo& volume);

// The identity of each member disk, in member order, then their additions. The section
// and the entry are the caller's to write; SaveVolumeSelectionSection does all of it.
void SaveVolumeMemberDiskIdentities(const VolumeDeviceInfo* volume, IRSData* writer);
void SaveVolumeSelectionSection(const VolumeDeviceInfo& volume, IRSData* writer);
void SaveVolumeSelectionSection(const ImageDeviceEntry& image, IRSData* writer);

// The live volume that is the stored one (same kind of drive, letter, file-system type,
// member extents, and member disks of the same identity), or the stored image (found
// among `images`, or reopened and appended to it: the caller then owns the new entry
// and its device); empty when neither is there any more. A kind other than volume or
// image throws CRSException 5.
VolumeSelection LoadVolumeSelectionSection(VolumeDeviceList& volumes, std::vector<ImageDeviceEntry*>& images,
                                           IRSData* reader);

// Reads the `memberCount` identities (and their additions, when stored) that follow a
// stored volume entry and returns the first live volume of `volumes` that matches `stored`
// and them, else null.
VolumeDeviceInfo* FindVolumeByExtents(IRSData* reader, const VolumeDeviceInfo& stored, int memberCount,
                                      VolumeDeviceList& volumes);
