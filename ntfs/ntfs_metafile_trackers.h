// Evidence of lost NTFS volumes from their system files, gathered while a scan walks
// the device: the run of metafile records that starts with $MFT (its mirror copy and
// $Bitmap), the $LogFile with its restart and record pages, and the sectors whose bytes
// equal those of a freshly formatted $AttrDef or $UpCase. Each tracker lives for one
// scan, so nothing of one scan's last chunk reaches the next scan.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "ntfs/ntfs_candidates.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_searched_partition.h"
#include "platform/wintypes.h"

class CNTFSFileRecord;

// No list of a tracker takes more entries than this (the pair list excepted).
inline constexpr size_t kNTFSTrackerListLimit = 500000;

inline constexpr size_t kNTFSAttrDefTemplateSize = 2560;
inline constexpr size_t kNTFSUpCaseTemplateSize = 131072;
// The first five sectors of the $AttrDef of a fresh volume.
std::span<const BYTE, kNTFSAttrDefTemplateSize> GetNTFSAttrDefTemplate();
// The $UpCase of a fresh volume: entry u, little-endian, is the upper-case form of the
// UTF-16 code unit u.
std::span<const BYTE, kNTFSUpCaseTemplateSize> GetNTFSUpCaseTemplate();

// Runs of consecutive sectors, in the order they were found.
class NTFSMatchedSectorList {
 public:
  struct Range {
    uint64_t first = 0;
    uint64_t count = 0;
  };

  explicit NTFSMatchedSectorList(size_t limit = kNTFSTrackerListLimit) : m_limit(limit) {}
  // Grows the first range that ends right before the sector, else starts a new one
  // while there are fewer than the limit.
  void AddSector(uint64_t sector);
  // Sectors of the list inside the clusters of `runs` of a volume at `start`.
  uint64_t CountInRuns(const NTFSRunList& runs, uint64_t start, uint32_t sectorsPerCluster) const;
  // Sectors of the list inside [first, last]; a range that holds the whole span ends the
  // count.
  uint64_t CountInSpan(uint64_t first, uint64_t last) const;
  const std::vector<Range>& Ranges() const { return m_ranges; }

 private:
  size_t m_limit;
  std::vector<Range> m_ranges;
  std::set<std::pair<uint64_t, size_t>> m_ends;  // (first + count, index), to find the first range ending at a sector
};

using NTFSMetafileRecordList = std::vector<std::unique_ptr<CNTFSMetafileRecordInfo>>;

struct NTFSMFTPair {
  NTFSMFTFileInfo* pMFT = nullptr;
  CNTFSMetafileRecordInfo* pMFTMirr = nullptr;
};
using NTFSMFTPairList = std::vector<std::unique_ptr<NTFSMFTPair>>;

// Follows the run of metafile records 0 to 8 that a $MFT record at sector M starts
// (record n at M + 2n); when the run breaks, its $MFT, alone or with the $MFTMirr that
// followed it, becomes evidence. Records every $MFT and $MFTMirr it meets in the lists
// it is given.
class NTFSMFTPairTracker {
 public:
  NTFSMFTPairTracker(NTFSMFTFileInfoList& mftList, NTFSMetafileRecordList& mirrorList, NTFSCandidateMerger& merger,
                     NTFSMFTPairList& pairs);
  void SetDeviceSectors(uint64_t sectors) { m_u64DeviceSectors = sectors; }
  // From the settings when made: whether $Bitmap's size bounds the volume.
  void SetUseBitmapForVolumeSize(bool use) { m_bUseBitmap = use; }

  // Every FILE-record analysis of the scan, valid view or not, in sector order.
  void AnalyzeFileRecord(uint64_t sector, const CNTFSFileRecord& view);
  void FinishPair();
  void AddSingleMFTEvidence(const NTFSMFTFileInfo& mft);
  void AddPairEvidence(const NTFSMFTPair& pair);
  void ApplySystemFileInfo(uint64_t mftSector, uint64_t clusterCount, CSearchedNTFSPartitionInfo& c) const;

 private:
  void Reset();

