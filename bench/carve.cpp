// carve IMAGE OUTDIR: the carving road end to end over an image file. Runs the signature
// scan (every built-in type) through the whole-device driver, builds the tree of carved
// files, writes every carved file into a folder below OUTDIR through the recovery writer,
// and prints counts, bytes, time and peak memory. A measuring tool, not a feature of the
// program.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "devices/image_file_device.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "output/recovery_writer.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "filetree/tree_deleter.h"

#include "harness_util.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE OUTDIR\n", argv[0]);
    return 2;
  }
  CImageFileDevice device(argv[1]);
  if (device.GetSectorCount() == 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path outDir = argv[2];

  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->bRecoverRawFiles = TRUE;
  settings->vecRawTypeIds.clear();
  for (int id = 1; id <= 68; ++id) settings->vecRawTypeIds.push_back(id);

  const auto start = std::chrono::steady_clock::now();
  CRawFileInfoList found;
  CRAWSearchController raw;
  raw.SetResultSink(&found);
  CIntelligentSearchController search;
  search.SetDevice(&device);
  search.AddSearchController(&raw);
  search.RunSearch();
  const double scanSeconds = Seconds(start);

  const auto treeStart = std::chrono::steady_clock::now();
  CRAWFileTreeBuilder builder;
  CFileSystemNode* root = builder.Run(&device, found.GetIterator(), nullptr, nullptr, 0);
  const double treeSeconds = Seconds(treeStart);

  // Through the recovery writer, as every harness writes: names made safe, files
  // created exclusively and never through a link someone planted in OUTDIR.
  const auto writeStart = std::chrono::steady_clock::now();
  harness::ByteCounter counter;
  CRecoverFolderTask task;
  if (root) {
    root->ToggleCheckState(root, FALSE);
    task.Run(&counter, &device, root, outDir.c_str(), nullptr, 0);
  }
  const uint64_t files = static_cast<uint64_t>(task.GetRecoveredCount());
  const uint64_t failed = static_cast<uint64_t>(task.GetFailedCount());
  const uint64_t bytes = counter.written;
  for (const FailedFile& f : task.GetFailedFiles())
    std::printf("failed      %s: %s\n", f.path.c_str(), RecoverFailureText(f.reason));
  const double writeSeconds = Seconds(writeStart);
  DeleteFileTree(root);

  const double mib = static_cast<double>(device.GetSectorCount()) * 512 / (1 << 20);
  std::printf("image       %.1f MiB\n", mib);
  std::printf("found       %zu records\n", found.GetCount());
  std::printf("recovered   %llu files, %llu bytes (%llu failed)\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(failed));
  std::printf("scan        %.2f s (%.1f MiB/s)\n", scanSeconds, mib / scanSeconds);
  std::printf("tree        %.2f s\n", treeSeconds);
  std::printf("write       %.2f s\n", writeSeconds);
  std::printf("peak memory %ld KiB\n", PeakKiB());
  return 0;
}
