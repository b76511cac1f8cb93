/*
 * Turns sightings of NTFS structures into guesses at where a volume starts and how large its
 * clusters are, then confirms, scores and thins out those guesses. A sighting becomes a candidate
 * object whose start and cluster size form its key in the shared set; later sightings look up
 * equal keys and change flags or counters there. Boot sectors are tried both as a volume's backup
 * and as its first sector, other structures through their cluster number. Scoring and pruning come
 * last, since they read the flags and counts gathered before.
 */
#include "ntfs/ntfs_candidates.h"

#include <algorithm>
#include <atomic>

#include "filetree/cluster_size_byte.h"
#include "ntfs/ntfs_dbr.h"
#include "platform/log.h"

namespace {

// Structures in the first sectors of a volume are its boot code, never evidence of
// where it starts.
constexpr uint64_t kVolumeHeadSectors = 8;
constexpr uint64_t kMinVolumeSectors = 8;

// The count starts at 0 and is raised before it is returned, so the first tag is 1; the atomic
// lets several threads draw tags without getting the same one.
uint32_t NextCandidateTag() {
  static std::atomic<uint32_t> tag{0};
  return ++tag;
}

}  // namespace

CSearchedNTFSPartitionInfo* NTFSCandidateSet::Insert(std::unique_ptr<CSearchedNTFSPartitionInfo> c) {
  if (!c) return nullptr;
  if (m_map.size() >= kLimit) {
    if (!m_bFullLogged) ReleaseTrace("NTFS candidates full at %zu; later ones only confirm those kept", m_map.size());
    m_bFullLogged = true;
    return nullptr;
  }
  // The key is a copy of the start and cluster size. Changing either field while the candidate is
  // in the set would leave it filed under the old key, where EqualRange no longer finds it.
  const Key key = KeyOf(*c);
  return m_map.emplace(key, std::move(c))->second.get();
}

void NTFSCandidateSet::ReleaseAll(std::list<CSearchedPartitionInfo*>& out) {
  for (auto& [key, c] : m_map) out.push_back(c.release());
  m_map.clear();
  m_bFullLogged = false;
}

// Bits are removed before they are added, so a bit in both masks ends up set. Erasing a multimap
// element leaves other iterators valid, so `last` still ends the loop.
bool NTFSCandidateMerger::MergeEvidence(const CSearchedNTFSPartitionInfo& c, uint32_t add, uint32_t remove) {
  auto [it, last] = m_set.EqualRange(c);
  const bool found = it != last;
  while (it != last) {
    CSearchedNTFSPartitionInfo& s = *it->second;
    s.dwFlags = (s.dwFlags & ~remove) | add;
    it = s.dwFlags == 0 ? m_set.Erase(it) : std::next(it);
  }
  return found;
}

std::unique_ptr<CSearchedNTFSPartitionInfo> NewCandidateFromBootSector(const CNTFSDBR& dbr, uint64_t start,
                                                                       uint32_t flags, uint64_t deviceSectors) {
  const uint32_t spc = dbr.GetSectorsPerCluster();
  if (spc == 0 || start >= deviceSectors) return nullptr;
  const uint64_t sectors = std::min(dbr.GetTotalSectors(), deviceSectors - start);
  if (sectors < kMinVolumeSectors) return nullptr;
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
  c->dwFileSystemType = 3;
  c->bySectorsPerCluster = spc;
  c->i64DataAreaStartSector = start;
  c->i64SerialNumber = dbr.GetSerialNumber();
  // Rounded down to whole clusters: 1003 sectors with 8 per cluster give 125 clusters and a size
  // of 1000 sectors.
  c->i64TotalClusters = sectors / spc;
  c->dwSectorsCount = c->i64TotalClusters * spc;
  c->dwFlags = flags;
  c->dwTag = NextCandidateTag();
  return c;
}

