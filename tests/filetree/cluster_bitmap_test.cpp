/*
 * Checks how a sector number becomes an answer from a cluster map: the first sector is subtracted,
 * the rest divided by the sectors per bit, and that bit looked up. Each test fills a
 * ClusterUseBitMapInfo, builds a CClusterUseBitMap from it and asks about sectors on both sides of
 * a boundary. Sectors the map does not cover count as used.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filetree/cluster_bitmap.h"

namespace {

struct Probe {
  uint64_t sector;
  BOOL used;
};

TEST(ClusterUseBitMap, AnswersByTheBitOfTheSectorsClusterAndCountsTheOutsideAsUsed) {
  std::vector<bool> bits(1000, false);
  bits[1] = true;
  bits[999] = true;
  ClusterUseBitMapInfo info;
  info.pBits = &bits;
  info.u64FirstSector = 2048;
  info.dwSectorsPerBit = 8;
  info.u64BitCount = 1000;
  CClusterUseBitMap map(info);

  // Sector 2063 gives (2063 - 2048) / 8 = 1, a set bit; 10047 gives 7999 / 8 = 999, the last one;
  // 10048 gives 1000, outside.
  const Probe probes[] = {
      {0, TRUE},       {2047, TRUE},  // before the file system
      {2048, FALSE},   {2055, FALSE},  // bit 0
      {2056, TRUE},    {2063, TRUE},   // bit 1
      {2064, FALSE},                   // bit 2
      {10039, FALSE},                  // bit 998
      {10040, TRUE},   {10047, TRUE},  // bit 999
      {10048, TRUE},                   // beyond the map
      {UINT64_MAX, TRUE},
  };
  for (const Probe& p : probes) EXPECT_EQ(map.IsClusterUsed(p.sector), p.used) << "sector " << p.sector;
}

TEST(ClusterUseBitMap, LargeClustersAndAnUnknownClusterSizeNeverDivideByZero) {
  std::vector<bool> bits{false, true, false};
  ClusterUseBitMapInfo info;
  info.pBits = &bits;
  info.u64FirstSector = 100;
  info.u64BitCount = 3;

  // 256 sectors per cluster no longer fits a byte; it is told exactly.
  info.dwSectorsPerBit = 256;
  CClusterUseBitMap big(info);
  EXPECT_FALSE(big.IsClusterUsed(100 + 255));
  EXPECT_TRUE(big.IsClusterUsed(100 + 256));
  EXPECT_FALSE(big.IsClusterUsed(100 + 512));
  // 768 / 256 = 3, one past the last of the three bits.
  EXPECT_TRUE(big.IsClusterUsed(100 + 768));

  // Of unknown size, the map covers nothing: every sector counts as used.
  info.dwSectorsPerBit = 0;
  CClusterUseBitMap unknown(info);
  for (uint64_t s : {uint64_t{0}, uint64_t{99}, uint64_t{100}, uint64_t{101}, uint64_t{1} << 40})
    EXPECT_TRUE(unknown.IsClusterUsed(s)) << s;
}

TEST(ClusterUseBitMap, ABitCountBeyondTheVectorReadsNothingOutside) {
  std::vector<bool> bits{false, false};
  ClusterUseBitMapInfo info;
  info.pBits = &bits;
  info.u64FirstSector = 0;
  info.dwSectorsPerBit = 1;
  info.u64BitCount = 10;
  CClusterUseBitMap map(info);
  EXPECT_FALSE(map.IsClusterUsed(1));
  // Bit 2 is below the stated count of 10 but past the vector's two bits, so the vector's own size
  // has to limit the lookup too.
  EXPECT_TRUE(map.IsClusterUsed(2));

  info.pBits = nullptr;
  CClusterUseBitMap none(info);
  EXPECT_TRUE(none.IsClusterUsed(0));
}

}  // namespace
