// Ranking the file systems a scan found and choosing the best ones that do not
// overlap and lie on the device.
#pragma once

#include <cstdint>
#include <list>

#include "platform/wintypes.h"

class CSearchedPartitionInfo;

struct CSectorRange {
  uint64_t i64StartSector = 0;
  uint64_t i64SectorCount = 0;

  uint64_t End() const;  // saturates instead of wrapping
  // Inclusive at both ends: a range contains itself, and an empty range at the very
  // end of a range lies in it.
  bool ContainsRange(const CSectorRange& other) const;
};

// The runs of sectors still free; they never overlap.
class CSectorRangeList {
 public:
  explicit CSectorRangeList(const CSectorRange& first) { m_ranges.push_back(first); }

  std::list<CSectorRange>::iterator Find(const CSectorRange& r);
  BOOL Contains(const CSectorRange& r);
  void TakeRange(const CSectorRange& r);
  const std::list<CSectorRange>& Ranges() const { return m_ranges; }

 private:
  std::list<CSectorRange> m_ranges;
};

uint64_t ComputePartitionScore(const CSearchedPartitionInfo* partition);
CSectorRange PartitionRange(const CSearchedPartitionInfo* partition);
// Higher rank first; of equal rank, one that stands whole at its start first.
bool ComparePartitionRank(const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b);

class CPartitionRanker {
 public:
  using List = std::list<CSearchedPartitionInfo*>;

  void RankPartitions(List& partitions);
  void SelectNonOverlapping(List& partitions, uint64_t deviceSectorCount);

  BOOL FitsFreeSpace(CSectorRangeList& free, const CSearchedPartitionInfo* partition);
  CSearchedPartitionInfo* FindBestCandidate(List& partitions, CSectorRangeList& free);
  void RemoveNonFitting(CSectorRangeList& free, List& partitions);
};
