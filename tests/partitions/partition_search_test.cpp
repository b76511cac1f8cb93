// The lost-partition search: which sectors it probes on each grid, its progress and
// cancel, and a disk whose table lost three of its four partitions.
#include "partitions/partition_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "partitions/hand_gpt.h"
#include "partitions/large_sector_disk.h"
#include "platform/endian.h"
#include "support/temp_dir.h"

namespace {

// A disk of zeros of any size, holding nothing in memory. With `gptAt4096`, its only bytes
// are a GPT header's signature at byte 4,096, where a disk of 4,096-byte sectors keeps it.
class ZeroDisk : public IStorageDevice {
 public:
  explicit ZeroDisk(uint64_t sectors, bool gptAt4096 = false) : sectors_(sectors), gptAt4096_(gptAt4096) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > sectors_ || count > sectors_ - first) return FALSE;
    std::memset(buffer, 0, count * kSectorSize);
    if (gptAt4096_ && first <= 8 && first + count > 8)
      std::memcpy(static_cast<BYTE*>(buffer) + (8 - first) * kSectorSize, "EFI PART", 8);
    return TRUE;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  uint64_t sectors_;
  bool gptAt4096_;
};

// Recognises nothing; counts how often each sector is offered.
class RecordingProbe : public IPartitionFileSystemSearchController {
 public:
  BOOL CheckSector(const BYTE*, uint64_t lba, FoundPartitionInfo*) override {
    ++offered[lba];
    return FALSE;
  }
  void EndSearch() override { ended = true; }
  std::map<uint64_t, int> offered;
  bool ended = false;
};

struct Progress : IPartitionSearchCallback {
  void PumpMessages() override {}
  void StepIt() override { ++steps; }
  BOOL IsCancelled() override { return cancelAfter >= 0 && steps >= cancelAfter; }
  void SetStep(int s) override { step = s; }
  void SetRange(uint64_t first, uint64_t last) override { range = {first, last}; }
  void OnPartitionFound(FoundPartitionInfo* r) override { found.push_back(r->startSector); }
  int64_t steps = 0, cancelAfter = -1;
  int step = 0;
  std::pair<uint64_t, uint64_t> range{99, 99};
  std::vector<uint64_t> found;
};

// A partition the search should find: where it starts, how long it is, what it holds.
struct WantedPartition {
  uint64_t start, count;
  int type;
  const char* label;
};

// Every partition of `want` is found once, with its size, type, label and a device that
// starts where it does, and nothing else is; the device's first sector is the disk's there.
void ExpectFound(const FoundPartitionList& lost, std::span<const WantedPartition> want, IStorageDevice* disk) {
  std::map<uint64_t, const FoundPartitionInfo*> byStart;
  for (const auto& r : lost) byStart[r->startSector] = r.get();
  ASSERT_EQ(byStart.size(), want.size());
  for (const WantedPartition& w : want) {
    SCOPED_TRACE(w.start);
    ASSERT_EQ(byStart.count(w.start), 1u);
    const FoundPartitionInfo& r = *byStart[w.start];
    EXPECT_EQ(r.sectorCount, w.count);
    EXPECT_EQ(r.fileSystemType, w.type);
    EXPECT_STREQ(r.label, w.label);
    ASSERT_NE(r.device, nullptr);
    EXPECT_EQ(r.device->GetStartSector(), w.start);
    BYTE boot[512], expected[512];
    ASSERT_TRUE(r.device->ReadSectors(boot, 0, 1));
    ASSERT_TRUE(disk->ReadSectors(expected, w.start, 1));
    EXPECT_EQ(std::memcmp(boot, expected, sizeof boot), 0);
  }
}

struct GridRun {
  RecordingProbe probe;
  Progress progress;
  void Run(uint64_t sectors, unsigned heads, bool sectorsOf4096 = false) {
    ZeroDisk disk(sectors, sectorsOf4096);
    CPartitionSearch search;
    search.SetDevice(&disk);
    search.AddFileSystemController(&probe);
    search.AddSearchAlgorithms(heads);
    search.Search(&progress);
    EXPECT_TRUE(search.IsDone());
  }
};

