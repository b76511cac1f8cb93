// Where a FAT file's content lies, as runs of clusters: along the FAT chain for a live
// file, and cluster by cluster upward over free clusters for a deleted one, whose chain
// the file system has already cleared.
//
// Runs are CFATDataRunList runs whose start is the cluster number minus 2 (the index in
// the data area) and whose length counts clusters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fat/fat_table.h"
#include "filetree/data_runs.h"

// The part of a directory build's state that computing run lists needs: the table, the
// cluster size, the partition's size and the bitmap of clusters live files use.
class CFATDirectoryTreeContext {
 public:
  // `table` may be NULL (no usable FAT copy) and is not owned; `clusterCount` sizes the
  // bitmap, one bit per data-area cluster.
  CFATDirectoryTreeContext(IFATTable* table, uint32_t sectorsPerCluster, uint64_t partitionSectors,
                           uint64_t clusterCount);

  // The runs of one file, or NULL when the file cannot be placed in the partition (it
  // is then dropped). An empty file gets an empty list and is kept. Runs laid along a
  // chain (or assumed contiguous for want of a FAT, deleted files included) are marked
  // in the bitmap; the free clusters a deleted file is gathered from are not.
  std::unique_ptr<CFATDataRunList> BuildDataRunList(uint32_t firstCluster, uint64_t size, BOOL deleted);

  const std::vector<bool>& GetClusterBitmap() const { return m_ClusterBits; }
  IFATTable* GetFATTable() const { return m_pFATTable; }
  uint32_t GetSectorsPerCluster() const { return m_dwSectorsPerCluster; }
  uint64_t GetPartitionSectors() const { return m_u64PartitionSectors; }

 private:
  std::unique_ptr<CFATDataRunList> BuildLiveRuns(uint32_t firstCluster, uint64_t size);
  bool RunFitsPartition(const DataRun& run) const;

  IFATTable* m_pFATTable;
  uint32_t m_dwSectorsPerCluster;
  uint64_t m_u64PartitionSectors;
  std::vector<bool> m_ClusterBits;
};

// Fills `list` for a deleted file of `size` bytes from its first cluster upward,
// taking only clusters the table shows free (a non-zero entry belongs to a live chain
// or is a bad cluster) and stopping at the end of the partition. A first cluster below
// 2 names no data and gives no runs.
void BuildDeletedFileDataRuns(CFATDataRunList* list, uint32_t firstCluster, uint64_t size, IFATTable* table,
                              uint32_t sectorsPerCluster, uint64_t partitionSectors);
