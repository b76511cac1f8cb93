// Ticking: every file of one folder ticked one by one (the time per tick should not grow
// with the folder), and "tick all" over a million files in 1,000 folders.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "support/simple_file_properties.h"

using testsupport::SimpleFileProperties;

namespace {

// root -> a -> b -> {folders} -> {files}, the depth of an ordinary volume's tree.
struct Tree {
  Tree(int folders, int filesPerFolder) {
    root = NewFileSystemNode();
    root->SetProperties(new SimpleFileProperties(SimpleFileProperties::Folder("R")));
    CFileNode* a = Add(root, SimpleFileProperties::Folder("a"));
    CFileNode* b = Add(a, SimpleFileProperties::Folder("b"));
    for (int f = 0; f < folders; ++f) {
      CFileNode* folder = Add(b, SimpleFileProperties::Folder("d"));
      for (int i = 0; i < filesPerFolder; ++i) files.push_back(Add(folder, SimpleFileProperties("f", 1000)));
    }
    root->RefreshCheckStates();
  }
  ~Tree() { DeleteFileTree(root); }
  CFileNode* Add(CFileNode* parent, SimpleFileProperties props) {
    CFileNode* n = NewFileNode();
    n->SetProperties(new SimpleFileProperties(std::move(props)));
    return parent->AddChild(n);
  }
  CFileSystemNode* root;
  std::vector<CFileNode*> files;
};

void BM_TickEveryFileOfAFolder(benchmark::State& state) {
  Tree tree(1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (CFileNode* f : tree.files) tree.root->ToggleCheckState(f, FALSE);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.files.size()));
}
BENCHMARK(BM_TickEveryFileOfAFolder)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_TickAllOfAMillionFiles(benchmark::State& state) {
  Tree tree(1000, 1000);
  for (auto _ : state) tree.root->ToggleCheckState(tree.root, FALSE);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.files.size()));
}
BENCHMARK(BM_TickAllOfAMillionFiles)->Unit(benchmark::kMillisecond);

}  // namespace