TEST(PartitionSearch, GridsProbeEachCandidateOnceCylinderStartsTrackAfterAndMiBBoundaries) {
  constexpr uint64_t kSectors = 40'000'000;  // past the first 1 MiB boundary one track after a cylinder
  GridRun run;
  run.Run(kSectors, 255);
  const uint64_t cylinders = kSectors / 16065, mib = kSectors / 2048;
  EXPECT_EQ(run.progress.range, std::make_pair(uint64_t{0}, cylinders + mib));
  EXPECT_EQ(run.progress.step, 1);
  EXPECT_EQ(static_cast<uint64_t>(run.progress.steps), cylinders + mib);
  EXPECT_TRUE(run.probe.ended);
  uint64_t cylinderHits = 0, mibHits = 0, twice = 0;
  for (auto [lba, n] : run.probe.offered) {
    if (n != 1) ++twice;
    const bool onCylinder = lba % 16065 == 0 || lba % 16065 == 63;
    EXPECT_TRUE(onCylinder || lba % 2048 == 0) << lba;
    cylinderHits += onCylinder;
    mibHits += lba % 2048 == 0;
  }
  EXPECT_EQ(twice, 0u);
  EXPECT_EQ(cylinderHits, 2 * cylinders);
  EXPECT_EQ(mibHits, mib) << "every 1 MiB boundary is probed, by one grid or the other";
  // Sector 2,048 (the usual first partition) is probed; so are sector 0 and 63.
  for (uint64_t s : {0ull, 63ull, 2048ull, 16065ull, 16128ull}) EXPECT_EQ(run.probe.offered.count(s), 1u) << s;
}

TEST(PartitionSearch, HeadsChooseTheGrids) {
  struct Case {
    unsigned heads;
    bool grid240;
  } cases[] = {{255, false}, {16, false}, {240, true}};
  for (const auto& c : cases) {
    GridRun run;
    run.Run(300'000, c.heads);
    EXPECT_EQ(run.probe.offered.count(241920), c.grid240 ? 1u : 0u) << c.heads;
    EXPECT_EQ(run.probe.offered.count(241983), c.grid240 ? 1u : 0u) << c.heads;
    // 257,040 = 16 x 16,065: a 240-head candidate the 255-head grid already probed.
    EXPECT_EQ(run.probe.offered[257040], 1) << c.heads;
    EXPECT_EQ(run.probe.offered[257103], 1) << c.heads;
    const uint64_t total = 300'000 / 16065 + (c.grid240 ? 300'000 / 15120 : 0) + 300'000 / 2048;
    EXPECT_EQ(run.progress.range.second, total) << c.heads;
    EXPECT_EQ(static_cast<uint64_t>(run.progress.steps), total) << c.heads;
  }
}

// A disk of 4,096-byte sectors has its geometry in those sectors: cylinders of 16,065 and tracks
// of 63 of them, eight times as long as in 512-byte sectors, whose numbers the candidates keep.
// A mebibyte is one whatever the sector size.
TEST(PartitionSearch, TheCylinderGridsOfADiskOf4096ByteSectorsStepInItsOwnSectors) {
  constexpr uint64_t kOwn = 8;  // 512-byte sectors in one of the disk's own
  constexpr uint64_t kSectors = 300'000 * kOwn;
  for (unsigned heads : {255u, 240u}) {
    SCOPED_TRACE(heads);
    GridRun run;
    run.Run(kSectors, heads, true);
    const uint64_t cylinders = 300'000 / 16065, cylinders240 = heads == 240 ? 300'000 / 15120 : 0,
                   mib = kSectors / 2048;
    EXPECT_EQ(run.progress.range.second, cylinders + cylinders240 + mib);
    uint64_t onCylinderGrid = 0, offGrids = 0, twice = 0;
    for (auto [lba, n] : run.probe.offered) {
      twice += n != 1;
      const uint64_t own = lba / kOwn, offset = own % 16065;
      const bool onGrid = lba % kOwn == 0 && (offset == 0 || offset == 63);
      const bool on240 = heads == 240 && lba % kOwn == 0 && (own % 15120 == 0 || own % 15120 == 63);
      offGrids += !onGrid && !on240 && lba % 2048 != 0;
      onCylinderGrid += onGrid;
    }
    EXPECT_EQ(offGrids, 0u) << "candidates on none of the grids";
    if (heads == 255) {
      EXPECT_EQ(twice, 0u);
    }
    EXPECT_EQ(onCylinderGrid, 2 * cylinders);
    // One track into the disk and the second cylinder, in the disk's sectors; not in 512-byte ones.
    for (uint64_t own : {0ull, 63ull, 16065ull, 16128ull}) EXPECT_EQ(run.probe.offered.count(own * kOwn), 1u) << own;
    for (uint64_t lba : {63ull, 16065ull, 16128ull}) EXPECT_EQ(run.probe.offered.count(lba), 0u) << lba;
    // Candidate 15 of the 240-head grid lies on no other grid; candidate 17 is cylinder 16 of
    // the 255-head one: probed once.
    EXPECT_EQ(run.probe.offered.count(15120 * 15 * kOwn), heads == 240 ? 1u : 0u);
    EXPECT_EQ(run.probe.offered[257040 * kOwn], 1);
  }
}

