// The FAT volume probe, and the reader of a FAT volume's label from its root directory
// (not from the boot sector, which formatting tools and later relabelling disagree on).
#pragma once

#include <cstdint>
#include <string>

#include "devices/storage_device.h"
#include "fat/fat_dbr.h"

class CFATVolumeLabelReader {
 public:
  // `device` is not owned.
  explicit CFATVolumeLabelReader(IStorageDevice* device) : m_pDevice(device) {}

  // The live volume-label entry of the root directory (the fixed root of FAT12/16, the
  // root cluster chain of FAT32) in label form: name and extension joined, trailing
  // blanks dropped. FALSE when there is none or nothing could be read.
  BOOL ReadVolumeLabel(uint64_t partitionStart, const CFATDBR& dbr, std::string* label);

  // Sector of cluster `cluster` (>= 2); UINT64_MAX for another type or a sector number
  // that would not fit.
  static uint64_t GetClusterSector(uint64_t partitionStart, const CFATDBR& dbr, uint32_t cluster);

 private:
  BOOL FindLabelInCluster(uint64_t sector, const CFATDBR& dbr, std::string* label);
  BOOL FindLabelInFixedRoot(uint64_t partitionStart, const CFATDBR& dbr, std::string* label);
  BOOL FindLabelInRootChain(uint64_t partitionStart, const CFATDBR& dbr, std::string* label);

  IStorageDevice* m_pDevice;
};

// Recognises a FAT boot sector at `startSector`: type 0, 1 or 2, the boot sector's total
// sectors and the root directory's label; type 7, size 0 and no label otherwise.
class CFatVolumeAnalyze final : public CVolumeProbeBase {
 public:
  CFatVolumeAnalyze(IStorageDevice* device, uint64_t startSector);

 private:
  void Analyze(IStorageDevice* device, uint64_t startSector);
};
