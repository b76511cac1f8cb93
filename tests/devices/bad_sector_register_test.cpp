// The tolerant read path over a medium that fails where the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "devices/bad_sector_register.h"
#include "filetree/advance_settings.h"

namespace {

using SectorRanges = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr uint64_t kS = 1000;  // the first unreadable sector in most cases

// A medium of `sectors` sectors, each filled with a non-zero byte derived from its
// number; reads stop short at the first bad sector, as a failing disk's pread does, or
// deliver nothing at all when they touch one, or go in pieces of which the first that
// touches one fails whole, as a direct read does. Every read is logged.
class FaultyReader : public ISectorReader {
 public:
  explicit FaultyReader(uint64_t sectors) : sectors_(sectors) {}

  bool IsOpen() const override { return open_; }
  uint64_t GetSectorCount() const override { return sectors_; }
  uint64_t FailureUnitSectors() const override { return piece_; }
  uint64_t SalvageUnitSectors() const override { return unit_; }
  int LastError() const override { return error_; }
  size_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    if (dieAfter_ && reads_++ >= *dieAfter_) {
      log_.emplace_back(offset / 512, length / 512);
      return 0;
    }
    if (piece_ != 0) {
      size_t done = 0;
      while (done < length) {
        const size_t n = std::min<size_t>(length - done, piece_ * 512);
        if (TouchesBad(offset + done, n)) {
          log_.emplace_back((offset + done) / 512, n / 512);
          break;
        }
        done += Serve(static_cast<uint8_t*>(buffer) + done, n, offset + done);
      }
      return done;
    }
    return Serve(buffer, length, offset);
  }
  size_t Serve(void* buffer, size_t length, uint64_t offset) {
    log_.emplace_back(offset / 512, length / 512);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
      uint64_t pos = offset + done;
      uint64_t sector = pos / 512;
      if (sector >= sectors_ || bad_.count(sector)) break;
      if (failWhole_ && TouchesBad(offset, length)) break;
      size_t n = static_cast<size_t>(std::min<uint64_t>(512 - pos % 512, length - done));
      bool cutShort = shortAt_ && sector == *shortAt_;  // part of the sector, and no error
      if (cutShort) n = std::min<size_t>(n, 100);
      std::memset(out + done, Fill(sector), n);
      done += n;
      if (cutShort) break;
    }
    return done;
  }

  bool TouchesBad(uint64_t offset, size_t length) const {
    auto it = bad_.lower_bound(offset / 512);
    return it != bad_.end() && *it < (offset + length + 511) / 512;
  }

  static uint8_t Fill(uint64_t sector) {
    auto v = static_cast<uint8_t>(sector + 1);
    return v ? v : 1;
  }

  void MarkBad(uint64_t sector) { bad_.insert(sector); }
  void MarkBad(uint64_t first, uint64_t end) {
    for (uint64_t s = first; s < end; ++s) bad_.insert(s);
  }
  void ReadInPieces(uint64_t sectors) { piece_ = sectors; }
  void FailsInUnitsOf(uint64_t sectors) { unit_ = sectors; }
  void FailWith(int error) { error_ = error; }
  // Every read after the first `reads` fails, wherever it reads.
  void DieAfter(size_t reads) { dieAfter_ = reads; }
  // How many logged reads asked for `sector`.
  size_t Asks(uint64_t sector) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const std::pair<uint64_t, uint64_t>& r) {
      return r.first <= sector && sector < r.first + r.second;
    }));
  }
  void ShortAt(uint64_t sector) { shortAt_ = sector; }
  void FailWholeReads(bool on) { failWhole_ = on; }
  void SetOpen(bool open) { open_ = open; }
  const std::vector<std::pair<uint64_t, uint64_t>>& Log() const { return log_; }

 private:
  uint64_t sectors_;
  bool open_ = true;
  std::set<uint64_t> bad_;
  std::optional<uint64_t> shortAt_;
  bool failWhole_ = false;
  uint64_t piece_ = 0;
  uint64_t unit_ = 1;
  int error_ = EIO;
  std::optional<size_t> dieAfter_;
  size_t reads_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> log_;
};

