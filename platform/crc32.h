// The two CRC-32 forms that on-disk structures of Linux file systems carry. Both take and give
// the raw register (no inversion before or after), so that a check over several pieces chains:
// the result of one call is the seed of the next.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Castagnoli polynomial, reflected (least significant bit first).
uint32_t Crc32c(uint32_t seed, std::span<const uint8_t> bytes);

// The IEEE polynomial, not reflected (most significant bit first).
uint32_t Crc32Be(uint32_t seed, std::span<const uint8_t> bytes);

}  // namespace platform
