// The bytes the ntfs_fixture program writes, and a model that replays its script: the
// program writes with these functions, and the tests make the same bytes here, so that
// every file's content is known without reading it back through the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ntfstest {

// Pseudo-random bytes: a different stream per piece, so no two pieces (or files) are alike.
inline std::vector<uint8_t> Pattern(uint64_t size, uint64_t seed, uint64_t position) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + position + 1;
  std::vector<uint8_t> out(size);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Text that compresses well, numbered lines so that no two pieces are alike.
inline std::vector<uint8_t> Text(uint64_t size, uint64_t seed, uint64_t position) {
  std::string text;
  for (uint64_t line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(position + line) + " of fixture text " + std::to_string(seed) + "\n";
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<ptrdiff_t>(size));
}

// What a script writes. A hard link adds no file here: it is one file under its first
// name, its other names in `links`.
struct FixtureModel {
  std::map<std::string, std::vector<uint8_t>> files;  // by volume path
  std::set<std::string> deleted;
  std::vector<std::string> folders;                         // in script order
  std::map<std::string, std::vector<std::string>> links;  // the other names, volume paths

  void Run(const std::string& script) {
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string op, path;
      in >> op >> path;
      if (op == "mkdir") {
        folders.push_back(path);
      } else if (op == "write" || op == "text") {
        uint64_t size = 0, seed = 0;
        in >> size >> seed;
        std::vector<uint8_t>& b = files[path];
        const std::vector<uint8_t> more = op == "text" ? Text(size, seed, b.size()) : Pattern(size, seed, b.size());
        b.insert(b.end(), more.begin(), more.end());
      } else if (op == "hole") {
        uint64_t size = 0;
        in >> size;
        files[path].resize(files[path].size() + size, 0);
      } else if (op == "link") {
        std::string to;
        in >> to;
        links[path].push_back(to);
      } else if (op == "reparse") {
        files[path] = {};
      } else if (op == "delete") {
        deleted.insert(path);
      }
    }
  }
};

}  // namespace ntfstest
