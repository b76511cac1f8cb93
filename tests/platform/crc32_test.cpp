#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/crc32.h"

namespace {

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Published check values: the standard forms invert before and after, the raw register does not.
TEST(Crc32, KnownVectorsAndChaining) {
  EXPECT_EQ(~platform::Crc32c(~0u, Bytes("123456789")), 0xE3069283u);
  const std::vector<uint8_t> zeros(32, 0), ones(32, 0xFF);
  EXPECT_EQ(~platform::Crc32c(~0u, zeros), 0x8A9136AAu);
  EXPECT_EQ(~platform::Crc32c(~0u, ones), 0x62A8AB43u);
  EXPECT_EQ(platform::Crc32Be(~0u, Bytes("123456789")), 0x0376E6E7u);  // CRC-32/MPEG-2
  EXPECT_EQ(~platform::Crc32Be(~0u, Bytes("123456789")), 0xFC891918u);  // CRC-32/BZIP2
  EXPECT_EQ(platform::Crc32c(~0u, {}), ~0u);
  // Split anywhere, the second call seeded with the first's result gives the whole's.
  const uint32_t part = platform::Crc32c(~0u, Bytes("1234"));
  EXPECT_EQ(platform::Crc32c(part, Bytes("56789")), platform::Crc32c(~0u, Bytes("123456789")));
  const uint32_t bePart = platform::Crc32Be(~0u, Bytes("12345"));
  EXPECT_EQ(platform::Crc32Be(bePart, Bytes("6789")), 0x0376E6E7u);
}

}  // namespace
