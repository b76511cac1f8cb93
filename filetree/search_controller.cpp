/*
 * Gives numbered access to the scan counters and saves, reloads and describes the base record of a
 * found partition. Saving and loading handle the same fields in the same order, so a change to one
 * needs the same change in the other.
 */
#include "filetree/search_controller.h"

#include <bit>
#include <limits>

#include "filetree/cluster_size_byte.h"
#include "filetree/property_rows.h"
#include "filetree/rs_data.h"

// The array's order fixes the numbers 0 to 7. Higher ones wrap within the chunk counters: 9 gives
// element 1, and 16 gives element 0 again. The index must not be negative.
uint64_t& CSearchStatistics::Counter(int index) {
  uint64_t* first8[] = {&i64PartitionTables, &i64FATBootRecords, &i64FATFolders,      &i64FATFolderParts,
                        &i64NTFSBootRecords, &i64NTFSFileRecords, &i64FilesIdentified, &i64TotalFilesFound};
  return index < 8 ? *first8[index] : i64ChunkCounters[(index - 8) & 7];
}

void CSearchedPartitionInfo::SaveToStream(IRSData* writer) {
  rs::WriteU32(*writer, dwFileSystemType);
  rs::WriteU8(*writer, SectorsPerClusterByte(bySectorsPerCluster));
  rs::WriteU64(*writer, i64DataAreaStartSector);
  rs::WriteU64(*writer, i64PartitionStartSector);
  rs::WriteU64(*writer, i64FilesMatch);
  rs::WriteU64(*writer, i64FoldersMatch);
  rs::WriteU32(*writer, dwTag);
  uint64_t count = dwSectorsCount;
  // 5,000,000,000 sectors are stored as 4,294,967,295; a plain cast would leave 705,032,704, a
  // plausible but wrong size.
  rs::WriteU32(*writer, count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                      : static_cast<uint32_t>(count));
  rs::WriteU64(*writer, i64Score);
  // Stores the double's exact bit pattern, so the rank reloads without rounding.
  rs::WriteU64(*writer, std::bit_cast<uint64_t>(dRank));
  rs::WriteU32(*writer, bSelected);
}

// When a read throws, the fields before it already hold their new values. bStandsWhole is left as
// it was.
void CSearchedPartitionInfo::LoadFromStream(IRSData* reader) {
  dwFileSystemType = rs::ReadU32(*reader);
  bySectorsPerCluster = SectorsPerClusterFromByte(rs::ReadU8(*reader));
  i64DataAreaStartSector = rs::ReadU64(*reader);
  i64PartitionStartSector = rs::ReadU64(*reader);
  i64FilesMatch = rs::ReadU64(*reader);
  i64FoldersMatch = rs::ReadU64(*reader);
  dwTag = rs::ReadU32(*reader);
  dwSectorsCount = rs::ReadU32(*reader);
  i64Score = rs::ReadU64(*reader);
  dRank = std::bit_cast<double>(rs::ReadU64(*reader));
  bSelected = rs::ReadU32(*reader);
}

void CSearchedPartitionInfo::AppendPropertyRows(CPropertyRows& rows) const {
  // The record holds the whole count; volumes of 2 TiB and more do not fit 32 bits.
  rows.AddLiteral("partition sectors count", DecimalValue(GetSectorCount()));
  rows.AddLiteral("data area start sector", DecimalValue(i64DataAreaStartSector));
  rows.AddLiteral("sectors per cluster", DecimalValue(bySectorsPerCluster));
}
