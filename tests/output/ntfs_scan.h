// The whole-device scan of the NTFS tests, run as the wizard runs it, and the tree a build
// hands back, owned.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_search_controller.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"

namespace ntfsscan {

struct TreeDeleter {
  void operator()(CFileSystemNode* root) const { DeleteFileTree(root); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// One whole-device scan with the NTFS and RAW controllers, ranked and pre-selected.
struct Scan {
  CNTFSSearchController ntfs;
  CRAWSearchController raw;
  CRawFileInfoList found;
  std::list<IFileSystemSearchController*> controllers{&ntfs, &raw};
  std::list<CSearchedPartitionInfo*> results;
  CSearchStatistics statistics;

  explicit Scan(IStorageDevice& device) {
    SetSearchResultSink(controllers, &found);
    CIntelligentSearchController search;
    search.SetDevice(&device);
    for (auto* c : controllers) search.AddSearchController(c);
    search.RunSearch();
    statistics = search.GetStatistics();
    ntfs.GetResults(results);
    RankFoundPartitions(results);
    SortPartitionsByRank(results);
    SelectBestPartitions(results, device.GetSectorCount());
  }
  ~Scan() {
    for (auto* p : results) DeleteSearchedPartitionInfo(p);
  }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  // The candidate of the layout whose data area starts at `start`, with `spc` sectors a
  // cluster (any, when 0).
  CSearchedNTFSPartitionInfo* At(uint64_t start, uint32_t spc = 0) {
    for (auto* p : results)
      if (p->i64DataAreaStartSector == start && (spc == 0 || p->bySectorsPerCluster == spc))
        return static_cast<CSearchedNTFSPartitionInfo*>(p);
    return nullptr;
  }
  // The one the found-partition page ticks at first: the highest rank, the first of equal rank.
  CSearchedPartitionInfo* Preselected() {
    CSearchedPartitionInfo* best = nullptr;
    for (auto* p : results)
      if (p->dRank > 0.0 && (best == nullptr || p->dRank > best->dRank)) best = p;
    return best;
  }
  std::vector<CSearchedPartitionInfo*> Selected() {
    std::vector<CSearchedPartitionInfo*> out;
    for (auto* p : results)
      if (p->bSelected) out.push_back(p);
    return out;
  }
};

}  // namespace ntfsscan
