#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/bad_sector_register.h"
#include "devices/basic_partition_device.h"
#include "devices/buffer_storage_device.h"
#include "devices/storage_device_with_cache.h"
#include "support/memory_device.h"
#include "platform/worker.h"

namespace {

using testsupport::MemoryDevice;
using testsupport::RequestCostDevice;
using testsupport::StampAt;

// Reads `count` sectors at `first` and checks each against the stamp it must carry.
::testing::AssertionResult ReadsStamps(IStorageDevice& dev, uint64_t first, uint64_t count, uint64_t expectFirst) {
  std::vector<uint8_t> buf(count * kSectorSize + 1, 0xEE);
  if (!dev.ReadSectors(buf.data(), first, count)) return ::testing::AssertionFailure() << "read failed";
  for (uint64_t i = 0; i < count; ++i)
    if (StampAt(buf.data(), i) != expectFirst + i)
      return ::testing::AssertionFailure() << "sector " << i << " holds " << StampAt(buf.data(), i);
  if (buf.back() != 0xEE) return ::testing::AssertionFailure() << "wrote past the buffer";
  return ::testing::AssertionSuccess();
}

TEST(PartitionWindow, MapsAndZeroFillsPastItsEnd) {
  MemoryDevice disk = MemoryDevice::Stamped(300);
  CBasicPartitionDevice win(&disk, 100, 100);
  EXPECT_EQ(win.GetSectorCount(), 100u);
  EXPECT_TRUE(ReadsStamps(win, 0, 10, 100));
  EXPECT_TRUE(ReadsStamps(win, 90, 10, 190));

  // 10 sectors at 95: the parent's 5, then 2,560 zero bytes.
  std::vector<uint8_t> buf(10 * kSectorSize, 0xAA);
  ASSERT_TRUE(win.ReadSectors(buf.data(), 95, 10));
  EXPECT_EQ(StampAt(buf.data(), 4), 199u);
  EXPECT_EQ(std::count(buf.begin() + 5 * kSectorSize, buf.end(), 0), 5 * 512);
  EXPECT_EQ(disk.Reads().back(), std::make_pair(uint64_t{195}, uint64_t{5}));

  struct Case { uint64_t first, count; };
  for (Case c : {Case{100, 1}, Case{0, 101}, Case{~uint64_t{0}, 1}, Case{1ull << 63, 1}}) {
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_FALSE(win.ReadSectors(buf.data(), c.first, c.count)) << c.first << "+" << c.count;
    EXPECT_EQ(buf[0], 0xAA) << "a refused read leaves the buffer untouched";
  }
}

TEST(ChunkCache, ServesTheLoadedChunkAndReadsTheRestThrough) {
  MemoryDevice disk = MemoryDevice::Stamped(2500);
  CStorageDeviceWithCache cache(&disk);
  EXPECT_TRUE(cache.IsChunkIndexValid(2));
  EXPECT_FALSE(cache.IsChunkIndexValid(3));
  ASSERT_TRUE(cache.LoadChunk(2));
  EXPECT_EQ(disk.Reads().back(), std::make_pair(uint64_t{2000}, uint64_t{500})) << "last chunk clamped";
  ASSERT_TRUE(cache.LoadChunk(1));

  struct Case {
    uint64_t first, count;
    std::vector<std::pair<uint64_t, uint64_t>> deviceReads;
  };
  const Case cases[] = {
      {1000, 1000, {}},                     // the whole chunk from memory
      {1995, 10, {{2000, 5}}},              // 5 from memory, 5 from the device
      {995, 10, {{995, 5}, {1000, 5}}},     // starting before the chunk: all from the device
      {500, 3, {{500, 3}}},                 // entirely before
      {2100, 4, {{2100, 4}}},               // entirely after
  };
  for (const Case& c : cases) {
    disk.ClearReads();
    EXPECT_TRUE(ReadsStamps(cache, c.first, c.count, c.first)) << c.first;
    EXPECT_EQ(disk.Reads(), c.deviceReads) << c.first;
  }
}

TEST(ChunkCache, AFailedChunkServesWhatArrivedAndZerosNeverStaleBytes) {
  MemoryDevice disk = MemoryDevice::Stamped(2500);
  CStorageDeviceWithCache cache(&disk);
  ASSERT_TRUE(cache.LoadChunk(0));
  disk.MarkBad(1500);
  // The load reports the loss, but the chunk is served: its readable sectors as they
  // are, the bad one as zeros rather than the bytes chunk 0 left in the cache.
  EXPECT_FALSE(cache.LoadChunk(1));
  EXPECT_EQ(cache.GetLoadedChunk(), 1u);
  disk.ClearReads();
  std::vector<uint8_t> buf(10 * kSectorSize, 0xAA);
  EXPECT_TRUE(cache.ReadSectors(buf.data(), 1495, 10));
  EXPECT_TRUE(disk.Reads().empty());
  for (uint64_t i = 0; i < 10; ++i) {
    if (i == 5)
      EXPECT_TRUE(std::all_of(buf.begin() + 5 * kSectorSize, buf.begin() + 6 * kSectorSize, [](uint8_t b) { return b == 0; }));
    else
      EXPECT_EQ(StampAt(buf.data(), i), 1495 + i);
  }
  // The last chunk of a tiny device and an empty cache.
  MemoryDevice small = MemoryDevice::Stamped(3);
  CStorageDeviceWithCache c2(&small);
  ASSERT_TRUE(c2.LoadChunk(0));
  EXPECT_TRUE(ReadsStamps(c2, 0, 3, 0));
  EXPECT_FALSE(ReadsStamps(c2, 2, 2, 2));
  c2.SetCacheSize(0);
  EXPECT_FALSE(c2.LoadChunk(0));
}

TEST(Ring, HoldsTheNewestChunksAndWrapsReads) {
  MemoryDevice disk = MemoryDevice::Stamped(64);
  CBufferStorageDevice ring;
  ring.Init(0, 4, 3);
  std::vector<uint8_t> chunk(4 * kSectorSize);
  auto append = [&](uint64_t first) {
    ASSERT_TRUE(disk.ReadSectors(chunk.data(), first, 4));
    ring.AppendChunk(chunk.data());
  };

  append(0);
  EXPECT_FALSE(ring.IsFull());
  EXPECT_TRUE(ReadsStamps(ring, 1, 3, 1)) << "a partly filled ring reads from its start";
  append(4);
  append(8);
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(ring.GetSectorCount(), 12u);
  EXPECT_TRUE(ReadsStamps(ring, 2, 4, 2));
  append(12);  // overwrites sectors 0..3
  EXPECT_EQ(ring.GetBaseSector(), 4u);

  struct Case { uint64_t first, count; bool ok; };
  const Case cases[] = {
      {10, 4, true},   // wraps: 10, 11 from the end of storage, 12, 13 from its start
      {4, 12, true},   // the whole ring, wrapping
      {15, 1, true},   // newest sector
      {3, 1, false},   // overwritten
      {16, 1, false},  // not yet appended
      {14, 3, false},  // runs past the newest
      {4, 13, false},
      {~uint64_t{0}, 2, false},  // would wrap a naive first + count
      {5, 0, true},    // nothing to read
  };
  for (const Case& c : cases) {
    if (c.ok)
      EXPECT_TRUE(ReadsStamps(ring, c.first, c.count, c.first)) << c.first << "+" << c.count;
    else {
      std::vector<uint8_t> buf(kSectorSize * 16, 0xAA);
      EXPECT_FALSE(ring.ReadSectors(buf.data(), c.first, c.count)) << c.first << "+" << c.count;
      EXPECT_EQ(buf[0], 0xAA);
    }
  }
  append(16);
  append(20);
  append(24);  // a full turn later the base is 16
  EXPECT_EQ(ring.GetBaseSector(), 16u);
  EXPECT_TRUE(ReadsStamps(ring, 16, 12, 16));

  ring.Close();
  std::vector<uint8_t> buf(kSectorSize);
  EXPECT_FALSE(ring.ReadSectors(buf.data(), 16, 1));
  ring.AppendChunk(chunk.data());  // ignored after close
  EXPECT_FALSE(ring.IsFull());

  // Sizes the ring cannot address are refused, not allocated short.
  for (auto [size, count] : {std::pair<uint32_t, uint32_t>{0, 3}, {4, 0}, {1u << 31, 1u << 24}, {65536, 65536}}) {
    CBufferStorageDevice bad;
    bad.Init(0, size, count);
    bad.AppendChunk(chunk.data());
    EXPECT_FALSE(bad.IsFull()) << size << " x " << count;
    EXPECT_FALSE(bad.ReadSectors(buf.data(), 0, 0)) << size << " x " << count;
  }
}

// A window onto another ring reads the ring's storage within its own bounds, takes in
// only chunks the ring holds, refuses a ring too small for what its owner fills ahead,
// and reads nothing once the ring started over. The mirror keeps runs that cross the
// storage's end in one piece.
TEST(Ring, ViewsAndMirror) {
  MemoryDevice disk = MemoryDevice::Stamped(64);
  CBufferStorageDevice ring;
  ring.Init(0, 4, 6, 5);
  auto fill = [&](uint64_t first) {
    ASSERT_TRUE(disk.ReadSectors(ring.GetNextChunkStorage(), first, 4));
    ring.CommitChunk();
  };
  CBufferStorageDevice view;
  EXPECT_FALSE(view.InitView(&ring, 0, 4, 2)) << "6 chunks cannot hold 4 viewed, 2 filled ahead and 1 more";
  ASSERT_TRUE(view.InitView(&ring, 0, 3, 2));
  EXPECT_FALSE(view.AdvanceView()) << "nothing appended yet";
  for (uint64_t first = 0; first < 28; first += 4) fill(first);  // a turn and one chunk: 4..27 held
  CBufferStorageDevice late;
  ASSERT_TRUE(late.InitView(&ring, 16, 3, 2));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(late.AdvanceView());
  EXPECT_FALSE(late.AdvanceView()) << "28 is not in the ring yet";
  EXPECT_EQ(late.GetBaseSector(), 16u);
  EXPECT_EQ(late.GetSectorCount(), 12u);
  EXPECT_TRUE(ReadsStamps(late, 16, 12, 16));
  EXPECT_FALSE(ReadsStamps(late, 12, 1, 12)) << "held by the ring, not by the window";
  // 20..27 lie at the storage's end and start: through the mirror they are one piece.
  const uint8_t* run = late.GetHeldSectors(20, 8);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(testsupport::StampAt(run, 7), 27u);
  EXPECT_EQ(ring.GetHeldSectors(20, 9), nullptr) << "beyond the mirror";
  EXPECT_TRUE(ReadsStamps(ring, 4, 24, 4)) << "a copy across the mirror's end";
  ring.Restart(100);
  EXPECT_FALSE(late.IsView());
  EXPECT_FALSE(ReadsStamps(late, 16, 1, 16)) << "the ring started over";
}

// Read ahead, history and loaded span: chunks loaded in turn come from the read-ahead
// with the same bytes and reads as without it; several loaded chunks are served in
// place; a chunk out of turn starts over; a failed chunk still reads as zeros.
TEST(ChunkCache, ReadAheadHistoryAndSpan) {
  MemoryDevice disk = MemoryDevice::Stamped(10 * 1000 + 250);
  disk.MarkBad(4321);
  CStorageDeviceWithCache cache(&disk);
  cache.SetCacheSize(1000);
  cache.SetHistory(CStorageDeviceWithCache::kReadAheadChunks + 4);
  cache.SetLoadedSpan(3);
  cache.SetReadAhead(true);
  disk.ClearReads();
  for (uint64_t i = 0; i < 11; ++i) EXPECT_EQ(cache.LoadChunk(i), i != 4 ? TRUE : FALSE) << i;
  EXPECT_FALSE(cache.LoadChunk(11));
  std::vector<std::pair<uint64_t, uint64_t>> once;
  for (uint64_t i = 0; i < 11; ++i) once.emplace_back(i * 1000, i < 10 ? 1000 : 250);
  EXPECT_EQ(disk.Reads(), once) << "every chunk read once, whole, in turn";
  // Chunks 8, 9 and 10 (250 sectors) are held.
  EXPECT_EQ(cache.GetLoadedSectors(7999, 1), nullptr);
  const uint8_t* held = cache.GetLoadedSectors(8000, 2250);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(testsupport::StampAt(held, 2249), 10249u);
  EXPECT_EQ(cache.GetLoadedSectors(10000, 251), nullptr) << "past the device end";
  disk.ClearReads();
  EXPECT_TRUE(ReadsStamps(cache, 7990, 20, 7990));
  EXPECT_EQ(disk.Reads(), (std::vector<std::pair<uint64_t, uint64_t>>{{7990, 10}, {8000, 10}}))
      << "starting before the held chunks: read through, as with one chunk";
  disk.ClearReads();
  EXPECT_TRUE(ReadsStamps(cache, 9990, 30, 9990));
  EXPECT_TRUE(disk.Reads().empty());
  // Out of turn: the history starts over with the chunk, and in turn goes on from there.
  ASSERT_TRUE(cache.LoadChunk(2));
  EXPECT_EQ(cache.GetLoadedSectors(1000, 1), nullptr);
  ASSERT_TRUE(cache.LoadChunk(3));
  ASSERT_EQ(cache.LoadChunk(4), FALSE);
  held = cache.GetLoadedSectors(2000, 3000);
  ASSERT_NE(held, nullptr);
  for (uint64_t s = 2000; s < 5000; ++s) {
    if (s == 4321)
      EXPECT_TRUE(std::all_of(held + 2321 * kSectorSize, held + 2322 * kSectorSize, [](uint8_t b) { return b == 0; }));
    else
      EXPECT_EQ(testsupport::StampAt(held, s - 2000), s);
  }
}

// Where each request costs, the read-ahead reads two chunks side by side in one: every
// sector is still read once, and a bad sector costs only its own chunk.
TEST(ChunkCache, ADiskThatPaysPerRequestGetsTwoChunksAtOnce) {
  RequestCostDevice disk(10 * 1000 + 250);
  disk.MarkBadSector(4321);
  CStorageDeviceWithCache cache(&disk);
  cache.SetCacheSize(1000);
  cache.SetHistory(CStorageDeviceWithCache::kReadAheadChunks + 4);
  cache.SetReadAhead(true);
  for (uint64_t i = 0; i < 11; ++i) {
    EXPECT_EQ(cache.LoadChunk(i), i != 4 ? TRUE : FALSE) << i;
    const uint8_t* held = cache.GetLoadedSectors(i * 1000, 1);
    ASSERT_NE(held, nullptr) << i;
    EXPECT_EQ(StampAt(held, 0), i * 1000);
  }
  std::vector<int> readCount(10 * 1000 + 250, 0);
  size_t pairs = 0;
  for (const auto& [first, count] : disk.Reads()) {
    EXPECT_LE(count, 2000u) << first;
    pairs += count > 1000 ? 1 : 0;
    for (uint64_t s = first; s < first + count; ++s) ++readCount[s];
  }
  EXPECT_TRUE(std::all_of(readCount.begin(), readCount.end(), [](int n) { return n == 1; })) << "every sector once";
  EXPECT_GE(pairs, 4u) << "chunks 1 to 10 came two at a time";
}

// A disk read directly, through its register of unreadable sectors: stamped sectors, some of
// them unreadable, a read that touches one failing whole; every read after the first
// `dieAfter` fails wherever it reads.
class DyingDisk : public IStorageDevice, private ISectorReader {
 public:
  DyingDisk(uint64_t sectors, uint64_t dieAfter)
      : bytes_(MemoryDevice::Stamped(sectors).Bytes()), dieAfter_(dieAfter) {}
  void MarkBad(uint64_t sector) { bad_.insert(sector); }

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    return register_.ReadSectors(this, buffer, first, count, FALSE);
  }
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override { return register_.HoldsBadSector(first, count); }
  std::optional<uint64_t> StoppedAnsweringAt() override { return register_.StoppedAnsweringAt(); }
  uint64_t GetRequestSectors() override { return 2048; }
  bool ZeroesUnreadSectors() override { return true; }
  uint64_t GetSectorCount() override { return bytes_.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  bool IsOpen() const override { return true; }
  uint64_t GetSectorCount() const override { return bytes_.size() / kSectorSize; }
  uint64_t FailureUnitSectors() const override { return 2048; }
  int LastError() const override { return EIO; }
  size_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    if (++reads_ > dieAfter_) return 0;
    const auto bad = bad_.lower_bound(offset / kSectorSize);
    if (bad != bad_.end() && *bad < (offset + length + kSectorSize - 1) / kSectorSize) return 0;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return length;
  }

