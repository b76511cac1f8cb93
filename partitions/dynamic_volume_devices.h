// The five kinds of dynamic-disk volume, each read as a sector device that maps the
// volume's sectors onto extents (members) of one or more physical disks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/storage_device.h"
#include "platform/wintypes.h"

// Volume kinds as GetVolumeType answers them.
inline constexpr int kDynamicSimple = 2;
inline constexpr int kDynamicMirror = 3;
inline constexpr int kDynamicSpanned = 4;
inline constexpr int kDynamicStriped = 5;
inline constexpr int kDynamicRaid5 = 6;

// Striped and RAID-5 volumes are read in strips of this many sectors.
inline constexpr uint64_t kDynamicStripSectors = 128;

// One extent of a volume on one disk.
struct DynamicVolumeMember {
  int32_t index = 0;
  char diskIdentifier[65] = {};
  uint64_t diskStart = 0;     // absolute sector on the disk; 0 when the disk is missing
  uint64_t volumeOffset = 0;  // where the extent lies in the volume (spanned volumes)
  uint64_t sectorCount = 0;
  IStorageDevice* disk = nullptr;  // not owned; null when the disk is missing

  // Same extent of the same disk; the index is not compared.
  bool SameExtent(const DynamicVolumeMember& o) const;
};

struct DynamicVolumeDescriptor {
  char diskGroupName[32] = {};
  char volumeName[128] = {};
  int fileSystemType = FS_NONE;
  uint64_t sectorCount = 0;
};

class IDynamicDevice : public IStorageDevice {
 public:
  // Whether every member of this volume has an equal member in `other`, of the same kind.
  virtual BOOL IsSameVolume(IDynamicDevice* other) = 0;
  virtual int GetVolumeType() = 0;
  virtual int GetPartitionType() = 0;
  // Appends the device's members (a mirror: those of its plexes); they stay the device's.
  virtual void GetMembers(std::vector<const DynamicVolumeMember*>& out) = 0;
  // The letter of the volume that starts where the first present member starts.
  virtual char GetDriveLetter() = 0;
  // The members (numbered from 1 in the volume's order) whose disk is missing, where the
  // volume loses sectors through them; empty when every sector can still be read or
  // rebuilt (a mirror, a RAID-5 volume missing one member). The sectors they held read
  // as unreadable sectors do.
  virtual std::vector<int> GetMissingMembers() { return {}; }
  // How many members the volume has (a mirror: those of its plexes).
  virtual int GetMemberCount() = 0;
  // The member (numbered as GetMissingMembers numbers them) whose missing disk holds every one
  // of the `count` sectors from `first`, so that none of them can be read; 0 when some lie
  // elsewhere or can be read or rebuilt, and for a mirror.
  virtual int MissingMemberHolding(uint64_t first, uint64_t count) {
    (void)first;
    (void)count;
    return 0;
  }
};

// Factories: null when the members cannot make a volume of the kind (see each).
// Exactly one member has a disk.
std::unique_ptr<IDynamicDevice> CreateSimpleVolumeDevice(int kind, const DynamicVolumeDescriptor& descriptor,
                                                         const std::vector<DynamicVolumeMember>& members);
// At least one member has a disk; members back to back by volume offset.
std::unique_ptr<IDynamicDevice> CreateSpannedVolumeDevice(int kind, const DynamicVolumeDescriptor& descriptor,
                                                          const std::vector<DynamicVolumeMember>& members);
// At least one member has a disk; strips over all members in turn.
std::unique_ptr<IDynamicDevice> CreateStripedVolumeDevice(int kind, const DynamicVolumeDescriptor& descriptor,
                                                          const std::vector<DynamicVolumeMember>& members);
// At least three members, one of them with a disk; strips with parity rotating from the
// last member down. With two or more missing, the strips that cannot be rebuilt read as
// unreadable sectors.
std::unique_ptr<IDynamicDevice> CreateRaid5VolumeDevice(int kind, const DynamicVolumeDescriptor& descriptor,
                                                        const std::vector<DynamicVolumeMember>& members);
// At least one plex; every plex holds the whole volume.
std::unique_ptr<IDynamicDevice> CreateMirrorVolumeDevice(int kind, const DynamicVolumeDescriptor& descriptor,
                                                         std::unique_ptr<IDynamicDevice> plexA,
                                                         std::unique_ptr<IDynamicDevice> plexB);
