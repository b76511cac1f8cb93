// Reading a built Ext2 tree in tests: ownership, lookup by name, and the bytes that a
// node's runs give back from the device.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "ext2/ext2_directory_tree.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"

namespace ext2test {

struct TreeDeleter {
  void operator()(CFileNode* n) const { DeleteFileTree(n); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

inline std::vector<CFileNode*> Children(CFileNode* n) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = n ? n->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

inline CFileNode* Child(CFileNode* n, const std::string& name) {
  for (CFileNode* c : Children(n))
    if (name == c->GetProperties()->GetName()) return c;
  return nullptr;
}

// What recovery writes: the runs in device order, holes as zeros, cut to the size.
inline std::vector<uint8_t> Content(IStorageDevice& dev, CFileSystemNode* root, CFileNode* node) {
  uint64_t base = 0;
  int spb = 0;
  root->GetClusterGeometry(&base, &spb);
  std::vector<uint8_t> out;
  std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
  for (size_t i = 0; runs && i < runs->GetRunCount(); ++i) {
    const DataRun& r = runs->RunAt(i);
    std::vector<uint8_t> bytes(r.length * spb * 512, 0);
    if (r.start != 0 && !dev.ReadSectors(bytes.data(), base + r.start * spb, r.length * spb)) return {};
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.resize(std::min<size_t>(out.size(), node->GetProperties()->GetSize()));
  return out;
}

}  // namespace ext2test
