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
#include "output/recovery_writer.h"
#include "support/temp_dir.h"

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

// In one read: byte by byte, a whole tree of recovered files takes most of a sanitizer
// build's time.
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Every regular file below `dir` by its path relative to `dir`.
inline std::map<std::string, std::vector<uint8_t>> ReadTree(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = ReadAll(e.path());
  return out;
}

// What recovering every file of a tree wrote: the files by their path below the destination,
// and those the job listed by "/<file name>" with their reasons.
struct RecoveredTree {
  bool ran = false;
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, RecoverFailure> listedByName;
  int failedCount = 0;
};

// Ticks every file of `root` and recovers them all with the writer into a folder of its own.
inline RecoveredTree RecoverTree(CFileSystemNode* root, IStorageDevice& device) {
  RecoveredTree out;
  TickFiles(root, [](IFileProperties*) { return true; });
  testsupport::TempDir dest;
  CRecoverFolderTask task;
  out.ran = task.Run(nullptr, &device, root, dest.path().c_str(), nullptr, 0) != FALSE;
  for (const FailedFile& f : task.GetFailedFiles()) {
    const size_t slash = f.path.rfind('/');
    out.listedByName["/" + (slash == std::string::npos ? f.path : f.path.substr(slash + 1))] = f.reason;
  }
  out.failedCount = task.GetFailedCount();
  out.files = ReadTree(dest.path());
  return out;
}

}  // namespace recoverytest