std::unique_ptr<CSearchedNTFSPartitionInfo> NewCandidateFromLCN(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster,
                                                                uint32_t flags, uint64_t deviceSectors) {
  if (sectorsPerCluster == 0 || sectorsPerCluster > kMaxSectorsPerCluster) return nullptr;
  // Dividing instead of multiplying also keeps `lcn * sectorsPerCluster` below from overflowing,
  // as the product can then be at most `sector`.
  if (lcn > sector / sectorsPerCluster) return nullptr;  // the volume would start before sector 0
  const uint64_t start = sector - lcn * sectorsPerCluster;
  if (sector - start < kVolumeHeadSectors) return nullptr;
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
  c->i64DataAreaStartSector = start;
  c->bySectorsPerCluster = sectorsPerCluster;
  c->i64FoldersMatch = 0;
  c->dwFileSystemType = 3;
  // A start at or past the device end, or a device size of 0, gives size 0, which
  // AdjustPartitionSizeAccordingtoDBR may fill in later.
  c->i64TotalClusters = deviceSectors > start ? (deviceSectors - start) / sectorsPerCluster : 0;
  c->dwSectorsCount = c->i64TotalClusters * sectorsPerCluster;
  c->dwFlags = flags;
  return c;
}

// For sector 1000 and cluster 100, sizes 1, 2, 4 and 8 give starts 900, 800, 600 and 200; from 16
// up the volume would start before sector 0. Cluster 0 yields nothing at any size.
void NewCandidatesForAllClusterSizes(uint64_t sector, uint64_t lcn, uint32_t flags, uint64_t deviceSectors,
                                     std::list<std::unique_ptr<CSearchedNTFSPartitionInfo>>& out) {
  for (uint32_t spc = 1; spc <= 128; spc *= 2)
    if (auto c = NewCandidateFromLCN(sector, lcn, spc, flags, deviceSectors)) out.push_back(std::move(c));
}

bool IsSameVolume(const CSearchedNTFSPartitionInfo& a, const CSearchedNTFSPartitionInfo& b) {
  return a.dwSectorsCount == b.dwSectorsCount && a.i64SerialNumber == b.i64SerialNumber;
}

bool IsBackupDBR(NTFSCandidateSet& set, const CSearchedNTFSPartitionInfo& p) {
  bool backup = false;
  for (auto [it, last] = set.EqualRange(p); it != last; ++it) {
    CSearchedNTFSPartitionInfo& s = *it->second;
    // Set even on members that fail the test below, so the loop must not stop at the first match.
    s.dwFlags |= kNTFSFromLastBootRecord;
    if (IsSameVolume(s, p) || (s.dwFlags & kNTFSFromFirstBootRecord)) backup = true;
  }
  return backup;
}

void AdjustPartitionSizeAccordingtoDBR(NTFSCandidateSet& set, const CSearchedNTFSPartitionInfo& p) {
  for (auto [it, last] = set.EqualRange(p); it != last; ++it) {
    CSearchedNTFSPartitionInfo& s = *it->second;
    if (s.dwSectorsCount != 0) continue;
    s.dwSectorsCount = p.dwSectorsCount;
    s.i64TotalClusters = p.i64TotalClusters;
  }
}

// Matches only what is already in the set, so a volume's first sector has to be analysed before
// its backup. With a total of 204799, a boot sector at 2048 is kept as a first sector; the one at
// 206847 then points back to 2048, confirms it and is not proposed as a start itself.
void AnalyzeNTFSDBRSector(NTFSCandidateMerger& merger, uint64_t k, const BYTE* sector) {
  CNTFSDBR dbr;
  if (!dbr.SetDBR(sector)) return;
  NTFSCandidateSet& set = merger.GetSet();
  const uint64_t devices = merger.GetDeviceSectors();
  const uint64_t total = dbr.GetTotalSectors();

  // As the backup in the last sector of a volume that starts `total` sectors earlier.
  if (k >= total) {
    if (auto p = NewCandidateFromBootSector(dbr, k - total, kNTFSFromLastBootRecord, devices)) {
      if (IsBackupDBR(set, *p)) {
        // The volume's first boot sector was seen; it was no backup of a volume before.
        if (k - total >= total) {
          // With a total of 1000 and k = 6000, the first boot sector at 5000 had itself been tried
          // as the backup of a volume at 4000. `p` is not in the set, so it can be moved to 4000
          // and serve as the search key for withdrawing that guess.
          p->i64DataAreaStartSector = k - 2 * total;
          merger.MergeEvidence(*p, 0, kNTFSFromLastBootRecord);
        }
        return;
      }
      AdjustPartitionSizeAccordingtoDBR(set, *p);
      set.Insert(std::move(p));
    }
  }
  // Also reached when no backup reading was possible or none was confirmed; Insert ignores a null
  // candidate.
  set.Insert(NewCandidateFromBootSector(dbr, k, kNTFSFromFirstBootRecord, devices));
}

