#include "fat/fat_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "fat/fat_dbr.h"
#include "fat_images.h"
#include "platform/endian.h"
#include "support/memory_device.h"

using platform::StoreLE;
using testsupport::MemoryDevice;

namespace {

using Entries = std::map<uint32_t, uint32_t>;

// A device holding one FAT copy of `sectors` sectors at sector `at`, of `bits` width,
// with the standard start pattern and the given entries.
MemoryDevice FatDevice(int bits, uint32_t sectors, const Entries& entries, uint64_t at = 0) {
  MemoryDevice dev(at + sectors);
  uint8_t* t = dev.Bytes().data() + at * 512;
  if (bits == 16) {
    StoreLE<uint32_t>(t, 0xFFFFFFF8);
    for (auto [i, v] : entries) StoreLE<uint16_t>(t + i * 2, static_cast<uint16_t>(v));
  } else {
    StoreLE<uint32_t>(t, 0x0FFFFFF8);
    StoreLE<uint32_t>(t + 4, 0x0FFFFFFF);
    for (auto [i, v] : entries) StoreLE<uint32_t>(t + i * 4, v);
  }
  return dev;
}

bool IsValidCopy(int bits, uint32_t sectors, const Entries& entries) {
  MemoryDevice dev = FatDevice(bits, sectors, entries);
  std::unique_ptr<IRealFATTable> t(CreateRealFATTable(&dev, bits == 16 ? 1 : 2, 0, sectors));
  return t != nullptr;
}

// Follows a chain through the table the way the readers do: to its end, and never
// round a cluster twice.
template <class Table>
std::vector<uint32_t> Chain(Table* table, uint32_t first) {
  std::vector<uint32_t> chain;
  std::set<uint32_t> seen;
  for (uint32_t c = first; !IsFATChainEnd(c) && seen.insert(c).second; c = table->GetEntry(c)) chain.push_back(c);
  return chain;
}

// The narrow patterns that recognise a FAT's first sector anywhere, beside the copy tests
// of each width, which take every start that formatters and systems leave on healthy
// volumes: the removable-media byte, and entry 1 with its clean-shutdown and hard-error
// bits cleared (a volume not unmounted).
TEST(FatTable, StartPatterns) {
  struct Case {
    std::array<uint8_t, 8> bytes;
    bool fat12, fat16, fat32;        // the sector patterns
    bool copy12, copy16, copy32;     // the copy tests
  };
  const Case cases[] = {
      {{0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, true, false, true, true, false},
      {{0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, false, false, true, true, false},  // removable media byte
      {{0xF0, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}, true, false, false, true, false, false},
      {{0xF8, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, true, false, false, true, true, false},  // FAT16 dirty
      {{0xF8, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0}, true, false, false, true, true, false},  // and a hard error
      {{0xF8, 0xFF, 0xF8, 0xFF, 0, 0, 0, 0}, false, false, false, false, true, false},  // end mark 0xFFF8
      {{0xF8, 0xFF, 0xF7, 0xFF, 0, 0, 0, 0}, false, false, false, false, false, false},  // 0xFFF7: bad cluster
      {{0xF4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, false, false, true, false, false},  // no media byte of FAT16
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, false, true, true, false, true},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0xFF}, true, false, true, true, false, true},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, true, false, false, true, false, true},  // FAT32 dirty
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x03}, true, false, false, true, false, true},  // and an error
      {{0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, false, false, true, false, true},  // FAT32 media F0
      {{0xF8, 0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00}, true, false, false, true, false, false},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xF7, 0xFF, 0xFF, 0x0F}, true, false, false, true, false, false},
      {{0xF8, 0x0F, 0x00, 0x00, 0, 0, 0, 0}, false, false, false, false, false, false},
      {{0xEF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}, false, false, false, false, false, false},
      {{0, 0, 0, 0, 0, 0, 0, 0}, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 512> s{};
    std::memcpy(s.data(), c.bytes.data(), 8);
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << int(c.bytes[2]) << " "
                                    << int(c.bytes[3]) << " " << int(c.bytes[7]));
    EXPECT_EQ(bool(IsFAT12StartSector(s.data())), c.fat12);
    EXPECT_EQ(bool(IsFAT16StartSector(s.data())), c.fat16);
    EXPECT_EQ(bool(IsFAT32StartSector(s.data())), c.fat32);
    EXPECT_EQ(bool(IsFATStartSector(s.data())), c.fat12 || c.fat16 || c.fat32);
    EXPECT_EQ(IsFAT12CopyStart(s.data()), c.copy12);
    EXPECT_EQ(IsFAT16CopyStart(s.data()), c.copy16);
    EXPECT_EQ(IsFAT32CopyStart(s.data()), c.copy32);
  }
}

