/*
 * Stores and restores the scan's FAT findings as fixed-order binary records and turns a candidate
 * into labelled rows for display. Each save method has a load method that reads the same fields in
 * the same order and widths; the stream carries no field tags here, so the two must change
 * together. The copy count and the rows are worked out from the candidate's current fields and
 * change nothing in it.
 */
#include "fat/fat_searched_partition.h"

#include <algorithm>
#include <new>

#include "devices/storage_device.h"
#include "filetree/property_rows.h"
#include "filetree/rs_data.h"

void CFATSearchedPartitionInfo::SaveToStream(IRSData* writer) {
  // The base part goes first because loading reads it first. The fields after it take 2 + 4 * 4 =
  // 18 bytes, the amount kStoredSize adds to the base size.
  CSearchedPartitionInfo::SaveToStream(writer);
  rs::WriteU16(*writer, wReservedSectors);
  rs::WriteU32(*writer, dwSectorsPerFAT);
  rs::WriteU32(*writer, dwClusterCount);
  rs::WriteU32(*writer, dwRootDirInfo);
  rs::WriteU32(*writer, dwFlags);
}

void CFATSearchedPartitionInfo::LoadFromStream(IRSData* reader) {
  CSearchedPartitionInfo::LoadFromStream(reader);
  wReservedSectors = rs::ReadU16(*reader);
  dwSectorsPerFAT = rs::ReadU32(*reader);
  dwClusterCount = rs::ReadU32(*reader);
  dwRootDirInfo = rs::ReadU32(*reader);
  dwFlags = rs::ReadU32(*reader);
}

uint32_t CFATSearchedPartitionInfo::GetFATCopyCount() const {
  const uint64_t fat1 = i64PartitionStartSector + wReservedSectors;
  // On FAT32 the root information is a cluster number, not a length, so it must not be subtracted
  // as sectors.
  const uint64_t rootSectors = dwFileSystemType == FS_FAT32 ? 0 : dwRootDirInfo;
  // Both tests protect the division below: a zero FAT size would divide by zero, and a data area
  // starting too early would wrap the unsigned subtraction to a huge count.
  if (dwSectorsPerFAT == 0 || i64DataAreaStartSector < fat1 + rootSectors) return 0;
  // For a FAT16 volume at sector 63 with 1 reserved sector, 32 root sectors, 250 sectors per FAT
  // and data at 596: (596 - 32 - 64) / 250 = 2. A remainder is dropped.
  const uint64_t copies = (i64DataAreaStartSector - rootSectors - fat1) / dwSectorsPerFAT;
  return static_cast<uint32_t>(std::min<uint64_t>(copies, UINT32_MAX));
}

CFATSearchedPartitionInfo* CreateFATSearchedPartitionInfo() { return new (std::nothrow) CFATSearchedPartitionInfo(); }

void DirSectorRecord::SaveToStream(IRSData* writer) const {
  // 8 + 4 + 4 bytes, matching kStoredSize.
  rs::WriteU64(*writer, sector);
  rs::WriteU32(*writer, dotCluster);
  rs::WriteU32(*writer, dotDotCluster);
}

void DirSectorRecord::LoadFromStream(IRSData* reader) {
  sector = rs::ReadU64(*reader);
  dotCluster = rs::ReadU32(*reader);
  dotDotCluster = rs::ReadU32(*reader);
}

void CFATSearchedPartitionInfo::AppendPropertyRows(CPropertyRows& rows) const {
  static const char* const kTypes[] = {"FAT12", "FAT16", "FAT32"};
  // The type indexes kTypes further down, so a larger value has to leave here.
  if (dwFileSystemType > FS_FAT32) {
    CSearchedPartitionInfo::AppendPropertyRows(rows);
    return;
  }
  // The labels' ids in the interface's string table, in the order the rows show them.
  enum : int {
    // The later ids count up from this one, to 262 for the last; a name inserted in between would
    // shift every label after it.
    kRank = 247,
    kFileSystem,
    kFromFAT32Boot,
    kFromFAT32BackupBoot,
    kFromFAT16Boot,
    kFromFAT12Boot,
    kFromFolders,
    kFromFiles,
    kPartitionStart,
    kReservedSectors,
    kFoundFAT1,
    kFoundFAT2,
    kSectorsPerFAT,
    kDataAreaStart,
    kSectorsPerCluster,
    kPartitionSectors,
  };
  // Evidence the rows show that the scan does not name (yet): a layout that the files'
  // chains confirmed.
  constexpr uint32_t kFlagFromFiles = 0x020;
  const uint32_t flags = dwFlags;
  rows.Add(kRank, TextValue("100%"));
  rows.Add(kFileSystem, TextValue(kTypes[dwFileSystemType]));
  rows.Add(kFromFAT32Boot, YesDashValue(flags & kFATFlagBootFAT32));
  rows.Add(kFromFAT32BackupBoot, YesDashValue(flags & kFATFlagBackupBootFAT32));
  rows.Add(kFromFAT16Boot, YesDashValue(flags & kFATFlagBootFAT16));
  rows.Add(kFromFAT12Boot, YesDashValue(flags & kFATFlagBootFAT12));
  rows.Add(kFromFolders, YesDashValue(flags & kFATFlagDirectoryFits));
  rows.Add(kFromFiles, YesDashValue(flags & kFlagFromFiles));
  rows.Add(kPartitionStart, DecimalValue(i64PartitionStartSector));
  rows.Add(kReservedSectors, DecimalValue(uint32_t{wReservedSectors}));
  rows.Add(kFoundFAT1, YesNoValue(flags & kFATFlagFAT1Seen));
  rows.Add(kFoundFAT2, YesNoValue(flags & kFATFlagFAT2Seen));
  rows.Add(kSectorsPerFAT, DecimalValue(dwSectorsPerFAT));
  rows.Add(kDataAreaStart, DecimalValue(i64DataAreaStartSector));
  rows.Add(kSectorsPerCluster, DecimalValue(bySectorsPerCluster));
  // The record holds the whole count; volumes of 2 TiB and more do not fit 32 bits.
  rows.Add(kPartitionSectors, DecimalValue(GetSectorCount()));
}
