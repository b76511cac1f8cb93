/*
 * Gathers evidence for NTFS volumes while a scan passes over a device, then ties found metafile
 * sectors to the candidates. File records that follow an $MFT record are grouped into a run, and a
 * finished run proposes or strengthens a candidate through the shared merger. Restart pages and
 * $LogFile records do the same, whichever is met first. Log pages and template sectors are
 * collected as sector ranges, and MatchCandidate later counts how many lie inside the data runs of
 * the matching record. Sectors have to arrive in ascending order, because the record lookup is a
 * binary search.
 */
#include "ntfs/ntfs_metafile_trackers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "filetree/advance_settings.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_index_record.h"

namespace {

// Stands for a sector, cluster or count that is not known, which is why it is tested before any
// arithmetic.
constexpr uint64_t kUnknown = UINT64_MAX;
constexpr size_t kSector = 512;
// Records 1 to 8 of a run lie 2 to 16 sectors after its $MFT record.
constexpr uint64_t kRunSectors = 16;
constexpr uint64_t kRestartPageSectors = 8;
constexpr uint64_t kLogPageSectors = kNTFSLogPageSize / kSector;

// Where each system file's record lies behind the $MFT record, in sectors.
constexpr uint64_t kLogFileRecordOffset = 4;
// These offsets assume records of two sectors: record 4 lies 8 sectors behind record 0, and record
// 10 lies 20 behind.
constexpr uint64_t kAttrDefRecordOffset = 8;
constexpr uint64_t kUpCaseRecordOffset = 20;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Copying avoids an unaligned read. The byte order does not matter, because both sides of a
// comparison are loaded the same way.
uint64_t Word(const BYTE* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// Two words of a template sector that settle nearly every other sector before a whole
// compare: every sector of the device is tested against these templates. The first, and
// the first one that is not zero, so that the many zero-headed sectors fail early too.
struct SectorProbe {
  uint64_t first = 0;
  uint64_t word = 0;
  size_t at = 0;
  // A true result only means that a full compare is worthwhile; a false one rules the sector out.
  bool MayEqual(const BYTE* bytes512) const { return Word(bytes512) == first && Word(bytes512 + at) == word; }
};

// `templ` must hold at least N * 512 bytes. Sector 1 of $AttrDef starts 32 bytes into the
// $OBJECT_ID definition, behind its 20-byte name, so its first word is zero and `at` becomes 96,
// where the type lies. For an all-zero sector `at` stays 0 and both words are zero.
template <size_t N>
std::array<SectorProbe, N> MakeProbes(std::span<const BYTE> templ) {
  std::array<SectorProbe, N> probes{};
  for (size_t n = 0; n < N; ++n) {
    const BYTE* s = templ.data() + n * kSector;
    SectorProbe& p = probes[n];
    p.first = Word(s);
    for (size_t at = 0; at + sizeof(uint64_t) <= kSector; at += sizeof(uint64_t)) {
      if (Word(s + at) != 0) {
        p.at = at;
        break;
      }
    }
    p.word = Word(s + p.at);
  }
  return probes;
}

}  // namespace

// --- NTFSMatchedSectorList ---

void NTFSMatchedSectorList::AddSector(uint64_t sector) {
  // `m_ends` is keyed by the sector just past each range, so a hit means that this sector
  // continues that range. Sectors 100, 101 and 102 become one range of 3, while a later 99 opens a
  // new one, since ranges grow only at their end.
  auto it = m_ends.lower_bound({sector, 0});
  if (it != m_ends.end() && it->first == sector) {
    const size_t index = it->second;
    // The end is part of the key, so the entry is taken out and put back with the new end.
    m_ends.erase(it);
    m_ranges[index].count += 1;
    m_ends.insert({SaturatingAdd(sector, 1), index});
    return;
  }
  // The limit stops new ranges only; existing ones have already been extended above.
  if (m_ranges.size() >= m_limit) return;
  m_ranges.push_back({sector, 1});
  m_ends.insert({SaturatingAdd(sector, 1), m_ranges.size() - 1});
}

// Both ends are inclusive. For a range of sectors 100 to 109 and a span of 105 to 120, the overlap
// is 109 - 105 + 1 = 5.
uint64_t NTFSMatchedSectorList::CountInSpan(uint64_t first, uint64_t last) const {
  uint64_t total = 0;
  for (const Range& r : m_ranges) {
    const uint64_t a = r.first;
    const uint64_t b = r.first + r.count - 1;
    if (first >= a && last <= b) {
      total += last - first + 1;
      // One range covers the whole span, so further ranges have nothing to add.
      break;
    }
    if (first < a && last >= a && last <= b) {
      total += last - a + 1;
    } else if (first >= a && first <= b && last > b) {
      total += b - first + 1;
    } else if (first < a && last > b) {
      total += r.count;
    }
  }
  return total;
}

uint64_t NTFSMatchedSectorList::CountInRuns(const NTFSRunList& runs, uint64_t start, uint32_t sectorsPerCluster) const {
  if (sectorsPerCluster == 0) return 0;
  uint64_t total = 0;
  for (const NTFSRun& run : runs) {
    if (run.lcn < 0 || run.length == 0) continue;  // a sparse run holds no sectors
    const auto lcn = static_cast<uint64_t>(run.lcn);
    // A run whose sector numbers would overflow 64 bits is left out, and the others still count.
    if (run.length > UINT64_MAX / sectorsPerCluster || lcn > (UINT64_MAX - start) / sectorsPerCluster) continue;
    // With start 2048, 8 sectors per cluster and a run of 2 clusters at cluster 4, the span is
    // sectors 2080 to 2095.
    const uint64_t first = start + lcn * sectorsPerCluster;
    const uint64_t span = run.length * sectorsPerCluster;
    if (span - 1 > UINT64_MAX - first) continue;
    total += CountInSpan(first, first + span - 1);
  }
  return total;
}

// --- NTFSMFTPairTracker ---

NTFSMFTPairTracker::NTFSMFTPairTracker(NTFSMFTFileInfoList& mftList, NTFSMetafileRecordList& mirrorList,
                                       NTFSCandidateMerger& merger, NTFSMFTPairList& pairs)
    : m_mftList(mftList),
      m_mirrorList(mirrorList),
      m_merger(merger),
      m_pairs(pairs),
      m_bUseBitmap(GetAdvanceSettings()->bUseNTFSFilesForVolumeSize != 0) {}

// Drops the pointers without freeing anything, as the records belong to the lists. FinishPair has
// to come first, because it reads the sector and cluster count cleared here.
void NTFSMFTPairTracker::Reset() {
  m_pCurrentMFT = nullptr;
  m_pCurrentMirr = nullptr;
  m_u64MFTSector = kUnknown;
  m_u64ClusterCount = kUnknown;
}

// Follows one run of system records, in which record n must lie n records behind the $MFT.
// Anything else closes the run, turns it into evidence and resets the state, after which the same
// record may open a new run. A run still open stays unsettled until a later record breaks it or
// FinishPair is called directly.
void NTFSMFTPairTracker::AnalyzeFileRecord(uint64_t sector, const CNTFSFileRecord& view) {
  const bool valid = view.IsValid();
  // The records of the run are as large as the $MFT's own.
  const uint64_t spr = m_pCurrentMFT ? std::max<uint64_t>(m_pCurrentMFT->GetSectorsPerFileRecord(), 1) : 2;
  // The window is eight records: 16 sectors for two-sector records.
  const bool inRun =
      m_pCurrentMFT && sector > m_u64MFTSector && sector - m_u64MFTSector <= kRunSectors / 2 * spr;
  const uint64_t distance = inRun ? sector - m_u64MFTSector : 0;
  // A later sector of a record of the run.
  if (!valid && inRun && distance % spr != 0) return;

  const int number = valid ? GetMetafileNumber(view) : -1;
  // With the $MFT at sector 1000 and two-sector records, sector 1002 must hold record 1 and sector
  // 1012 record 6. Without a current $MFT this is true as well, and FinishPair then does nothing.
  const bool broken = !valid || number < 0 || !inRun || distance % spr != 0 ||
                      static_cast<uint64_t>(number) != distance / spr;
  if (broken) {
    FinishPair();
    Reset();
  }
  if (!valid) return;

  if (IsMFTFileRecord(view)) {
    m_u64MFTSector = sector;
    if (m_mftList.size() >= kNTFSTrackerListLimit) return;
    auto info = MakeMFTFileInfo(view, sector);
    if (!info) {
      FinishPair();
      Reset();
      return;
    }
    // The raw pointer is taken before the move. It stays valid as the list grows, because the list
    // holds owning pointers and the object itself does not move.
    m_pCurrentMFT = info.get();
    m_mftList.push_back(std::move(info));
    return;
  }
  if (!IsMFTMirrFileRecord(view)) {
    if (m_bUseBitmap && IsBitmapFileRecord(view)) {
      NTFSBitmapFileInfo bitmap;
      // A bitmap has one bit per cluster, so 1000 bytes stand for 8000 clusters; the size limit
      // keeps the multiplication from overflowing. The bitmap record comes after the mirror's in a
      // run, which is one reason why evidence waits for the run's end.
      if (bitmap.Parse(view, sector) && bitmap.GetDataSize() <= UINT64_MAX / 8) m_u64ClusterCount = 8 * bitmap.GetDataSize();
    }
    return;
  }
  if (m_mirrorList.size() >= kNTFSTrackerListLimit) return;
  auto mirror = std::make_unique<CNTFSMetafileRecordInfo>();
  if (!mirror->ParseView(view, sector)) {
    FinishPair();
    Reset();
    return;
  }
  m_pCurrentMirr = mirror.get();
  m_mirrorList.push_back(std::move(mirror));
}

void NTFSMFTPairTracker::FinishPair() {
  if (!m_pCurrentMFT) return;
  if (!m_pCurrentMirr) {
    AddSingleMFTEvidence(*m_pCurrentMFT);
    return;
  }
  auto pair = std::make_unique<NTFSMFTPair>();
  pair->pMFT = m_pCurrentMFT;
  pair->pMFTMirr = m_pCurrentMirr;
  AddPairEvidence(*pair);
  // Added only after the evidence step, so that its search through `m_pairs` sees earlier pairs
  // and not this one.
  m_pairs.push_back(std::move(pair));
}

void NTFSMFTPairTracker::AddSingleMFTEvidence(const NTFSMFTFileInfo& mft) {
  auto c = NewCandidateFromLCN(mft.GetRecordSector(), mft.GetFirstLCN(), mft.GetSectorsPerCluster(), kNTFSFromSingleMFT,
                               m_u64DeviceSectors);
  if (!c) return;
  ApplySystemFileInfo(m_u64MFTSector, m_u64ClusterCount, *c);
  NTFSCandidateSet& set = m_merger.GetSet();
  // If the evidence went into existing candidates, those receive the system file details and the
  // temporary one is dropped. Otherwise the temporary one joins the set.
  if (m_merger.MergeEvidence(*c, kNTFSFromSingleMFT, 0)) {
    for (auto [it, last] = set.EqualRange(*c); it != last; ++it)
      ApplySystemFileInfo(m_u64MFTSector, m_u64ClusterCount, *it->second);
    return;
  }
  set.Insert(std::move(c));
}

// Reads the pair as the mirror copy first. If an earlier pair sits where that reading puts the
// real $MFT, the volume is confirmed; if the mirror reading merges with nothing, the run is also
// tried as the real $MFT.
void NTFSMFTPairTracker::AddPairEvidence(const NTFSMFTPair& pair) {
  const NTFSMFTFileInfo& mft = *pair.pMFT;
  const uint64_t mirrorLcn = pair.pMFTMirr->GetFirstLCN();
  // The $MFT may be the copy of record 0 that the mirror holds: then the mirror's
  // cluster places the volume.
  std::unique_ptr<CSearchedNTFSPartitionInfo> p;
  if (mirrorLcn != kUnknown && mft.GetSectorsPerCluster() != 0)
    p = NewCandidateFromLCN(mft.GetRecordSector(), mirrorLcn, mft.GetSectorsPerCluster(), kNTFSFromMFTMirr,
                            m_u64DeviceSectors);
  if (!p) {
    AddSingleMFTEvidence(mft);
    return;
  }
  ApplySystemFileInfo(m_u64MFTSector, m_u64ClusterCount, *p);
  NTFSCandidateSet& set = m_merger.GetSet();

  const uint64_t mftLcn = mft.GetFirstLCN();
  bool realMFTSeen = false;
  if (mftLcn != kUnknown && mftLcn <= (UINT64_MAX - p->i64DataAreaStartSector) / p->bySectorsPerCluster) {
    // With the volume start at 2048, 8 sectors per cluster and the $MFT at cluster 786432, the
    // real $MFT is expected at sector 6293504. The condition above keeps this sum from
    // overflowing.
    const uint64_t realSector = p->i64DataAreaStartSector + mftLcn * p->bySectorsPerCluster;
    realMFTSeen = std::any_of(m_pairs.begin(), m_pairs.end(),
                              [&](const auto& seen) { return seen->pMFT->GetRecordSector() == realSector; });
  }
  if (realMFTSeen) {
    // Candidates equal to this one trade the single-$MFT flag for the stronger pair flag.
    for (auto [it, last] = set.EqualRange(*p); it != last; ++it)
      it->second->dwFlags = (it->second->dwFlags & ~kNTFSFromSingleMFT) | kNTFSFromMFTPair;
    return;
  }
  const bool merged = m_merger.MergeEvidence(*p, kNTFSFromMFTMirr, 0);
  for (auto [it, last] = set.EqualRange(*p); it != last; ++it)
    ApplySystemFileInfo(m_u64MFTSector, m_u64ClusterCount, *it->second);
  if (!merged) AddSingleMFTEvidence(mft);
}

void NTFSMFTPairTracker::ApplySystemFileInfo(uint64_t mftSector, uint64_t clusterCount,
                                             CSearchedNTFSPartitionInfo& c) const {
  // The first known sector is kept, so later evidence does not move it.
  if (c.i64MFTSector == kUnknown) c.i64MFTSector = mftSector;
  // An unknown count becomes -1 here and fails the `count > 0` test, as does an empty bitmap.
  const auto count = static_cast<int64_t>(clusterCount);
  if (!(c.dwFlags & kNTFSFromFirstBootRecord) && count > 0) {
    // The bitmap can lower the cluster count but not raise it, and a size taken from the first
    // boot record is not touched.
    c.i64TotalClusters = static_cast<uint64_t>(std::min(static_cast<int64_t>(c.i64TotalClusters), count));
    c.dwSectorsCount = c.i64TotalClusters * c.bySectorsPerCluster;
  }
  c.i64SectorsCountFromSystemFiles = clusterCount * c.bySectorsPerCluster;
}

// --- NTFSMetafileMatcher ---

void NTFSMetafileMatcher::AddRecord(BYTE* record, int length, uint64_t sector) {
  if (RecordsFull()) return;
  auto info = std::make_unique<CNTFSMetafileRecordInfo>();
  if (info->ParseFileRecord(record, length, sector)) m_records.push_back(std::move(info));
}

// Looks first for a record exactly where the candidate's $MFT puts it, then falls back to the
// first record inside the volume's sectors. For an $MFT at sector 6293504, the $AttrDef record is
// expected at 6293512. `count` is written in both outcomes, as 0 when nothing is found.
const CNTFSMetafileRecordInfo* NTFSMetafileMatcher::Match(const CSearchedNTFSPartitionInfo& c, uint64_t* count) const {
  // Records come in scan order, so their sectors ascend.
  auto firstAtOrAfter = [&](uint64_t sector) {
    return std::lower_bound(m_records.begin(), m_records.end(), sector,
                            [](const auto& r, uint64_t s) { return r->GetRecordSector() < s; });
  };
  const CNTFSMetafileRecordInfo* found = nullptr;
  if (c.i64MFTSector != kUnknown && c.i64MFTSector <= UINT64_MAX - m_u64RecordOffset) {
    const uint64_t expected = c.i64MFTSector + m_u64RecordOffset;
    auto it = firstAtOrAfter(expected);
    if (it != m_records.end() && (*it)->GetRecordSector() == expected) found = it->get();
  }
  if (!found) {
    const uint64_t start = c.i64DataAreaStartSector;
    auto it = firstAtOrAfter(start);
    if (it != m_records.end() && (*it)->GetRecordSector() < SaturatingAdd(start, c.dwSectorsCount)) found = it->get();
  }
  *count = found ? m_matched.CountInRuns(found->GetDataRuns(), c.i64DataAreaStartSector, c.bySectorsPerCluster) : 0;
  return found;
}

// --- NTFSLogFileTracker ---

NTFSLogFileTracker::NTFSLogFileTracker(NTFSCandidateMerger& merger)
    : NTFSMetafileMatcher(kLogFileRecordOffset), m_merger(merger) {
  // A carried page does not exceed this size, so completing it needs no reallocation.
  m_carry.reserve(kNTFSLogPageSize);
}

void NTFSLogFileTracker::AddOrMerge(uint64_t sector, uint64_t lcn, uint32_t spc, uint32_t flags) {
  auto p = NewCandidateFromLCN(sector, lcn, spc, flags, m_u64DeviceSectors);
  if (p && !m_merger.MergeEvidence(*p, flags, 0)) m_merger.GetSet().Insert(std::move(p));
}

// A lone restart page may be the first or the second of its pair, so both positions are put
// forward. The second reading needs 8 sectors in front of the page.
void NTFSLogFileTracker::AddSingleRestartEvidence(uint64_t t, uint64_t lcn, uint32_t spc) {
  AddOrMerge(t, lcn, spc, kNTFSFromFirstRestartPage);
  if (t > kRestartPageSectors) AddOrMerge(t - kRestartPageSectors, lcn, spc, kNTFSFromSecondRestartPage);
}

// Handles pages that arrive after a $LogFile record; AddLogFileRecord covers the opposite order by
// replaying the stored pages.
void NTFSLogFileTracker::AnalyzeRSTRRecord(uint64_t k, const BYTE* /*page*/, int /*length*/) {
  if (m_restarts.size() >= kNTFSTrackerListLimit) return;
  // Only the latest page is compared, so `k` has to be stored after the loop, not before it.
  const bool second = !m_restarts.empty() && k >= kRestartPageSectors && m_restarts.back() == k - kRestartPageSectors;
  for (const auto& r : m_records) {
    const uint64_t lcn = r->GetFirstLCN();
    const uint32_t spc = r->GetSectorsPerCluster();
    if (lcn == kUnknown || spc == 0) continue;
    if (second) {
      // The page 8 sectors back was the first of the pair, so this one is no first page.
      if (auto p = NewCandidateFromLCN(k - kRestartPageSectors, lcn, spc, kNTFSFromSecondRestartPage, m_u64DeviceSectors))
        m_merger.MergeEvidence(*p, kNTFSFromSecondRestartPage, 0);
      if (auto q = NewCandidateFromLCN(k, lcn, spc, kNTFSFromFirstRestartPage, m_u64DeviceSectors))
        m_merger.MergeEvidence(*q, 0, kNTFSFromFirstRestartPage);
    } else {
      AddSingleRestartEvidence(k, lcn, spc);
    }
  }
  m_restarts.push_back(k);
}

void NTFSLogFileTracker::AddLogFileRecord(uint64_t sector, BYTE* record, int length) {
  if (RecordsFull()) return;
  auto info = std::make_unique<CNTFSMetafileRecordInfo>();
  if (!info->ParseWithGeometry(record, length, sector)) return;
  const uint32_t spc = info->GetSectorsPerCluster();
  const uint64_t lcn = info->GetFirstLCN();
  for (size_t i = 0; spc != 0 && i < m_restarts.size(); ++i) {
    const uint64_t t = m_restarts[i];
    // Restart pages at 5000 and 5008 form a pair: one candidate from 5000 gets both flags, and the
    // extra step skips 5008.
    if (i + 1 < m_restarts.size() && m_restarts[i + 1] == t + kRestartPageSectors) {
      AddOrMerge(t, lcn, spc, kNTFSFromFirstRestartPage | kNTFSFromSecondRestartPage);
      ++i;
    } else {
      AddSingleRestartEvidence(t, lcn, spc);
    }
  }
  // Stored even when no restart page is known yet, since later pages look through these records.
  m_records.push_back(std::move(info));
}

void NTFSLogFileTracker::CheckLogPage(const BYTE* page, uint64_t sector) {
  if (!IsLogRecordPage(page, kNTFSLogPageSize)) return;
  for (uint64_t i = 0; i < kLogPageSectors; ++i) m_matched.AddSector(sector + i);
}

// `first` is the sector number of the chunk's start. A page cut off by the chunk's end is kept and
// completed from the next chunk, provided that one follows directly.
void NTFSLogFileTracker::ScanLogPages(std::span<const BYTE> chunk, uint64_t first) {
  const uint64_t count = chunk.size() / kSector;
  uint64_t off = 0;
  if (!m_carry.empty()) {
    const uint64_t held = m_carry.size() / kSector;
    if (first == m_u64CarrySector + held && held + count >= kLogPageSectors) {
      // With 3 sectors held, the first 5 of this chunk finish the page, and the search goes on
      // behind them.
      off = kLogPageSectors - held;
      m_carry.insert(m_carry.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(off * kSector));
      CheckLogPage(m_carry.data(), m_u64CarrySector);
      m_carry.clear();
      m_u64CarrySector = kUnknown;
    }
  }
  while (off < count) {
    const BYTE* at = chunk.data() + off * kSector;
    // One sector is enough for the signature test; the full page is checked only once all 8
    // sectors are at hand.
    if (!IsLogRecordPageSignature(at, kSector)) {
      ++off;
      continue;
    }
    if (count - off < kLogPageSectors) {
      m_carry.assign(at, chunk.data() + count * kSector);
      m_u64CarrySector = first + off;
      return;
    }
    CheckLogPage(at, first + off);
    // The whole page is passed over, whether or not its update sequence matched.
    off += kLogPageSectors;
  }
}

void NTFSLogFileTracker::MatchCandidate(CSearchedNTFSPartitionInfo& c) const {
  uint64_t count = 0;
  // The sector is set only when a record is found, but the match count is overwritten each time.
  if (const CNTFSMetafileRecordInfo* r = Match(c, &count)) c.i64LogFileSector = r->GetRecordSector();
  c.i64LogFileMatch = count;
}

// --- $AttrDef and $UpCase ---

NTFSAttrDefTracker::NTFSAttrDefTracker() : NTFSMetafileMatcher(kAttrDefRecordOffset) {}

bool NTFSAttrDefTracker::TestSector(uint64_t sector, const BYTE* bytes512) {
  constexpr size_t kSectors = kNTFSAttrDefTemplateSize / kSector;
  static const std::array<SectorProbe, kSectors> kProbes = MakeProbes<kSectors>(GetNTFSAttrDefTemplate());
  const auto templ = GetNTFSAttrDefTemplate();
  // A sector does not tell its position in $AttrDef, so each template sector is tried. Returning
  // at the first hit adds the sector once.
  for (size_t n = 0; n < kProbes.size(); ++n) {
    if (!kProbes[n].MayEqual(bytes512)) continue;
    if (std::memcmp(bytes512, templ.data() + n * kSector, kSector) == 0) {
      m_matched.AddSector(sector);
      return true;
    }
  }
  return false;
}

void NTFSAttrDefTracker::MatchCandidate(CSearchedNTFSPartitionInfo& c) const {
  uint64_t count = 0;
  if (const CNTFSMetafileRecordInfo* r = Match(c, &count)) c.i64AttrDefSector = r->GetRecordSector();
  c.i64AttrDefMatch = count;
}

NTFSUpCaseTracker::NTFSUpCaseTracker() : NTFSMetafileMatcher(kUpCaseRecordOffset) {}

bool NTFSUpCaseTracker::TestSector(uint64_t sector, const BYTE* bytes512) {
  constexpr size_t kSectors = kNTFSUpCaseTemplateSize / kSector;
  static const std::array<SectorProbe, kSectors> kProbes = MakeProbes<kSectors>(GetNTFSUpCaseTemplate());
  // Sector n of the table starts with the entry for unit n * 256, whose high byte is n, so byte 1
  // names the one template sector to compare. This holds even for 0x1F00, which maps to 0x1F08.
  // The index can reach 255, so the template must have 256 sectors.
  const size_t n = bytes512[1];
  if (!kProbes[n].MayEqual(bytes512)) return false;
  if (std::memcmp(bytes512, GetNTFSUpCaseTemplate().data() + n * kSector, kSector) != 0) return false;
  m_matched.AddSector(sector);
  return true;
}

void NTFSUpCaseTracker::MatchCandidate(CSearchedNTFSPartitionInfo& c) const {
  uint64_t count = 0;
  // As with the other trackers, a candidate without a matching record keeps its sector field and
  // gets a count of 0.
  if (const CNTFSMetafileRecordInfo* r = Match(c, &count)) c.i64UpcaseSector = r->GetRecordSector();
  c.i64UpcaseMatch = count;
}