  NTFSMFTFileInfo* m_pCurrentMFT = nullptr;
  CNTFSMetafileRecordInfo* m_pCurrentMirr = nullptr;
  uint64_t m_u64MFTSector = UINT64_MAX;
  uint64_t m_u64ClusterCount = UINT64_MAX;
  NTFSMFTFileInfoList& m_mftList;
  NTFSMetafileRecordList& m_mirrorList;
  NTFSCandidateMerger& m_merger;
  NTFSMFTPairList& m_pairs;
  uint64_t m_u64DeviceSectors = 0;
  bool m_bUseBitmap;
};

// What the three system-file trackers share: the FILE records of their file, the sectors
// that showed its content, and the match of both against a candidate.
class NTFSMetafileMatcher {
 public:
  // `recordOffset`: sectors from the $MFT record to this file's record.
  explicit NTFSMetafileMatcher(uint64_t recordOffset) : m_u64RecordOffset(recordOffset) {}
  // The record at the candidate's $MFT plus the offset, else the first inside the
  // candidate (records come in scan order, their sectors ascending). Returns it with the
  // content sectors inside its runs, or null with a count of 0.
  const CNTFSMetafileRecordInfo* Match(const CSearchedNTFSPartitionInfo& c, uint64_t* count) const;
  const NTFSMetafileRecordList& Records() const { return m_records; }
  const NTFSMatchedSectorList& MatchedSectors() const { return m_matched; }
  bool RecordsFull() const { return m_records.size() >= kNTFSTrackerListLimit; }

 protected:
  // A record found without a cluster size of its own.
  void AddRecord(BYTE* record, int length, uint64_t sector);

  NTFSMetafileRecordList m_records;
  NTFSMatchedSectorList m_matched;

 private:
  uint64_t m_u64RecordOffset;
};

class NTFSLogFileTracker : public NTFSMetafileMatcher {
 public:
  NTFSLogFileTracker(NTFSCandidateMerger& merger);
  void SetDeviceSectors(uint64_t sectors) { m_u64DeviceSectors = sectors; }

  // A restart page ("RSTR") at sector k, already recognised by the caller.
  void AnalyzeRSTRRecord(uint64_t k, const BYTE* page, int length);
  void AddLogFileRecord(uint64_t sector, BYTE* record, int length);
  // Once per chunk: the record pages ("RCRD") in it, one cut by the chunk end completed
  // from the next chunk.
  void ScanLogPages(std::span<const BYTE> chunk, uint64_t first);
  void MatchCandidate(CSearchedNTFSPartitionInfo& c) const;
  const std::vector<uint64_t>& RestartSectors() const { return m_restarts; }

 private:
  // Adds the flags to the candidates equal to the hypothesis, or inserts it.
  void AddOrMerge(uint64_t sector, uint64_t lcn, uint32_t spc, uint32_t flags);
  // A restart page at t as the first of the pair, and as the second.
  void AddSingleRestartEvidence(uint64_t t, uint64_t lcn, uint32_t spc);
  void CheckLogPage(const BYTE* page, uint64_t sector);

  std::vector<uint64_t> m_restarts;
  NTFSCandidateMerger& m_merger;
  uint64_t m_u64DeviceSectors = 0;
  // The start of a record page that the previous chunk's end cut.
  std::vector<BYTE> m_carry;
  uint64_t m_u64CarrySector = UINT64_MAX;
};

class NTFSAttrDefTracker : public NTFSMetafileMatcher {
 public:
  NTFSAttrDefTracker();
  void AddAttrDefRecord(uint64_t sector, BYTE* record, int length) { AddRecord(record, length, sector); }
  // True, and the sector counted, when it equals one of the template's sectors.
  bool TestSector(uint64_t sector, const BYTE* bytes512);
  void MatchCandidate(CSearchedNTFSPartitionInfo& c) const;
};

class NTFSUpCaseTracker : public NTFSMetafileMatcher {
 public:
  NTFSUpCaseTracker();
  void AddUpCaseRecord(uint64_t sector, BYTE* record, int length) { AddRecord(record, length, sector); }
  // A sector of $UpCase whose second byte is n holds the table's sector n.
  bool TestSector(uint64_t sector, const BYTE* bytes512);
  void MatchCandidate(CSearchedNTFSPartitionInfo& c) const;
};
