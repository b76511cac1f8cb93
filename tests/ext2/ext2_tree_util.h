// Reading a built Ext2 tree in tests: ownership, lookup by name, and the bytes that a
// node's runs give back from the device.
#pragma once

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_search_controller.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_deleter.h"

namespace ext2test {

struct TreeDeleter {
  void operator()(CFileNode* n) const { DeleteFileTree(n); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// The two roads a volume's tree is built on: the quick build of Deleted File Recovery, and the
// complete one, which finds the volume by a scan first.
enum class Build { kQuick, kComplete };

// The tree of `device` by the build of `build`; the complete build finds the file system on
// `scanned` first, as a scan of the whole source would. `found`, when given, says whether the
// scan found one.
inline Tree BuildTree(Build build, IStorageDevice& device, IStorageDevice& scanned, TreeBuildLoss* loss,
                      bool* found = nullptr) {
  Tree root;
  if (build == Build::kQuick) {
    CExt2DirectoryTreeBuilder builder(0);
    root.reset(builder.Build(&device, nullptr, 2, 0));
    *loss = builder.GetTreeBuildLoss();
    return root;
  }
  CEXT2SearchController controller;
  CIntelligentSearchController search;
  search.SetDevice(&scanned);
  search.AddSearchController(&controller);
  search.RunSearch();
  std::list<CSearchedPartitionInfo*> results;
  controller.GetResults(results);
  if (found != nullptr) *found = !results.empty();
  if (!results.empty()) {
    root.reset(controller.BuildFileTree(results.front(), &device, 0, nullptr));
    *loss = controller.GetLastBuildLoss();
  }
  for (CSearchedPartitionInfo* p : results) delete p;
  return root;
}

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
