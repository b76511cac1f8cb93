// The tree of a lost NTFS volume that a whole-device scan proposed, rebuilt without
// trusting any boot sector: from the MFTs and the runs of FILE records the scan found.
// Every MFT that fits the volume reads its own records and assembles them under their
// folders; records outside every MFT are assembled on their own; files found by
// signature in clusters no rebuilt file uses are added under "Raw Files".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_searched_partition.h"
#include "ntfs/ntfs_space.h"
#include "ntfs/ntfs_tree_builder.h"

class CFileNode;
class CFileSystemNode;
class CRawFileInfoList;
class IDIRBuildCallback;
class IStorageDevice;

// What a scan kept; not owned.
struct NTFSCompleteRecoveryJob {
  const NTFSMFTFileInfoList* pMFTList = nullptr;
  const NTFSFileRecordExtentList* pExtentList = nullptr;
};

// One window of the record walk: `length` sectors from `first`.
struct NTFSRecordWindow {
  uint64_t first = 0;
  uint64_t length = 0;
};

// The windows of at most 128 sectors that cover every extent record inside
// [start, start + sectors) and below the device end, in extent order.
std::vector<NTFSRecordWindow> ListRecordWindows(const NTFSFileRecordExtentList& extents, uint64_t start,
                                                uint64_t sectors, uint64_t deviceSectors);
// The volume's size in sectors, from its cluster count when known, so that volumes too
// large for the stored 32-bit count keep their size.
uint64_t NTFSCandidateSectors(const CSearchedNTFSPartitionInfo& partition);
// The MFT's record 0 lies where the volume's cluster numbering and the MFT's own runs put
// it, and the MFT ends inside the volume, or the volume reaches the end of a device of
// `deviceSectors` (0: unknown) that cut it.
bool IsMFTInsideNTFSPartition(const NTFSMFTFileInfo& mft, const CSearchedNTFSPartitionInfo& partition,
                              uint64_t deviceSectors = 0);
// The sectors of one record of the MFT in the volume.
uint8_t RecordSectors(const NTFSMFTFileInfo& mft, const CSearchedNTFSPartitionInfo& partition);

class CNTFSCompleteRecoveryTreeBuilder {
 public:
  // 0 English, 1 German stage texts; by default the language of the settings.
  explicit CNTFSCompleteRecoveryTreeBuilder(int language = CNTFSDirectoryTreeBuilder::DefaultLanguage());
  ~CNTFSCompleteRecoveryTreeBuilder();
  CNTFSCompleteRecoveryTreeBuilder(const CNTFSCompleteRecoveryTreeBuilder&) = delete;
  CNTFSCompleteRecoveryTreeBuilder& operator=(const CNTFSCompleteRecoveryTreeBuilder&) = delete;

  // Builds on a worker while this thread pumps its events. Null for a candidate that is
  // not NTFS, when the worker cannot start, when the callback (which may be null)
  // cancelled, or when nothing was found. The caller owns the tree (DeleteFileTree).
  CFileSystemNode* Run(const NTFSCompleteRecoveryJob* job, CSearchedPartitionInfo* partition,
                       CRawFileInfoList* rawFiles, IStorageDevice* device, int partitionIndex,
                       IDIRBuildCallback* callback);
  // The worker's body, callable on any thread.
  CFileSystemNode* Build();
  // The FILE records the scan found that the rebuild could not read again whole and that
  // are no records without their lost sectors, and the records torn so that none of their
  // names is left: whatever files they held are missing from the tree.
  uint64_t GetUnreadableRecordCount() const { return m_u64UnreadableRecords; }
  // What the last build kept of other volumes' records, and the claims their runs made, once
  // copies were folded.
  size_t GetOtherVolumeRecordsKept() const { return m_otherRecordsKept; }
  size_t GetOtherVolumeClaimsMade() const { return m_otherClaimsMade; }

