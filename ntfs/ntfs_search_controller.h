// The NTFS member of a whole-device scan. Every surviving NTFS structure (boot sectors,
// FILE records, directory index blocks, $LogFile pages, $AttrDef and $UpCase content)
// becomes evidence of where a lost volume starts and how large its clusters are; the
// scan ends with scored candidates. It also keeps every $MFT record and every run of
// FILE records it saw, which is all a later rebuild of a chosen volume needs.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "filetree/search_controller.h"
#include "ntfs/ntfs_candidates.h"
#include "ntfs/ntfs_metafile_trackers.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_searched_partition.h"
#include "raw/file_type_evidence.h"

class CStorageDeviceWithCache;

class CNTFSFileRecord;

class CNTFSSearchController final : public IFileSystemSearchController {
 public:
  // Bounds of the evidence lists. Each keeps its first entries, as the system-file
  // trackers do: evidence early on the device belongs to the first volumes, and a
  // volume is told by far fewer entries than the bounds allow. Past a bound the scan
  // goes on; what it finds still meets the entries kept.
  struct ListLimits {
    // A volume of ten million files needs about 330,000 index blocks (some 30 names
    // to a 4 KiB block); a million (about 110 MB) leave room for stale copies and
    // further volumes.
    size_t indexRecords = 1'000'000;
    // Folders whose index outgrew their record, a few hundred bytes each: a volume of
    // ten million files has far fewer than 500,000.
    size_t folderRecords = 500'000;
    // Of one folder: its index blocks place the same volume again and again (a folder
    // of a million names fills some 33,000 blocks, a few hundred of which tell its
    // volume as well as all), and its record lies once in the MFT, with stale copies
    // of an older MFT beside it.
    size_t indexRecordsPerFolder = 256;
    size_t folderRecordsPerFolder = 16;
    size_t evidence = CFileTypeEvidenceList::kDefaultLimit;
    // Runs of FILE records the rebuild reads, 16 bytes each. A volume's MFT and the
    // stale copies beside it make thousands; a record in every other sector of a
    // damaged or crafted disk would make one per record, in proportion to the disk.
    size_t extents = 4'000'000;
  };

  // What AnalyzeNTFSFileRecordSector reports.
  enum RecordResult : int { kValidRecord = 0, kRecordCarried = 1, kNoRecord = 2 };

  CNTFSSearchController();
  ~CNTFSSearchController() override;
  CNTFSSearchController(const CNTFSSearchController&) = delete;
  CNTFSSearchController& operator=(const CNTFSSearchController&) = delete;

