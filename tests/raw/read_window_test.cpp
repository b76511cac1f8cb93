#include "raw/formats/read_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "devices/buffer_storage_device.h"
#include "platform/pump.h"
#include "support/memory_device.h"

namespace {

using testsupport::MemoryDevice;
using testsupport::StampAt;

constexpr uint64_t kChunk = CRawReadWindow::kChunkBytes;

TEST(RawReadWindow, AnswersAcrossTheChunkEndFromOneLoad) {
  MemoryDevice dev = MemoryDevice::Stamped(5000);
  CRawReadWindow w(&dev, 10);
  const BYTE* p = w.GetData(kChunk - 1);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(dev.Reads().size(), 1u);
  EXPECT_EQ(dev.Reads()[0], (std::pair<uint64_t, uint64_t>(10, 1025)));
  // The last byte of chunk 0 is the top byte of sector 1033's trailing stamp; the next
  // 511 bytes are sector 1034, the first of chunk 1.
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(StampAt(p + 1, 0), 10u + 1024);
  // Within the held chunk nothing is read again.
  EXPECT_NE(w.GetData(0), nullptr);
  EXPECT_EQ(StampAt(w.GetData(512), 0), 11u);
  EXPECT_EQ(dev.Reads().size(), 1u);
  // The first byte of chunk 1 loads chunk 1.
  p = w.GetData(kChunk);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StampAt(p, 0), 10u + 1024);
  EXPECT_EQ(dev.Reads().size(), 2u);
  EXPECT_EQ(dev.Reads()[1].first, 10u + 1024);
}

struct TailCase {
  uint64_t remaining;  // sectors of the device from the chunk's first sector on
};

class RawReadWindowTail : public ::testing::TestWithParam<TailCase> {};

// Near the device end the window reads what is left and shows zeros past it, never
// bytes of an earlier chunk; offsets at or past the end answer NULL.
TEST_P(RawReadWindowTail, ReadsWhatIsLeftAndZerosTheOverrun) {
  const uint64_t remaining = GetParam().remaining;
  MemoryDevice dev = MemoryDevice::Stamped(1024 + remaining);
  {
    // Leave a different chunk's bytes in the shared buffer first.
    MemoryDevice other(2000);
    std::memset(other.Bytes().data(), 0xAB, other.Bytes().size());
    CRawReadWindow fill(&other, 0);
    ASSERT_NE(fill.GetData(0), nullptr);
  }
  CRawReadWindow w(&dev, 0);
  const BYTE* p = w.GetData(kChunk);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StampAt(p, 0), 1024u);
  const BYTE* last = w.GetData(kChunk + (remaining - 1) * 512);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(StampAt(last, 0), 1024u + remaining - 1);
  for (int i = 512; i < 1024; ++i) ASSERT_EQ(last[i], 0) << i;  // overrun past the end
  EXPECT_EQ(w.GetData(kChunk + remaining * 512), nullptr);
  EXPECT_EQ(w.GetData(kChunk + remaining * 512 + 7), nullptr);
  EXPECT_EQ(w.GetData(kChunk * 2), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Tails, RawReadWindowTail,
                         ::testing::Values(TailCase{1}, TailCase{1000}, TailCase{1024}));

TEST(RawReadWindow, NeverAnswersFromAnotherWindowsLoad) {
  MemoryDevice dev = MemoryDevice::Stamped(3000);
  CRawReadWindow a(&dev, 0);
  ASSERT_EQ(StampAt(a.GetData(0), 0), 0u);
  // A new window on the same device and start holds nothing yet: it reads.
  CRawReadWindow same(&dev, 0);
  dev.ClearReads();
  ASSERT_NE(same.GetData(0), nullptr);
  EXPECT_EQ(dev.Reads().size(), 1u);
  // Alternating windows each see their own file.
  CRawReadWindow b(&dev, 100);
  EXPECT_EQ(StampAt(b.GetData(0), 0), 100u);
  EXPECT_EQ(StampAt(a.GetData(0), 0), 0u);
  EXPECT_EQ(StampAt(b.GetData(512), 0), 101u);
}

// A device that leaves zeros for what it cannot read, as disks and image files do.
class ZeroingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  explicit ZeroingDevice(MemoryDevice d) : MemoryDevice(std::move(d)) {}
  bool ZeroesUnreadSectors() override { return true; }
};

