// The one process-wide record of the options that steer the engine. The user
// interface writes it between operations; the engine reads fields in place.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/shared_flag.h"
#include "platform/wintypes.h"

struct CAdvanceSettings {
  CAdvanceSettings();

  // Common options.
  BOOL bUseBootRecords;
  BOOL bUsePartitionTables;
  BOOL bExtensiveVolumesSearch;
  // Read by the devices at every read, on whichever thread reads.
  platform::SharedFlag bIgnoreBadSectors;
  DWORD dwLanguage;  // 0 English, 1 German
  // FAT options.
  BOOL bCheckDateField;
  BOOL bCheckTimeField;
  BOOL bFATOption3;
  BOOL bUseFirstFATCopy;
  BOOL bUseSecondFATCopy;
  // NTFS options.
  BOOL bUseNTFSFilesForVolumeSize;
  BOOL bUseMFTFile;
  BOOL bMFTFilesOnly;
  // RAW options.
  BOOL bRecoverRawFiles;
  BOOL bRawFilesOnly;
  int64_t i64MaxRawFileSize;
  std::vector<int> vecRawTypeIds;

  static constexpr int kFirstRawTypeId = 1;
  static constexpr int kLastRawTypeId = 68;
  static constexpr int64_t kDefaultMaxRawFileSize = 50'000'000;
};

// Built with the defaults on first use, destroyed at exit.
CAdvanceSettings* GetAdvanceSettings();
