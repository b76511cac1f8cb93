// How a folder job names thousands of same-named folders and files: each one must cost
// one creation, not a walk over every suffix its predecessors took (6,000 folders of one
// name, as a damaged FAT folder lists them, each holding a file of one name).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "filetree/file_node.h"
#include "output/recovery_writer.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"

using testsupport::SimpleFileProperties;

static void BM_SameNamedFolders(benchmark::State& state) {
  const auto folders = static_cast<size_t>(state.range(0));
  testsupport::MemoryDevice device(8);
  CFileSystemNode root;
  root.SetClusterGeometry(0, 1);
  SimpleFileProperties rootProps = SimpleFileProperties::Folder("volume");
  rootProps.check = kCheckPartial;
  root.SetProperties(&rootProps);
  std::vector<SimpleFileProperties> props;
  props.reserve(2 * folders);
  std::vector<std::unique_ptr<CFileNode>> nodes;
  for (size_t i = 0; i < folders; ++i) {
    props.push_back(SimpleFileProperties::Folder("DUP"));
    props.back().check = kCheckChecked;
    nodes.push_back(std::make_unique<CFileNode>());
    nodes.back()->SetProperties(&props.back());
    root.AddChild(nodes.back().get());
    // An empty file: the bench measures naming, not data.
    props.emplace_back("same.txt", 0);
    props.back().check = kCheckChecked;
    nodes.push_back(std::make_unique<CFileNode>());
    nodes.back()->SetProperties(&props.back());
    nodes[nodes.size() - 2]->AddChild(nodes.back().get());
  }
  std::vector<std::unique_ptr<testsupport::TempDir>> written;  // removed after the timing
  for (auto _ : state) {
    state.PauseTiming();
    written.push_back(std::make_unique<testsupport::TempDir>());
    state.ResumeTiming();
    CRecoverFolderTask task;
    task.Run(nullptr, &device, &root, written.back()->path().c_str(), nullptr, 0);
    if (task.GetRecoveredCount() != static_cast<int>(folders)) state.SkipWithError("files went missing");
  }
  for (size_t i = 0; i + 1 < nodes.size(); i += 2) {
    nodes[i]->RemoveChild(nodes[i + 1].get());
    root.RemoveChild(nodes[i].get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * folders));
}
BENCHMARK(BM_SameNamedFolders)->Arg(1000)->Arg(6000)->Unit(benchmark::kMillisecond)->Iterations(1);