TEST(RawReadWindow, AnUnreadableSectorIsZerosAndTheRestOfItsChunkIsRead) {
  for (bool zeroing : {false, true}) {
    SCOPED_TRACE(zeroing);
    MemoryDevice plain = MemoryDevice::Stamped(5000);
    ZeroingDevice zeroes(MemoryDevice::Stamped(5000));
    MemoryDevice& log = zeroing ? zeroes : plain;
    IStorageDevice* device = &log;
    log.MarkBad(1500);

    CRawReadWindow w(device, 0);
    ASSERT_NE(w.GetData(0), nullptr);
    // Chunk 1 (sectors 1024 to 2048) holds the bad sector with a whole buffer's worth of
    // device behind it: every other sector of it is there, the bad one is zeros.
    log.ClearReads();
    const BYTE* p = w.GetData(kChunk);
    ASSERT_NE(p, nullptr);
    for (uint64_t s = 0; s < CRawReadWindow::kBufferSectors; ++s) {
      const uint64_t sector = 1024 + s;
      EXPECT_EQ(StampAt(p, s), sector == 1500 ? 0u : sector) << sector;
    }
    // A device that zeroes what it lost is not asked again; another one is read in
    // halves, and the bad sector alone is read on its own.
    if (zeroing) {
      EXPECT_EQ(log.Reads().size(), 1u);
    } else {
      EXPECT_GT(log.Reads().size(), 2u);
      EXPECT_EQ(std::count(log.Reads().begin(), log.Reads().end(), std::pair<uint64_t, uint64_t>{1500, 1}), 1);
    }
    // The earlier chunk is loaded again, not served from the buffer of chunk 1.
    log.ClearReads();
    ASSERT_NE(w.GetData(512), nullptr);
    EXPECT_EQ(StampAt(w.GetData(512), 0), 1u);
    EXPECT_EQ(log.Reads().size(), 1u);
  }

  MemoryDevice dev = MemoryDevice::Stamped(5000);
  CRawReadWindow past(&dev, 5000);
  EXPECT_EQ(past.GetData(0), nullptr);
  CRawReadWindow wrap(&dev, ~uint64_t{0} - 10);
  EXPECT_EQ(wrap.GetData(kChunk * 4), nullptr);
  CRawReadWindow none(nullptr, 0);
  EXPECT_EQ(none.GetData(0), nullptr);
}

TEST(RawReadWindow, ReadsTheScanRingWhereItHoldsSectors) {
  // The scan sizes files from a ring of recent chunks whose sector count is what it
  // holds, not where it ends.
  CBufferStorageDevice ring;
  ring.Init(4000, 1000, 3);
  MemoryDevice source = MemoryDevice::Stamped(7000);
  for (int c = 0; c < 3; ++c) ring.AppendChunk(source.Bytes().data() + (4000 + c * 1000) * 512);
  CRawReadWindow w(&ring, 4100);
  const BYTE* p = w.GetData(512 * 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StampAt(p, 0), 4103u);
  // Chunk 2 begins at 6148 and the ring ends at 7000: the window reads up to there.
  p = w.GetData(2 * kChunk);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StampAt(p, 0), 6148u);
  EXPECT_FALSE(w.EndUnknown());
  p = w.GetData(2 * kChunk + 851 * 512);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StampAt(p, 0), 6999u);
  EXPECT_FALSE(w.EndUnknown());
  // One byte on, the 512 bytes run into the zeros behind the ring, which stand for the
  // part of the disk it does not hold.
  ASSERT_NE(w.GetData(2 * kChunk + 851 * 512 + 1), nullptr);
  EXPECT_TRUE(w.EndUnknown());
  EXPECT_EQ(w.GetData(2 * kChunk + 852 * 512), nullptr);

  // On a whole device the end is the end.
  MemoryDevice whole = MemoryDevice::Stamped(1100);
  CRawReadWindow all(&whole, 0);
  EXPECT_NE(all.GetData(kChunk + 75 * 512), nullptr);
  EXPECT_EQ(all.GetData(kChunk + 76 * 512), nullptr);
  EXPECT_FALSE(all.EndUnknown());
}

int g_pumps = 0;
void CountPump() { ++g_pumps; }

TEST(RawWalkHelpers, PumpRhythmAndCaseBlindCompare) {
  platform::SetPumpHook(&CountPump);
  g_pumps = 0;
  CWalkPump every10;
  for (int i = 0; i < 25; ++i) every10.Round();  // rounds 0, 10, 20
  EXPECT_EQ(g_pumps, 3);
  platform::SetPumpHook(nullptr);

  EXPECT_TRUE(EqualNoCase(reinterpret_cast<const BYTE*>("mDaT"), "MdAt", 4));
  EXPECT_FALSE(EqualNoCase(reinterpret_cast<const BYTE*>("md@t"), "mdat", 4));
  EXPECT_FALSE(EqualNoCase(reinterpret_cast<const BYTE*>("\xC1"), "\xE1", 1));
}

}  // namespace