  std::vector<uint8_t> bytes_;
  std::set<uint64_t> bad_;
  uint64_t dieAfter_;
  uint64_t reads_ = 0;
  CBadSectorRegister register_;
};

// A disk that pays per request and knows its bad sectors, but not what it fails to deliver
// once it stopped answering: from sector `deadFrom` on, every sector comes back as zeros.
class DiesPartWay : public RequestCostDevice {
 public:
  DiesPartWay(uint64_t sectors, uint64_t deadFrom) : RequestCostDevice(sectors), deadFrom_(deadFrom) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    BOOL whole = RequestCostDevice::ReadSectors(buffer, first, count);
    for (uint64_t s = std::max(first, deadFrom_); s < first + count; ++s) {
      std::memset(static_cast<uint8_t*>(buffer) + (s - first) * kSectorSize, 0, kSectorSize);
      whole = FALSE;
    }
    return whole;
  }

 private:
  uint64_t deadFrom_;
};

// The read-ahead reads chunks 3 and 4 in one request, and the disk stops answering right
// between them: each chunk's loss is told as it is. The chunk read before the disk died is
// whole unless it lost a sector of its own, and the zeros of the chunk after are never told
// whole, also where the disk keeps no record of what it no longer delivered.
TEST(ChunkCache, APairTheDiskDiesBetweenTellsEachChunksLoss) {
  struct Case {
    const char* name;
    bool keepsRecord;
    uint64_t bad;
    BOOL third;  // what loading chunk 3 tells
  };
  for (const Case& c : {Case{"lost a sector, then died", true, 3500, FALSE},
                        Case{"whole, then died", true, 4500, TRUE},
                        Case{"lost a sector, then died, no record of it", false, 3500, FALSE}}) {
    SCOPED_TRACE(c.name);
    // Chunk 0, then chunks 1 and 2, then 3 and 4 fail: their first 1,000 sectors read alone,
    // and the disk dies.
    DyingDisk recorded(10 * 1000, 3 + 1000);
    DiesPartWay unrecorded(10 * 1000, 4000);
    IStorageDevice* disk = &unrecorded;
    if (c.keepsRecord) {
      recorded.MarkBad(c.bad);
      disk = &recorded;
    } else {
      unrecorded.MarkBadSector(c.bad);
    }
    CStorageDeviceWithCache cache(disk);
    cache.SetCacheSize(1000);
    cache.SetHistory(CStorageDeviceWithCache::kReadAheadChunks + 4);
    cache.SetReadAhead(true);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(cache.LoadChunk(i), TRUE) << i;
    EXPECT_EQ(cache.LoadChunk(3), c.third);
    const uint8_t* third = cache.GetLoadedSectors(3000, 1000);
    ASSERT_NE(third, nullptr);
    for (uint64_t s = 0; s < 1000; ++s) ASSERT_EQ(StampAt(third, s), s + 3000 == c.bad ? 0 : s + 3000) << s;
    EXPECT_EQ(cache.LoadChunk(4), FALSE) << "the chunk the disk died in";
    const uint8_t* fourth = cache.GetLoadedSectors(4000, 1000);
    ASSERT_NE(fourth, nullptr);
    EXPECT_TRUE(std::all_of(fourth, fourth + 1000 * kSectorSize, [](uint8_t b) { return b == 0; }));
    if (c.keepsRecord) {
      EXPECT_EQ(disk->StoppedAnsweringAt(), std::optional<uint64_t>(4000));
    }
  }
}