TEST(FatTable, PlausibilityOfFat16And32Copies) {
  struct Case {
    const char* name;
    Entries entries;
    bool valid;
  };
  const Case common[] = {
      {"empty", {}, true},
      {"chain", {{2, 3}, {3, 4}, {4, 0xFFFF}}, true},
      {"bad cluster mark", {{5, 0xFFF7}}, true},
      {"cross-link", {{5, 7}, {6, 7}, {7, 0xFFFF}}, false},
      {"cycle", {{5, 6}, {6, 5}}, false},
      {"longer cycle", {{9, 10}, {10, 11}, {11, 9}}, false},
      {"chain into a cycle", {{4, 9}, {9, 10}, {10, 11}, {11, 9}}, false},
      {"self-pointer", {{5, 5}}, false},
      {"entry 1", {{5, 1}}, false},
      // Fragmented files jump backwards: each tail is checked once and stays valid.
      {"backward chain", {{10, 9}, {9, 8}, {8, 7}, {7, 6}, {6, 5}, {5, 4}, {4, 3}, {3, 0xFFFF}}, true},
      {"two files interleaved", {{2, 4}, {4, 6}, {6, 0xFFFF}, {3, 5}, {5, 7}, {7, 0xFFFF}}, true},
  };
  for (int bits : {16, 32}) {
    for (const auto& c : common) {
      Entries e = c.entries;
      if (bits == 32)
        for (auto& [k, v] : e)
          if (v >= 0xFFF7) v |= 0x0FFF0000;
      EXPECT_EQ(IsValidCopy(bits, 20, e), c.valid) << "FAT" << bits << " " << c.name;
    }
  }
  // FAT16: 250 sectors hold 64,000 entries.
  EXPECT_TRUE(IsValidCopy(16, 250, {{32000, 40000}, {40000, 63999}, {63999, 0xFFFF}}));
  EXPECT_FALSE(IsValidCopy(16, 250, {{32000, 64500}}));
  EXPECT_TRUE(IsValidCopy(16, 250, {{32000, 0xFFF7}}));
  // FAT32: the upper four bits are reserved and never make a pointer an end mark.
  EXPECT_FALSE(IsValidCopy(32, 20, {{5, 0x10000007}, {6, 7}, {7, 0x0FFFFFFF}}));
  EXPECT_FALSE(IsValidCopy(32, 20, {{5, 0xF0000005}}));
  EXPECT_TRUE(IsValidCopy(32, 20, {{5, 0xF0000006}, {6, 0xFFFFFFFF}}));
}

// A copy is a table of its width only with that width's start: a FAT12 start (entry 1 a
// 12-bit end mark, 0x0FF as a FAT16 entry) is none of FAT16's, while removable media and
// the flags of entry 1 are.
TEST(FatTable, Fat16StartPatternIsRequired) {
  struct Case {
    uint32_t start;
    bool fat16;
  };
  for (Case c : {Case{0xFFFFFFF8, true}, Case{0xFFFFFFF0, true}, Case{0x7FFFFFF8, true}, Case{0x3FFFFFF0, true},
                 Case{0x00FFFFF8, false}, Case{0xFFF7FFF8, false}, Case{0xFFFFFFF5, false}}) {
    MemoryDevice dev(20);
    StoreLE<uint32_t>(dev.Bytes().data(), c.start);
    std::unique_ptr<IRealFATTable> t16(CreateRealFATTable(&dev, 1, 0, 20));
    EXPECT_EQ(t16 != nullptr, c.fat16) << std::hex << c.start;
  }
  MemoryDevice dev(20);
  StoreLE<uint32_t>(dev.Bytes().data(), 0x00FFFFF8);
  std::unique_ptr<IRealFATTable> as12(CreateRealFATTable(&dev, 0, 0, 12));
  EXPECT_NE(as12, nullptr);
}

