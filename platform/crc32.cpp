/*
 * Computes both CRCs a byte at a time, from 256-entry tables built at compile time that hold the
 * effect of eight single-bit steps.
 */
#include "platform/crc32.h"

#include <array>

namespace platform {
namespace {

constexpr std::array<uint32_t, 256> ReflectedTable(uint32_t reversedPolynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) != 0 ? reversedPolynomial : 0);
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> ForwardTable(uint32_t polynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    // The bit shifted out at the top decides whether the polynomial is folded in. Entry 1 starts
    // as 0x01000000, reaches the top bit after seven shifts and ends as the polynomial itself.
    for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) != 0 ? polynomial : 0);
    table[i] = r;
  }
  return table;
}

constexpr auto kCastagnoli = ReflectedTable(0x82F63B78u);
constexpr auto kIeee = ForwardTable(0x04C11DB7u);

}  // namespace

uint32_t Crc32c(uint32_t seed, std::span<const uint8_t> bytes) {
  // Reflected form: the low byte picks the entry and the rest moves down.
  for (uint8_t b : bytes) seed = (seed >> 8) ^ kCastagnoli[(seed ^ b) & 0xFF];
  return seed;
}

uint32_t Crc32Be(uint32_t seed, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) seed = (seed << 8) ^ kIeee[((seed >> 24) ^ b) & 0xFF];
  return seed;
}

}  // namespace platform
