#include "fat/fat_data_runs.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

// A chain of `length` clusters from cluster 2 on, one after the other, that counts the
// entries asked for: what a damaged FAT linking every entry to the next looks like.
class LongChainTable : public IFATTable {
 public:
  explicit LongChainTable(uint32_t length) : last_(length + 1) {}
  uint32_t GetEntry(uint32_t cluster) override {
    ++reads;
    return cluster < last_ ? cluster + 1 : kFATEndOfChainAllOnes;
  }
  uint64_t reads = 0;

 private:
  uint32_t last_;
};

TEST(FatDataRuns, LiveFilesFollowTheirChainAndStretchTheLastRun) {
  constexpr uint32_t kEnd = kFATEndOfChainAllOnes;
  struct Case {
    const char* name;
    std::map<uint32_t, uint32_t> fat;
    bool withTable;
    uint64_t size;
    Runs runs;
    std::vector<uint64_t> marked;
  };
  const std::map<uint32_t, uint32_t> fragmented = {{10, 11}, {11, 12}, {12, 20}, {20, 21}, {21, kEnd}};
  const Case cases[] = {
      {"fragmented", fragmented, true, 10'000, {{8, 3}, {18, 2}}, {8, 9, 10, 18, 19}},
      {"chain ends early", {{10, kEnd}}, true, 10'000, {{8, 5}}, {8, 9, 10, 11, 12}},
      {"no usable FAT", {}, false, 10'000, {{8, 5}}, {8, 9, 10, 11, 12}},
      {"chain longer than the size", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 16}, {16, kEnd}}, true,
       10'000, {{8, 5}}, {8, 9, 10, 11, 12}},
      {"chain jumps after the size is covered", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 40}, {40, kEnd}}, true,
       10'000, {{8, 5}}, {8, 9, 10, 11, 12}},
      // The size is covered inside a contiguous stretch: the stretch is cut there, and
      // the clusters behind it stay free for carved files.
      {"run past the size before a jump", fragmented, true, 512, {{8, 1}}, {8}},
      {"run past the size in the second run", fragmented, true, 3 * 2048 + 1, {{8, 3}, {18, 1}}, {8, 9, 10, 18}},
      {"run past the size of a chain without end", {{10, 11}, {11, 12}, {12, 13}, {13, 14}}, true, 2048, {{8, 1}},
       {8}},
      // A loop, as an unchecked FAT12 copy may hold, ends the walk.
      {"loop", {{10, 11}, {11, 10}}, true, 10'000, {{8, 5}}, {8, 9, 10, 11, 12}},
      {"loop through a jump", {{10, 20}, {20, 21}, {21, 10}}, true, 10'000, {{8, 1}, {18, 4}}, {8, 18, 19, 20, 21}},
  };
  for (const auto& c : cases) {
    MapTable table(c.fat);
    CFATDirectoryTreeContext ctx(c.withTable ? &table : nullptr, 4, 100'000, 1000);
    auto list = ctx.BuildDataRunList(10, c.size, FALSE);  // 2,048-byte clusters
    ASSERT_NE(list, nullptr) << c.name;
    EXPECT_EQ(RunsOf(list.get()), c.runs) << c.name;
    EXPECT_EQ(MarkedClusters(ctx), c.marked) << c.name;
    EXPECT_EQ(list->GetRunListKind(), kRunListFAT);
  }

  // Marks beyond the bitmap are dropped, not written.
  CFATDirectoryTreeContext small(nullptr, 4, 100'000, 9);
  ASSERT_NE(small.BuildDataRunList(10, 10'000, FALSE), nullptr);
  EXPECT_EQ(MarkedClusters(small), (std::vector<uint64_t>{8}));
}

// Files whose entries all point into one chain of 2^24 clusters: each walk reads the
// entries its own size needs, not the chain.
TEST(FatDataRuns, WalksCostTheFileNotTheChain) {
  LongChainTable table(1u << 24);
  CFATDirectoryTreeContext ctx(&table, 1, uint64_t{1} << 25, 1000);
  for (uint32_t first = 2; first < 22; ++first) {
    auto list = ctx.BuildDataRunList(first, 512, FALSE);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(RunsOf(list.get()), (Runs{{int64_t{first} - 2, 1}}));
  }
  // Its last cluster's entry only, which tells whether the chain goes on past the size.
  EXPECT_EQ(table.reads, 20u) << "a one-cluster file needs one entry";
  auto list = ctx.BuildDataRunList(100, 10 * 512, FALSE);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(RunsOf(list.get()), (Runs{{98, 10}}));
  EXPECT_EQ(table.reads, 30u);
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

// A live file keeps what its chain gives inside the partition and the rest guessed up to
// the partition's end; one that starts past it names nothing and is refused.
TEST(FatDataRuns, FilesAreCutAtThePartitionsEnd) {
  MapTable table({{10, 500}, {500, kFATEndOfChainAllOnes}});
  // 100 sectors of 1-sector clusters: clusters 2 to 101.
  CFATDirectoryTreeContext ctx(&table, 1, 100, 100);
  struct Case {
    const char* name;
    uint32_t first;
    uint64_t size;
    Runs runs;
  };
  const Case cases[] = {
      {"its second cluster lies beyond: the rest is guessed", 10, 1024, {{8, 2}}},
      {"guessed tail cut at the end", 90, 20 * 512, {{88, 12}}},
      {"guessed tail that fits", 90, 12 * 512, {{88, 12}}},
  };
  for (const Case& c : cases) {
    bool unsound = false;
    auto list = ctx.BuildDataRunList(c.first, c.size, FALSE, &unsound);
    ASSERT_NE(list, nullptr) << c.name;
    EXPECT_EQ(RunsOf(list.get()), c.runs) << c.name;
    EXPECT_TRUE(unsound) << c.name;
  }
  EXPECT_EQ(ctx.BuildDataRunList(200, 512, FALSE), nullptr) << "live file starting beyond the partition";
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

// A table whose lookups come from a damaged copy: its entries as given, with the links
// into each cluster counted from them.
class DamagedMapTable : public IFATTable {
 public:
  DamagedMapTable(std::map<uint32_t, uint32_t> entries, uint32_t entryCount)
      : entries_(std::move(entries)), links_(CFATInboundLinks::Create(entryCount)) {
    for (auto [cluster, next] : entries_)
      if (!IsFATChainEnd(next)) links_->Add(next);
  }
  uint32_t GetEntry(uint32_t cluster) override {
    auto it = entries_.find(cluster);
    return it == entries_.end() ? 0 : it->second;
  }
  const CFATInboundLinks* GetInboundLinks() const override { return links_.get(); }

 private:
  std::map<uint32_t, uint32_t> entries_;
  std::unique_ptr<CFATInboundLinks> links_;
};

// Each chain is judged on its own: a live file follows its chain as far as it is sound and
// takes the rest of its size as one contiguous run from the cluster after, and is said to
// be broken. Deleted files read the table as they always did.
TEST(FatDataRuns, ChainsAreFollowedOnlyWhereSound) {
  constexpr uint32_t kEnd = kFATEndOfChainAllOnes;
  DamagedMapTable table(
      {
          {10, 11}, {11, 12}, {12, 20}, {20, 21}, {21, kEnd},  // fragmented
          {30, kEnd},                                          // ends before the size
          {40, 41}, {41, 42}, {42, kEnd},                      // longer than the file
          {50, 51}, {51, kEnd}, {60, 50},                      // another chain leads to its start
          {70, 71}, {71, 80}, {80, 81}, {81, kEnd}, {90, 80},  // cut by a cross-link
          {100, 101}, {101, 102}, {102, 101},                  // a cycle
          {110, 50'000},                                       // a link past the volume
          {122, kEnd},                                         // a live cluster
          {130, 131}, {131, 0xFFF7},                           // a bad-cluster mark inside
          {140, 141},                                          // a free entry inside
          {150, 150},                                          // a self-link
          {160, 1},                                            // entry 1
          {170, 171}, {171, 172}, {172, 170},                  // round to its start
          {180, 181}, {181, 190}, {190, 191}, {191, kEnd},     // into a live file's start
      },
      10'000);
  struct Case {
    const char* name;
    uint32_t first;
    uint64_t size;  // 2,048-byte clusters
    BOOL deleted;
    bool sound;
    Runs runs;
  };
  const Case cases[] = {
      {"fragmented", 10, 10'000, FALSE, true, {{8, 3}, {18, 2}}},
      {"chain ends early", 30, 10'000, FALSE, false, {{28, 5}}},
      {"chain exactly as long as the size", 40, 3 * 2048, FALSE, true, {{38, 3}}},
      {"chain longer than the size", 40, 2 * 2048, FALSE, true, {{38, 2}}},
      {"first cluster reached from another chain", 50, 2 * 2048, FALSE, false, {{48, 2}}},
      // Without a live entry at 50, the table alone cannot tell this chain from one that
      // always ran on into 50.
      {"the chain that leads into it", 60, 3 * 2048, FALSE, true, {{58, 1}, {48, 2}}},
      {"cut by a cross-link", 70, 4 * 2048, FALSE, false, {{68, 4}}},
      {"the other chain of the cross-link", 90, 3 * 2048, FALSE, false, {{88, 3}}},
      {"cycle", 100, 10'000, FALSE, false, {{98, 5}}},
      {"link past the volume", 110, 10'000, FALSE, false, {{108, 5}}},
      {"bad-cluster mark", 130, 3 * 2048, FALSE, false, {{128, 3}}},
      {"free entry", 140, 3 * 2048, FALSE, false, {{138, 3}}},
      {"self-link", 150, 3 * 2048, FALSE, false, {{148, 3}}},
      {"entry 1", 160, 3 * 2048, FALSE, false, {{158, 3}}},
      {"round to its start", 170, 5 * 2048, FALSE, false, {{168, 5}}},
      {"into the first cluster of a live file", 180, 4 * 2048, FALSE, false, {{178, 4}}},
      {"the live file run into", 190, 2 * 2048, FALSE, false, {{188, 2}}},
      {"deleted file skips the live cluster", 120, 3 * 2048, TRUE, true, {{118, 2}, {121, 1}}},
  };
  for (const Case& c : cases) {
    CFATDirectoryTreeContext ctx(&table, 4, 100'000, 1000);
    ctx.NoteLiveFirstCluster(190);
    bool unsound = false;
    auto list = ctx.BuildDataRunList(c.first, c.size, c.deleted, &unsound);
    ASSERT_NE(list, nullptr) << c.name;
    EXPECT_EQ(RunsOf(list.get()), c.runs) << c.name;
    EXPECT_EQ(unsound, !c.sound) << c.name;
  }

  // A folder has no size: its chain is sound when it reaches its end mark.
  CFATDirectoryTreeContext ctx(&table, 4, 100'000, 1000);
  ctx.NoteLiveFirstCluster(190);
  struct FolderCase {
    uint32_t first;
    bool sound;
    uint64_t clusters;  // how many of its clusters are sound
  };
  for (const FolderCase& f : {FolderCase{10, true, 5}, FolderCase{30, true, 1}, FolderCase{70, false, 2},
                              FolderCase{130, false, 2}, FolderCase{140, false, 2}, FolderCase{150, false, 1},
                              FolderCase{170, false, 3}, FolderCase{180, false, 2}}) {
    const auto j = ctx.JudgeChain(&table, f.first, 0);
    EXPECT_EQ(j.sound, f.sound) << "folder at " << f.first;
    EXPECT_EQ(j.soundClusters, f.clusters) << "folder at " << f.first;
  }
}

// A table whose other copy is given: the walker asks it only for broken chains.
class TwoCopyTable : public DamagedMapTable {
 public:
  TwoCopyTable(std::map<uint32_t, uint32_t> entries, DamagedMapTable* other)
      : DamagedMapTable(std::move(entries), 10'000), other_(other) {}
  IFATTable* GetOtherCopy() override {
    ++asked;
    return other_;
  }
  int asked = 0;

 private:
  DamagedMapTable* other_;
};

TEST(FatDataRuns, BrokenChainsAreLookedUpInTheOtherCopy) {
  constexpr uint32_t kEnd = kFATEndOfChainAllOnes;
  // The copy in use has a stray link at 11 (into 41, which 40 leads to as well) and a
  // free entry in the chain of 60; the other copy has the chains as written, except that
  // of 60, which it breaks too.
  DamagedMapTable other(
      {{10, 11}, {11, 12}, {12, kEnd}, {40, 41}, {41, kEnd}, {50, 51}, {51, kEnd}, {60, 61}, {61, 0xFFF7}}, 10'000);
  TwoCopyTable inUse({{10, 11}, {11, 41}, {40, 41}, {41, kEnd}, {50, 51}, {51, kEnd}, {60, 61}, {61, 0}}, &other);
  CFATDirectoryTreeContext ctx(&inUse, 4, 100'000, 1000);
  bool unsound = false;
  auto healed = ctx.BuildDataRunList(10, 3 * 2048, FALSE, &unsound);
  ASSERT_NE(healed, nullptr);
  EXPECT_EQ(RunsOf(healed.get()), (Runs{{8, 3}}));
  EXPECT_FALSE(unsound) << "the other copy has the chain sound";
  // 40's chain is broken in the copy in use (41 has two links) but sound in the other.
  auto crossed = ctx.BuildDataRunList(40, 2 * 2048, FALSE, &unsound);
  ASSERT_NE(crossed, nullptr);
  EXPECT_EQ(RunsOf(crossed.get()), (Runs{{38, 2}}));
  EXPECT_FALSE(unsound);
  // Broken in both: the sound part of the copy in use, the rest guessed.
  auto broken = ctx.BuildDataRunList(60, 4 * 2048, FALSE, &unsound);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(RunsOf(broken.get()), (Runs{{58, 4}}));
  EXPECT_TRUE(unsound);
  // A sound chain that ends at its size never asks.
  inUse.asked = 0;
  ASSERT_NE(ctx.BuildDataRunList(50, 2 * 2048, FALSE), nullptr);
  EXPECT_EQ(inUse.asked, 0);
  // The folder walk asks too: judged in the other copy, 10's chain is sound.
  const auto there = ctx.JudgeChain(&other, 10, 0);
  EXPECT_TRUE(there.sound);
  EXPECT_EQ(there.soundClusters, 3u);
}

// A chain that goes on past its file's size is sound, but when the copies differ within
// the size and only the other one ends where the size does, a cluster was put into the
// chain in use: the other copy is taken. Where it tells nothing better, the chain in use
// stays.
TEST(FatDataRuns, AChainRunningPastItsSizeTakesTheCopyThatEndsThere) {
  constexpr uint32_t kEnd = kFATEndOfChainAllOnes;
  // 10 (two clusters) has a free cluster 90 put in after its first; 20 (two clusters)
  // runs on into 22 in both copies alike within the size; 30 (one cluster) has 91 put in
  // in both copies; 40 (two clusters) has 92 put in and the other copy's chain is broken.
  DamagedMapTable other({{10, 11}, {11, kEnd}, {20, 21}, {21, kEnd}, {30, 91}, {91, kEnd}, {40, 0}}, 10'000);
  TwoCopyTable inUse({{10, 90}, {90, 11}, {11, kEnd}, {20, 21}, {21, 22}, {22, kEnd}, {30, 91}, {91, kEnd},
                      {40, 92}, {92, 41}, {41, kEnd}},
                     &other);
  CFATDirectoryTreeContext ctx(&inUse, 4, 100'000, 1000);
  struct Case {
    uint32_t first;
    uint64_t size;
    Runs runs;
  } cases[] = {
      {10, 2 * 2048, {{8, 2}}},           // the other copy's, which fits the file
      {20, 2 * 2048, {{18, 2}}},          // the same clusters either way
      {30, 1 * 2048, {{28, 1}}},          // one cluster: no difference within the size
      {40, 2 * 2048, {{38, 1}, {90, 1}}}, // the other copy is no better: the chain in use
  };
  for (const Case& c : cases) {
    inUse.asked = 0;
    bool unsound = false;
    auto list = ctx.BuildDataRunList(c.first, c.size, FALSE, &unsound);
    ASSERT_NE(list, nullptr) << c.first;
    EXPECT_EQ(RunsOf(list.get()), c.runs) << c.first;
    EXPECT_FALSE(unsound) << c.first;
    EXPECT_EQ(inUse.asked, 1) << c.first << ": a chain running past its size asks the other copy";
  }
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