bool AllZero(const std::vector<uint8_t>& b) {
  for (uint8_t v : b)
    if (v) return false;
  return true;
}

// Sector i of the buffer holds the medium's sector first + i.
bool HoldsMedium(const std::vector<uint8_t>& b, uint64_t first) {
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] != FaultyReader::Fill(first + i / 512)) return false;
  }
  return true;
}

// Sector i of the buffer holds the medium's sector first + i, except the sectors of
// `lost`, which are zeros.
bool HoldsMediumExcept(const std::vector<uint8_t>& b, uint64_t first, const std::set<uint64_t>& lost) {
  for (size_t i = 0; i < b.size(); ++i) {
    const uint64_t sector = first + i / 512;
    if (b[i] != (lost.count(sector) ? 0 : FaultyReader::Fill(sector))) return false;
  }
  return true;
}

std::vector<std::pair<uint64_t, uint64_t>> Ranges(CBadSectorRegister& reg) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t first : reg.GetFirstSectors()) out.emplace_back(first, reg.FindRange(first)->u64Last);
  return out;
}

struct SalvageCase {
  const char* name;
  std::set<uint64_t> bad;  // relative to S
  bool wholeReadsFail;     // a read touching a bad sector delivers nothing at all
  std::vector<std::pair<uint64_t, uint64_t>> remembered;  // relative to S
  uint64_t piece = 0;  // the medium is read in pieces of this many sectors
};

void PrintTo(const SalvageCase& c, std::ostream* os) { *os << c.name; }

class FailedReadSalvage : public ::testing::TestWithParam<SalvageCase> {};

// One failed read of 1,000 sectors: every readable sector arrives, only the unreadable
// ones are zeros, and exactly those are remembered whatever the switch says; the switch
// decides only whether the read reports the loss. No unreadable sector is asked more than
// twice: the read that failed and one read of its own.
TEST_P(FailedReadSalvage, DeliversEveryReadableSector) {
  const SalvageCase& c = GetParam();
  std::set<uint64_t> lost;
  for (uint64_t b : c.bad) lost.insert(kS + b);
  std::vector<std::pair<uint64_t, uint64_t>> remembered;
  for (auto [f, l] : c.remembered) remembered.emplace_back(kS + f, kS + l);

  for (BOOL ignore : {FALSE, TRUE}) {
    FaultyReader disk(400'000);
    for (uint64_t b : lost) disk.MarkBad(b);
    disk.FailWholeReads(c.wholeReadsFail);
    disk.ReadInPieces(c.piece);
    CBadSectorRegister reg;
    std::vector<uint8_t> buf(1000 * 512, 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 1000, ignore), ignore) << ignore;
    EXPECT_TRUE(HoldsMediumExcept(buf, kS, lost)) << ignore;
    EXPECT_EQ(Ranges(reg), remembered) << ignore;
    for (uint64_t b : lost) EXPECT_LE(disk.Asks(b), 2u) << b << " " << ignore;
    // Every sector once, at most, besides the read that failed and the pieces read whole.
    EXPECT_LE(disk.Log().size(), 2 + 1000 + lost.size()) << ignore;
    for (uint64_t s = kS; s < kS + 1000; ++s) {
      if (!lost.count(s)) {
        EXPECT_LE(disk.Asks(s), 2u) << s;
      }
    }
  }
}

// How many of `log` ask for `sector`.
size_t AsksIn(const SectorRanges& log, uint64_t sector) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::pair<uint64_t, uint64_t>& r) {
    return r.first <= sector && sector < r.first + r.second;
  }));
}