// Stamped sectors that may be read on several threads at once; the read of chunk
// `stuck` (chunks of 1,000) waits until released. Remembers which thread read each chunk.
class StuckChunkDevice : public IStorageDevice {
 public:
  StuckChunkDevice(uint64_t sectors, uint64_t stuck, bool concurrent = true)
      : disk_(MemoryDevice::Stamped(sectors)), stuck_(stuck), concurrent_(concurrent) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    readers_[first / 1000].push_back(std::this_thread::get_id());
    if (first / 1000 == stuck_) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return disk_.ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return disk_.GetSectorCount(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  bool ReadsConcurrently() override { return concurrent_; }
  bool ZeroesUnreadSectors() override { return true; }

  void AwaitStuck() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::map<uint64_t, std::vector<std::thread::id>> Readers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_;
  }

 private:
  MemoryDevice disk_;
  uint64_t stuck_;
  bool concurrent_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
  std::map<uint64_t, std::vector<std::thread::id>> readers_;
};

// Loads chunk 0 (of 1,000 sectors) with the read-ahead on, and waits until it is stuck.
::testing::AssertionResult ReadAheadUntilStuck(CStorageDeviceWithCache& cache, StuckChunkDevice& disk) {
  cache.SetCacheSize(1000);
  cache.SetHistory(CStorageDeviceWithCache::kReadAheadChunks + 4);
  cache.SetReadAhead(true);
  if (!cache.LoadChunk(0)) return ::testing::AssertionFailure() << "chunk 0 did not load";
  disk.AwaitStuck();
  return ::testing::AssertionSuccess();
}

