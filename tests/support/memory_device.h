// Test devices: a device held in memory, optionally stamped (every sector starts with
// its own 64-bit number) and with sectors that fail to read, logging every read. A read
// touching a bad sector fails but delivers the others, as disks, volumes and image files
// do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "devices/storage_device.h"

namespace testsupport {

class MemoryDevice : public IStorageDevice {
 public:
  explicit MemoryDevice(uint64_t sectors) : data_(sectors * kSectorSize) {}
  explicit MemoryDevice(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  // Every sector holds its own number in its first 8 bytes and in its last 8 bytes.
  static MemoryDevice Stamped(uint64_t sectors) {
    MemoryDevice d(sectors);
    for (uint64_t s = 0; s < sectors; ++s) {
      std::memcpy(&d.data_[s * kSectorSize], &s, 8);
      std::memcpy(&d.data_[s * kSectorSize + kSectorSize - 8], &s, 8);
    }
    return d;
  }

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    reads_.emplace_back(first, count);
    uint64_t total = GetSectorCount();
    if (first > total || count > total - first) return FALSE;
    // As the real devices do: every readable sector is delivered, the bad ones are zeros.
    BOOL whole = TRUE;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t s = first; s < first + count; ++s) {
      uint8_t* dst = out + (s - first) * kSectorSize;
      if (bad_.count(s)) {
        std::memset(dst, 0, kSectorSize);
        whole = FALSE;
      } else {
        std::memcpy(dst, &data_[s * kSectorSize], kSectorSize);
      }
    }
    return whole;
  }
  uint64_t GetSectorCount() override { return data_.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  void MarkBad(uint64_t sector) { bad_.insert(sector); }
  std::vector<uint8_t>& Bytes() { return data_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& Reads() const { return reads_; }
  void ClearReads() { reads_.clear(); }

 private:
  std::vector<uint8_t> data_;
  std::set<uint64_t> bad_;
  std::vector<std::pair<uint64_t, uint64_t>> reads_;
};

// A disk read past every cache, which pays for each request, and remembers the sectors it
// could not read.
class RequestCostDevice : public MemoryDevice {
 public:
  explicit RequestCostDevice(uint64_t sectors) : MemoryDevice(MemoryDevice::Stamped(sectors).Bytes()) {}
  uint64_t GetRequestSectors() override { return 2048; }
  bool ZeroesUnreadSectors() override { return true; }
  void MarkBadSector(uint64_t sector) {
    MarkBad(sector);
    bad_.push_back(sector);
  }
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override {
    return std::any_of(bad_.begin(), bad_.end(), [&](uint64_t s) { return s >= first && s - first < count; });
  }

 private:
  std::vector<uint64_t> bad_;
};

// The sector number stamped at the start of the `index`-th sector of `buffer`.
inline uint64_t StampAt(const void* buffer, uint64_t index) {
  uint64_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(buffer) + index * kSectorSize, 8);
  return v;
}

}  // namespace testsupport