// Read in pieces, the sectors salvaged one by one are those of the piece that failed: the
// pieces before it are read whole, and the rest in runs, each sector once.
TEST(BadSectorRegister, OnlyThePieceThatFailedIsReadSectorBySector) {
  FaultyReader disk(400'000);
  disk.MarkBad(kS + 437);
  disk.ReadInPieces(128);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(1000 * 512, 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 1000, TRUE), TRUE);
  EXPECT_TRUE(HoldsMediumExcept(buf, kS, {kS + 437}));
  EXPECT_EQ(disk.Asks(kS + 437), 2u);
  // Three whole pieces, the failed one, its 128 sectors (and one more) alone.
  const SectorRanges& log = disk.Log();
  ASSERT_GT(log.size(), 3 + 1 + 129u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(log[i], (std::pair<uint64_t, uint64_t>{kS + 128 * i, 128})) << i;
  for (size_t i = 4; i < 4 + 129; ++i) EXPECT_EQ(log[i], (std::pair<uint64_t, uint64_t>{kS + 384 + (i - 4), 1})) << i;
  // The rest in runs.
  const SectorRanges rest(log.begin() + 4 + 129, log.end());
  for (const auto& [first, count] : rest) EXPECT_GT(count, 1u) << first;
  EXPECT_LE(rest.size(), 10u);
  for (uint64_t s = kS + 513; s < kS + 1000; ++s) EXPECT_EQ(AsksIn(rest, s), 1u) << s;
}

// Isolated bad sectors every few MiB of a medium read as a whole-device scan reads it (two
// chunks of 1,000 sectors a request) and as a direct read fails (in pieces of 1 MiB, a piece
// that touches a bad sector delivering nothing). A rescue tool that reads in clusters of 128
// sectors and trims a failed cluster sector by sector from its ends (ddrescue -n -d) reads a
// 256 MiB device with 60 bad sectors, one every 4 MiB, in 11,776 to 11,836 reads, 7,680 of them
// of one sector: sectors / 128 reads and about 129 more per bad sector, 128 of them single.
// The reader stays within 1.2 times that, single reads too, and keeps every rule of a failing
// medium: each bad sector asked at most twice, every readable sector delivered, exactly the
// bad ones lost.
struct SpacedCase {
  const char* name;
  uint64_t megabytes;
  uint64_t spacingMegabytes;
  uint64_t badSectors;
};

void PrintTo(const SpacedCase& c, std::ostream* os) { *os << c.name; }

class IsolatedBadSectors : public ::testing::TestWithParam<SpacedCase> {};

TEST_P(IsolatedBadSectors, CostAboutWhatARescueToolPays) {
  const SpacedCase& c = GetParam();
  const uint64_t sectors = c.megabytes * 2048;
  FaultyReader disk(sectors);
  disk.ReadInPieces(2048);
  disk.FailWholeReads(true);
  std::set<uint64_t> bad;
  for (uint64_t i = 1; i <= c.badSectors; ++i) bad.insert(i * c.spacingMegabytes * 2048 + 1234);
  SectorRanges remembered;
  for (uint64_t b : bad) {
    disk.MarkBad(b);
    remembered.emplace_back(b, b);
  }
  CBadSectorRegister reg;
  constexpr uint64_t kRequest = 2000;
  std::vector<uint8_t> buf(kRequest * 512);
  bool delivered = true;
  for (uint64_t first = 0; first < sectors; first += kRequest) {
    const uint64_t count = std::min(kRequest, sectors - first);
    std::fill(buf.begin(), buf.end(), 0xAA);
    reg.ReadSectors(&disk, buf.data(), first, count, TRUE);
    // A sector is its fill byte or, lost, zeros: its two ends tell which.
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t want = bad.count(first + i) ? 0 : FaultyReader::Fill(first + i);
      delivered &= buf[i * 512] == want && buf[i * 512 + 511] == want;
    }
  }
  EXPECT_TRUE(delivered) << "every readable sector arrives, only the bad ones are zeros";
  EXPECT_EQ(Ranges(reg), remembered);
  for (uint64_t b : bad) EXPECT_LE(disk.Asks(b), 2u) << b;
  const uint64_t reads = disk.Log().size();
  const uint64_t singles = static_cast<uint64_t>(std::count_if(
      disk.Log().begin(), disk.Log().end(), [](const std::pair<uint64_t, uint64_t>& r) { return r.second == 1; }));
  const uint64_t rescueReads = sectors / 128 + 129 * c.badSectors;
  const uint64_t rescueSingles = 128 * c.badSectors;
  EXPECT_LE(reads * 10, rescueReads * 12) << reads << " device reads; a rescue tool's " << rescueReads;
  EXPECT_LE(singles * 10, rescueSingles * 12) << singles << " single reads; a rescue tool's " << rescueSingles;
}