// A GPT disk of 4,096-byte sectors (written by hand: the tools take a plain file as 512-byte
// sectors) on which a FAT volume one track into the disk and an NTFS volume on a 1 MiB boundary,
// both formatted for those sectors, are no longer in the table: both are found, in 512-byte
// sectors, each with a window that reads its boot sector.
TEST(PartitionSearch, FindsTheLostVolumesOfADiskOf4096ByteSectors) {
  using fattest::Quote;
  testsupport::TempDir dir;
  constexpr uint64_t kBlocks = 16384, kFatAt = 63, kFatBlocks = 1985, kNtfsAt = 4096, kNtfsBlocks = 2048;
  const std::string fat = dir / "fat.img", ntfs = dir / "ntfs.img", path = dir / "disk.img";
  ASSERT_TRUE(parttest::MakeLargeSectorFat(fat, kFatBlocks, "LOST4K"));
  ASSERT_TRUE(parttest::MakeLargeSectorNtfs(ntfs, kNtfsBlocks, kNtfsAt, "LOSTNTFS4K"));
  {
    // Sparse: only the pieces that hold bytes are written.
    const std::vector<uint8_t> disk = parttest::HandGptDisk(4096, kBlocks);
    std::ofstream out(path, std::ios::binary);
    constexpr size_t kPiece = 1 << 20;
    for (size_t at = 0; at < disk.size(); at += kPiece) {
      const auto* piece = disk.data() + at;
      if (std::all_of(piece, piece + kPiece, [](uint8_t b) { return b == 0; })) continue;
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(piece), kPiece);
    }
  }
  ASSERT_TRUE(fattest::Run("truncate -s " + std::to_string(kBlocks * 4096) + " " + Quote(path)));
  for (auto [volume, at] : {std::pair{fat, kFatAt}, {ntfs, kNtfsAt}})
    ASSERT_TRUE(fattest::Run("dd if=" + Quote(volume) + " of=" + Quote(path) + " bs=4096 seek=" + std::to_string(at) +
                             " conv=notrunc,sparse status=none"));
  // Each volume's size in its own sectors, as its boot sector gives it.
  uint64_t fatTotal = 0, ntfsTotal = 0;
  for (auto [volume, total] : {std::pair{fat, &fatTotal}, {ntfs, &ntfsTotal}}) {
    std::ifstream in(volume, std::ios::binary);
    BYTE boot[512];
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(boot), sizeof boot));
    *total = volume == ntfs                         ? platform::LoadLE64(boot + 0x28)
             : platform::LoadLE16(boot + 0x13) != 0 ? platform::LoadLE16(boot + 0x13)
                                                    : platform::LoadLE32(boot + 0x20);
  }

  CImageFileDevice disk(path.c_str());
  Progress progress;
  FoundPartitionList lost;
  SearchLostPartitions(&disk, 255, &progress, lost);
  const WantedPartition want[] = {
      {kFatAt * 8, fatTotal * 8, FS_FAT12, "LOST4K"},
      {kNtfsAt * 8, ntfsTotal * 8, FS_NTFS, "LOSTNTFS4K"},
  };
  // Not the partition the table lists: it holds no volume.
  ExpectFound(lost, want, &disk);
}

TEST(PartitionSearch, SmallDiskHasOnlyMiBCandidates) {
  GridRun run;
  run.Run(16064, 255);
  EXPECT_EQ(run.progress.range, std::make_pair(uint64_t{0}, uint64_t{7}));
  EXPECT_EQ(run.probe.offered.size(), 7u);
  EXPECT_EQ(run.probe.offered.rbegin()->first, 6u * 2048);
}

TEST(PartitionSearch, CancelStopsTheWorkerWithoutEndingTheProbes) {
  for (int64_t after : {0, 5}) {
    GridRun run;
    run.progress.cancelAfter = after;
    run.Run(10'000'000, 255);
    EXPECT_EQ(run.progress.steps, after);
    EXPECT_LE(run.probe.offered.size(), static_cast<size_t>(2 * after));
    EXPECT_FALSE(run.probe.ended);
  }
}

