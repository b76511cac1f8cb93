// Helpers of the carving tests: committed samples, devices that hold them at a sector
// boundary among random bytes, and the size limit of the settings.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filetree/advance_settings.h"
#include "filetree/intelligent_search.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "support/memory_device.h"

namespace rawtest {

inline std::vector<uint8_t> LoadSample(const std::string& name) {
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  std::string path = std::string(dir ? dir : "tests/data") + "/raw/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `data` compressed by the gzip tool (one member, no name or time stamp in its header).
inline std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data, int level = 6) {
  char path[] = "/tmp/vemorant-gzip-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::vector<uint8_t> packed;
  const std::string command = "gzip -c -n -" + std::to_string(level) + " " + path;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) packed.insert(packed.end(), buffer, buffer + n);
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  unlink(path);
  EXPECT_FALSE(packed.empty()) << command;
  return packed;
}

// The carving scan over `device` as a full scan runs it, its files into `found`.
inline void CarveInto(IStorageDevice* device, CRawFileInfoList& found) {
  CRAWSearchController controller;
  controller.SetResultSink(&found);
  CIntelligentSearchController search;
  search.SetDevice(device);
  search.AddSearchController(&controller);
  search.RunSearch();
}

// The sector where `content` starts in `image`, looked for at sector boundaries; all bits
// set when it is nowhere.
inline uint64_t SectorOf(const std::vector<uint8_t>& image, const std::vector<uint8_t>& content) {
  const size_t probe = std::min<size_t>(content.size(), 256);
  for (size_t at = 0; at + probe <= image.size(); at += 512)
    if (std::memcmp(image.data() + at, content.data(), probe) == 0) return at / 512;
  return ~uint64_t{0};
}

inline void FillRandom(uint8_t* p, size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(gen());
}

// A device of `sectors` random sectors with `bytes` written from `startSector` on.
inline testsupport::MemoryDevice DeviceWith(const std::vector<uint8_t>& bytes, uint64_t startSector,
                                            uint64_t sectors, uint32_t seed = 1) {
  testsupport::MemoryDevice dev(sectors);
  FillRandom(dev.Bytes().data(), dev.Bytes().size(), seed);
  std::copy(bytes.begin(), bytes.end(), dev.Bytes().begin() + startSector * 512);
  return dev;
}

// Sets the largest file a walk follows for one test, and puts the old value back.
class LimitGuard {
 public:
  explicit LimitGuard(int64_t limit) : m_old(GetAdvanceSettings()->i64MaxRawFileSize) {
    GetAdvanceSettings()->i64MaxRawFileSize = limit;
  }
  ~LimitGuard() { GetAdvanceSettings()->i64MaxRawFileSize = m_old; }

 private:
  int64_t m_old;
};

}  // namespace rawtest
