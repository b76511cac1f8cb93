// carve [--plain-read] [--no-write] IMAGE OUTDIR: the carving road end to end over an
// image file. Runs the signature scan (every built-in type) through the whole-device
// driver, builds the tree of carved files, writes every carved file into a folder below
// OUTDIR through the recovery writer, and prints counts, the times of scan, tree and
// writing apart, the bytes written per type (by the names' extensions) and peak memory.
//   --plain-read  first reads the image once in the scan's chunks and prints the ratio of
//                 the scan to it (the read warms the page cache for the scan);
//                 (and the processor time of both, steadier on a busy machine);
//   --no-write    stops after the tree. A measuring tool, not a feature of the program.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
#include "platform/signals.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Bytes and files below `dir` by extension (lower case as written; "(none)" without).
void PrintBytesPerType(const std::filesystem::path& dir) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> perType;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    if (ext.empty()) ext = "(none)";
    auto& [files, bytes] = perType[ext];
    ++files;
    bytes += it->file_size(ec);
  }
  for (const auto& [ext, figures] : perType)
    std::printf("type %-8s %8llu files %14llu bytes\n", ext.c_str(), static_cast<unsigned long long>(figures.first),
                static_cast<unsigned long long>(figures.second));
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreFileSizeLimitSignal();
  bool plainRead = false, write = true;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain-read") == 0)
      plainRead = true;
    else if (std::strcmp(argv[i], "--no-write") == 0)
      write = false;
    else
      args.push_back(argv[i]);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: %s [--plain-read] [--no-write] IMAGE OUTDIR\n", argv[0]);
    return 2;
  }
  CImageFileDevice device(args[0]);
  const uint64_t sectors = device.GetSectorCount();
  if (sectors == 0) {
    std::fprintf(stderr, "cannot read %s\n", args[0]);
    return 1;
  }
  const std::filesystem::path outDir = args[1];

  double readSeconds = 0, readCpu = 0;
  if (plainRead) {
    const double cpu0 = harness::CpuSeconds();
    const auto readStart = std::chrono::steady_clock::now();
    std::vector<BYTE> chunk(CIntelligentSearchController::kChunkSectors * kSectorSize);
    for (uint64_t s = 0; s < sectors; s += CIntelligentSearchController::kChunkSectors)
      device.ReadSectors(chunk.data(), s, std::min<uint64_t>(CIntelligentSearchController::kChunkSectors, sectors - s));
    readSeconds = Seconds(readStart);
    readCpu = harness::CpuSeconds() - cpu0;
  }

  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->bRecoverRawFiles = TRUE;
  settings->vecRawTypeIds.clear();
  for (int id = 1; id <= 68; ++id) settings->vecRawTypeIds.push_back(id);

  const double scanCpu0 = harness::CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  CRawFileInfoList found;
  CRAWSearchController raw;
  raw.SetResultSink(&found);
  CIntelligentSearchController search;
  search.SetDevice(&device);
  search.AddSearchController(&raw);
  search.RunSearch();
  const double scanSeconds = Seconds(start);
  const double scanCpu = harness::CpuSeconds() - scanCpu0;

  const auto treeStart = std::chrono::steady_clock::now();
  CRAWFileTreeBuilder builder;
  CFileSystemNode* root = builder.Run(&device, found.GetIterator(), nullptr, nullptr, 0);
  const double treeSeconds = Seconds(treeStart);

  // Through the recovery writer, as every harness writes: names made safe, files
  // created exclusively and never through a link someone planted in OUTDIR.
  const auto writeStart = std::chrono::steady_clock::now();
  harness::ByteCounter counter;
  CRecoverFolderTask task;
  if (root && write) {
    root->ToggleCheckState(root, FALSE);
    task.Run(&counter, &device, root, outDir.c_str(), nullptr, 0);
  }
  const uint64_t files = static_cast<uint64_t>(task.GetRecoveredCount());
  const uint64_t failed = static_cast<uint64_t>(task.GetFailedCount());
  const uint64_t bytes = counter.written;
  const bool whole = harness::ReportJob(task, 11);
  const double writeSeconds = Seconds(writeStart);
  DeleteFileTree(root);

  const double mib = static_cast<double>(device.GetSectorCount()) * 512 / (1 << 20);
  std::printf("image       %.1f MiB\n", mib);
  std::printf("found       %zu records\n", found.GetCount());
  std::printf("recovered   %llu files, %llu bytes (%llu failed)\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(failed));
  if (plainRead) std::printf("plain read  %.2f s (%.1f MiB/s)\n", readSeconds, mib / readSeconds);
  std::printf("scan        %.2f s (%.1f MiB/s)\n", scanSeconds, mib / scanSeconds);
  if (plainRead && readSeconds > 0) std::printf("scan / read %.2f\n", scanSeconds / readSeconds);
  if (plainRead) std::printf("cpu time    read %.2f s, scan %.2f s\n", readCpu, scanCpu);
  std::printf("tree        %.2f s\n", treeSeconds);
  std::printf("write       %.2f s\n", writeSeconds);
  std::printf("peak memory %ld KiB\n", PeakKiB());
  if (write) PrintBytesPerType(outDir);
  // Scripts tell a run that left a file incomplete, or stopped, by the exit code.
  return whole ? 0 : 1;
}
