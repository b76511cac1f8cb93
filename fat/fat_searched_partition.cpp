#include "fat/fat_searched_partition.h"

#include <new>

#include "filetree/rs_data.h"

void CFATSearchedPartitionInfo::SaveToStream(IRSData* writer) {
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

CFATSearchedPartitionInfo* CreateFATSearchedPartitionInfo() { return new (std::nothrow) CFATSearchedPartitionInfo(); }

void DirSectorRecord::SaveToStream(IRSData* writer) const {
  rs::WriteU64(*writer, sector);
  rs::WriteU32(*writer, dotCluster);
  rs::WriteU32(*writer, dotDotCluster);
}

void DirSectorRecord::LoadFromStream(IRSData* reader) {
  sector = rs::ReadU64(*reader);
  dotCluster = rs::ReadU32(*reader);
  dotDotCluster = rs::ReadU32(*reader);
}
