// Helpers of the recovery tests: ticking files of a built tree and reading back what a
// recovery wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"

namespace recoverytest {

// Ticks, through the tree's own toggle, every file `want` accepts; returns how many.
inline int TickFiles(CFileSystemNode* root, const std::function<bool(IFileProperties*)>& want) {
  std::vector<CFileNode*> files;
  std::function<void(CFileNode*)> walk = [&](CFileNode* node) {
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      if (p && !(p->GetAttributes() & kFileAttributeDirectory) && want(p)) files.push_back(c);
      walk(c);
    }
  };
  walk(root);
  for (CFileNode* f : files)
    if (f->GetProperties()->GetCheckState() != kCheckChecked) root->ToggleCheckState(f, FALSE);
  return static_cast<int>(files.size());
}

inline bool IsDeleted(IFileProperties* p) { return (p->GetFileState() & kFileStateDeleted) != 0; }

// In one read: byte by byte through a stream iterator takes seconds per megabyte in the
// sanitizer builds.
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> out(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

// Every regular file below `dir` by its path relative to `dir`.
inline std::map<std::string, std::vector<uint8_t>> ReadTree(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = ReadAll(e.path());
  return out;
}

}  // namespace recoverytest
