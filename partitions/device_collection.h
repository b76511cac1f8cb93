// The lists a user picks a recovery source from: the machine's physical disks, and one
// entry per basic partition, dynamic-disk volume and floppy drive, with the device to
// read it through, its letter, label, extents on the disks and a description of them.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devices/disk_device.h"
#include "devices/storage_device.h"
#include "partitions/partition_table.h"
#include "platform/wintypes.h"

inline constexpr int kMaxVolumeMembers = 32;
inline constexpr size_t kVolumeLabelSize = 100;
inline constexpr size_t kVolumeDescriptionSize = 512;
// One disk's line of a description holds at most this many bytes with its terminator.
inline constexpr size_t kDiskDescriptionSize = 50;

// One extent of a volume on a physical disk; the disk is not owned.
struct VolumeMember {
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  CDiskDevice* disk = nullptr;
};

// One selectable volume. The entry owns the device it is read through; the disks its
// members name belong to the disk list, which must outlive the entry.
struct VolumeDeviceInfo {
  int32_t entryKind = 0;  // 0 for volumes of the machine's disks, 1 for opened images
  std::unique_ptr<IStorageDevice> device;
  int32_t isDynamicVolume = 0;
  int32_t fileSystemType = FS_NONE;
  char driveLetter = 0;  // upper case, 0 when none
  char label[kVolumeLabelSize] = {};
  int32_t isFloppy = 0;
  int32_t isUsb = 0;
  // The first member whose disk is null ends the list.
  std::array<VolumeMember, kMaxVolumeMembers> members = {};
  char description[kVolumeDescriptionSize] = {};
  // For a partition of a table: where it lies against its disk's end and the length the
  // table gives it (its window is cut to the disk). Not part of the stored form.
  PartitionExtent extent = PartitionExtent::kOnDisk;
  uint64_t tableSectorCount = 0;
};
using VolumeDeviceList = std::list<VolumeDeviceInfo>;
using DiskDeviceList = std::list<std::unique_ptr<CDiskDevice>>;

// The stored form of an entry: 1,277 bytes, little-endian, with 4-byte slots where the
// entry holds pointers (non-zero when the pointer is set; the value means nothing once
// stored).
inline constexpr size_t kStoredVolumeDeviceInfoSize = 1277;
void EncodeVolumeDeviceInfo(const VolumeDeviceInfo& info, std::span<BYTE, kStoredVolumeDeviceInfoSize> out);
// Reads the stored form back. Stored records carry no devices: `device` and the member
// disks stay null, and `memberCount` tells how many member slots were in use.
void DecodeVolumeDeviceInfo(std::span<const BYTE, kStoredVolumeDeviceInfoSize> in, VolumeDeviceInfo* info,
                            int* memberCount);

// Writes the elapsed milliseconds of a scope to the debug log when it ends.
class CElapsedTimeTrace {
 public:
  explicit CElapsedTimeTrace(const char* name);
  ~CElapsedTimeTrace();
  CElapsedTimeTrace(const CElapsedTimeTrace&) = delete;
  CElapsedTimeTrace& operator=(const CElapsedTimeTrace&) = delete;

 private:
  uint64_t m_startMs;
  char m_text[256];
};

// "vendor  product  bus" or, without a vendor (or one that starts with "("),
// "product  bus", cut to 49 bytes at a character boundary.
std::string FormatDiskDescription(CDiskDevice* disk);

// A disk of the machine's list that gives no volumes: it did not open (`error` is errno:
// EACCES or EPERM when refused, ENOENT when gone) or its first sector did not read (EIO for a
// dead disk). It stays listed, with the reason.
struct UnreadableDisk {
  std::string path;
  int error = 0;
  int driveNumber = -1;
  std::string description;  // the disk's own words (vendor, product, bus); empty when it has none
  uint64_t sectorCount = 0;  // 0 when unknown
};

class CCollectDiskDevice {
 public:
  // Appends every physical drive of the machine's list that opens, numbered by its place
  // in that list. Numbers and letters come from one look at the machine (each disk keeps it).
  void CollectDiskDevice(DiskDeviceList& out);
  // The same, leaving out the disks whose first sector does not read; `unreadable` gets those
  // and the disks that did not open, in drive order.
  void CollectDiskDevice(DiskDeviceList& out, std::vector<UnreadableDisk>* unreadable);
};

class CCollectBasicPartition {
 public:
  void CollectBasicPartition(const DiskDeviceList& disks, VolumeDeviceList& out);
};

class CCollectDynamicVolume {
 public:
  void CollectDynamicVolume(const DiskDeviceList& disks, VolumeDeviceList& out);
};

class CCollectFloppyDiskDevice {
 public:
  // Drives A: then B:; a drive that is not a floppy ends the search.
  void CollectFloppyDiskDevice(VolumeDeviceList& out);
};

class CCollectAllBasicPartitionandDynamicVolume {
 public:
  // Basic partitions, dynamic volumes and floppies, sorted; nothing when `disks` is empty.
  void CollectAllBasicPartitionandDynamicVolume(const DiskDeviceList& disks, VolumeDeviceList& out);
  // Lettered entries by letter, then the letterless ones in collection order.
  static void sort(VolumeDeviceList& list);
};

// The first entry with `letter`, else null.
VolumeDeviceInfo* FindVolumeDeviceInfoByDriveLetter(char letter, VolumeDeviceList& list);
// Whether `entry` is, or lies on, the volume of `letter`.
BOOL IsVolumeOnDriveLetter(const VolumeDeviceInfo* entry, char letter, VolumeDeviceList& list);
// Some member extent of `a` intersects some member extent of `b` on a disk of the same
// drive number.
BOOL IsVolumeExtentsOverlap(const VolumeDeviceInfo* a, const VolumeDeviceInfo* b);
