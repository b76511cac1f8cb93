// What the command-line harnesses share: a recovery sink that only counts bytes, and
// elapsed seconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "output/recovery_writer.h"

namespace harness {

class ByteCounter : public IFileRecoverCallback {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FilesDone(int) override { return 0; }
  int AddBytes(uint64_t bytes) override { return written += bytes, 0; }
  int SubtractBytes(uint32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int Poll() override { return 0; }
  uint64_t written = 0;
};

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace harness