bool MergeIndexCandidate(NTFSCandidateSet& set, const CSearchedNTFSPartitionInfo& c) {
  auto [it, last] = set.EqualRange(c);
  const bool found = it != last;
  for (; it != last; ++it) {
    it->second->dwFlags |= kNTFSFromIndexFolder;
    it->second->i64FoldersMatch += 1;
  }
  return found;
}

void ScoreCandidate(CSearchedNTFSPartitionInfo& c) {
  uint64_t score = 0;
  for (uint32_t bit : {kNTFSFromFirstBootRecord, kNTFSFromLastBootRecord, kNTFSFromSingleMFT, kNTFSFromMFTMirr,
                       kNTFSFromFirstRestartPage, kNTFSFromSecondRestartPage})
    if (c.dwFlags & bit) score += 10;
  if (c.dwFlags & kNTFSFromMFTPair) score += 30;
  // A count reaches its term once it holds a whole divisor; an unknown count (-1) never.
  const std::pair<uint64_t, int64_t> terms[] = {{c.i64UpcaseMatch, 256}, {c.i64LogFileMatch, 10000}, {c.i64AttrDefMatch, 5}};
  // The signed cast keeps an unknown count from passing as a huge number. 255 $UpCase sectors add
  // nothing, 256 add 10.
  for (auto [count, divisor] : terms)
    if (static_cast<int64_t>(count) >= divisor) score += 10;
  c.i64Score = score;
}

void ScoreAndPruneCandidates(NTFSCandidateSet& set, const std::function<void(CSearchedNTFSPartitionInfo&)>& prepare,
                             const std::function<void(CSearchedNTFSPartitionInfo&)>& kept) {
  // Taken before anything is erased, and `i` also counts erased candidates, so the limit of 1000
  // refers to places in the original set. Of 1500 candidates, one at place 1200 with a single
  // boot-sector bit scores 10 and goes; with both bits it scores 20 and stays.
  const size_t n = set.size();
  size_t i = 0;
  for (auto it = set.begin(); it != set.end(); ++i) {
    CSearchedNTFSPartitionInfo& c = *it->second;
    // Has to run before scoring, which reads the match counts it may fill in.
    if (prepare) prepare(c);
    ScoreCandidate(c);
    if (n <= kNTFSAlwaysKeptCandidates || i < kNTFSAlwaysKeptCandidates || c.i64Score > kNTFSKeepScoreAbove) {
      c.i64PartitionStartSector = c.i64DataAreaStartSector;
      if (kept) kept(c);
      ++it;
    } else {
      it = set.Erase(it);
    }
  }
  if (set.size() < kNTFSPruneIndexOnlyFrom) return;
  for (auto it = set.begin(); it != set.end();) {
    const CSearchedNTFSPartitionInfo& c = *it->second;
    // Compares the whole flag word, so one further kind of evidence is enough to keep a candidate.
    // This needs its own pass, after the callbacks have had their chance to count matches.
    const bool indexOnly = c.dwFlags == kNTFSFromIndexFolder && c.i64FoldersMatch == 0 && c.i64FilesMatch == 0;
    it = indexOnly ? set.Erase(it) : std::next(it);
  }
}
