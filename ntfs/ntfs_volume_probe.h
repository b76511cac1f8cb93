// The NTFS volume probe: what lies at a position of a device when it is an NTFS
// volume, and the reader of its label from the $Volume record.
#pragma once

#include <cstdint>
#include <string>

#include "devices/storage_device.h"
#include "ntfs/ntfs_dbr.h"

// Reads the label of an NTFS volume from MFT record 3 ($Volume).
class CNTFSVolumeLabelReader {
 public:
  void SetDevice(IStorageDevice* device) { m_pDevice = device; }
  // True when the record could be read, whether or not it held a label; `label` gets
  // the $VOLUME_NAME as UTF-8, at most 80 bytes, or "" when there is none. The first
  // MFT records are taken to lie one after another.
  bool ReadVolumeLabel(uint64_t volumeStart, const CNTFSDBR& dbr, std::string* label);

 private:
  IStorageDevice* m_pDevice = nullptr;
};

// The $VOLUME_NAME of a $Volume record of `length` bytes (on-disk form; the buffer is
// left as it was found), as UTF-8 cut to at most 80 bytes. False when the record does
// not validate or is not the $Volume metafile.
bool ReadVolumeRecordLabel(BYTE* record, int length, std::string* label);

// Recognises an NTFS boot sector at `startSector`: type 3, the boot sector's total
// sectors and the $Volume label; type 7, size 0 and no label otherwise.
class CNtfsVolumeAnalyze final : public CVolumeProbeBase {
 public:
  CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t startSector);
};
