#include "fat/fat_data_runs.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_set>

#include "devices/storage_device.h"
#include "platform/log.h"

CFATDirectoryTreeContext::CFATDirectoryTreeContext(IFATTable* table, uint32_t sectorsPerCluster,
                                                   uint64_t partitionSectors, uint64_t clusterCount)
    : m_pFATTable(table),
      m_dwSectorsPerCluster(sectorsPerCluster),
      m_u64PartitionSectors(partitionSectors),
      m_ClusterBits(clusterCount, false) {}

bool CFATDirectoryTreeContext::RunFitsPartition(const DataRun& run) const {
  uint64_t end = static_cast<uint64_t>(run.start) + run.length;
  return end <= m_u64PartitionSectors / m_dwSectorsPerCluster;
}

uint32_t CFATDirectoryTreeContext::GetLastCluster() const {
  // The bitmap has a bit for every data cluster (cluster 2 is bit 0) and three to spare.
  const uint64_t bits = m_ClusterBits.size();
  return bits >= 3 ? static_cast<uint32_t>(std::min<uint64_t>(bits - 2, UINT32_MAX)) : 1;
}

bool CFATDirectoryTreeContext::IsChainSound(uint32_t first, uint64_t maxClusters) {
  const CFATInboundLinks* links = m_pFATTable != nullptr ? m_pFATTable->GetDamagedCopyLinks() : nullptr;
  if (links == nullptr) return true;
  const uint32_t last = GetLastCluster();
  if (first < 2 || first > last || links->Count(first) != 0) return false;
  // A walk that came back to a cluster would have entered it by a second link (or,
  // for the first cluster, by any link): the counts end every walk within the volume.
  uint32_t cur = first;
  for (uint64_t clusters = 1;; ++clusters) {
    const uint32_t next = m_pFATTable->GetEntry(cur);
    if (IsFATChainEnd(next)) return true;
    if (clusters >= maxClusters) return false;
    if (next > last || links->Count(next) != 1) return false;
    cur = next;
  }
}

std::unique_ptr<CFATDataRunList> CFATDirectoryTreeContext::BuildDataRunList(uint32_t firstCluster, uint64_t size,
                                                                            BOOL deleted, bool* unsoundChain) {
  if (m_dwSectorsPerCluster == 0) return nullptr;
  auto list = std::make_unique<CFATDataRunList>();
  if (size == 0) return list;  // an empty file has no clusters, whatever its entry says
  if (firstCluster < 2) {
    // Clusters 0 and 1 do not exist: such an entry names no data.
    ReleaseTrace("File overflows partition! first cluster %u, size %" PRIu64, firstCluster, size);
    return nullptr;
  }

  if (deleted && m_pFATTable != nullptr) {
    BuildDeletedFileDataRuns(list.get(), firstCluster, size, m_pFATTable, m_dwSectorsPerCluster,
                             m_u64PartitionSectors);
    if (list->GetRunCount() == 0) return nullptr;
    return list;
  }
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  const bool sound = IsChainSound(firstCluster, (size + clusterBytes - 1) / clusterBytes);
  if (!sound) {
    ReleaseTrace("FAT: the chain from cluster %u is not sound in the damaged FAT; its %" PRIu64
                 " bytes are taken as contiguous",
                 firstCluster, size);
    if (unsoundChain != nullptr) *unsoundChain = true;
  }
  list = BuildLiveRuns(firstCluster, size, sound);
  if (!list) return nullptr;

  for (size_t i = 0; i < list->GetRunCount(); ++i) {
    const DataRun& run = list->RunAt(i);
    for (uint64_t k = 0; k < run.length; ++k) {
      uint64_t bit = static_cast<uint64_t>(run.start) + k;
      if (bit >= m_ClusterBits.size()) break;
      m_ClusterBits[bit] = true;
    }
  }
  return list;
}

// Follows the chain and stretches (or cuts) the last run to the size, so that a chain
// that ends early, or no usable FAT at all, continues contiguously from where it ends.
// The walk ends as soon as the runs cover the size: clusters further along the chain
// are none of this file's data (a damaged FAT may link thousands of entries into one
// long chain), and following them would cost the chain's length, not the file's.
std::unique_ptr<CFATDataRunList> CFATDirectoryTreeContext::BuildLiveRuns(uint32_t firstCluster, uint64_t size,
                                                                         bool followChain) {
  auto list = std::make_unique<CFATDataRunList>();
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  // A FAT12 copy is accepted on its start pattern alone, so its chains may loop. Every
  // loop jumps back at least once, and within two rounds it jumps to a cluster it
  // jumped to before: remembering where the runs start is enough to end the walk.
  std::unordered_set<uint32_t> runStarts{firstCluster};

  auto append = [&](const DataRun& r) {
    if (!RunFitsPartition(r)) {
      ReleaseTrace("File overflows partition! first cluster %u, size %" PRIu64, firstCluster, size);
      return false;
    }
    list->AddRun(r);
    return true;
  };
  DataRun run{int64_t{firstCluster} - 2, 1};
  uint32_t cur = firstCluster;
  uint64_t covered = 0;
  for (;;) {
    // The size is covered within the current run: it ends here, whatever comes next.
    if (covered + run.length * clusterBytes >= size) return append(run) ? std::move(list) : nullptr;
    uint32_t next = followChain && m_pFATTable ? m_pFATTable->GetEntry(cur) : 0;
    bool loops = next != cur + 1 && runStarts.count(next) != 0;
    if (IsFATChainEnd(next) || loops) {
      run.length = (size - covered + clusterBytes - 1) / clusterBytes;
      return append(run) ? std::move(list) : nullptr;
    }
    if (next == cur + 1) {
      ++run.length;
    } else {
      if (!append(run)) return nullptr;
      covered += run.length * clusterBytes;
      run = DataRun{int64_t{next} - 2, 1};
      runStarts.insert(next);
    }
    cur = next;
  }
}

void BuildDeletedFileDataRuns(CFATDataRunList* list, uint32_t firstCluster, uint64_t size, IFATTable* table,
                              uint32_t sectorsPerCluster, uint64_t partitionSectors) {
  if (list == nullptr || firstCluster < 2 || sectorsPerCluster == 0) return;
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * kSectorSize;
  uint64_t covered = 0;
  for (uint64_t cur = firstCluster; covered < size && cur <= kFATLastClusterValue; ++cur) {
    if ((cur - 2) * sectorsPerCluster >= partitionSectors) break;  // beyond the partition
    // A cluster some chain uses (or a bad one) holds none of this file's data.
    if (table != nullptr && table->GetEntry(static_cast<uint32_t>(cur)) != 0) continue;
    list->AddRun(DataRun{static_cast<int64_t>(cur) - 2, 1});
    covered += clusterBytes;
  }
}
