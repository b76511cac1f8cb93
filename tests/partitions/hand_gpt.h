// A GPT disk built by hand for either logical sector size: the partitioning tools take a plain
// file as 512-byte sectors, so a disk of 4,096-byte sectors cannot be made with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace parttest {

inline void PutLEBytes(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A disk of `blocks` logical blocks of `block` bytes: protective MBR, the GPT header in block 1
// and its copy in the last block, 128 entries from block 2, and one basic-data partition over
// blocks 40 to blocks - 40 that holds a FAT boot sector's signature at its start.
inline std::vector<uint8_t> HandGptDisk(uint32_t block, uint64_t blocks) {
  std::vector<uint8_t> d(block * blocks, 0);
  uint8_t* mbr = d.data() + 446;
  mbr[4] = 0xEE;
  PutLEBytes(mbr + 8, 1, 4);
  PutLEBytes(mbr + 12, blocks - 1, 4);
  d[510] = 0x55;
  d[511] = 0xAA;

  const uint64_t entriesBytes = 128 * 128;
  std::vector<uint8_t> entries(entriesBytes, 0);
  static const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                         0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  std::memcpy(entries.data(), kBasicData, 16);
  for (int i = 0; i < 16; ++i) entries[16 + i] = static_cast<uint8_t>(0x31 + i);
  PutLEBytes(entries.data() + 32, 40, 8);
  PutLEBytes(entries.data() + 40, blocks - 40, 8);
  std::memcpy(d.data() + 2 * block, entries.data(), entriesBytes);
  d[40 * block + 510] = 0x55;
  d[40 * block + 511] = 0xAA;

  auto header = [&](uint64_t at, uint64_t other, uint64_t array) {
    uint8_t* h = d.data() + at * block;
    std::memcpy(h, "EFI PART", 8);
    PutLEBytes(h + 8, 0x00010000, 4);
    PutLEBytes(h + 12, 92, 4);
    PutLEBytes(h + 24, at, 8);
    PutLEBytes(h + 32, other, 8);
    PutLEBytes(h + 40, 34, 8);
    PutLEBytes(h + 48, blocks - 34, 8);
    for (int i = 0; i < 16; ++i) h[56 + i] = static_cast<uint8_t>(0x71 + i);
    PutLEBytes(h + 72, array, 8);
    PutLEBytes(h + 80, 128, 4);
    PutLEBytes(h + 84, 128, 4);
    PutLEBytes(h + 88, Crc32(entries.data(), entriesBytes), 4);
    PutLEBytes(h + 16, Crc32(h, 92), 4);
  };
  const uint64_t backupArray = blocks - 1 - (entriesBytes + block - 1) / block;
  std::memcpy(d.data() + backupArray * block, entries.data(), entriesBytes);
  header(1, blocks - 1, 2);
  header(blocks - 1, 1, backupArray);
  return d;
}

}  // namespace parttest
