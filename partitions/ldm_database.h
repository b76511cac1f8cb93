// The database (LDM) that every disk of a dynamic-disk group carries: its private
// header, and the VBLK records of disks, volumes, components and partitions that it
// links into volumes read through the dynamic volume devices. All its numbers are
// big-endian.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devices/storage_device.h"
#include "partitions/dynamic_volume_devices.h"

// One volume found in a database.
struct DynamicVolumeInfo {
  uint64_t sectorCount = 0;
  char volumeKindName[40] = {};
  int fileSystemType = 0;
  char spare[20] = {};
  char label[100] = {};
  char driveLetter = 0;
  std::unique_ptr<IDynamicDevice> device;
};
using DynamicVolumeList = std::list<std::unique_ptr<DynamicVolumeInfo>>;

// The fields of the private header ("PRIVHEAD") the reader uses; texts terminated.
struct LdmPrivateHeader {
  char diskIdentifier[65] = {};  // the disk's GUID as text
  char diskGroupName[32] = {};
  uint64_t logicalDiskStart = 0;  // partition starts of this disk count from here
  uint64_t configStart = 0;       // first sector of the database
};

// The header from the last sector of the disk, else sector 6, else sector 2081.
std::optional<LdmPrivateHeader> ReadPrivateHeader(IStorageDevice* disk);

class CLdmDatabaseReader {
 public:
  // Reads the database of every disk; the disks are also where the members of the
  // volumes are looked up, so they must outlive the devices in `out`. Returns the size
  // of `out`.
  int ReadAllDisks(const std::list<IStorageDevice*>& disks, DynamicVolumeList& out);
  // Adds the volumes of one disk's database that are complete and not yet in `out`.
  // FALSE when the disk has no private header.
  BOOL ReadDisk(IStorageDevice* disk, DynamicVolumeList& out);

 private:
  const LdmPrivateHeader* HeaderOf(IStorageDevice* disk);
  IStorageDevice* FindDiskByGuid(const char* identifier, uint64_t* logicalDiskStart);

  std::list<IStorageDevice*> m_disks;
  std::map<IStorageDevice*, std::optional<LdmPrivateHeader>> m_headers;
};

// A disk of a dynamic group: an "LDM metadata partition" in its GPT, or an MBR entry of
// type 0x42.
BOOL IsLdmDisk(IStorageDevice* disk);
// File-system code of an MBR partition-type byte; 7 for types no reader knows.
int MapPartitionTypeToFileSystem(int partitionType);
// FAT type of a FAT boot sector, 3 for a valid NTFS boot sector, else 7.
int GetBootSectorFileSystemType(const BYTE* sector512);
// "SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5", else "UNKNOWN".
const char* GetDynamicVolumeTypeName(int kind);