INSTANTIATE_TEST_SUITE_P(EveryFewMegabytes, IsolatedBadSectors,
                         ::testing::Values(SpacedCase{"Every4MiBOf256", 256, 4, 60},
                                           SpacedCase{"Every1MiBOf64", 64, 1, 60},
                                           SpacedCase{"Every2MiBOf256", 256, 2, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Patterns, FailedReadSalvage,
    ::testing::Values(SalvageCase{"OneInTheMiddle", {437}, false, {{437, 437}}},
                      SalvageCase{"OneInTheMiddleWholeReadsFail", {437}, true, {{437, 437}}},
                      SalvageCase{"FirstAndLast", {0, 999}, false, {{0, 0}, {999, 999}}},
                      SalvageCase{"FirstAndLastWholeReadsFail", {0, 999}, true, {{0, 0}, {999, 999}}},
                      SalvageCase{"ScatteredAndAdjacent",
                                  {3, 250, 251, 252, 500, 750, 998},
                                  false,
                                  {{3, 3}, {250, 252}, {500, 500}, {750, 750}, {998, 998}}},
                      SalvageCase{"ScatteredAndAdjacentWholeReadsFail",
                                  {3, 250, 251, 252, 500, 750, 998},
                                  true,
                                  {{3, 3}, {250, 252}, {500, 500}, {750, 750}, {998, 998}}},
                      SalvageCase{"ScatteredAndAdjacentReadInPieces",
                                  {3, 250, 251, 252, 500, 750, 998},
                                  true,
                                  {{3, 3}, {250, 252}, {500, 500}, {750, 750}, {998, 998}},
                                  64}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk of 4,096-byte sectors fails a whole logical sector at a time: the salvage reads
// logical sectors, and loses the one that holds the bad sector, whole and no more.
TEST(BadSectorRegister, ADiskOfLargerSectorsLosesItsLogicalSectorWhole) {
  FaultyReader disk(400'000);
  disk.MarkBad(kS + 437);
  disk.FailsInUnitsOf(8);
  disk.FailWholeReads(true);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(1000 * 512, 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 1000, FALSE), FALSE);
  std::set<uint64_t> lost;
  for (uint64_t s = kS + 432; s < kS + 440; ++s) lost.insert(s);
  EXPECT_TRUE(HoldsMediumExcept(buf, kS, lost));
  EXPECT_EQ(Ranges(reg), (SectorRanges{{kS + 432, kS + 439}}));
  EXPECT_EQ(disk.Asks(kS + 437), 2u);
  EXPECT_EQ(disk.Log().size(), 1 + 125u) << "the failed read, then each logical sector once";
}

// A run of unreadable sectors is crossed in steps that grow with every failure; what the
// steps pass over is taken as unreadable without being asked, never as read, except that the
// last step is read back from its end until a sector fails. The run goes on into the next
// request of a reader that reads on.
TEST(BadSectorRegister, ARunOfFailuresIsSkippedInGrowingSteps) {
  for (bool wholeReadsFail : {false, true}) {
    FaultyReader disk(400'000);
    disk.MarkBad(kS + 200, kS + 1700);
    disk.FailWholeReads(wholeReadsFail);
    CBadSectorRegister reg;
    std::vector<uint8_t> buf(1000 * 512, 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 1000, TRUE), TRUE);
    std::set<uint64_t> lost;
    for (uint64_t s = kS + 200; s < kS + 1000; ++s) lost.insert(s);
    EXPECT_TRUE(HoldsMediumExcept(buf, kS, lost));
    EXPECT_EQ(Ranges(reg), (SectorRanges{{kS + 200, kS + 999}})) << "the steps stop at the request's end";
    // A few reads cross 800 sectors; a read that fails whole has the 200 readable ones before
    // them read one by one.
    EXPECT_LE(disk.Log().size(), wholeReadsFail ? 220u : 20u);
    // A readable sector before the run is asked again to tell the run from a dead disk, once
    // at each doubling of the run.
    for (uint64_t s = kS; s < kS + 1000; ++s) EXPECT_LE(disk.Asks(s), s < kS + 200 ? 6u : 2u) << s;

    // The next request: the step goes on growing and passes the request's end; read back
    // from there, the readable sectors behind the run arrive, each with a read of its own.
    const size_t before = disk.Log().size();
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 1000, 1000, FALSE), FALSE);
    EXPECT_LE(disk.Log().size() - before, 2 + 300 + 1 + 4u) << "and a few tests of the run";
    EXPECT_EQ(Ranges(reg), (SectorRanges{{kS + 200, kS + 1699}}));
    lost.clear();
    for (uint64_t s = kS + 1000; s < kS + 1700; ++s) lost.insert(s);
    EXPECT_TRUE(HoldsMediumExcept(buf, kS + 1000, lost));
    for (uint64_t s = kS + 1000; s < kS + 2000; ++s) EXPECT_LE(disk.Asks(s), 2u) << s;
  }
}

// A medium read by several readers at once whose reads take turns, one read each, as a scan's
// read-ahead threads' reads reach a disk; the reads it failed are counted.
class TakingTurns : public FaultyReader {
 public:
  TakingTurns(uint64_t sectors, int readers) : FaultyReader(sectors), readers_(readers) {}
  size_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    std::unique_lock<std::mutex> hold(lock_);
    turned_.wait(hold, [&] { return turn_ == me_ || readers_ < 2; });
    const size_t got = FaultyReader::ReadAt(buffer, length, offset);
    if (got < length) ++failed_;
    turn_ = 1 - me_;
    turned_.notify_all();
    return got;
  }
  // Runs `read` as reader `index` (0 or 1), taking turns with the other while both read.
  void Reader(int index, const std::function<void()>& read) {
    me_ = index;
    read();
    std::lock_guard<std::mutex> hold(lock_);
    --readers_;
    turned_.notify_all();
  }
  uint64_t Failed() const { return failed_; }

 private:
  static thread_local int me_;
  std::mutex lock_;
  std::condition_variable turned_;
  int turn_ = 0;
  int readers_;
  uint64_t failed_ = 0;
};
thread_local int TakingTurns::me_ = 0;

// A stretch of 4 MiB that no sector of can be read, scanned in chunks of 1,000 sectors: by one
// reader in order, and by two readers taking chunks in turn whose failures come in
// interleaved. The steps grow with the unreadable sectors known right before a failure,
// whoever found them, so the two readers skip as one does: no more than twice its failed
// reads, and the same sectors delivered and lost.
TEST(BadSectorRegister, ReadersTakingTurnsSkipARunAsOneReaderDoes) {
  constexpr uint64_t kChunk = 1000, kChunks = 12, kBadFirst = kS + 500, kBadEnd = kBadFirst + 8192;
  std::set<uint64_t> lost;
  for (uint64_t s = kBadFirst; s < kBadEnd; ++s) lost.insert(s);
  uint64_t failed[2] = {};
  for (int readers : {1, 2}) {
    SCOPED_TRACE(readers);
    TakingTurns disk(400'000, readers);
    disk.MarkBad(kBadFirst, kBadEnd);
    CBadSectorRegister reg;
    std::vector<std::vector<uint8_t>> chunks(kChunks, std::vector<uint8_t>(kChunk * 512, 0xAA));
    auto readChunks = [&](uint64_t from, uint64_t step) {
      for (uint64_t c = from; c < kChunks; c += step)
        EXPECT_EQ(reg.ReadSectors(&disk, chunks[c].data(), kS + c * kChunk, kChunk, TRUE), TRUE) << c;
    };
    if (readers == 1) {
      disk.Reader(0, [&] { readChunks(0, 1); });
    } else {
      std::thread other([&] { disk.Reader(1, [&] { readChunks(1, 2); }); });
      disk.Reader(0, [&] { readChunks(0, 2); });
      other.join();
    }
    for (uint64_t c = 0; c < kChunks; ++c) EXPECT_TRUE(HoldsMediumExcept(chunks[c], kS + c * kChunk, lost)) << c;
    EXPECT_EQ(Ranges(reg), (SectorRanges{{kBadFirst, kBadEnd - 1}}));
    for (uint64_t s = kBadFirst; s < kBadEnd; ++s) ASSERT_LE(disk.Asks(s), 2u) << s;
    failed[readers - 1] = disk.Failed();
  }
  EXPECT_LE(failed[1], 2 * failed[0]) << "one reader failed " << failed[0] << " reads";
}

// A medium that dies while a scan reads it from start to end: after a long run of failed
// reads, it no longer delivers a sector it delivered before, and is taken as no longer
// answering from the sector the run began at; nothing more is asked, every later read is lost
// sectors, and nothing read before changes. A long unreadable stretch of a medium that still
// answers elsewhere is no dead disk, however long.
TEST(BadSectorRegister, AMediumThatStopsAnsweringIsNoLongerAsked) {
  FaultyReader disk(400'000);
  disk.DieAfter(50);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(1000 * 512);
  for (uint64_t first = 0; first < 400'000; first += 1000) reg.ReadSectors(&disk, buf.data(), first, 1000, FALSE);
  EXPECT_EQ(reg.StoppedAnsweringAt(), std::optional<uint64_t>(50'000)) << "the 51st read was the first to fail";
  EXPECT_EQ(disk.Log().size(), 50 + CBadSectorRegister::kFailedReadsOfADeadDisk + 2) << "and two sectors asked again";
  const size_t before = disk.Log().size();
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 10, 8, TRUE), TRUE);
  EXPECT_TRUE(AllZero(std::vector<uint8_t>(buf.begin(), buf.begin() + 8 * 512)));
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 10, 8, FALSE), FALSE);
  EXPECT_EQ(disk.Log().size(), before);
  EXPECT_TRUE(reg.HoldsBadSector(10, 1)) << "what a read now loses counts as unreadable";

  // A device that says it is gone is not asked again at all.
  FaultyReader gone(1000);
  gone.MarkBad(0, 1000);
  gone.FailWith(ENODEV);
  CBadSectorRegister goneReg;
  EXPECT_EQ(goneReg.ReadSectors(&gone, buf.data(), 100, 8, FALSE), FALSE);
  EXPECT_EQ(goneReg.StoppedAnsweringAt(), std::optional<uint64_t>(100));
  const size_t asked = gone.Log().size();
  EXPECT_LE(asked, 2u);
  EXPECT_EQ(goneReg.ReadSectors(&gone, buf.data(), 500, 8, FALSE), FALSE);
  EXPECT_EQ(gone.Log().size(), asked);

  // Unreadable from its first sector on, but answering past the damage: a disk whose start is
  // damaged has delivered no place to be asked again yet, and is read on.
  for (bool wholeReadsFail : {false, true}) {
    FaultyReader start(400'000);
    start.MarkBad(0, 64);
    start.FailWholeReads(wholeReadsFail);
    CBadSectorRegister startReg;
    EXPECT_EQ(startReg.ReadSectors(&start, buf.data(), 0, 1000, TRUE), TRUE);
    EXPECT_FALSE(startReg.StoppedAnsweringAt().has_value()) << wholeReadsFail;
    std::set<uint64_t> lostAtStart;
    for (uint64_t s = 0; s < 64; ++s) lostAtStart.insert(s);
    EXPECT_TRUE(HoldsMediumExcept(buf, 0, lostAtStart)) << wholeReadsFail;
  }

  // Unreadable from sector 50,000 to the end, but sector 0 still reads: read through, and the
  // readable sectors before the stretch keep what they hold.
  FaultyReader stretch(400'000);
  stretch.MarkBad(50'000, 400'000);
  CBadSectorRegister stretchReg;
  for (uint64_t first = 0; first < 400'000; first += 1000) stretchReg.ReadSectors(&stretch, buf.data(), first, 1000, TRUE);
  EXPECT_FALSE(stretchReg.StoppedAnsweringAt().has_value());
  EXPECT_EQ(stretchReg.ReadSectors(&stretch, buf.data(), 49'000, 1000, FALSE), TRUE);
  EXPECT_TRUE(HoldsMedium(buf, 49'000));
}

// The medium is asked for an unreadable sector once in the run, whatever the switch
// says and however it changes; the switch decides what the read reports.
TEST(BadSectorRegister, RememberedSectorsAreNeverReadAgain) {
  for (BOOL firstIgnore : {FALSE, TRUE}) {
    FaultyReader disk(400'000);
    disk.MarkBad(kS + 10);
    CBadSectorRegister reg;
    std::vector<uint8_t> buf(100 * 512);
    ASSERT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 100, firstIgnore), firstIgnore);
    ASSERT_EQ(Ranges(reg), (std::vector<std::pair<uint64_t, uint64_t>>{{kS + 10, kS + 10}}));

    for (BOOL ignore : {TRUE, FALSE, TRUE}) {
      size_t before = disk.Log().size();
      std::fill(buf.begin(), buf.end(), 0xAA);
      EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 100, ignore), ignore);
      EXPECT_TRUE(HoldsMediumExcept(buf, kS, {kS + 10}));
      // The stretches beside it, each sector once, in a few runs.
      const SectorRanges reads(disk.Log().begin() + static_cast<long>(before), disk.Log().end());
      EXPECT_LE(reads.size(), 3u);
      for (uint64_t s = kS; s < kS + 100; ++s) EXPECT_EQ(AsksIn(reads, s), s == kS + 10 ? 0u : 1u) << s;
      // The remembered sector alone: zeros without I/O.
      before = disk.Log().size();
      std::fill(buf.begin(), buf.end(), 0xAA);
      EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 10, 1, ignore), ignore);
      EXPECT_TRUE(AllZero(std::vector<uint8_t>(buf.begin(), buf.begin() + 512)));
      EXPECT_EQ(disk.Log().size(), before);
      // A request that only touches the bad sector's neighbours goes to the medium.
      EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 11, 8, ignore), TRUE);
      EXPECT_EQ(disk.Log().back(), (std::pair<uint64_t, uint64_t>{kS + 11, 8}));
    }
  }
}

TEST(BadSectorRegister, PartOfASectorIsNoSector) {
  FaultyReader disk(400'000);
  disk.ShortAt(kS + 7);  // the last sector of the request arrives only in part
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(8 * 512, 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, FALSE), FALSE);
  EXPECT_TRUE(HoldsMediumExcept(buf, kS, {kS + 7}));  // no stale tail
  EXPECT_EQ(Ranges(reg), (std::vector<std::pair<uint64_t, uint64_t>>{{kS + 7, kS + 7}}));
  const size_t before = disk.Log().size();
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, TRUE), TRUE);
  EXPECT_TRUE(HoldsMediumExcept(buf, kS, {kS + 7}));
  EXPECT_EQ(disk.Log().size(), before + 1);  // the seven readable sectors, in one read
}

