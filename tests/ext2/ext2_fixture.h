// Ext2 and Ext3 test images made at test time by mke2fs from a staging folder, edited
// with debugfs, and loaded into memory so tests can damage single bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace ext2test {

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline int Run(const std::string& command) {
  ::setenv("E2FSPROGS_FAKE_TIME", "1700000000", 1);
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Writes `bytes` at `offset` of the staged file `rel`, creating folders and the file.
inline void Stage(const std::filesystem::path& root, const std::string& rel, const std::vector<uint8_t>& bytes,
                  uint64_t offset = 0) {
  std::filesystem::path p = root / rel;
  std::filesystem::create_directories(p.parent_path());
  if (!std::filesystem::exists(p)) std::ofstream(p, std::ios::binary).close();
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from block to block, so a misplaced block is noticed.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Runs mke2fs over `staging` into `image`; `options` such as "-t ext2 -b 1024".
inline bool MakeImage(const std::string& image, const std::string& options, const std::filesystem::path& staging,
                      const std::string& size) {
  std::string cmd = "mke2fs -q -F " + options;
  if (!staging.empty()) cmd += " -d " + Quote(staging.string());
  cmd += " " + Quote(image) + " " + size;
  return Run(cmd) == 0;
}

inline bool Debugfs(const std::string& image, const std::string& request) {
  return Run("debugfs -w -R " + Quote(request) + " " + Quote(image)) == 0;
}

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::vector<uint8_t> bytes(size);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

inline testsupport::MemoryDevice LoadDevice(const std::string& image) {
  std::vector<uint8_t> bytes = ReadWhole(image);
  bytes.resize((bytes.size() + 511) / 512 * 512);
  return testsupport::MemoryDevice(std::move(bytes));
}

}  // namespace ext2test