// A device read on one thread at a time, whose read-ahead is stuck in a read: the scan
// asking for the device's size (as a controller does on each boot record it finds) is
// answered at once, not after the stuck read.
TEST(ChunkCache, TheSizeIsKnownWhileTheReadAheadIsStuck) {
  StuckChunkDevice disk(5 * 1000 + 10, 1, /*concurrent=*/false);
  CStorageDeviceWithCache cache(&disk);
  ASSERT_TRUE(ReadAheadUntilStuck(cache, disk));
  std::mutex mutex;
  std::condition_variable answered;
  uint64_t sectors = 0;
  bool done = false;
  std::thread asker([&] {
    const uint64_t n = cache.GetSectorCount();
    std::lock_guard<std::mutex> lock(mutex);
    sectors = n;
    done = true;
    answered.notify_all();
  });
  bool inTime = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    inTime = answered.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
  }
  disk.Release();
  asker.join();
  EXPECT_TRUE(inTime) << "the size waited on the stuck read";
  EXPECT_EQ(sectors, 5010u);
  ASSERT_TRUE(cache.LoadChunk(1));
  EXPECT_TRUE(ReadsStamps(cache, 1000, 1000, 1000));
}

// Pins the calling thread (and the threads it starts) to one of its cores while alive.
class PinToOneCore {
 public:
  PinToOneCore() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    int one = 0;
    while (one < CPU_SETSIZE - 1 && !CPU_ISSET(one, &saved_)) ++one;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    CPU_SET(one, &pinned);
    pinned_ = sched_setaffinity(0, sizeof pinned, &pinned) == 0;
  }
  ~PinToOneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }
  bool Pinned() const { return pinned_; }
  int SavedCount() const { return CPU_COUNT(&saved_); }

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

