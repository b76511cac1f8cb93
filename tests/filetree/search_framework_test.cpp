/*
 * Checks the partition search from the scan over a device to the choice of the partitions found.
 * CIntelligentSearchController hands chunks of sectors to a set of controllers; recording
 * controllers and callbacks log each call, so tests can compare the order, the ranges and the
 * counters, one at a time and side by side. Cancelling, throwing controllers and missing devices
 * are covered as well. The remaining tests follow a found partition: its stored record, its score
 * and rank, the sorting by rank, and the greedy selection over the sectors still free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "filetree/build_callbacks.h"
#include "filetree/intelligent_search.h"
#include "filetree/partition_ranking.h"
#include "filetree/rs_data.h"
#include "platform/endian.h"
#include "platform/raw_file.h"
#include "support/memory_device.h"
#include "support/side_by_side.h"
#include "support/temp_dir.h"
#include "support/memory_rs_data.h"

namespace {
using ByteStream = testsupport::SectionBytes;

TEST(SearchedPartitionInfo, DefaultsAndThe65ByteRecord) {
  CSearchedPartitionInfo fresh;
  EXPECT_EQ(fresh.dwFileSystemType, 7u);
  EXPECT_EQ(fresh.i64Score, 1u);
  EXPECT_EQ(fresh.dRank, 0.0);
  EXPECT_EQ(fresh.bSelected, 0u);
  EXPECT_EQ(fresh.GetKind(), CSearchedPartitionInfo::kKindBase);

  CSearchedPartitionInfo p;
  p.dwFileSystemType = 2;
  p.bySectorsPerCluster = 0x40;
  p.i64DataAreaStartSector = 0x1122334455667788;
  p.SetStartSector(2048);
  p.i64FilesMatch = 5;
  p.i64FoldersMatch = 6;
  p.dwTag = 0xCAFEBABE;
  p.SetSectorCount(123456);
  p.i64Score = 99;
  // The double next to 0.3 differs from it in the last bit only, so a rank that went through a
  // float or a rounded text would fail the bitwise comparison.
  p.dRank = std::nextafter(0.3, 1.0);
  p.bSelected = 1;
  ByteStream s;
  p.SaveToStream(&s);
  ASSERT_EQ(s.bytes.size(), CSearchedPartitionInfo::kStoredSize);
  EXPECT_EQ(s.bytes[4], 0x40) << "sectors per cluster right after the type, no padding";
  // The lowest byte of 0x1122334455667788 comes first, so the record is little-endian whatever the
  // machine.
  EXPECT_EQ(s.bytes[5], 0x88);
  // The tag starts at 4 + 1 + 4 * 8 = 37: the type, the cluster byte and four 64-bit fields stand
  // before it.
  EXPECT_EQ(s.bytes[37], 0xBE);

  CSearchedPartitionInfo q;
  q.LoadFromStream(&s);
  EXPECT_EQ(q.dwFileSystemType, 2u);
  EXPECT_EQ(q.bySectorsPerCluster, 0x40);
  EXPECT_EQ(q.i64DataAreaStartSector, 0x1122334455667788u);
  EXPECT_EQ(q.i64PartitionStartSector, 2048u);
  EXPECT_EQ(q.i64FilesMatch, 5u);
  EXPECT_EQ(q.i64FoldersMatch, 6u);
  EXPECT_EQ(q.dwTag, 0xCAFEBABEu);
  EXPECT_EQ(q.GetSectorCount(), 123456u);
  EXPECT_EQ(q.i64Score, 99u);
  EXPECT_EQ(std::memcmp(&q.dRank, &p.dRank, sizeof(double)), 0) << "rank bit for bit";
  EXPECT_EQ(q.bSelected, 1u);

  // A truncated record throws instead of inventing fields.
  s.bytes.resize(40);
  // The load into q has moved the read position, so it goes back to the start. The 40 bytes left
  // end inside the tag, which takes bytes 37 to 40.
  s.pos = 0;
  CSearchedPartitionInfo r;
  EXPECT_THROW(r.LoadFromStream(&s), CRSException);
}

// Clusters above 128 sectors are stored in the one byte as an NTFS boot sector holds them;
// every byte an earlier state could hold reads as it did.
TEST(SearchedPartitionInfo, SectorsPerClusterKeepTheirOneByte) {
  // Up to 128 the byte is the count itself, also for 3, which is no power of two. Above that it is
  // a negative power of two: 0xF8 is -8 as a signed byte and means 2^8 = 256, and 0xF4 is -12 and
  // means 2^12 = 4096. 0x80 stays a plain 128.
  const struct {
    uint32_t spc;
    uint8_t stored;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {128, 0x80}, {256, 0xF8}, {4096, 0xF4}};
  for (const auto& c : cases) {
    CSearchedPartitionInfo p;
    p.bySectorsPerCluster = c.spc;
    ByteStream s;
    p.SaveToStream(&s);
    ASSERT_EQ(s.bytes.size(), CSearchedPartitionInfo::kStoredSize);
    EXPECT_EQ(s.bytes[4], c.stored) << c.spc;
    CSearchedPartitionInfo q;
    q.LoadFromStream(&s);
    EXPECT_EQ(q.bySectorsPerCluster, c.spc);
  }
}

TEST(SearchedPartitionInfo, SectorCountsBeyond32BitsKeepTheStoredWidth) {
  CSearchedPartitionInfo big;
  big.SetSectorCount(uint64_t{1} << 33);  // a 4 TiB volume
  EXPECT_EQ(big.GetSectorCount(), uint64_t{1} << 33) << "held whole in memory";
  ByteStream s;
  big.SaveToStream(&s);
  ASSERT_EQ(s.bytes.size(), CSearchedPartitionInfo::kStoredSize);
  // The low 32 bits of 2^33 are all 0, so plain truncation would store an empty volume. The field
  // takes the largest value instead.
  EXPECT_EQ(platform::LoadLE32(s.bytes.data() + 41), 0xFFFFFFFFu) << "stored as the largest u32, not wrapped";
}

// Records every call so the order of the scan can be checked.
class RecordingController : public IFileSystemSearchController {
 public:
  // Controllers given the same log record how their calls interleave. The vector has no lock, so
  // calls that write to one log must not overlap. The default of -1 matches none of the file
  // system types asked for here.
  explicit RecordingController(std::string name, std::vector<std::string>* log, int supports = -1)
      : name_(std::move(name)), log_(log), supports_(supports) {}
  void SetDevice(IStorageDevice* d) override {
    device = d;
    log_->push_back(name_ + ":SetDevice");
  }
  void SetSectorsPerRead(int n) override { log_->push_back(name_ + ":SetSectorsPerRead " + std::to_string(n)); }
  void BeginSearch() override {
    log_->push_back(name_ + ":Begin");
    // Thrown after the call is logged, so the log shows Begin for a controller that failed in it
    // as well.
    if (throwInBegin) throw std::runtime_error("no memory for evidence");
  }
  void EndSearch() override { log_->push_back(name_ + ":End"); }
  BOOL AnalyzeSectors(uint64_t first, uint64_t count, CSearchStatistics* stats) override {
    log_->push_back(name_ + ":Analyze " + std::to_string(first) + "," + std::to_string(count));
    // Whatever a controller reads comes through the device it was given.
    std::vector<uint8_t> buf(count * kSectorSize);
    // Counts the sectors only when the read worked and the first sector carries the stamp of its
    // own number. A correct total therefore also shows that each chunk's data began at the right
    // sector.
    if (device->ReadSectors(buf.data(), first, count) && testsupport::StampAt(buf.data(), 0) == first)
      stats->i64TotalFilesFound += count;
    stats->i64ChunkCounters[0] += 1;  // a per-chunk counter: reset before every chunk
    stats->i64ChunkCounters[2] += 1;  // counter 10 is not reset
    // Comes after the counting, so the chunk on which a controller throws is still part of its
    // totals.
    if (first == throwAt) throw std::runtime_error("damaged");
    return TRUE;
  }
  void GetResults(std::list<CSearchedPartitionInfo*>&) override {}
  void SetResultSink(CRawFileInfoList*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerType() override { return kRAW; }
  BOOL SupportsFileSystemType(int type) override { return type == supports_; }
  CFileSystemNode* BuildFileTree(CSearchedPartitionInfo*, IStorageDevice*, int, IDIRBuildCallback*) override {
    log_->push_back(name_ + ":Build");
    return nullptr;
  }

  IStorageDevice* device = nullptr;
  // All ones equals no chunk start in these tests, so by default nothing is thrown.
  uint64_t throwAt = ~uint64_t{0};
  bool throwInBegin = false;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  int supports_;
};

class RecordingCallback : public IIntelligentSearchCallback {
 public:
  explicit RecordingCallback(std::vector<std::string>* log) : log_(log) {}
  void SetPos(uint64_t unit) override { log_->push_back("SetPos " + std::to_string(unit)); }
  void SetRange(uint64_t first, uint64_t last) override {
    log_->push_back("SetRange " + std::to_string(first) + "," + std::to_string(last));
  }
  // Answers No as many times as cancelAfter says and Yes from then on: with 2 the answers are No,
  // No, Yes. The default is far more than the number of questions in a test.
  BOOL IsCancelled() override { return cancelAfter-- <= 0; }
  void OnUnitDone() override {}
  void GetStatistics(CSearchStatistics*) override {}
  void SetStatistics(const CSearchStatistics* s) override {
    // Only the latest snapshot is kept, so after a scan these hold the values reported last. Slots
    // 0 and 2 are the ones the tests call counter 8 and counter 10.
    lastTotal = s->i64TotalFilesFound;
    lastChunkCounter8 = s->i64ChunkCounters[0];
    lastCounter10 = s->i64ChunkCounters[2];
  }
  uint64_t lastChunkCounter8 = 0, lastCounter10 = 0;
  int cancelAfter = 1 << 30;
  uint64_t lastTotal = 0;

 private:
  std::vector<std::string>* log_;
};

TEST(IntelligentSearch, FeedsEveryChunkToEveryControllerInOrder) {
  // Keeps the controllers on one thread at a time, which the shared log and the exact order
  // expected below both depend on.
  const auto pin = testsupport::OneAtATime();
  auto disk = testsupport::MemoryDevice::Stamped(2500);
  std::vector<std::string> log;
  RecordingController a("A", &log), b("B", &log);
  RecordingCallback cb(&log);
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  search.AddSearchController(&a);
  search.AddSearchController(&b);
  ASSERT_TRUE(search.Search(&cb));
  EXPECT_TRUE(search.IsSearchDone());
  // 2500 sectors make chunks of 1000, 1000 and 500. The range is 0,3 with the end one past the
  // last position, which is 2. Each chunk goes to A and then B before its position is reported.
  const std::vector<std::string> want = {
      "A:SetDevice", "B:SetDevice", "A:SetSectorsPerRead 1000", "B:SetSectorsPerRead 1000", "A:Begin", "B:Begin",
      "SetRange 0,3", "A:Analyze 0,1000", "B:Analyze 0,1000", "SetPos 0", "A:Analyze 1000,1000",
      "B:Analyze 1000,1000", "SetPos 1", "A:Analyze 2000,500", "B:Analyze 2000,500", "SetPos 2", "A:End", "B:End"};
  EXPECT_EQ(log, want);
  EXPECT_NE(a.device, &disk) << "controllers read through the chunk cache";
  EXPECT_EQ(search.GetStatistics().i64TotalFilesFound, 2 * 2500u) << "counters accumulate over the scan";
  EXPECT_EQ(cb.lastTotal, 2 * 2500u);
  EXPECT_EQ(cb.lastChunkCounter8, 2u) << "counter 8 counts one chunk";
  // Both controllers add 1 per chunk. The slot that is reset ends at 2 for the last chunk, the
  // other at 2 * 3 = 6 for the whole scan.
  EXPECT_EQ(cb.lastCounter10, 6u) << "counter 10 accumulates";
  EXPECT_EQ(disk.Reads().size(), 3u) << "the device is read once per chunk, whatever the controllers read";
}

TEST(IntelligentSearch, EmptyDeviceCancelAndNoCallback) {
  std::vector<std::string> log;
  {
    testsupport::MemoryDevice empty(0);
    RecordingController a("A", &log);
    RecordingCallback cb(&log);
    CIntelligentSearchController search;
    search.SetDevice(&empty);
    search.AddSearchController(&a);
    ASSERT_TRUE(search.Search(&cb));
    // Without a sector there is nothing to analyse, but the controllers still get Begin and End as
    // a pair.
    EXPECT_EQ(log, (std::vector<std::string>{"A:SetDevice", "A:SetSectorsPerRead 1000", "A:Begin", "SetRange 0,0",
                                             "A:End"}));
  }
  {
    log.clear();
    auto disk = testsupport::MemoryDevice::Stamped(5000);
    RecordingController a("A", &log);
    RecordingCallback cb(&log);
    // The very first question is answered with Yes. The range is announced before that, and End
    // still follows, so a controller can finish up after a cancel.
    cb.cancelAfter = 0;  // cancelled before the first chunk
    CIntelligentSearchController search;
    search.SetDevice(&disk);
    search.AddSearchController(&a);
    ASSERT_TRUE(search.Search(&cb));
    EXPECT_EQ(log, (std::vector<std::string>{"A:SetDevice", "A:SetSectorsPerRead 1000", "A:Begin", "SetRange 0,5",
                                             "A:End"}));
  }
  {
    log.clear();
    auto disk = testsupport::MemoryDevice::Stamped(1001);
    RecordingController a("A", &log);
    CIntelligentSearchController search;
    search.SetDevice(&disk);
    search.AddSearchController(&a);
    ASSERT_TRUE(search.Search(nullptr));
    EXPECT_EQ(log.back(), "A:End");
    // 1001 sectors leave a last chunk of a single sector, which is still analysed, here without
    // any callback.
    EXPECT_EQ(log[log.size() - 2], "A:Analyze 1000,1");
  }
}

TEST(IntelligentSearch, AThrowingControllerCostsOnlyThatChunkOfTheOnesAfterIt) {
  const auto pin = testsupport::OneAtATime();
  auto disk = testsupport::MemoryDevice::Stamped(3000);
  std::vector<std::string> log;
  RecordingController a("A", &log), b("B", &log), c("C", &log);
  // B throws in the second chunk. C comes after B and misses that chunk, A has already had it, and
  // all three get the third chunk again.
  b.throwAt = 1000;
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  for (auto* x : {&a, &b, &c}) search.AddSearchController(x);
  // The scan is finished when RunSearch returns, so the log can be read at once.
  search.RunSearch();
  std::vector<std::string> analysed;
  for (const auto& l : log)
    if (l.find("Analyze") != std::string::npos) analysed.push_back(l);
  EXPECT_EQ(analysed, (std::vector<std::string>{"A:Analyze 0,1000", "B:Analyze 0,1000", "C:Analyze 0,1000",
                                                "A:Analyze 1000,1000", "B:Analyze 1000,1000", "A:Analyze 2000,1000",
                                                "B:Analyze 2000,1000", "C:Analyze 2000,1000"}));
  EXPECT_EQ(log.back(), "C:End");
}

// Side by side, every controller still analyses every chunk once and in order, reading
// the right bytes from the chunks held for it; the counts add up as one at a time; a
// controller that throws loses that chunk alone; the progress names every chunk in
// order; a cancel ends the scan after the chunks taken together.
TEST(IntelligentSearch, SideBySideEveryControllerSeesEveryChunkInOrder) {
  const testsupport::PinSideBySide pin(CIntelligentSearchController::SideBySide::kAlways);
  const uint64_t chunk = CIntelligentSearchController::kChunkSectors;
  const uint64_t batch = CIntelligentSearchController::kBatchChunks;
  const uint64_t chunks = 2 * batch + 3;  // the last batch short, its last chunk too
  const uint64_t sectors = (chunks - 1) * chunk + 300;
  auto disk = testsupport::MemoryDevice::Stamped(sectors);
  // One log for each controller, since they may run on different threads here and the order
  // between them is not fixed. Only the order within one controller is checked.
  std::vector<std::string> logA, logB, logC, progress;
  RecordingController a("A", &logA), b("B", &logB), c("C", &logC);
  // The second chunk of the second batch, so the throw happens in the middle of a batch and not at
  // its edge.
  b.throwAt = (batch + 1) * chunk;
  RecordingCallback cb(&progress);
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  for (auto* x : {&a, &b, &c}) search.AddSearchController(x);
  ASSERT_TRUE(search.Search(&cb));

  for (auto [name, log] : {std::pair{"A", &logA}, {"B", &logB}, {"C", &logC}}) {
    std::vector<std::string> want = {std::string(name) + ":SetDevice", std::string(name) + ":SetSectorsPerRead 1000",
                                     std::string(name) + ":Begin"};
    for (uint64_t k = 0; k < chunks; ++k)
      want.push_back(std::string(name) + ":Analyze " + std::to_string(k * chunk) + "," +
                     std::to_string(std::min(chunk, sectors - k * chunk)));
    want.push_back(std::string(name) + ":End");
    EXPECT_EQ(*log, want) << name;
  }
  // B's count for the chunk it threw on is kept (it counted first); the throw cost
  // nobody else anything.
  EXPECT_EQ(search.GetStatistics().i64TotalFilesFound, 3 * sectors) << "every controller read the right bytes";
  std::vector<std::string> positions;
  for (const auto& p : progress)
    if (p.rfind("SetPos", 0) == 0) positions.push_back(p);
  ASSERT_EQ(positions.size(), chunks);
  // Positions arrive one by one and in order although several chunks are worked on together.
  for (uint64_t k = 0; k < chunks; ++k) EXPECT_EQ(positions[k], "SetPos " + std::to_string(k));

  std::vector<std::string> logD;
  // E writes into logB, which has been compared already and is not looked at again; D gets a new
  // log for the count below.
  RecordingController d("D", &logD), e("E", &logB);
  RecordingCallback cancelling(&progress);
  // After the first chunks taken together: one look before the batch, one before each further
  // chunk's read.
  cancelling.cancelAfter = static_cast<int>(batch);
  CIntelligentSearchController cancelled;
  cancelled.SetDevice(&disk);
  cancelled.AddSearchController(&d);
  cancelled.AddSearchController(&e);
  ASSERT_TRUE(cancelled.Search(&cancelling));
  // Exactly one batch: the chunks already taken are still analysed after the cancel, and none are
  // taken after them.
  EXPECT_EQ(std::count_if(logD.begin(), logD.end(), [](const std::string& l) { return l.find("Analyze") != std::string::npos; }),
            static_cast<long>(batch));
  EXPECT_EQ(logD.back(), "D:End");
}

// A disk that pays for every request keeps the scan waiting on it, not on the controllers:
// they take the chunks one at a time on the scan's own thread, whatever cores the machine has
// (a crew that meets after every batch would wait on a busy machine for its slowest member).
TEST(IntelligentSearch, ADiskThatPaysPerRequestIsAnalysedOnTheScansThread) {
  const uint64_t sectors = 5 * CIntelligentSearchController::kChunkSectors;
  testsupport::RequestCostDevice disk(sectors);
  // Notes the thread of each call before doing what the base class does. Each controller has its
  // own set and its own log, so the recording itself shares nothing between threads.
  struct ThreadController : RecordingController {
    using RecordingController::RecordingController;
    BOOL AnalyzeSectors(uint64_t first, uint64_t count, CSearchStatistics* stats) override {
      threads.insert(std::this_thread::get_id());
      return RecordingController::AnalyzeSectors(first, count, stats);
    }
    std::set<std::thread::id> threads;
  };
  std::vector<std::string> logA, logB, progress;
  ThreadController a("A", &logA), b("B", &logB);
  RecordingCallback cb(&progress);
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  search.AddSearchController(&a);
  search.AddSearchController(&b);
  ASSERT_TRUE(search.Search(&cb));
  EXPECT_EQ(search.GetStatistics().i64TotalFilesFound, 2 * sectors) << "every chunk analysed by both";
  // One entry over five chunks means that the thread never changed for A. The equal set for B
  // means that both ran on that same thread.
  ASSERT_EQ(a.threads.size(), 1u);
  EXPECT_EQ(a.threads, b.threads);
}

// Cancel is asked before every device read of the scan and of its read-ahead: once it is
// answered, the reads already in flight are the last (one per reading thread), the chunks the
// read-ahead still held are not read, and nothing the cut reads left unread is remembered
// as unreadable.
TEST(IntelligentSearch, CancelStopsTheReadsBeforeTheirNextPiece) {
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img";
  constexpr uint64_t kChunks = 48;
  {
    std::ofstream out(image, std::ios::binary);
    std::vector<char> chunk(1000 * kSectorSize);
    for (uint64_t c = 0; c < kChunks; ++c) {
      // Each chunk is filled with its own value from 1 to 48, so no chunk is all zero or like
      // another.
      std::fill(chunk.begin(), chunk.end(), static_cast<char>(c + 1));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  for (auto mode : {CIntelligentSearchController::SideBySide::kNever, CIntelligentSearchController::SideBySide::kAlways}) {
    SCOPED_TRACE(static_cast<int>(mode));
    CIntelligentSearchController::SetSideBySide(mode);
    constexpr int kCancelAt = 10;  // pieces read when the user answers Yes
    std::atomic<int> pieces{0};
    // The hook counts the pieces read from the image and holds a reference to a counter local to
    // this turn of the loop, so it must not stay in place beyond it.
    ASSERT_TRUE(platform::SetReadPieceHook(image, [&] { ++pieces; }));
    CImageFileDevice disk(image.c_str());
    std::vector<std::string> log;
    RecordingController a("A", &log), b("B", &log);
    struct CancelAfterPieces : RecordingCallback {
      using RecordingCallback::RecordingCallback;
      // Depends on the pieces read and not on how often it is asked. Once the count is reached the
      // answer stays Yes for whoever asks, on whatever thread, which is why the counter is atomic.
      BOOL IsCancelled() override { return pieces->load() >= kCancelAt ? TRUE : FALSE; }
      std::atomic<int>* pieces = nullptr;
    } cb(&log);
    cb.pieces = &pieces;
    CIntelligentSearchController search;
    search.SetDevice(&disk);
    search.AddSearchController(&a);
    search.AddSearchController(&b);
    ASSERT_TRUE(search.Search(&cb));
    // The piece that reached the count, and one in flight on each of the other two readers.
    EXPECT_LE(pieces.load(), kCancelAt + 2);
    EXPECT_EQ(log.back(), "B:End");
    // Pieces skipped by the cancel were not read errors. If they were remembered as such, a later
    // scan of the same device would take good sectors for bad ones.
    EXPECT_FALSE(disk.IsKnownUnreadable(0, disk.GetSectorCount()));
    platform::ClearReadFaults();
  }
  // The mode is static and shared by all searches in the process, so it is put back for the tests
  // that run after this one.
  CIntelligentSearchController::SetSideBySide(CIntelligentSearchController::SideBySide::kAuto);
}

TEST(IntelligentSearch, AThrowInBeginSearchOrNoDeviceNeverHangsTheCaller) {
  const auto pin = testsupport::OneAtATime();  // the controllers share one log
  auto disk = testsupport::MemoryDevice::Stamped(1000);
  std::vector<std::string> log;
  RecordingController a("A", &log), b("B", &log);
  a.throwInBegin = true;
  CIntelligentSearchController search;
  search.SetDevice(&disk);
  search.AddSearchController(&a);
  search.AddSearchController(&b);
  ASSERT_TRUE(search.Search(nullptr));
  // The throw in A's Begin stops neither B's Begin nor the scan. A itself still gets its chunk and
  // its End.
  EXPECT_EQ(log, (std::vector<std::string>{"A:SetDevice", "B:SetDevice", "A:SetSectorsPerRead 1000",
                                           "B:SetSectorsPerRead 1000", "A:Begin", "B:Begin", "A:Analyze 0,1000",
                                           "B:Analyze 0,1000", "A:End", "B:End"}));

  CIntelligentSearchController none;
  none.AddSearchController(&a);
  log.clear();
  // Without a device Search refuses at once. RunSearch called directly returns as well and sets
  // the done flag, so a caller waiting for it is released; no controller is called in either case.
  EXPECT_FALSE(none.Search(nullptr));
  none.RunSearch();
  EXPECT_TRUE(none.IsSearchDone());
  EXPECT_TRUE(log.empty());
}

TEST(IntelligentSearch, TheFirstControllerSupportingTheTypeBuilds) {
  std::vector<std::string> log;
  RecordingController ntfs("NTFS", &log, FS_NTFS), fat("FAT", &log, FS_FAT32), fat2("FAT2", &log, FS_FAT32),
      raw("RAW", &log);
  // The order of the list decides. NTFS does not support the type and is passed over, FAT is the
  // first that does, and FAT2 is never asked to build although it would match.
  std::list<IFileSystemSearchController*> set{&ntfs, &fat, &fat2, &raw};
  CSearchedPartitionInfo p;
  p.dwFileSystemType = FS_FAT32;
  EXPECT_EQ(BuildFileTreeWithControllers(set, &p, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"FAT:Build"}) << "a NULL tree is returned, later ones are not tried";
  log.clear();
  std::list<IFileSystemSearchController*> rawOnly{&raw};
  EXPECT_EQ(BuildFileTreeWithControllers(rawOnly, &p, nullptr, 0, nullptr), nullptr);
  EXPECT_TRUE(log.empty());
}

struct Candidate {
  uint64_t start, count, score;
};

std::list<CSearchedPartitionInfo*> MakeList(std::vector<CSearchedPartitionInfo>& store, std::vector<Candidate> cs) {
  store.clear();
  // The list holds pointers into store, so the room is reserved first: a reallocation during the
  // loop would leave the earlier pointers dangling. A further call clears the store and makes the
  // list from the previous call unusable.
  store.reserve(cs.size());
  std::list<CSearchedPartitionInfo*> list;
  for (const auto& c : cs) {
    store.emplace_back();
    store.back().SetStartSector(c.start);
    store.back().SetSectorCount(c.count);
    store.back().i64Score = c.score;
    list.push_back(&store.back());
  }
  return list;
}

TEST(PartitionRanking, RanksAreLogScoresOverTheBest) {
  std::vector<CSearchedPartitionInfo> store;
  struct Case {
    std::vector<uint64_t> scores;
    std::vector<double> ranks;
  };
  // A rank is ln(score) / ln(best): 10 against 100 gives 0.5. A score of 1 counts as if its
  // logarithm were 1, so it gets 1 / ln 100, about 0.217, and a best score of 1 does not divide by
  // zero. A score of 0 gets rank 0, and an empty list is allowed.
  const Case cases[] = {
      {{1}, {1.0}},
      {{100, 10}, {1.0, 0.5}},
      {{1, 2, 100}, {1 / std::log(100.0), std::log(2.0) / std::log(100.0), 1.0}},
      {{0, 1}, {0.0, 1.0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Candidate> cs;
    for (uint64_t s : c.scores) cs.push_back({0, 1, s});
    auto list = MakeList(store, cs);
    RankFoundPartitions(list);
    size_t i = 0;
    for (auto* p : list) EXPECT_DOUBLE_EQ(p->dRank, c.ranks[i++]);
  }
  // Folder evidence weighs 50, file evidence 1.
  CSearchedPartitionInfo p;
  p.i64Score = 20;
  p.i64FoldersMatch = 2;
  p.i64FilesMatch = 7;
  // 20 + 2 * 50 + 7 = 127: the score already held is added to the weighted evidence.
  EXPECT_EQ(ComputePartitionScore(&p), 127u);
}

TEST(PartitionRanking, SortIsStableHighestFirst) {
  std::vector<CSearchedPartitionInfo> store;
  auto list = MakeList(store, {{0, 1, 5}, {1, 1, 50}, {2, 1, 5}, {3, 1, 50}});
  RankFoundPartitions(list);
  SortPartitionsByRank(list);
  std::vector<uint64_t> starts;
  for (auto* p : list) starts.push_back(p->i64PartitionStartSector);
  // The start sectors serve as names here. The two scores of 50 come first and the two of 5 after
  // them, each pair in the order it was given.
  EXPECT_EQ(starts, (std::vector<uint64_t>{1, 3, 0, 2}));
}

// A volume that stands whole at its start ranks at least as any older one it lies over that was
// pieced together from scattered metadata, and sorts before it; the older stays with its own
// rank. Volumes that do not overlap, or that both stand whole, keep their ranks.
TEST(PartitionRanking, TheNewestOfOverlappingVolumesRanksFirst) {
  std::vector<CSearchedPartitionInfo> store;
  // The ranks of the scores 60 and 500 when the best is 10000, about 0.44 and 0.67, for volumes
  // whose rank is not lifted.
  const double low = std::log(60.0) / std::log(10000.0), mid = std::log(500.0) / std::log(10000.0);
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    std::vector<bool> whole;
    std::vector<double> ranks;     // of the candidates in the order given
    std::vector<uint64_t> sorted;  // the counts, in the sorted order
  };
  // In the second case the whole volume covers sectors 2000 to 2999, inside the older 0 to 3999,
  // and rises to 1.0; the volume at 5000 overlaps neither and keeps mid. In the third, one ends at
  // 999 and the next starts at 1000, which is no overlap.
  const Case cases[] = {
      {"over an older one", {{0, 1000, 10000}, {0, 900, 60}}, {false, true}, {1.0, 1.0}, {900, 1000}},
      {"over part of an older one", {{0, 4000, 10000}, {2000, 1000, 60}, {5000, 100, 500}}, {false, true, false},
       {1.0, 1.0, mid}, {1000, 4000, 100}},
      {"beside it", {{0, 1000, 10000}, {1000, 900, 60}}, {false, true}, {1.0, low}, {1000, 900}},
      {"both whole", {{0, 1000, 10000}, {500, 900, 60}}, {true, true}, {1.0, low}, {1000, 900}},
  };
  for (const Case& c : cases) {
    auto list = MakeList(store, c.candidates);
    size_t i = 0;
    // Set before ranking, because RankFoundPartitions needs the flag to decide which ranks to
    // lift.
    for (auto* p : list) p->bStandsWhole = c.whole[i++];
    RankFoundPartitions(list);
    for (size_t k = 0; k < store.size(); ++k) EXPECT_DOUBLE_EQ(store[k].dRank, c.ranks[k]) << c.name << " #" << k;
    SortPartitionsByRank(list);
    std::vector<uint64_t> counts;
    for (auto* p : list) counts.push_back(p->GetSectorCount());
    // In the first case both ranks are 1.0 and the older volume was given first. A stable sort by
    // rank alone would keep 1000 before 900, so the whole volume has to win the tie.
    EXPECT_EQ(counts, c.sorted) << c.name;
    // The first is the one the wizard ticks; the older one stays offered.
    SelectBestPartitions(list, 10000);
    EXPECT_EQ(list.front()->bSelected, 1u) << c.name;
    EXPECT_EQ(list.size(), c.candidates.size()) << c.name;
  }
}

TEST(PartitionRanking, SelectionIsGreedyOverFreeSpace) {
  std::vector<CSearchedPartitionInfo> store;
  struct Case {
    const char* name;
    uint64_t deviceSectors;
    std::vector<Candidate> candidates;
    std::vector<double> ranks;  // set directly
    std::vector<uint32_t> selected;
  };
  // In the first case A takes 0 to 999, B needs 500 to 1499 and is refused, and C fits into what
  // is left. In the second, 500 + 501 = 1001 passes the end, so the best rank loses to 0.1. In the
  // last, the start is 2^64 - 6 and adding 10 wraps to 4, which a plain check of the end would
  // accept.
  const Case cases[] = {
      {"A and C around B", 2000, {{0, 1000, 0}, {500, 1000, 0}, {1000, 1000, 0}}, {0.9, 0.8, 0.5}, {1, 0, 1}},
      {"past the device end", 1000, {{500, 501, 0}, {0, 10, 0}}, {1.0, 0.1}, {0, 1}},
      {"rank 0 never", 1000, {{0, 10, 0}}, {0.0}, {0}},
      {"same range and rank: the first", 100, {{0, 50, 0}, {0, 50, 0}}, {0.7, 0.7}, {1, 0}},
      {"empty ranges fit, even at the very end", 100, {{50, 0, 0}, {100, 0, 0}}, {0.9, 0.5}, {1, 1}},
      {"start plus count wraps", 100, {{~uint64_t{0} - 5, 10, 0}}, {0.9}, {0}},
  };
  for (const Case& c : cases) {
    auto list = MakeList(store, c.candidates);
    size_t i = 0;
    // Selection goes by rank, so the ranks are written directly and the scores in the candidates
    // stay 0.
    for (auto* p : list) p->dRank = c.ranks[i++];
    SelectBestPartitions(list, c.deviceSectors);
    i = 0;
    for (auto* p : list) EXPECT_EQ(p->bSelected, c.selected[i++]) << c.name << " #" << i;
    EXPECT_EQ(list.size(), c.candidates.size()) << "the caller's list keeps every candidate";
  }
}

TEST(PartitionRanking, TakeRangeSplitsTheFreeRun) {
  CSectorRangeList free(CSectorRange{0, 100});
  free.TakeRange({40, 20});
  // Taking 40 to 59 out of 0 to 99 leaves two runs of 40 sectors, 0 to 39 and 60 to 99.
  ASSERT_EQ(free.Ranges().size(), 2u);
  EXPECT_EQ(free.Ranges().front().i64StartSector, 0u);
  EXPECT_EQ(free.Ranges().front().i64SectorCount, 40u);
  EXPECT_EQ(free.Ranges().back().i64StartSector, 60u);
  EXPECT_EQ(free.Ranges().back().i64SectorCount, 40u);
  EXPECT_FALSE(free.Contains({50, 1}));
  // Takes a whole run, which must vanish and not stay behind with a count of 0. The next call cuts
  // the end off the other run and leaves 60 to 89, 30 sectors.
  free.TakeRange({0, 40});
  free.TakeRange({90, 10});
  ASSERT_EQ(free.Ranges().size(), 1u);
  EXPECT_EQ(free.Ranges().front().i64StartSector, 60u);
  EXPECT_EQ(free.Ranges().front().i64SectorCount, 30u);
  free.TakeRange({10, 5});  // not free: nothing happens
  EXPECT_EQ(free.Ranges().size(), 1u);
}

}  // namespace