TEST(FatTable, LookupsMapEndMarksForEveryWidth) {
  MemoryDevice d16 = FatDevice(16, 12, {{2, 3}, {3, 0xFFFF}, {4, 0xFFF8}, {5, 0xFFF7}, {6, 0xFFFE}});
  std::unique_ptr<IRealFATTable> t16(CreateRealFATTable(&d16, 1, 0, 12));
  ASSERT_NE(t16, nullptr);
  EXPECT_EQ(t16->GetEntry(2), 3u);
  EXPECT_EQ(t16->GetEntry(3), kFATEndOfChainAllOnes);
  EXPECT_EQ(t16->GetEntry(4), kFATEndOfChain);
  EXPECT_EQ(t16->GetEntry(5), 0xFFF7u);
  EXPECT_EQ(t16->GetEntry(6), kFATEndOfChain);
  EXPECT_EQ(t16->GetEntry(12 * 256), 0u);  // past the loaded sectors
  EXPECT_EQ(t16->GetEntry(0xFFFFFFFF), 0u);

  MemoryDevice d32 = FatDevice(32, 4, {{2, 0x0FFFFFFF}, {3, 0xFFFFFFFF}, {4, 0xF0000009}, {5, 0x0FFFFFF8}, {9, 0x0FFFFFF7}});
  std::unique_ptr<IRealFATTable> t32(CreateRealFATTable(&d32, 2, 0, 4));
  ASSERT_NE(t32, nullptr);
  EXPECT_EQ(t32->GetEntry(2), kFATEndOfChainAllOnes);  // what mkfs.fat writes
  EXPECT_EQ(t32->GetEntry(3), kFATEndOfChainAllOnes);
  EXPECT_EQ(t32->GetEntry(4), 9u);
  EXPECT_EQ(t32->GetEntry(5), kFATEndOfChain);
  EXPECT_EQ(t32->GetEntry(9), 0x0FFFFFF7u);
  EXPECT_EQ(t32->GetEntry(4 * 128), 0u);

  MemoryDevice d12(1);
  const uint8_t fat12[] = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x8F, 0xFF};
  std::memcpy(d12.Bytes().data(), fat12, sizeof fat12);
  std::unique_ptr<IRealFATTable> t12(CreateRealFATTable(&d12, 0, 0, 1));
  ASSERT_NE(t12, nullptr);
  EXPECT_EQ(t12->GetEntry(2), 0x003u);
  EXPECT_EQ(t12->GetEntry(3), 0x004u);
  EXPECT_EQ(t12->GetEntry(4), kFATEndOfChainAllOnes);  // 0xFFF
  EXPECT_EQ(t12->GetEntry(5), kFATEndOfChain);         // 0xFF8
  EXPECT_EQ(t12->GetEntry(340), 0x000u);               // last pair in the sector
  EXPECT_EQ(t12->GetEntry(341), 0u);                   // its second byte lies past the sector
  EXPECT_EQ(t12->GetEntry(0x80000000), 0u);
}

