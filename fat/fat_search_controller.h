// The FAT member of a whole-device scan: it proposes lost FAT12, FAT16 and FAT32 file
// systems from boot sectors, confirms their layout by the starts of their FAT copies
// and by directory sectors, proposes layouts of its own from directory sectors when no
// boot sector survived, and keeps every directory sector for rebuilding a chosen one.
#pragma once

#include <cstdint>
#include <map>

#include "fat/fat_searched_partition.h"
#include "filetree/search_controller.h"
#include "raw/file_type_evidence.h"

class CStorageDeviceWithCache;

class CFATSearchController final : public IFileSystemSearchController {
 public:
  struct ListLimits {
    // The directory sectors are a result: a rebuild reads its folders from them. No
    // real FAT volume comes near four million (64 million entries; the sectors of a
    // volume of a million files with long names are about 200,000), yet a disk full
    // of sectors that look like directories stops there, at about 256 MB. Reaching it
    // is reported in the scan's statistics.
    size_t dirSectors = 4'000'000;
    // Candidates: boot sectors and the folders of one volume agree on one layout, so
    // real disks make a handful; the first 100,000 are kept, and later evidence only
    // confirms those.
    size_t candidates = 100'000;
    size_t evidence = CFileTypeEvidenceList::kDefaultLimit;
  };

  CFATSearchController() = default;
  ~CFATSearchController() override;
  CFATSearchController(const CFATSearchController&) = delete;
  CFATSearchController& operator=(const CFATSearchController&) = delete;

  void SetDevice(IStorageDevice* device) override;
  void SetSectorsPerRead(int sectors) override { m_iSectorsPerRead = sectors; }
  void BeginSearch() override {}
  void EndSearch() override {}
  BOOL AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) override;
  // Scores the candidates with enough evidence and hands them over; the others are
  // deleted. The directory sectors stay for BuildFileTree and SaveState.
  void GetResults(std::list<CSearchedPartitionInfo*>& out) override;
  void SetResultSink(CRawFileInfoList* rawFiles) override { m_pRawFiles = rawFiles; }
  // A u32 count, then every directory-sector record in sector order.
  void SaveState(IRSData* writer) override;
  void LoadState(IRSData* reader) override;
  int GetControllerType() override { return kFAT; }
  CFileSystemNode* BuildFileTree(CSearchedPartitionInfo* partition, IStorageDevice* device, int partitionIndex,
                                 IDIRBuildCallback* callback) override;
  // What the last rebuild could not read of the folders.
  TreeBuildLoss GetLastBuildLoss() const override { return m_lastBuildLoss; }
  BOOL SupportsFileSystemType(int fileSystemType) override {
    return fileSystemType >= 0 && fileSystemType <= 2 ? TRUE : FALSE;
  }
  // The boot sector at the candidate's start describes the candidate's layout.
  bool StandsAtItsStart(CSearchedPartitionInfo* partition, IStorageDevice* device) override;
  // The boot area and FAT copies (and the FAT12/16 root folder), and the clusters the
  // first FAT copy hands out.
  std::unique_ptr<IVolumeSpaceHeld> ReadSpaceHeld(CSearchedPartitionInfo* partition, IStorageDevice* device) override;

  const DirSectorSet& GetDirSectors() const { return m_DirSectors; }
  size_t GetEvidenceCount() const { return m_Evidence.GetCount(); }
  size_t GetCandidateCount() const { return m_Candidates.size(); }
  void SetListLimits(const ListLimits& limits);

  // --- The steps of the scan, each for one sector s ---
  BOOL AnalyzeDBR(uint64_t s, const BYTE* sector);
  // The candidate a boot sector describes for a partition at `start`, or NULL when its
  // layout does not fit the device or its FAT type.
  CFATSearchedPartitionInfo* CreateCandidateFromDBR(uint64_t start, const BYTE* bootSector, bool backup);
  void MatchFATStart(uint64_t s);
  void AnalyzeFirstDirCluster(uint64_t s, uint32_t dotCluster);
  // The most common layout that puts cluster `dotCluster` at sector s with k sectors
  // per cluster, or NULL when none fits in front of it.
  CFATSearchedPartitionInfo* CreateCandidateFromDirCluster(uint64_t s, uint32_t dotCluster, uint32_t k);
  // 2 FAT32, 1 FAT16, 0 FAT12 or 7 when no type fits a data area from dataStart to the
  // device end.
  int GuessFATType(uint64_t dataStart, uint32_t k, uint64_t* clusters, uint64_t* fatSectors);
  bool FitsFATType(uint64_t dataStart, uint32_t k, int type, uint64_t* clusters, uint64_t* fatSectors);
  // The first candidate with the same data start and cluster size, or NULL.
  CFATSearchedPartitionInfo* FindCandidateWithSameLayout(uint64_t dataStart, uint32_t sectorsPerCluster) const;

 private:
  void AddCandidate(CFATSearchedPartitionInfo* candidate, bool withFATStarts);
  void AnalyzeSector(uint64_t s, const BYTE* sector, CSearchStatistics* statistics);
  void ClearCandidates();

  int m_iSectorsPerRead = -1;
  IStorageDevice* m_pDevice = nullptr;
  // The same device when it is the scan\'s chunk cache, whose chunks are read in place.
  CStorageDeviceWithCache* m_pCache = nullptr;
  CRawFileInfoList* m_pRawFiles = nullptr;
  TreeBuildLoss m_lastBuildLoss;
  // By data start; candidates of one data start keep the order they were found in.
  std::multimap<uint64_t, CFATSearchedPartitionInfo*> m_Candidates;
  // Where a candidate's FAT copies should begin.
  std::multimap<uint64_t, CFATSearchedPartitionInfo*> m_FATStarts;
  DirSectorSet m_DirSectors;
  // Named files met in directory sectors, to be held against the carved files.
  CFileTypeEvidenceList m_Evidence;
  ListLimits m_limits;
  bool m_bDirSectorsCut = false;
  bool m_bCandidatesFullLogged = false;
};
