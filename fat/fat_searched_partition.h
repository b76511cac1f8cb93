// What a scan learns about a lost FAT file system, and the job description of a tree
// build of an existing FAT volume: the candidate's layout, its evidence bits and which
// boot-sector and FAT copies a build may use. Also the sectors a scan recognised as
// directory data.
#pragma once

#include <cstdint>
#include <set>

#include "filetree/search_controller.h"
#include "platform/wintypes.h"

// Evidence and option bits of CFATSearchedPartitionInfo::dwFlags.
enum FATPartitionFlags : uint32_t {
  kFATFlagBootFAT12 = 0x001,
  kFATFlagBootFAT16 = 0x002,
  kFATFlagBootFAT32 = 0x004,
  kFATFlagBackupBootFAT32 = 0x008,  // at partition start + 6
  kFATFlagDirectoryFits = 0x010,
  kFATFlagFAT1Seen = 0x040,
  kFATFlagUseFAT1 = 0x080,
  kFATFlagFAT2Seen = 0x100,
  kFATFlagUseFAT2 = 0x200,
};

class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  static constexpr unsigned kStoredSize = CSearchedPartitionInfo::kStoredSize + 18;

  int GetKind() const override { return kKindFAT; }
  // The base fields, then reserved sectors, sectors per FAT, cluster count, root
  // information and flags.
  void SaveToStream(IRSData* writer) override;
  void LoadFromStream(IRSData* reader) override;
  // The FAT evidence and layout; a record of another type shows the plain rows.
  void AppendPropertyRows(CPropertyRows& rows) const override;

  uint64_t GetPartitionStartSector() const { return i64PartitionStartSector; }
  uint16_t GetReservedSectors() const { return wReservedSectors; }
  uint32_t GetSectorsPerFat() const { return dwSectorsPerFAT; }
  uint32_t GetClusterCount() const { return dwClusterCount; }
  // FAT12/16: root-directory sectors; FAT32: the root cluster.
  uint32_t GetRootDirInfo() const { return dwRootDirInfo; }
  uint32_t GetFlags() const { return dwFlags; }
  // How many FAT copies lie between the reserved sectors and the root folder (FAT12/16) or
  // the data area (FAT32), as the layout places them: 1 or 2 on a volume the tools made.
  uint32_t GetFATCopyCount() const;
  void SetReservedSectors(uint16_t v) { wReservedSectors = v; }
  void SetSectorsPerFat(uint32_t v) { dwSectorsPerFAT = v; }
  void SetClusterCount(uint32_t v) { dwClusterCount = v; }
  void SetRootDirInfo(uint32_t v) { dwRootDirInfo = v; }
  void AddFlags(uint32_t bits) { dwFlags |= bits; }

  uint16_t wReservedSectors = 0;
  uint32_t dwSectorsPerFAT = 0;
  uint32_t dwClusterCount = 0;
  uint32_t dwRootDirInfo = 0;
  uint32_t dwFlags = 0;
};

// NULL when memory runs out.
CFATSearchedPartitionInfo* CreateFATSearchedPartitionInfo();

// One sector seen as directory data. The first sector of a directory names its own
// cluster ("." entry) and its parent's (".." entry); a later piece names neither.
struct DirSectorRecord {
  static constexpr uint32_t kNoCluster = 0xFFFFFFFF;
  static constexpr unsigned kStoredSize = 16;

  uint64_t sector = 0;
  uint32_t dotCluster = kNoCluster;
  uint32_t dotDotCluster = kNoCluster;

  bool operator<(const DirSectorRecord& other) const { return sector < other.sector; }

  void SaveToStream(IRSData* writer) const;
  void LoadFromStream(IRSData* reader);
};

// One record per sector, in sector order.
using DirSectorSet = std::set<DirSectorRecord>;