// FAT12 copies pass the range and chain tests of the wider ones, over the entries their
// sectors hold (341 in one sector) with 0xFF6 the last pointer value.
TEST(FatTable, Fat12CopiesPassTheSameTestsAsTheWiderOnes) {
  // Entry i of a one-sector FAT12 copy, media byte 0xF0.
  auto isValid = [](const std::map<uint32_t, uint32_t>& entries) {
    MemoryDevice dev(1);
    uint8_t* t = dev.Bytes().data();
    t[0] = 0xF0, t[1] = 0xFF, t[2] = 0xFF;
    for (auto [i, v] : entries) {
      uint8_t* at = t + i * 3 / 2;
      uint16_t word = platform::LoadLE16(at);
      word = (i & 1) ? static_cast<uint16_t>((word & 0x000F) | (v << 4)) : static_cast<uint16_t>((word & 0xF000) | v);
      StoreLE<uint16_t>(at, word);
    }
    std::unique_ptr<IRealFATTable> copy(CreateRealFATTable(&dev, 0, 0, 1));
    if (copy) {
      for (auto [i, v] : entries) {
        if (v < 0xFF8) {
          EXPECT_EQ(copy->GetEntry(i), v);
        }
      }
    }
    return copy != nullptr;
  };
  EXPECT_TRUE(isValid({}));
  EXPECT_TRUE(isValid({{2, 3}, {3, 4}, {4, 0xFFF}}));
  EXPECT_TRUE(isValid({{5, 0xFF7}})) << "a bad-cluster mark";
  EXPECT_TRUE(isValid({{2, 340}, {340, 0xFFF}})) << "the last entry the sector holds";
  EXPECT_FALSE(isValid({{3, 3}})) << "self-pointer";
  EXPECT_FALSE(isValid({{3, 1}})) << "entry 1";
  EXPECT_FALSE(isValid({{3, 341}})) << "past the table";
  EXPECT_FALSE(isValid({{5, 7}, {6, 7}, {7, 0xFFF}})) << "cross-link";
  EXPECT_FALSE(isValid({{5, 6}, {6, 5}})) << "cycle";
}

// A FAT12 copy longer than its entries need is read as far as 12-bit entries reach, and its
// range test runs over the volume's clusters: a pointer past them fails it however much
// room the table has, while what lies in the table past them is no entry of the volume.
TEST(FatTable, LongFat12CopiesAreTestedOverTheVolumesClusters) {
  auto copy = [](std::map<uint32_t, uint32_t> entries, uint32_t clusters) {
    MemoryDevice dev(16);
    uint8_t* t = dev.Bytes().data();
    t[0] = 0xF8, t[1] = 0xFF, t[2] = 0xFF;
    for (auto [i, v] : entries) {
      uint8_t* at = t + i * 3 / 2;
      uint16_t word = platform::LoadLE16(at);
      word = (i & 1) ? static_cast<uint16_t>((word & 0x000F) | (v << 4)) : static_cast<uint16_t>((word & 0xF000) | v);
      StoreLE<uint16_t>(at, word);
    }
    return std::unique_ptr<IRealFATTable>(CreateRealFATTable(&dev, 0, 0, 16, clusters));
  };
  const auto chain = copy({{2, 3}, {3, 3000}, {3000, 0xFFF}}, 3100);
  ASSERT_NE(chain, nullptr) << "entries in the copy's ninth sector";
  EXPECT_EQ(chain->GetEntry(3), 3000u);
  EXPECT_EQ(chain->GetEntry(3000), kFATEndOfChainAllOnes);
  EXPECT_EQ(chain->GetSectorCount(), 16u);
  EXPECT_TRUE(chain->IsComplete()) << "every sector that can hold an entry was read";
  EXPECT_NE(copy({{2, 101}, {101, 0xFFF}}, 100), nullptr) << "cluster 101 is the last of 100 clusters";
  EXPECT_EQ(copy({{2, 102}, {102, 0xFFF}}, 100), nullptr) << "a pointer past the volume's clusters";
  EXPECT_NE(copy({{2, 0xFFF}, {200, 200}}, 100), nullptr) << "past the volume's clusters nothing is tested";
  EXPECT_EQ(copy({{2, 0xFFF}, {200, 200}}, 0), nullptr) << "without the volume's size the whole table is";
}

TEST(FatTable, SizeRangesPerWidth) {
  MemoryDevice dev = FatDevice(16, 300, {});
  auto accepted = [&](int type, uint32_t sectors) {
    std::unique_ptr<IRealFATTable> t(CreateRealFATTable(&dev, type, 0, sectors));
    return t != nullptr;
  };
  // A FAT12 copy longer than its entries need (mkfs.fat gives 16 MiB a 16-sector FAT).
  EXPECT_TRUE(accepted(0, 13));
  EXPECT_TRUE(accepted(0, 200));
  EXPECT_TRUE(accepted(0, 12));
  EXPECT_TRUE(accepted(1, 12));
  EXPECT_FALSE(accepted(1, 11));
  EXPECT_TRUE(accepted(1, 256));
  EXPECT_FALSE(accepted(1, 257));
  EXPECT_FALSE(accepted(0, 0));
  EXPECT_EQ(CreateRealFATTable(&dev, 7, 0, 12), nullptr);
  EXPECT_EQ(CreateRealFATTable(&dev, 1, 290, 12), nullptr);  // reads past the device

  // FAT32 copies of every size are loaded, small and large alike.
  MemoryDevice small = FatDevice(32, 100, {{2, 3}, {3, 0x0FFFFFFF}});
  std::unique_ptr<IRealFATTable> t(CreateRealFATTable(&small, 2, 0, 100));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetEntry(2), 3u);
}

