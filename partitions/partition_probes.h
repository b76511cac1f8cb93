// The probes of the lost-partition search: each looks at one candidate sector of a disk
// and, when its file system starts there, fills the search's work record.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/basic_partition_device.h"
#include "devices/storage_device.h"
#include "platform/wintypes.h"

// One partition the search recognised. The record owns its window device. Its start and
// length count 512-byte sectors, also on a disk of larger sectors and for a volume made with
// them, whose boot sector the probes take as it reads in 512-byte sectors.
struct FoundPartitionInfo {
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  int fileSystemType = FS_NONE;
  char label[100] = {};
  std::unique_ptr<CBasicPartitionDevice> device;
};

class IPartitionFileSystemSearchController {
 public:
  virtual ~IPartitionFileSystemSearchController() = default;
  // `disk` is not owned.
  virtual void SetDevice(IStorageDevice* disk) { m_pDisk = disk; }
  virtual void BeginSearch() {}
  virtual void EndSearch() {}
  // `sector` holds the 512 bytes read at `lba`. Non-zero, with `out` filled, when the
  // probe's file system starts there; `out` is untouched otherwise.
  virtual BOOL CheckSector(const BYTE* sector, uint64_t lba, FoundPartitionInfo* out) = 0;

 protected:
  // Fills the common part of `out`: the size is the file system's own, cut to what
  // the disk holds after `lba` when it would reach past the disk's end or is unknown.
  void Fill(FoundPartitionInfo* out, uint64_t lba, uint64_t fsSectors, int type, const char* label);

  IStorageDevice* m_pDisk = nullptr;
};

class CPartitionFATSearchController final : public IPartitionFileSystemSearchController {
 public:
  BOOL CheckSector(const BYTE* sector, uint64_t lba, FoundPartitionInfo* out) override;
};

class CPartitionNTFSSearchController final : public IPartitionFileSystemSearchController {
 public:
  BOOL CheckSector(const BYTE* sector, uint64_t lba, FoundPartitionInfo* out) override;
};

class CPartitionEXT2SearchController final : public IPartitionFileSystemSearchController {
 public:
  BOOL CheckSector(const BYTE* sector, uint64_t lba, FoundPartitionInfo* out) override;
};
