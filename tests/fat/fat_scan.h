// The whole-device scan of the FAT search in tests, and the layout a FAT image's own
// boot sector gives, to pick the scan's candidate for that image.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fat/fat_dbr.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/intelligent_search.h"
#include "support/memory_device.h"

namespace fattest {

// The layout the image's own boot sector gives, in sectors from the image's start.
struct Layout {
  int type = 7;
  uint32_t spc = 0;
  uint32_t reserved = 0;
  uint32_t sectorsPerFAT = 0;
  uint64_t dataStart = 0;
};

inline Layout LayoutOf(const std::vector<uint8_t>& image) {
  CFATDBR dbr(image.data());
  Layout l;
  l.type = dbr.GetFATType();
  l.spc = dbr.GetSectorsPerCluster();
  l.reserved = dbr.GetReservedSectors();
  l.sectorsPerFAT = dbr.GetSectorsPerFAT();
  l.dataStart = l.reserved + uint64_t{dbr.GetFATCount()} * l.sectorsPerFAT + dbr.GetRootEntryCount() * 32u / 512;
  return l;
}

using Candidates = std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>;

// A whole-device scan by the driver with the FAT controller alone.
inline Candidates Scan(IStorageDevice& disk, CFATSearchController& fat, CSearchStatistics* stats = nullptr,
                       IFileSystemSearchController* alongside = nullptr) {
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  search.AddSearchController(&fat);
  if (alongside) search.AddSearchController(alongside);
  search.RunSearch();
  if (stats) *stats = search.GetStatistics();
  std::list<CSearchedPartitionInfo*> found;
  fat.GetResults(found);
  Candidates out;
  for (CSearchedPartitionInfo* p : found) {
    EXPECT_EQ(p->GetKind(), CSearchedPartitionInfo::kKindFAT);
    out.emplace_back(static_cast<CFATSearchedPartitionInfo*>(p));
  }
  return out;
}

inline CFATSearchedPartitionInfo* FindLayout(const Candidates& found, uint64_t dataStart, uint32_t spc) {
  for (auto& c : found)
    if (c->i64DataAreaStartSector == dataStart && c->bySectorsPerCluster == spc) return c.get();
  return nullptr;
}

}  // namespace fattest