// A copy whose size runs past the device end (a damaged or cut boot sector): the
// sectors that exist are used, the missing ones answer as free clusters, and chains
// leading into them are still checked for cross-links.
TEST(FatTable, CopyCutByTheDeviceEndKeepsWhatExists) {
  struct Case {
    int bits;
    uint32_t claimed;
    uint32_t present;
  };
  for (Case c : {Case{16, 256, 20}, Case{32, CFAT32Table::kMaxSectors, 64}}) {
    SCOPED_TRACE(c.bits);
    const uint32_t perSector = c.bits == 16 ? 256 : 128;
    const uint32_t missing = c.present * perSector + 5;  // a cluster whose entry is not on the device
    MemoryDevice dev = FatDevice(c.bits, c.present, {{2, 3}, {3, missing}, {7, 0xFFFF}});
    std::unique_ptr<IRealFATTable> t(CreateRealFATTable(&dev, c.bits == 16 ? 1 : 2, 0, c.claimed));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetSectorCount(), c.claimed);
    EXPECT_EQ(Chain(t.get(), 2), (std::vector<uint32_t>{2, 3, missing}));
    EXPECT_EQ(t->GetEntry(missing), 0u);
    EXPECT_EQ(t->GetEntry(c.claimed * perSector - 1), 0u);
    EXPECT_FALSE(t->Load());  // not every sector of the copy could be read

    MemoryDevice crossed = FatDevice(c.bits, c.present, {{2, missing}, {3, missing}});
    EXPECT_EQ(CreateRealFATTable(&crossed, c.bits == 16 ? 1 : 2, 0, c.claimed), nullptr);
  }
}

// A FAT32 copy far larger than the table sizes small volumes use, synthesised sector
// by sector so the test does not hold it twice.
class LargeFat32Device : public IStorageDevice {
 public:
  explicit LargeFat32Device(uint32_t sectors) : sectors_(sectors) {}
  void Set(uint32_t cluster, uint32_t value) { entries_[cluster] = value; }
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first + count > sectors_) return FALSE;
    auto* b = static_cast<uint8_t*>(buffer);
    std::memset(b, 0, count * 512);
    if (first == 0) {
      StoreLE<uint32_t>(b, 0x0FFFFFF8);
      StoreLE<uint32_t>(b + 4, 0x0FFFFFFF);
    }
    for (auto [c, v] : entries_) {
      uint64_t sector = c / 128;
      if (sector >= first && sector < first + count) StoreLE<uint32_t>(b + (sector - first) * 512 + (c % 128) * 4, v);
    }
    return TRUE;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  uint32_t sectors_;
  std::map<uint32_t, uint32_t> entries_;
};

TEST(FatTable, LargeFat32CopyIsFollowedNotGuessed) {
  constexpr uint32_t kSectors = 130'000;  // past the 128,000 sectors small readers stop at
  LargeFat32Device dev(kSectors);
  const uint32_t far = kSectors * 128 - 10;
  dev.Set(2, 0x0FFFFFFF);
  dev.Set(100, 5'000'000);
  dev.Set(5'000'000, far);
  dev.Set(far, 101);
  dev.Set(101, 0x0FFFFFFF);
  std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(&dev, 0, 2, kSectors, TRUE, FALSE));
  ASSERT_NE(table->GetFirstCopy(), nullptr);
  EXPECT_EQ(Chain(table.get(), 100), (std::vector<uint32_t>{100, 5'000'000, far, 101}));

  dev.Set(far, 5'000'000);  // now a cycle deep inside the table
  std::unique_ptr<CDoubleFATTable> broken(CreateDoubleFATTable(&dev, 0, 2, kSectors, TRUE, FALSE));
  EXPECT_EQ(broken->GetFirstCopy(), nullptr);
  // Kept as a damaged copy, whose links show where the chains meet.
  ASSERT_NE(broken->GetInboundLinks(), nullptr);
  EXPECT_EQ(broken->GetEntry(100), 5'000'000u);
  EXPECT_EQ(broken->GetInboundLinks()->Count(5'000'000), 2u);
  EXPECT_EQ(broken->GetInboundLinks()->Count(far), 1u);
  EXPECT_EQ(broken->GetInboundLinks()->Count(100), 0u);
}

