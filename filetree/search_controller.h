// The contract of the file-system analysers of a whole-device scan, the base record
// of the partitions they find, and the scan's running counters.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "filetree/tree_build_loss.h"
#include "platform/wintypes.h"

class IStorageDevice;
class IRSData;
class IDIRBuildCallback;
class CRawFileInfoList;
class CFileSystemNode;
class CPropertyRows;

// Running counters of one scan; they accumulate over the whole device.
struct CSearchStatistics {
  uint64_t i64PartitionTables = 0;
  uint64_t i64FATBootRecords = 0;
  uint64_t i64FATFolders = 0;
  uint64_t i64FATFolderParts = 0;
  uint64_t i64NTFSBootRecords = 0;
  uint64_t i64NTFSFileRecords = 0;
  uint64_t i64FilesIdentified = 0;
  uint64_t i64TotalFilesFound = 0;
  // Counters 8 to 15 belong to single chunks; the scan resets those it names in
  // kPerChunkCounters before every chunk.
  uint64_t i64ChunkCounters[8] = {};

  static constexpr int kCounterCount = 16;
  static constexpr int kPerChunkCounters[] = {8, 9, 11, 14, 15};
  uint64_t& Counter(int index);

  // Result lists the scan stopped filling at their bound (kCut* bits): what was found
  // before stays, later finds of that kind are missing from the results.
  static constexpr uint32_t kCutFoundFiles = 1;     // the carved-file list
  static constexpr uint32_t kCutDirSectors = 2;     // the FAT directory sectors
  static constexpr uint32_t kCutNTFSRecords = 4;    // the runs of NTFS FILE records
  uint32_t dwResultsCut = 0;
};

// One candidate partition found by a scan.
class CSearchedPartitionInfo {
 public:
  // Kind ids written ahead of each record in saved state.
  enum Kind : int { kKindNTFS = 0, kKindFAT = 1, kKindExt2 = 2, kKindBase = 3 };
  static constexpr unsigned kStoredSize = 65;

  CSearchedPartitionInfo() = default;
  virtual ~CSearchedPartitionInfo() = default;
  virtual int GetKind() const { return kKindBase; }
  // The 65 bytes of the base fields; derived records write theirs after these.
  virtual void SaveToStream(IRSData* writer);
  virtual void LoadFromStream(IRSData* reader);
  // The rows a properties list shows: the evidence the scan collected where the kind
  // keeps it, else the size and cluster layout.
  virtual void AppendPropertyRows(CPropertyRows& rows) const;

  void SetStartSector(uint64_t sector) { i64PartitionStartSector = sector; }
  void SetSectorCount(uint64_t count) { dwSectorsCount = count; }
  uint64_t GetSectorCount() const { return dwSectorsCount; }

  DWORD dwFileSystemType = 7;
  // Up to kMaxSectorsPerCluster; stored as one byte (filetree/cluster_size_byte.h).
  uint32_t bySectorsPerCluster = 0;
  uint64_t i64DataAreaStartSector = 0;  // device sector of cluster 0 of the cluster numbering
  uint64_t i64PartitionStartSector = 0;
  uint64_t i64FilesMatch = 0;
  uint64_t i64FoldersMatch = 0;
  DWORD dwTag = 0;
  // Held in 64 bits so volumes of 2 TiB and more keep their size; stored in 32 bits
  // (saturated), as the saved layout has always had it.
  uint64_t dwSectorsCount = 0;
  uint64_t i64Score = 1;
  double dRank = 0.0;
  DWORD bSelected = 0;
  // Its own boot sector or superblock stands sound at its start, and its tables read and
  // hold its root folder: a volume as its file system last left it, not one pieced
  // together from metadata scattered under a newer one. Set by the scan that found it;
  // not kept in saved state, which keeps the rank and the choice made from it.
  bool bStandsWhole = false;
};

// What a volume holds now, by device sector: its own metadata and its files' space, as its
// allocation tables say, read a piece at a time as asked.
class IVolumeSpaceHeld {
 public:
  virtual ~IVolumeSpaceHeld() = default;
  // Whether the volume holds some sector of [first, first + count). False where its
  // tables cannot tell. Cheapest when asked in rising order.
  virtual bool AnyHeld(uint64_t first, uint64_t count) = 0;
};

// Deletes a found-partition record of any kind; NULL is allowed.
inline void DeleteSearchedPartitionInfo(CSearchedPartitionInfo* partition) { delete partition; }

class IFileSystemSearchController {
 public:
  // Controller kinds, also the ids written for controllers in saved state.
  enum Type : int { kNTFS = 0, kFAT = 1, kRAW = 2, kEXT2 = 3 };

  virtual ~IFileSystemSearchController() = default;
  virtual void SetDevice(IStorageDevice* device) = 0;
  virtual void SetSectorsPerRead(int sectors) = 0;
  virtual void BeginSearch() = 0;
  virtual void EndSearch() {}
  virtual BOOL AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) = 0;
  // Appends the surviving candidates; the caller's list owns them from then on.
  virtual void GetResults(std::list<CSearchedPartitionInfo*>& out) = 0;
  virtual void SetResultSink(CRawFileInfoList* rawFiles) = 0;
  virtual void SaveState(IRSData* writer) = 0;
  virtual void LoadState(IRSData* reader) = 0;
  virtual int GetControllerType() = 0;
  virtual CFileSystemNode* BuildFileTree(CSearchedPartitionInfo* /*partition*/, IStorageDevice* /*device*/,
                                         int /*partitionIndex*/, IDIRBuildCallback* /*callback*/) {
    return nullptr;
  }
  // What the last BuildFileTree could not read of the file system's records; none unless
  // the controller's build counts it.
  virtual TreeBuildLoss GetLastBuildLoss() const { return {}; }
  virtual BOOL SupportsFileSystemType(int /*fileSystemType*/) { return FALSE; }
  // Whether the candidate's own boot sector or superblock still stands at its start: a
  // volume formatted over it wrote its own there. True where the kind cannot tell.
  virtual bool StandsAtItsStart(CSearchedPartitionInfo* /*partition*/, IStorageDevice* /*device*/) { return true; }
  // The space the candidate's allocation tables hold; null when they cannot be read.
  virtual std::unique_ptr<IVolumeSpaceHeld> ReadSpaceHeld(CSearchedPartitionInfo* /*partition*/,
                                                          IStorageDevice* /*device*/) {
    return nullptr;
  }
};