TEST(PartitionSearch, KnownPartitionsAreThoseWithATableStart) {
  BasicPartitionList table;
  for (uint64_t start : {2048ull, 90000ull}) {
    table.push_back(std::make_unique<BasicPartitionInfo>());
    table.back()->startSector = start;
    table.back()->sectorCount = 1000;
  }
  FoundPartitionList found, out;
  for (auto [start, count] : {std::pair{2048ull, 5ull}, {4096ull, 1000ull}, {90000ull, 1000ull}}) {
    found.push_back(std::make_unique<FoundPartitionInfo>());
    found.back()->startSector = start;
    found.back()->sectorCount = count;
  }
  DropKnownPartitions(found, table, out);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->startSector, 4096u);
}

// A 64 MiB disk whose table keeps only the FAT16 at 81,920. Lost: a FAT16 one track
// after cylinder 0, an NTFS on a 1 MiB boundary, and an Ext2 that was the logical
// partition one track after its extended partition's start at cylinder 3.
class LostPartitionDisk : public ::testing::Test {
 protected:
  static constexpr uint64_t kFat = 63, kNtfs = 18432, kExt2 = 3 * 16065 + 63, kKept = 81920;
  void SetUp() override {
    using fattest::Quote;
    using fattest::Run;
    path_ = dir_ / "lost.img";
    const std::string ntfs = dir_ / "ntfs.img", script = dir_ / "table.sfdisk";
    std::ofstream(script) << "label: dos\nstart=" << kKept << ", size=32768, type=6\n";
    const std::string steps[] = {
        "truncate -s 64M " + Quote(path_),
        "sfdisk -q " + Quote(path_) + " <" + Quote(script),
        "mkfs.fat --invariant -F 16 -s 1 -n LOSTFAT --offset " + std::to_string(kFat) + " " + Quote(path_) + " 8000",
        "mkfs.fat --invariant -F 16 -s 4 -n KEPTFAT --offset " + std::to_string(kKept) + " " + Quote(path_) + " 16384",
        "mke2fs -q -F -t ext2 -L LOSTEXT2 -E offset=" + std::to_string(kExt2 * 512) + " " + Quote(path_) + " 16000",
        "truncate -s 8M " + Quote(ntfs),
        "mkntfs -F -Q -q -s 512 -c 4096 -L LOSTNTFS -p " + std::to_string(kNtfs) + " " + Quote(ntfs),
        "dd if=" + Quote(ntfs) + " of=" + Quote(path_) + " bs=512 seek=" + std::to_string(kNtfs) +
            " conv=notrunc status=none",
    };
    for (const auto& s : steps)
      if (!Run(s)) FAIL() << "fixture command failed: " << s;
  }
  testsupport::TempDir dir_;
  std::string path_;
};

TEST_F(LostPartitionDisk, FindsTheThreeLostOnesAndDropsTheListedOne) {
  CImageFileDevice disk(path_.c_str());
  Progress progress;
  FoundPartitionList lost;
  SearchLostPartitions(&disk, 255, &progress, lost);
  EXPECT_EQ(progress.found.size(), 4u) << "the listed partition is found too, then dropped";
  EXPECT_EQ(static_cast<uint64_t>(progress.steps), progress.range.second);
  const WantedPartition want[] = {
      {kFat, 16000, FS_FAT16, "LOSTFAT"},
      {kNtfs, 16383, FS_NTFS, "LOSTNTFS"},
      {kExt2, 32000, FS_EXT2, "LOSTEXT2"},
  };
  ExpectFound(lost, want, &disk);
}

}  // namespace

namespace {

// An Ext2 of 1 KiB blocks on a 1 MiB boundary keeps a backup superblock two sectors into
// each odd group, and its groups of 8 MiB start on 1 MiB boundaries too.
TEST(PartitionSearch, BackupSuperblocksOfExt2AreNoPartitions) {
  using fattest::Quote;
  testsupport::TempDir dir;
  const std::string path = dir / "ext2.img";
  if (!fattest::Run("truncate -s 32M " + Quote(path)) ||
      !fattest::Run("mke2fs -q -F -t ext2 -b 1024 -g 8192 -E offset=" + std::to_string(2048 * 512) + " " +
                    Quote(path) + " 30000"))
    FAIL() << "mke2fs failed";
  CImageFileDevice disk(path.c_str());
  FoundPartitionList lost;
  SearchLostPartitions(&disk, 255, nullptr, lost);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost.front()->startSector, 2048u);
  EXPECT_EQ(lost.front()->sectorCount, 60000u);
}

}  // namespace
