// The hypotheses of the NTFS scan: every surviving boot sector, MFT, index block or
// log page says "a volume starts at sector S with clusters of C sectors". This keeps
// those hypotheses as candidates, merges new evidence into the ones that already
// exist, scores them and prunes the set when the scan ends.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "ntfs/ntfs_searched_partition.h"
#include "platform/wintypes.h"

class CNTFSDBR;

// Candidates ordered by (start sector, sectors per cluster); equal keys stand for the
// same volume and keep the order they came in. Owns its candidates until they are
// released to the caller.
class NTFSCandidateSet {
 public:
  using Key = std::pair<uint64_t, uint8_t>;
  using Map = std::multimap<Key, std::unique_ptr<CSearchedNTFSPartitionInfo>>;
  using iterator = Map::iterator;

  static Key KeyOf(const CSearchedNTFSPartitionInfo& c) { return {c.i64DataAreaStartSector, c.bySectorsPerCluster}; }

  // Keeps the first kLimit candidates: every structure of a volume proposes the same
  // one, so real disks make a few hundred at most, while copies of one index block
  // or boot sector all over a disk would propose one each. Later ones are dropped (null)
  // and their evidence only merges into those kept.
  static constexpr size_t kLimit = 100'000;
  CSearchedNTFSPartitionInfo* Insert(std::unique_ptr<CSearchedNTFSPartitionInfo> c);
  // The members equal to c (c itself need not be a member).
  std::pair<iterator, iterator> EqualRange(const CSearchedNTFSPartitionInfo& c) {
    return m_map.equal_range(KeyOf(c));
  }
  iterator Erase(iterator it) { return m_map.erase(it); }
  size_t size() const { return m_map.size(); }
  bool empty() const { return m_map.empty(); }
  iterator begin() { return m_map.begin(); }
  iterator end() { return m_map.end(); }
  // Appends every candidate, in set order, to the caller's list, which owns them then.
  void ReleaseAll(std::list<CSearchedPartitionInfo*>& out);

 private:
  Map m_map;
  bool m_bFullLogged = false;
};

// Merges evidence into the candidates of the set; knows the device's size.
class NTFSCandidateMerger {
 public:
  explicit NTFSCandidateMerger(NTFSCandidateSet& set) : m_set(set) {}
  void SetDeviceSectors(uint64_t sectors) { m_u64DeviceSectors = sectors; }
  uint64_t GetDeviceSectors() const { return m_u64DeviceSectors; }
  NTFSCandidateSet& GetSet() { return m_set; }

  // Every member equal to c loses the bits of `remove` and gains those of `add`; one
  // left without any bit is destroyed. True when a member equal to c existed. c itself
  // is never inserted.
  bool MergeEvidence(const CSearchedNTFSPartitionInfo& c, uint32_t add, uint32_t remove);

 private:
  NTFSCandidateSet& m_set;
  uint64_t m_u64DeviceSectors = 0;
};

// The volume whose boot sector says so, starting at `start`, cut at the device end.
// Null for a start beyond the device or a size under 8 sectors.
std::unique_ptr<CSearchedNTFSPartitionInfo> NewCandidateFromBootSector(const CNTFSDBR& dbr, uint64_t start,
                                                                       uint32_t flags, uint64_t deviceSectors);
// The volume in which the structure found at `sector` lies at cluster `lcn`, reaching to
// the device end. Null when it would start before sector 0, when the structure would
// lie in the volume's first 8 sectors, or without a cluster size.
std::unique_ptr<CSearchedNTFSPartitionInfo> NewCandidateFromLCN(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster,
                                                                uint32_t flags, uint64_t deviceSectors);
// The same for clusters of 1, 2, 4, ... 128 sectors; appends each one made.
void NewCandidatesForAllClusterSizes(uint64_t sector, uint64_t lcn, uint32_t flags, uint64_t deviceSectors,
                                     std::list<std::unique_ptr<CSearchedNTFSPartitionInfo>>& out);

// Same size and serial number.
bool IsSameVolume(const CSearchedNTFSPartitionInfo& a, const CSearchedNTFSPartitionInfo& b);

// A boot sector at sector k (already accepted by IsValidNTFSDBR): as the backup at the
// end of a volume and as the first sector of one. A backup that confirms a volume seen
// before withdraws the hypothesis that the first boot sector was itself a backup.
void AnalyzeNTFSDBRSector(NTFSCandidateMerger& merger, uint64_t k, const BYTE* sector);
// Marks every member equal to p as seen from its last sector; true when one of them is
// the same volume or was seen from its first sector.
bool IsBackupDBR(NTFSCandidateSet& set, const CSearchedNTFSPartitionInfo& p);
// Members equal to p without a size take p's.
void AdjustPartitionSizeAccordingtoDBR(NTFSCandidateSet& set, const CSearchedNTFSPartitionInfo& p);
// An index block where a directory's allocation puts it: every member equal to c counts
// one folder match. True when one existed.
bool MergeIndexCandidate(NTFSCandidateSet& set, const CSearchedNTFSPartitionInfo& c);

// 10 for each boot-sector, single-MFT, mirror and restart-page bit, 30 for an MFT pair,
// and 10 each for enough $UpCase, $LogFile and $AttrDef sectors found in place; 120 at
// most.
void ScoreCandidate(CSearchedNTFSPartitionInfo& c);

inline constexpr size_t kNTFSAlwaysKeptCandidates = 1000;
inline constexpr uint64_t kNTFSKeepScoreAbove = 10;
inline constexpr size_t kNTFSPruneIndexOnlyFrom = 50;

// The end of a scan. For each candidate in set order: `prepare` (the metafile matches
// and tree-build options), then the score; the first 1000 (all of them when there are
// no more) and those scoring above 10 are kept, take their start as partition start and
// go to `kept` (the file-type matches); the others are destroyed. When 50 or more are
// left, those that only one index block supports, without folder or file matches, go.
void ScoreAndPruneCandidates(NTFSCandidateSet& set, const std::function<void(CSearchedNTFSPartitionInfo&)>& prepare,
                             const std::function<void(CSearchedNTFSPartitionInfo&)>& kept);
