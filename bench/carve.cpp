// carve IMAGE OUTDIR: the carving road end to end over an image file. Runs the signature
// scan (every built-in type) through the whole-device driver, builds the tree of carved
// files, writes every carved file into OUTDIR, and prints counts, bytes, time and peak
// memory. A measuring tool, not a feature of the program.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "filetree/advance_settings.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/file_wrapper.h"
#include "filetree/intelligent_search.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "filetree/tree_deleter.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Writes a carved file's bytes: its run's sectors, cut to its size. False on a read or
// write failure.
bool Recover(CFileNode* node, IStorageDevice& device, const std::filesystem::path& path, uint64_t* bytes) {
  IFileProperties* props = node->GetProperties();
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
  if (!runs) return false;
  CFileWrapper out(path.c_str(), CFileWrapper::kCreateAlways);
  if (!out.IsOpen()) return false;
  uint64_t left = props->GetSize();
  std::vector<uint8_t> buf(256 * 512);
  for (DataRun* r = runs->GetFirstRun(); r && left; r = runs->GetNextRun()) {
    for (uint64_t done = 0; done < r->length && left; done += 256) {
      const uint64_t n = std::min<uint64_t>(256, r->length - done);
      if (!device.ReadSectors(buf.data(), static_cast<uint64_t>(r->start) + done, n)) return false;
      const uint64_t take = std::min<uint64_t>(left, n * 512);
      if (!out.Write(buf.data(), static_cast<int>(take))) return false;
      left -= take;
      *bytes += take;
    }
  }
  return true;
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
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);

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

  const auto writeStart = std::chrono::steady_clock::now();
  uint64_t files = 0, failed = 0, bytes = 0;
  std::deque<std::pair<CFileNode*, std::filesystem::path>> queue;
  if (root) queue.emplace_back(root, outDir);
  while (!queue.empty()) {
    auto [node, dir] = queue.front();
    queue.pop_front();
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      const std::filesystem::path path = dir / c->GetProperties()->GetName();
      if (c->GetProperties()->GetAttributes() & kFileAttributeDirectory) {
        std::filesystem::create_directories(path, ec);
        queue.emplace_back(c, path);
      } else if (Recover(c, device, path, &bytes)) {
        ++files;
      } else {
        ++failed;
      }
    }
  }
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