  void SetDevice(IStorageDevice* device) override;
  void SetSectorsPerRead(int sectors) override { m_iSectorsPerRead = sectors; }
  // Makes the four trackers and the read buffer; nothing of an earlier scan's last chunk
  // is carried into this one.
  void BeginSearch() override;
  // Matches, scores and prunes the candidates; frees everything but the candidates, the
  // MFT list and the extent list.
  void EndSearch() override;
  BOOL AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) override;
  void GetResults(std::list<CSearchedPartitionInfo*>& out) override { m_candidates.ReleaseAll(out); }
  void SetResultSink(CRawFileInfoList* rawFiles) override { m_pResultSink = rawFiles; }
  // The MFT list, then the extent list.
  void SaveState(IRSData* writer) override;
  void LoadState(IRSData* reader) override;
  int GetControllerType() override { return kNTFS; }
  // Rebuilds the volume of an NTFS candidate from the records this scan kept; the tree
  // belongs to the caller. Null for another kind of candidate or when nothing was found.
  CFileSystemNode* BuildFileTree(CSearchedPartitionInfo* partition, IStorageDevice* device, int partitionIndex,
                                 IDIRBuildCallback* callback) override;
  // The records the last rebuild found but could not read again.
  TreeBuildLoss GetLastBuildLoss() const override { return m_lastBuildLoss; }
  BOOL SupportsFileSystemType(int fileSystemType) override { return fileSystemType == 3; }
  // The boot sector at the candidate's start has its cluster size and names its $MFT.
  bool StandsAtItsStart(CSearchedPartitionInfo* partition, IStorageDevice* device) override;
  // The clusters the $Bitmap of the candidate's $MFT marks used; null when the scan kept
  // no such $MFT or its $Bitmap cannot be read.
  std::unique_ptr<IVolumeSpaceHeld> ReadSpaceHeld(CSearchedPartitionInfo* partition, IStorageDevice* device) override;

  // The per-sector steps, in the order AnalyzeSectors runs them. `window` holds the
  // bytes from the sector to the end of the chunk, at most 16 sectors.
  void AnalyzeIndexRecordSector(uint64_t k, const BYTE* window, int windowLength);
  int AnalyzeNTFSFileRecordSector(uint64_t k, const BYTE* window, int windowLength);

  const NTFSMFTFileInfoList& GetMFTList() const { return m_mftList; }
  const NTFSFileRecordExtentList& GetExtentList() const { return m_extentList; }
  size_t GetCandidateCount() const { return m_candidates.size(); }
  // While the scan runs (EndSearch frees them).
  size_t GetIndexRecordCount() const { return m_indexRecords.size(); }
  size_t GetFolderRecordCount() const { return m_folderRecords.size(); }
  size_t GetEvidenceCount() const { return m_evidence.GetCount(); }
  void SetListLimits(const ListLimits& limits);

 private:
  // True when the record is valid.
  bool AnalyzeRecord(uint64_t sector, BYTE* record, int length, bool whole);
  void AnalyzeIndexRecord(uint64_t sector, BYTE* record, int length);
  void AnalyzeFolderFileRecordHavingIndexAllocation(uint64_t sector, BYTE* record, int length);
  void BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(const NTFSFolderRecordInfo& folder);
  void AddIndexCandidate(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster);
  void AnalyzeOrdinaryFileRecord(uint64_t sector, const CNTFSFileRecord& view);
  void AddFileRecordExtent(uint64_t sector, uint8_t sectorsPerRecord = NTFSFileRecordExtent::kDefaultSectorsPerRecord);
  // True (and reported once) when the extent list is at its bound: a new extent is not
  // kept, though the last one still grows.
  bool ExtentListFull();
  void FreeScanState();

  int m_iSectorsPerRead = 0;
  IStorageDevice* m_pDevice = nullptr;
  std::vector<BYTE> m_readBuffer;
  // The device when it is the scan's chunk cache, whose chunks are read in place.
  CStorageDeviceWithCache* m_pCache = nullptr;
  CRawFileInfoList* m_pResultSink = nullptr;
  TreeBuildLoss m_lastBuildLoss;
  std::multimap<uint64_t, std::unique_ptr<NTFSIndexRecordInfo>> m_indexRecords;
  NTFSCandidateSet m_candidates;
  std::multimap<uint64_t, std::unique_ptr<NTFSFolderRecordInfo>> m_folderRecords;
  NTFSMetafileRecordList m_mirrorRecords;
  NTFSMFTPairList m_pairs;
  NTFSMFTFileInfoList m_mftList;
  NTFSFileRecordExtentList m_extentList;
  std::unique_ptr<NTFSMFTPairTracker> m_pMFTPairs;
  std::unique_ptr<NTFSAttrDefTracker> m_pAttrDef;
  std::unique_ptr<NTFSUpCaseTracker> m_pUpCase;
  std::unique_ptr<NTFSLogFileTracker> m_pLogFile;
  NTFSCandidateMerger m_merger{m_candidates};
  CFileTypeEvidenceList m_evidence;
  ListLimits m_limits;
  bool m_bIndexRecordsFullLogged = false;
  bool m_bFolderRecordsFullLogged = false;
  bool m_bExtentsCut = false;

  // The first sector of a FILE record that the chunk end cut.
  bool m_bFileCarry = false;
  uint64_t m_u64FileCarrySector = 0;
  int m_iFileCarryBytes = 0;   // the record's sectors the chunk held, in bytes
  int m_iFileCarryLength = 0;  // the record's length, by its header
  std::vector<BYTE> m_fileCarry;
  // The first sectors of an index block that the chunk end cut.
  bool m_bIndexCarry = false;
  uint64_t m_u64IndexCarrySector = 0;
  uint64_t m_u64IndexCarryCount = 0;
  std::vector<BYTE> m_indexCarry;
  // On-disk and fixed-up copies of the record under analysis.
  std::vector<BYTE> m_record;
  std::vector<BYTE> m_view;
};
