// What the fuzz targets share: the fuzzed bytes as a device, and a build callback that
// cancels after a bounded number of calls so that no input can make a build run long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filetree/build_callbacks.h"
#include "support/memory_device.h"

namespace fuzzsupport {

// The bytes padded with zeros to whole sectors, at least `minSectors` of them.
inline std::vector<uint8_t> Sectors(const uint8_t* data, size_t size, size_t minSectors = 1) {
  size_t sectors = (size + kSectorSize - 1) / kSectorSize;
  if (sectors < minSectors) sectors = minSectors;
  std::vector<uint8_t> bytes(sectors * kSectorSize, 0);
  if (size) std::copy(data, data + size, bytes.begin());
  return bytes;
}

inline testsupport::MemoryDevice Device(const uint8_t* data, size_t size, size_t minSectors = 1) {
  return testsupport::MemoryDevice(Sectors(data, size, minSectors));
}

// Keeps what a target read alive, so that no read is optimised away.
inline volatile uint64_t g_kept = 0;
inline void Keep(uint64_t value) { g_kept = value; }

class BoundedCallback : public IDIRBuildCallback {
 public:
  explicit BoundedCallback(int limit) : limit_(limit) {}
  int Begin(const char*, int) override { return Answer(); }
  int Step(int) override { return Answer(); }
  int SetPos(int) override { return Answer(); }
  int End() override { return Answer(); }
  int IsCancelled() override { return Answer(); }

 private:
  int Answer() { return ++calls_ > limit_ ? -1 : 0; }
  int limit_;
  int calls_ = 0;
};

}  // namespace fuzzsupport
