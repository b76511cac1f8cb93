#include "fat/fat_data_runs.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fat/fat_dbr.h"
#include "fat_images.h"
#include "support/memory_device.h"

namespace {

using Runs = std::vector<DataRun>;

// A table given entry by entry; every other cluster is free.
class MapTable : public IFATTable {
 public:
  explicit MapTable(std::map<uint32_t, uint32_t> entries) : entries_(std::move(entries)) {}
  uint32_t GetEntry(uint32_t cluster) override {
    auto it = entries_.find(cluster);
    return it == entries_.end() ? 0 : it->second;
  }

 private:
  std::map<uint32_t, uint32_t> entries_;
};

Runs RunsOf(const CFATDataRunList* list) {
  Runs runs;
  for (size_t i = 0; i < list->GetRunCount(); ++i) runs.push_back(list->RunAt(i));
  return runs;
}

std::vector<uint64_t> MarkedClusters(const CFATDirectoryTreeContext& ctx) {
  std::vector<uint64_t> marked;
  const auto& bits = ctx.GetClusterBitmap();
  for (uint64_t i = 0; i < bits.size(); ++i)
    if (bits[i]) marked.push_back(i);
  return marked;
}

TEST(FatDataRuns, LiveFilesFollowTheirChainAndStretchTheLastRun) {
  constexpr uint32_t kEnd = kFATEndOfChainAllOnes;
  struct Case {
    const char* name;
    std::map<uint32_t, uint32_t> fat;
    bool withTable;
    Runs runs;
  };
  const Case cases[] = {
      {"fragmented", {{10, 11}, {11, 12}, {12, 20}, {20, 21}, {21, kEnd}}, true, {{8, 3}, {18, 2}}},
      {"chain ends early", {{10, kEnd}}, true, {{8, 5}}},
      {"no usable FAT", {}, false, {{8, 5}}},
      {"chain longer than the size", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 16}, {16, kEnd}}, true,
       {{8, 5}}},
      {"chain jumps after the size is covered", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 40}, {40, kEnd}}, true,
       {{8, 5}}},
      // A loop, as an unchecked FAT12 copy may hold, ends the walk.
      {"loop", {{10, 11}, {11, 10}}, true, {{8, 5}}},
      {"loop through a jump", {{10, 20}, {20, 21}, {21, 10}}, true, {{8, 1}, {18, 4}}},
  };
  for (const auto& c : cases) {
    MapTable table(c.fat);
    CFATDirectoryTreeContext ctx(c.withTable ? &table : nullptr, 4, 100'000, 1000);
    auto list = ctx.BuildDataRunList(10, 10'000, FALSE);  // 2,048-byte clusters: 5 needed
    ASSERT_NE(list, nullptr) << c.name;
    EXPECT_EQ(RunsOf(list.get()), c.runs) << c.name;
    EXPECT_EQ(list->GetRunListKind(), kRunListFAT);
  }

  MapTable table({{10, 11}, {11, 12}, {12, 20}, {20, 21}, {21, kEnd}});
  CFATDirectoryTreeContext ctx(&table, 4, 100'000, 1000);
  ASSERT_NE(ctx.BuildDataRunList(10, 10'000, FALSE), nullptr);
  EXPECT_EQ(MarkedClusters(ctx), (std::vector<uint64_t>{8, 9, 10, 18, 19}));

  // Marks beyond the bitmap are dropped, not written.
  CFATDirectoryTreeContext small(nullptr, 4, 100'000, 9);
  ASSERT_NE(small.BuildDataRunList(10, 10'000, FALSE), nullptr);
  EXPECT_EQ(MarkedClusters(small), (std::vector<uint64_t>{8}));
}

TEST(FatDataRuns, EmptyFilesAndImpossibleFirstClusters) {
  MapTable table({});
  CFATDirectoryTreeContext ctx(&table, 1, 10'000, 10'000);
  for (BOOL deleted : {FALSE, TRUE}) {
    for (uint32_t first : {0u, 1u, 7u}) {
      auto empty = ctx.BuildDataRunList(first, 0, deleted);
      ASSERT_NE(empty, nullptr) << "empty files are kept";
      EXPECT_EQ(empty->GetRunCount(), 0u);
    }
    EXPECT_EQ(ctx.BuildDataRunList(0, 100, deleted), nullptr);
    EXPECT_EQ(ctx.BuildDataRunList(1, 100, deleted), nullptr);
  }
  EXPECT_TRUE(MarkedClusters(ctx).empty());
}

TEST(FatDataRuns, FilesOverflowingThePartitionAreRefused) {
  MapTable table({{10, 500}, {500, kFATEndOfChainAllOnes}});
  // 100 sectors of 1-sector clusters: clusters 2 to 101.
  CFATDirectoryTreeContext ctx(&table, 1, 100, 100);
  EXPECT_EQ(ctx.BuildDataRunList(10, 1024, FALSE), nullptr);  // its second run lies beyond
  EXPECT_EQ(ctx.BuildDataRunList(90, 20 * 512, FALSE), nullptr) << "stretched tail runs past the end";
  auto fits = ctx.BuildDataRunList(90, 12 * 512, FALSE);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(RunsOf(fits.get()), (Runs{{88, 12}}));
  EXPECT_EQ(ctx.BuildDataRunList(200, 512, TRUE), nullptr) << "deleted file starting beyond the partition";
  auto cut = ctx.BuildDataRunList(95, 20 * 512, TRUE);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(RunsOf(cut.get()), (Runs{{93, 7}})) << "a deleted file stops at the partition's end";
}

TEST(FatDataRuns, DeletedFilesTakeOnlyFreeClusters) {
  // Cluster 102 ends a live chain, 103 belongs to one and 105 is bad.
  MapTable table({{102, 0xFFFFFFFF}, {103, 0x67}, {104, kFATEndOfChain}, {105, 0xFFF7}});
  CFATDirectoryTreeContext ctx(&table, 1, 100'000, 100'000);
  auto list = ctx.BuildDataRunList(100, 5000, TRUE);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(RunsOf(list.get()), (Runs{{98, 2}, {104, 8}}));
  EXPECT_TRUE(MarkedClusters(ctx).empty()) << "deleted files are not marked";

  CFATDataRunList direct;
  BuildDeletedFileDataRuns(&direct, 100, 5000, &table, 1, 100'000);
  EXPECT_EQ(RunsOf(&direct), (Runs{{98, 2}, {104, 8}}));
}

struct ImageCase {
  int bits;
  unsigned kib;
};

// Files on volumes made by the tools: a live file fragmented around another, and the
// same file after deletion, when its chain is gone and a live file sits in its gap.
TEST(FatDataRuns, MatchTheClustersOfRealVolumes) {
  for (auto c : {ImageCase{12, 1440}, ImageCase{16, 16384}, ImageCase{32, 33792}}) {
    SCOPED_TRACE(testing::Message() << "FAT" << c.bits);
    fattest::FatImage img;
    ASSERT_TRUE(img.Make(c.bits, c.kib));
    std::vector<uint8_t> bytes = img.Bytes();
    CFATDBR fresh(bytes.data());
    const uint32_t clusterBytes = fresh.GetSectorsPerCluster() * 512u;
    ASSERT_TRUE(img.AddFile("::/a.bin", clusterBytes));
    ASSERT_TRUE(img.AddFile("::/b.bin", 2 * clusterBytes));
    ASSERT_TRUE(img.Delete("::/a.bin"));
    if (c.bits == 32) {
      ASSERT_TRUE(img.ForgetFreeClusterHint());
    }
    const uint64_t size = 3 * clusterBytes - 100;
    ASSERT_TRUE(img.AddFile("::/c.bin", size));
    auto ranges = img.Clusters("::/c.bin");
    ASSERT_EQ(ranges.size(), 2u) << "c.bin wraps around b.bin";
    Runs expected;
    for (auto [a, b] : ranges) expected.push_back(DataRun{int64_t{a} - 2, b - a + 1});

    auto runsOnImage = [&](bool deleted) {
      testsupport::MemoryDevice dev(img.Bytes());
      CFATDBR dbr(dev.Bytes().data());
      std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(&dev, dbr.GetReservedSectors(), dbr.GetFATType(),
                                                                  dbr.GetSectorsPerFAT(), TRUE, TRUE));
      EXPECT_NE(table->GetFirstCopy(), nullptr);
      CFATDirectoryTreeContext ctx(table.get(), dbr.GetSectorsPerCluster(), dbr.GetTotalSectors(),
                                   dbr.GetTotalSectors() / dbr.GetSectorsPerCluster());
      auto list = ctx.BuildDataRunList(ranges.front().first, size, deleted);
      return list ? RunsOf(list.get()) : Runs{};
    };
    EXPECT_EQ(runsOnImage(false), expected);
    ASSERT_TRUE(img.Delete("::/c.bin"));
    EXPECT_EQ(runsOnImage(true), expected);
  }
}

}  // namespace