 private:
  void ReadFileRecords(uint64_t sectors, bool onlyInMFT, bool useMFT);
  // False when some sectors of the window could not be read.
  bool ReadFileRecordWindow(const NTFSRecordWindow& window, bool onlyInMFT, bool useMFT);
  uint64_t ReadableSectors(const NTFSRecordWindow& window) const;
  // Whether the record at `sector`, read with `window` when it lost sectors, lost one and
  // with it what makes it a record.
  bool IsRecordLost(const NTFSRecordWindow& window, uint64_t sector, uint64_t apart);
  // With `recordBytes`, only a group whose records are of that size: a record of another size
  // is not one of its MFT's, wherever it lies.
  NTFSMFTRecordGroup* FindMFTGroupOfSector(uint64_t sector, int recordBytes = 0) const;
  // The records of the known MFTs whose first sector the device could not read and that
  // the scan therefore never found, and those that lie past the device's end.
  uint64_t CountRecordsTheScanCouldNotRead();
  // Notes the record at `sector` of a known MFT as counted, so that no index entry naming it
  // counts it again.
  void Account(uint64_t sector);
  // A FILE record at `sector` of the group's MFT that is not the record of its place.
  bool IsMisplacedInMFT(BYTE* bytes, int length, uint64_t sector, const NTFSMFTRecordGroup& group) const;
  // A FILE record whose runs were written for clusters of another size than the partition's.
  bool IsOfOtherClusters(BYTE* bytes, int length) const;
  // Null also for a record that is not a file's; `outcome` tells why no file came of it.
  std::optional<NTFSFileRecordInfo> MakeFileRecordInfo(BYTE* bytes, int length, uint64_t sector,
                                                         NTFSMFTRecordGroup* group, NTFSRecordOutcome* outcome);
  CFileNode* AddRawFiles(CSearchedNTFSPartitionInfo& partition, CFileNode* root);
  void Clear();
  // The $LogFile and the $MFTMirr of each known MFT keep copies of records: they are no
  // records of any MFT, neither files nor records lost. A sector that lies in a known
  // MFT's runs too is not taken for a copy.
  void FindRecordCopyRuns();
  // When the volume whose $MFT record lies at `mftSector` was formatted: the creation time
  // of the record's $STANDARD_INFORMATION; 0 when it cannot be read.
  uint64_t FormattedAt(uint64_t mftSector, uint8_t sectorsPerRecord) const;
  // Marks the files on what a volume the scan found formatted later over the same sectors
  // holds, and those on clusters a file written after a later format claims.
  void MarkSpaceOfOtherFormats(const CSearchedNTFSPartitionInfo& partition);
  // The other volumes the scan found by their $MFT, laid out otherwise than this one.
  void FindOtherVolumes();
  // The other volume whose MFT holds `sector` as one of its records, or -1.
  int OtherVolumeOfSector(uint64_t sector) const;
  // A record of another volume found among this volume's: kept with what it claims.
  void KeepOtherVolumeRecord(BYTE* bytes, int length, uint64_t sector, int volume);
  // The index blocks of a folder record of this volume's layout, as claims of that time.
  void KeepFolderIndexClaims(BYTE* bytes, int length, uint64_t writtenAt);
  // What the kept records claim, in this volume's clusters, into `out`.
  void PlaceOtherVolumeRecords(std::vector<NTFSDatedClaim>& out) const;
  // The group of the MFT the partition names, or the only one.
  NTFSMFTRecordGroup* OwnGroup(const CSearchedNTFSPartitionInfo& partition) const;
  bool LiesInRecordCopies(uint64_t sector) const;
  // The runs of the MFT the scan found, with those its extension records hold, and its
  // data size, into `out`.
  void ReadMFTRuns(const NTFSMFTFileInfo& found, const CSearchedNTFSPartitionInfo& partition, NTFSMFTFileInfo& out);

  std::list<NTFSMFTRecordGroup*> m_groups;
  std::deque<NTFSFileRecordInfo> m_loose;  // an info never moves once added
  IStorageDevice* m_pDevice = nullptr;
  uint64_t m_u64VolumeStart = UINT64_MAX;
  uint32_t m_bySectorsPerCluster = 0;
  const NTFSCompleteRecoveryJob* m_pJob = nullptr;
  CSearchedPartitionInfo* m_pPartition = nullptr;
  CRawFileInfoList* m_pRawFiles = nullptr;
  int m_iPartitionIndex = -1;
  IDIRBuildCallback* m_pCallback = nullptr;
  std::atomic<bool> m_bDone{false};
  int m_iLanguage;
  std::vector<BYTE> m_window;
  uint64_t m_u64UnreadableRecords = 0;
  std::vector<NTFSRunList> m_copyRuns;
  struct OtherVolume {
    uint64_t start = 0;
    uint32_t sectorsPerCluster = 0;
    NTFSRunList mftRuns;
    uint64_t mftSectors = UINT64_MAX;  // the $MFT's data, in sectors; unknown: all its runs
  };
  std::vector<OtherVolume> m_otherVolumes;
  struct OtherVolumeRecord {
    uint64_t start = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t writtenAt = 0;
    NTFSRunList runs;
  };
  std::vector<OtherVolumeRecord> m_otherRecords;
  // The kept records by a hash of their volume and runs: copies of one record, and versions
  // of one record that claim the same runs, are kept once, at their latest time.
  std::unordered_multimap<uint64_t, size_t> m_otherRecordIndex;
  std::unordered_set<uint64_t> m_otherRecordCopies;  // hashes of the records' bytes met
  uint64_t m_u64OtherRuns = 0;  // the runs m_otherRecords hold
  size_t m_otherRecordsKept = 0;
  mutable size_t m_otherClaimsMade = 0;
  std::vector<NTFSDatedClaim> m_folderClaims;
};