TEST(FatTable, DoubleTableUsesTheFirstAcceptableCopyAndReadsNoMore) {
  constexpr uint32_t kSpf = 12;
  MemoryDevice dev = FatDevice(16, 2 * kSpf, {{2, 3}, {3, 0xFFFF}}, 4);
  // The second copy differs: cluster 2 leads to 9 there.
  uint8_t* second = dev.Bytes().data() + (4 + kSpf) * 512;
  StoreLE<uint32_t>(second, 0xFFFFFFF8);
  StoreLE<uint16_t>(second + 4, 9);
  StoreLE<uint16_t>(second + 18, 0xFFFF);

  auto readsAt = [&](uint64_t sector) {
    for (auto [first, count] : dev.Reads())
      if (sector >= first && sector < first + count) return true;
    return false;
  };

  std::unique_ptr<CDoubleFATTable> both(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, TRUE));
  EXPECT_EQ(both->GetEntry(2), 3u);
  EXPECT_EQ(both->GetSecondCopy(), nullptr);
  EXPECT_FALSE(readsAt(4 + kSpf));

  dev.ClearReads();
  std::unique_ptr<CDoubleFATTable> secondOnly(CreateDoubleFATTable(&dev, 4, 1, kSpf, FALSE, TRUE));
  EXPECT_EQ(secondOnly->GetEntry(2), 9u);
  EXPECT_FALSE(readsAt(4));

  // A damaged first copy (a cross-link) gives way to the second when that is allowed.
  StoreLE<uint16_t>(dev.Bytes().data() + 4 * 512 + 10, 3);
  std::unique_ptr<CDoubleFATTable> fallBack(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, TRUE));
  EXPECT_EQ(fallBack->GetFirstCopy(), nullptr);
  EXPECT_EQ(fallBack->GetEntry(2), 9u);
  EXPECT_EQ(fallBack->GetDamagedCopy(), nullptr);
  EXPECT_NE(fallBack->GetInboundLinks(), nullptr) << "the copy in use comes with its links";
  // A copy with an entry 1 fails the range test: with nothing else allowed, it is kept as
  // a damaged copy all the same, its bad entry a broken link of that one chain.
  StoreLE<uint16_t>(dev.Bytes().data() + 4 * 512 + 40, 1);
  std::unique_ptr<CDoubleFATTable> damaged(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, FALSE));
  EXPECT_NE(damaged->GetDamagedCopy(), nullptr);
  EXPECT_EQ(damaged->GetEntry(2), 3u);
  EXPECT_EQ(damaged->GetEntry(3), kFATEndOfChainAllOnes);
  // Without the start pattern there is no table.
  StoreLE<uint32_t>(dev.Bytes().data() + 4 * 512, 0);
  std::unique_ptr<CDoubleFATTable> none(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, FALSE));
  EXPECT_EQ(none->GetDamagedCopy(), nullptr);
  EXPECT_EQ(none->GetInboundLinks(), nullptr);
  EXPECT_EQ(none->GetEntry(2), 0u);
  EXPECT_EQ(none->GetEntry(3), 0u);
  DeleteFATTable(nullptr);
}