TEST(BadSectorRegister, RequestPastTheEndDeliversWhatIsThereAndFails) {
  FaultyReader disk(100);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(8 * 512, 0xAA);
  for (BOOL ignore : {FALSE, TRUE}) {
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 96, 8, ignore), FALSE);
    EXPECT_TRUE(HoldsMediumExcept(buf, 96, {100, 101, 102, 103}));
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 200, 8, ignore), FALSE);
    EXPECT_TRUE(AllZero(buf));
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), UINT64_MAX / 512 - 2, 8, ignore), FALSE);
  }
  EXPECT_TRUE(reg.GetFirstSectors().empty());
  // The last whole request that fits still reads.
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 92, 8, TRUE), TRUE);
  EXPECT_TRUE(HoldsMedium(buf, 92));
}

TEST(BadSectorRegister, ClosedMediumZeroFillsAndFails) {
  FaultyReader disk(100);
  disk.SetOpen(false);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(2 * 512, 0xAA);
  for (BOOL ignore : {FALSE, TRUE}) {
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 0, 2, ignore), FALSE);
    EXPECT_TRUE(AllZero(buf));
  }
  EXPECT_EQ(reg.ReadSectors(nullptr, buf.data(), 0, 2, TRUE), FALSE);
  EXPECT_TRUE(disk.Log().empty());
}

