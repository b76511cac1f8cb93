#include "filetree/partition_ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "filetree/search_controller.h"

uint64_t CSectorRange::End() const {
  return i64SectorCount > std::numeric_limits<uint64_t>::max() - i64StartSector ? std::numeric_limits<uint64_t>::max()
                                                                                : i64StartSector + i64SectorCount;
}

bool CSectorRange::ContainsRange(const CSectorRange& other) const {
  return other.i64StartSector >= i64StartSector && other.End() <= End();
}

std::list<CSectorRange>::iterator CSectorRangeList::Find(const CSectorRange& r) {
  return std::find_if(m_ranges.begin(), m_ranges.end(), [&](const CSectorRange& f) { return f.ContainsRange(r); });
}

BOOL CSectorRangeList::Contains(const CSectorRange& r) { return Find(r) != m_ranges.end() ? TRUE : FALSE; }

void CSectorRangeList::TakeRange(const CSectorRange& r) {
  auto it = Find(r);
  if (it == m_ranges.end()) return;
  CSectorRange f = *it;
  it = m_ranges.erase(it);
  // The piece after r goes in first, so the piece before r ends up ahead of it.
  if (r.End() < f.End()) it = m_ranges.insert(it, CSectorRange{r.End(), f.End() - r.End()});
  if (f.i64StartSector < r.i64StartSector)
    m_ranges.insert(it, CSectorRange{f.i64StartSector, r.i64StartSector - f.i64StartSector});
}

namespace {

bool Overlap(const CSectorRange& a, const CSectorRange& b) {
  return a.i64StartSector < b.End() && b.i64StartSector < a.End();
}

}  // namespace

uint64_t ComputePartitionScore(const CSearchedPartitionInfo* p) {
  return p->i64Score + 50 * p->i64FoldersMatch + p->i64FilesMatch;
}

CSectorRange PartitionRange(const CSearchedPartitionInfo* p) {
  return CSectorRange{p->i64PartitionStartSector, p->dwSectorsCount};
}

bool ComparePartitionRank(const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b) {
  if (a->dRank != b->dRank) return a->dRank > b->dRank;
  return a->bStandsWhole && !b->bStandsWhole;
}

void CPartitionRanker::RankPartitions(List& partitions) {
  int64_t maxScore = 0;
  for (const auto* p : partitions) maxScore = std::max(maxScore, static_cast<int64_t>(ComputePartitionScore(p)));
  double divisor = maxScore > 1 ? std::log(static_cast<double>(maxScore)) : 1.0;
  for (auto* p : partitions) {
    uint64_t score = ComputePartitionScore(p);
    double s = score > 1 ? std::log(static_cast<double>(score)) : static_cast<double>(score);
    p->dRank = s / divisor;
  }
  // The newest volume first: where a volume that stands whole at its start lies over one
  // pieced together from metadata scattered under it, the older one's evidence (its many
  // records, its files that carving agrees with) outweighs what a freshly formatted volume
  // can show, yet the newer volume is the one its space holds now. It ranks at least as the
  // older one does, and before it (ComparePartitionRank); the older stays offered.
  for (auto* p : partitions) {
    if (!p->bStandsWhole) continue;
    const CSectorRange mine = PartitionRange(p);
    for (const auto* o : partitions)
      if (!o->bStandsWhole && o->dRank > p->dRank && Overlap(mine, PartitionRange(o))) p->dRank = o->dRank;
  }
}

BOOL CPartitionRanker::FitsFreeSpace(CSectorRangeList& free, const CSearchedPartitionInfo* p) {
  return free.Contains(PartitionRange(p));
}

CSearchedPartitionInfo* CPartitionRanker::FindBestCandidate(List& partitions, CSectorRangeList& free) {
  double bestRank = 0.0;
  CSearchedPartitionInfo* best = nullptr;
  for (auto* p : partitions)
    if (FitsFreeSpace(free, p) && p->dRank > bestRank) {
      bestRank = p->dRank;
      best = p;
    }
  return best;
}

void CPartitionRanker::RemoveNonFitting(CSectorRangeList& free, List& partitions) {
  partitions.remove_if([&](const CSearchedPartitionInfo* p) { return !FitsFreeSpace(free, p); });
}

void CPartitionRanker::SelectNonOverlapping(List& partitions, uint64_t deviceSectorCount) {
  List work = partitions;
  CSectorRangeList free(CSectorRange{0, deviceSectorCount});
  while (!work.empty()) {
    CSearchedPartitionInfo* best = FindBestCandidate(work, free);
    if (best == nullptr) break;
    best->bSelected = 1;
    work.remove(best);
    free.TakeRange(PartitionRange(best));
    RemoveNonFitting(free, work);
  }
}