// Where no allowed copy passes every test, the first allowed one that has the start
// pattern answers as a damaged copy, whatever its range or chain test says; a copy that
// passes them all is used as before, and with no start pattern there is no table.
TEST(FatTable, WithoutAnAcceptableCopyTheFirstPlausibleOneIsKeptAsDamaged) {
  constexpr uint32_t kSpf = 12;
  enum Kind { kValid, kCrossLinked, kOutOfRange, kNoStartPattern };
  // Each copy leads cluster 2 to a cluster of its own, so the answer names the copy.
  auto writeCopy = [](uint8_t* t, Kind kind, uint16_t mine) {
    StoreLE<uint32_t>(t, kind == kNoStartPattern ? 0 : 0xFFFFFFF8);
    StoreLE<uint16_t>(t + 2 * 2, mine);
    StoreLE<uint16_t>(t + 2 * mine, 0xFFFF);
    if (kind == kCrossLinked) StoreLE<uint16_t>(t + 2 * 30, mine);
    if (kind == kOutOfRange) StoreLE<uint16_t>(t + 2 * 40, 1);
  };
  struct Case {
    Kind first, second;
    BOOL useFAT1, useFAT2;
    uint32_t answer;  // entry 2: 10 from the first copy, 20 from the second
    bool damaged;
  };
  const Case cases[] = {
      {kCrossLinked, kCrossLinked, TRUE, TRUE, 10, true},    {kOutOfRange, kCrossLinked, TRUE, TRUE, 10, true},
      {kNoStartPattern, kCrossLinked, TRUE, TRUE, 20, true}, {kCrossLinked, kValid, TRUE, TRUE, 20, false},
      {kValid, kCrossLinked, TRUE, TRUE, 10, false},         {kCrossLinked, kCrossLinked, FALSE, TRUE, 20, true},
      {kCrossLinked, kCrossLinked, TRUE, FALSE, 10, true},   {kCrossLinked, kOutOfRange, FALSE, TRUE, 20, true},
      {kOutOfRange, kNoStartPattern, TRUE, TRUE, 10, true},  {kNoStartPattern, kNoStartPattern, TRUE, TRUE, 0, false},
  };
  for (const Case& c : cases) {
    MemoryDevice dev(4 + 2 * kSpf);
    writeCopy(dev.Bytes().data() + 4 * 512, c.first, 10);
    writeCopy(dev.Bytes().data() + (4 + kSpf) * 512, c.second, 20);
    std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(&dev, 4, 1, kSpf, c.useFAT1, c.useFAT2));
    static const char* const kKinds[] = {"valid", "cross-linked", "out of range", "no start pattern"};
    const std::string name = std::string(kKinds[c.first]) + " / " + kKinds[c.second] + ", use " +
                             std::to_string(c.useFAT1) + std::to_string(c.useFAT2);
    EXPECT_EQ(table->GetEntry(2), c.answer) << name;
    EXPECT_EQ(table->GetDamagedCopy() != nullptr, c.damaged) << name;
    // Every copy in use comes with the links into its clusters.
    EXPECT_EQ(table->GetInboundLinks() != nullptr, c.answer != 0) << name;
    if (c.damaged) {
      const Kind kind = c.answer == 10 ? c.first : c.second;
      EXPECT_EQ(table->GetInboundLinks()->Count(c.answer), kind == kCrossLinked ? 2u : 1u) << name;
      EXPECT_EQ(table->GetInboundLinks()->Count(2), 0u) << name;
    }
  }
}