// A caller whose next chunk a reader still reads does not sit idle: it reads the chunks
// after it that nobody has taken (as far as the read-ahead reaches), each once, and every
// chunk still arrives in turn with its own sectors.
TEST(ChunkCache, AStarvedCallerReadsAheadItself) {
  constexpr uint64_t kChunks = 2 * CStorageDeviceWithCache::kReadAheadChunks + 3;
  StuckChunkDevice disk(kChunks * 1000, 1);
  // One reader, as on a small machine: a second one could take every chunk first.
  PinToOneCore pin;
  ASSERT_TRUE(pin.Pinned());
  CStorageDeviceWithCache cache(&disk);
  ASSERT_TRUE(ReadAheadUntilStuck(cache, disk));
  // The caller asks for chunk 1 on a thread of its own, so that the test can release it.
  std::thread::id caller;
  BOOL first = FALSE;
  std::thread load([&] {
    caller = std::this_thread::get_id();
    first = cache.LoadChunk(1);
  });
  // It reads every chunk the read-ahead may hold, then waits for chunk 1.
  const uint64_t reach = CStorageDeviceWithCache::kReadAheadChunks;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (disk.Readers().count(reach) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  disk.Release();
  load.join();
  EXPECT_TRUE(first);
  const auto readers = disk.Readers();
  EXPECT_NE(readers.at(1).front(), caller) << "the stuck chunk was a reader's";
  size_t byCaller = 0;
  for (uint64_t c = 2; c <= reach; ++c) byCaller += readers.count(c) && readers.at(c).front() == caller ? 1 : 0;
  EXPECT_EQ(byCaller, reach - 1) << "the caller read ahead while chunk 1 was stuck";
  for (uint64_t c = 1; c < kChunks; ++c) {
    if (c > 1) {
      ASSERT_TRUE(cache.LoadChunk(c)) << c;
    }
    const uint8_t* held = cache.GetLoadedSectors(c * 1000, 1000);
    ASSERT_NE(held, nullptr) << c;
    EXPECT_EQ(StampAt(held, 0), c * 1000);
    EXPECT_EQ(StampAt(held, 999), c * 1000 + 999);
  }
  for (const auto& [chunk, threads] : disk.Readers()) {
    EXPECT_EQ(threads.size(), 1u) << "chunk " << chunk << " read once";
  }
}

// The cores a pinned process may use, not the machine's: threads that count on a core
// each would otherwise share the few they have.
TEST(UsableCores, FollowsTheAffinity) {
  unsigned all = 0, cores = 0;
  {
    PinToOneCore pin;
    ASSERT_TRUE(pin.Pinned());
    all = static_cast<unsigned>(pin.SavedCount());
    cores = platform::UsableCores();
  }
  EXPECT_EQ(cores, 1u);
  EXPECT_EQ(platform::UsableCores(), all);
}

}  // namespace
