/*
 * Sets the defaults of the engine's options and hands out the one shared record, linking its
 * bad-sector switch to the devices on the first call.
 */
#include "filetree/advance_settings.h"

#include "devices/bad_sector_register.h"

CAdvanceSettings::CAdvanceSettings()
    : bUseBootRecords(TRUE),
      bUsePartitionTables(FALSE),
      bExtensiveVolumesSearch(FALSE),
      bIgnoreBadSectors(FALSE),
      dwLanguage(0),
      bCheckDateField(TRUE),
      bCheckTimeField(TRUE),
      bFATOption3(TRUE),
      bUseFirstFATCopy(TRUE),
      bUseSecondFATCopy(TRUE),
      bUseNTFSFilesForVolumeSize(TRUE),
      bUseMFTFile(TRUE),
      bMFTFilesOnly(FALSE),
      bRecoverRawFiles(TRUE),
      bRawFilesOnly(FALSE),
      i64MaxRawFileSize(kDefaultMaxRawFileSize) {
  // Both bounds are included, so ids 1 to 68 all start selected.
  for (int id = kFirstRawTypeId; id <= kLastRawTypeId; ++id) vecRawTypeIds.push_back(id);
}

CAdvanceSettings* GetAdvanceSettings() {
  // Built before the pointer to its field is handed over below, and only once even when threads
  // race.
  static CAdvanceSettings settings;
  // The disk and volume devices read the switch at every read but cannot see this record.
  static const bool flagInstalled = (SetIgnoreBadSectorsFlag(&settings.bIgnoreBadSectors), true);
  (void)flagInstalled;
  return &settings;
}