// The copy not in use is read only when a walker asks for it, once, and only when it was
// allowed and has the start pattern.
TEST(FatTable, TheOtherCopyIsReadOnlyWhenAsked) {
  constexpr uint32_t kSpf = 12;
  MemoryDevice dev = FatDevice(16, 2 * kSpf, {{2, 3}, {3, 0xFFFF}}, 4);
  uint8_t* second = dev.Bytes().data() + (4 + kSpf) * 512;
  StoreLE<uint32_t>(second, 0xFFFFFFF8);
  StoreLE<uint16_t>(second + 4, 9);
  StoreLE<uint16_t>(second + 18, 0xFFFF);
  auto readsAt = [&](uint64_t sector) {
    for (auto [first, count] : dev.Reads())
      if (sector >= first && sector < first + count) return true;
    return false;
  };
  std::unique_ptr<CDoubleFATTable> both(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, TRUE));
  EXPECT_FALSE(readsAt(4 + kSpf));
  IFATTable* other = both->GetOtherCopy();
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(readsAt(4 + kSpf));
  EXPECT_EQ(other->GetEntry(2), 9u);
  // Only the sectors holding the entries asked for are read, never the whole copy, and
  // no links are counted from it.
  EXPECT_FALSE(readsAt(4 + kSpf + 11));
  EXPECT_EQ(other->GetInboundLinks(), nullptr);
  StoreLE<uint16_t>(second + 11 * 512 + 6, 0xFFF7);  // entry 11 * 256 + 3
  EXPECT_EQ(other->GetEntry(11 * 256 + 3), 0xFFF7u);
  EXPECT_TRUE(readsAt(4 + kSpf + 11));
  dev.ClearReads();
  EXPECT_EQ(both->GetOtherCopy(), other);
  EXPECT_EQ(other->GetEntry(2), 9u);
  EXPECT_FALSE(readsAt(4 + kSpf)) << "its sectors are kept";
  EXPECT_EQ(other->GetEntry(12 * 256), 0u) << "past the copy";
  EXPECT_EQ(both->GetEntry(2), 3u) << "the copy in use still answers";

  std::unique_ptr<CDoubleFATTable> firstOnly(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, FALSE));
  EXPECT_EQ(firstOnly->GetOtherCopy(), nullptr);
  StoreLE<uint32_t>(second, 0);
  std::unique_ptr<CDoubleFATTable> noPattern(CreateDoubleFATTable(&dev, 4, 1, kSpf, TRUE, TRUE));
  EXPECT_EQ(noPattern->GetOtherCopy(), nullptr);
}

TEST(FatTable, UnreadableSectorsReadAsFreeClusters) {
  MemoryDevice dev = FatDevice(16, 12, {{2, 3}, {3, 0xFFFF}, {300, 301}, {301, 0xFFFF}});
  dev.MarkBad(1);  // entries 256 to 511
  std::unique_ptr<IRealFATTable> t(CreateRealFATTable(&dev, 1, 0, 12));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetEntry(2), 3u);
  EXPECT_EQ(t->GetEntry(300), 0u);
}

struct ImageCase {
  int bits;
  unsigned kib;
};

// Fragmented files on volumes made by the tools: the chain through the loaded copy is
// the one mtools reports, cluster for cluster.
TEST(FatTable, FollowsChainsOfRealVolumes) {
  for (auto c : {ImageCase{12, 1440}, ImageCase{16, 16384}, ImageCase{32, 33792}}) {
    SCOPED_TRACE(testing::Message() << "FAT" << c.bits);
    fattest::FatImage img;
    ASSERT_TRUE(img.Make(c.bits, c.kib));
    ASSERT_TRUE(img.AddFile("::/a.bin", 1500));
    ASSERT_TRUE(img.AddFile("::/b.bin", 5000));
    ASSERT_TRUE(img.Delete("::/a.bin"));
    if (c.bits == 32) {
      ASSERT_TRUE(img.ForgetFreeClusterHint());  // reuse the hole a.bin left
    }
    ASSERT_TRUE(img.AddFile("::/c.bin", 40000));
    auto ranges = img.Clusters("::/c.bin");
    ASSERT_GE(ranges.size(), 2u) << "c.bin should be fragmented";
    std::vector<uint32_t> expected;
    for (auto [a, b] : ranges)
      for (uint32_t x = a; x <= b; ++x) expected.push_back(x);

    MemoryDevice dev(img.Bytes());
    CFATDBR dbr(dev.Bytes().data());
    ASSERT_EQ(dbr.GetFATType(), c.bits == 12 ? 0 : c.bits == 16 ? 1 : 2);
    std::unique_ptr<CDoubleFATTable> table(
        CreateDoubleFATTable(&dev, dbr.GetReservedSectors(), dbr.GetFATType(), dbr.GetSectorsPerFAT(), TRUE, TRUE));
    ASSERT_NE(table->GetFirstCopy(), nullptr);
    EXPECT_EQ(Chain(table.get(), expected.front()), expected);
    EXPECT_EQ(table->GetEntry(expected.back()), kFATEndOfChainAllOnes);
  }
}

}  // namespace