TEST(BadSectorRegister, RangeBookkeeping) {
  CBadSectorRegister reg;
  EXPECT_EQ(reg.AddRange(500, 600), 0u);
  EXPECT_EQ(reg.AddRange(500, 9000), 0u);  // same first sector: the first record stays
  EXPECT_EQ(reg.FindRange(500)->u64Last, 600u);
  // Ranges that overlap or touch one area become one.
  EXPECT_EQ(reg.AddRange(601, 650), 0u);
  EXPECT_EQ(reg.AddRange(450, 520), 0u);
  EXPECT_EQ(reg.GetFirstSectors(), std::vector<uint64_t>{450});
  EXPECT_EQ(reg.FindRange(450)->u64Last, 650u);
  EXPECT_TRUE(reg.RemoveRange(450));
  EXPECT_EQ(reg.AddRange(500, 600), 0u);
  EXPECT_EQ(reg.InsertRange(nullptr), CBadSectorRegister::kErrorInvalidParameter);
  BadSectorRange r{100, 200};
  EXPECT_EQ(reg.InsertRange(&r), 0u);
  EXPECT_EQ(reg.GetFirstSectors(), (std::vector<uint64_t>{100, 500}));

  // Inclusive on both ends, on both ranges.
  EXPECT_TRUE(reg.IsBadRange(50, 100));
  EXPECT_TRUE(reg.IsBadRange(200, 300));
  EXPECT_FALSE(reg.IsBadRange(201, 499));
  EXPECT_TRUE(reg.IsBadRange(0, 10'000));
  EXPECT_TRUE(reg.IsBadRange(600, 600));

  EXPECT_TRUE(reg.RemoveRange(100));
  EXPECT_FALSE(reg.RemoveRange(100));
  EXPECT_FALSE(reg.FindRange(100).has_value());
  reg.Clear();
  EXPECT_TRUE(reg.GetFirstSectors().empty());
  EXPECT_FALSE(reg.IsBadRange(0, UINT64_MAX));
}

TEST(BadSectorRegister, DevicesFollowTheSettingsSwitch) {
  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->bIgnoreBadSectors = FALSE;
  EXPECT_EQ(GetIgnoreBadSectors(), FALSE);
  settings->bIgnoreBadSectors = TRUE;
  EXPECT_EQ(GetIgnoreBadSectors(), TRUE);
  settings->bIgnoreBadSectors = FALSE;
  EXPECT_EQ(GetIgnoreBadSectors(), FALSE);
}

}  // namespace
