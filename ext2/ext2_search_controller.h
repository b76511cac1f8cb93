// The Ext2/Ext3 member of the whole-device scan: it recognises superblock copies in the
// sector stream, collects the descriptor table behind each, keeps the consistent ones,
// merges copies of one file system, scores them, and builds the tree of a chosen one.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "ext2/ext2_file_system.h"
#include "filetree/search_controller.h"

class CExt2SearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  // For loading from a recovery state: no table, no superblock.
  CExt2SearchedPartitionInfo() = default;
  // A candidate from a superblock copy as read at device sector `superBlockSector`.
  CExt2SearchedPartitionInfo(const uint8_t* bytes, uint64_t superBlockSector);

  int GetKind() const override { return kKindExt2; }
  // The base fields, the descriptor-table sector and the superblock-valid flag.
  void SaveToStream(IRSData* writer) override;
  void LoadFromStream(IRSData* reader) override;
  // Re-reads the superblock at its sector and the table at its sector; FALSE when
  // either is unreadable or no longer valid, or the file system does not fit `device`.
  BOOL ReloadFromDevice(IStorageDevice* device);

  // The normalised copy of the stored superblock.
  CExt2SuperBlock GetNormalized() const;
  const ext2_super_block& GetStoredSuperBlock() const { return m_StoredSuperBlock; }
  uint64_t GetSuperBlockSector() const { return i64DataAreaStartSector; }
  // The first sector of the block after the one that holds the superblock.
  uint64_t GetDescriptorTableStart() const;
  bool HasTable() const { return !m_Table.empty(); }
  bool IsTableComplete() const { return HasTable() && m_u32Collected >= m_Table.size(); }
  // Takes up to 16 descriptors from one sector; the first call allocates the table.
  void AddDescriptors(const uint8_t* sector, uint64_t sectorNumber);
  bool IsTableValid() const;
  const std::vector<Ext2GroupDescriptor>& GetTable() const { return m_Table; }
  // Same file system found again: see the controller's merging of found records.
  bool IsSamePartition(const CExt2SearchedPartitionInfo& other) const;
  // Whether this record was found at the primary superblock of the file system `other` was
  // found at a copy of (same start, same superblock but for the copy's number), with a table
  // sane and whose checksums hold.
  bool IsPrimaryOf(const CExt2SearchedPartitionInfo& other) const;
  // Whether the file system, its superblock copy and its table lie inside `sectors`.
  bool FitsDevice(uint64_t sectors) const;

  uint32_t m_u32HitCount = 0;
  uint32_t m_u32Collected = 0;
  uint64_t m_u64TableSector = 0;
  uint64_t m_u64FirstSuperBlockSector = 0;
  uint32_t m_u32SuperBlockValid = 0;

 private:
  void SetGeometry(const CExt2SuperBlock& normalized);

  ext2_super_block m_StoredSuperBlock;
  std::vector<Ext2GroupDescriptor> m_Table;
  bool m_bChecksumFailed = false;  // a descriptor collected does not match its own checksum
};

class CStorageDeviceWithCache;

class CEXT2SearchController : public IFileSystemSearchController {
 public:
  static constexpr unsigned kWindowSectors = 8;

  CEXT2SearchController();
  ~CEXT2SearchController() override;
  CEXT2SearchController(const CEXT2SearchController&) = delete;
  CEXT2SearchController& operator=(const CEXT2SearchController&) = delete;

  void SetDevice(IStorageDevice* device) override;
  void SetSectorsPerRead(int sectors) override { m_iSectorsPerRead = sectors; }
  void BeginSearch() override { m_u32WindowFill = 0; }
  void EndSearch() override;
  // Always TRUE; a device failure ends this call after it is logged.
  BOOL AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) override;
  void GetResults(std::list<CSearchedPartitionInfo*>& out) override;
  void SetResultSink(CRawFileInfoList* rawFiles) override { m_pResultSink = rawFiles; }
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerType() override { return kEXT2; }
  CFileSystemNode* BuildFileTree(CSearchedPartitionInfo* partition, IStorageDevice* device, int partitionIndex,
                                 IDIRBuildCallback* callback) override;
  // What the last rebuild could not read of the inode tables and folders.
  TreeBuildLoss GetLastBuildLoss() const override { return m_lastBuildLoss; }
  BOOL SupportsFileSystemType(int type) override { return type == FS_EXT2 || type == FS_EXT3; }
  // The superblock at the candidate's start is the candidate's own (same counts, same UUID).
  bool StandsAtItsStart(CSearchedPartitionInfo* partition, IStorageDevice* device) override;
  // The blocks the candidate's block bitmaps mark used, and its boot block.
  std::unique_ptr<IVolumeSpaceHeld> ReadSpaceHeld(CSearchedPartitionInfo* partition, IStorageDevice* device) override;

  // Scores by hit count, by whether the record was found at its primary superblock,
  // and by the superblock's own validity.
  static uint64_t ScoreRecord(const CExt2SearchedPartitionInfo& record);

 private:
  // `window` holds the kWindowSectors sectors from `windowStart` on.
  void AnalyzeWindow(const uint8_t* window, uint64_t windowStart);
  // Moves sector `s` (its bytes at `bytes`, or read from the device when null) into
  // m_Window and analyses the window once it is full.
  void SlideWindow(uint64_t s, const uint8_t* bytes);
  void AddFoundPartition(CExt2SearchedPartitionInfo* record);

  IStorageDevice* m_pDevice = nullptr;
  // The same device when it is the scan's chunk cache, whose chunks are read in place.
  CStorageDeviceWithCache* m_pCache = nullptr;
  CRawFileInfoList* m_pResultSink = nullptr;
  int m_iSectorsPerRead = 0;
  std::list<CExt2SearchedPartitionInfo*> m_Found;
  uint8_t m_Window[kWindowSectors * kSectorSize] = {};
  uint32_t m_u32WindowFill = 0;
  CExt2SearchedPartitionInfo* m_pPending = nullptr;
  int m_iLanguage = 0;
  TreeBuildLoss m_lastBuildLoss;
};
