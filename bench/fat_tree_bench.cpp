// Rebuilding the tree of a FAT32 volume of 100,000 files, beside a plain read of the
// bytes the build has to read: one FAT copy and every directory's clusters; and the
// whole-device scan that finds the volume and its rebuild from the sectors it kept. The image
// is made once with mkfs.fat and mtools in the temporary folder and kept there. Besides, the
// quick build of a 30 GiB volume with a folder that ends on a full cluster, and what it reads.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/image_file_device.h"
#include "fat/fat_dbr.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "fat/fat_table.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_deleter.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

const std::string& ImagePath() {
  static const std::string path = [] {
    const fs::path image = fs::temp_directory_path() / "vemorant-bench-fat32-100k.img";
    if (fs::exists(image)) return image.string();
    const fs::path host = fs::temp_directory_path() / "vemorant-bench-fat32-src";
    fs::remove_all(host);
    std::string folders;
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = host / ("D" + std::to_string(d));
      fs::create_directories(dir);
      folders += " '" + dir.string() + "'";
      for (int f = 0; f < kFilesPerFolder; ++f)
        std::ofstream(dir / ("F" + std::to_string(f) + ".TXT")) << std::string(f % 700 + 1, 'x');
    }
    const fs::path partial = image.string() + ".part";
    fs::remove(partial);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string make = "mkfs.fat -F 32 -C '" + partial.string() + "' 409600 >/dev/null && mcopy -s -i '" +
                             partial.string() + "'" + folders + " ::/";
    if (std::system(make.c_str()) != 0) std::abort();
    fs::remove_all(host);
    fs::rename(partial, image);
    return image.string();
  }();
  return path;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

size_t CountNodes(CFileNode* root) {
  size_t nodes = 0;
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    ++nodes;
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
  }
  return nodes;
}

CFATSearchedPartitionInfo Job() {
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT32 | kFATFlagUseFAT1 | kFATFlagUseFAT2);
  return job;
}

// One quick build of the volume on `device`, its tree counted and freed: the count, or
// nothing when the build gave no tree.
std::optional<size_t> QuickBuildNodes(IStorageDevice& device) {
  CFATSearchedPartitionInfo job = Job();
  CFATDirectoryTreeBuilder builder;
  CFileNode* root = builder.QuickBuild(nullptr, &job, &device, 1);
  if (root == nullptr) return std::nullopt;
  const size_t nodes = CountNodes(root);
  DeleteFileTree(root);
  return nodes;
}

void BM_FatQuickBuild100k(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  size_t nodes = 0;
  for (auto _ : state) {
    const std::optional<size_t> built = QuickBuildNodes(device);
    if (!built) {
      state.SkipWithError("no tree");
      return;
    }
    nodes = *built;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// The sectors a build cannot avoid reading: the FAT and every directory cluster.
std::vector<std::pair<uint64_t, uint64_t>> SectorsToRead(IStorageDevice& device) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  BYTE boot[kSectorSize];
  device.ReadSectors(boot, 0, 1);
  CFATDBR dbr(boot);
  out.emplace_back(dbr.GetReservedSectors(), dbr.GetSectorsPerFAT());
  std::unique_ptr<CDoubleFATTable> table(
      CreateDoubleFATTable(&device, dbr.GetReservedSectors(), dbr.GetFATType(), dbr.GetSectorsPerFAT(), TRUE, TRUE));
  const uint64_t dataStart = dbr.GetReservedSectors() + uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT();
  const uint32_t spc = dbr.GetSectorsPerCluster();

  CFATSearchedPartitionInfo job = Job();
  CFATDirectoryTreeBuilder builder;
  CFileNode* root = builder.QuickBuild(nullptr, &job, &device, 1);
  std::vector<uint32_t> firstClusters{dbr.GetRootCluster()};
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    auto* p = static_cast<CFATFileProperties*>(n->GetProperties());
    if (n != root && (p->GetAttributes() & 0x10)) firstClusters.push_back(p->GetFirstCluster());
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
  }
  DeleteFileTree(root);
  for (uint32_t c : firstClusters)
    for (uint32_t steps = 0; !IsFATChainEnd(c) && steps < 1u << 20; c = table->GetEntry(c), ++steps)
      out.emplace_back(dataStart + uint64_t{c - 2} * spc, spc);
  return out;
}

void BM_RawReadOfFatAndDirectories(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  const auto ranges = SectorsToRead(device);
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (auto [first, count] : ranges) {
      buffer.resize(count * kSectorSize);
      device.ReadSectors(buffer.data(), first, count);
      sum += buffer[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ranges"] = static_cast<double>(ranges.size());
}

// The whole-device scan of the same image with the FAT search alone, as the driver runs
// it in chunks; its memory holds one record per directory sector, not the device.
void BM_FatScan(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  size_t dirSectors = 0, candidates = 0;
  for (auto _ : state) {
    CFATSearchController fat;
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddSearchController(&fat);
    search.RunSearch();
    std::list<CSearchedPartitionInfo*> found;
    fat.GetResults(found);
    candidates = found.size();
    for (auto* p : found) delete p;
    dirSectors = fat.GetDirSectors().size();
  }
  state.counters["dir_sectors"] = static_cast<double>(dirSectors);
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["MiB_per_s"] = benchmark::Counter(static_cast<double>(device.GetSectorCount()) * kSectorSize / 1048576.0,
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// Rebuilding the found volume from the directory sectors the scan kept.
void BM_FatCompleteBuild100k(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  CFATSearchController fat;
  CIntelligentSearchController search;
  search.SetDevice(&device);
  search.AddSearchController(&fat);
  search.RunSearch();
  std::list<CSearchedPartitionInfo*> found;
  fat.GetResults(found);
  if (found.empty()) {
    state.SkipWithError("no candidate");
    return;
  }
  auto* partition = static_cast<CFATSearchedPartitionInfo*>(found.front());
  size_t nodes = 0;
  for (auto _ : state) {
    CFATDirectoryTreeBuilder builder;
    CFileNode* root = builder.CompleteBuild(nullptr, fat.GetDirSectors(), partition, nullptr, &device, 0);
    if (root == nullptr) {
      state.SkipWithError("no tree");
      break;
    }
    nodes = CountNodes(root);
    DeleteFileTree(root);
  }
  for (auto* p : found) delete p;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// A 30 GiB FAT32 of 512-byte clusters (240 MiB per FAT copy) with a few files and a folder
// whose one cluster is full to its last entry: a walker cannot tell from the folder alone
// that it ends there, and asks the other copy.
const std::string& FullFolderImagePath() {
  static const std::string path = [] {
    const fs::path image = fs::temp_directory_path() / "vemorant-bench-fat32-30g-full-folder.img";
    if (fs::exists(image)) return image.string();
    const fs::path host = fs::temp_directory_path() / "vemorant-bench-fat32-full-src";
    fs::remove_all(host);
    fs::create_directories(host / "FULL");
    // "." and ".." and 14 files of short names fill the folder's 16 entries.
    for (int f = 0; f < 14; ++f) std::ofstream(host / "FULL" / ("F" + std::to_string(f) + ".TXT")) << std::string(f * 100 + 1, 'x');
    for (int f = 0; f < 20; ++f) std::ofstream(host / ("R" + std::to_string(f) + ".BIN")) << std::string(f * 700 + 1, 'y');
    std::string files;
    for (int f = 0; f < 20; ++f) files += " '" + (host / ("R" + std::to_string(f) + ".BIN")).string() + "'";
    const fs::path partial = image.string() + ".part";
    fs::remove(partial);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string make = "mkfs.fat -F 32 -s 1 -C '" + partial.string() + "' 31457280 >/dev/null && mcopy -s -i '" +
                             partial.string() + "' '" + (host / "FULL").string() + "'" + files + " ::/";
    if (std::system(make.c_str()) != 0) std::abort();
    fs::remove_all(host);
    fs::rename(partial, image);
    return image.string();
  }();
  return path;
}

// The image file, counting the sectors read.
class CountingDevice : public IStorageDevice {
 public:
  explicit CountingDevice(const std::string& path) : file_(path.c_str()) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    sectors += count;
    return file_.ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return file_.GetSectorCount(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t sectors = 0;

 private:
  CImageFileDevice file_;
};

// The quick build of that volume: one FAT copy and the folders are what it must read.
void BM_FatQuickBuildFolderEndingOnFullCluster(benchmark::State& state) {
  CountingDevice device(FullFolderImagePath());
  size_t nodes = 0;
  uint64_t sectors = 0;
  for (auto _ : state) {
    device.sectors = 0;
    const std::optional<size_t> built = QuickBuildNodes(device);
    if (!built) {
      state.SkipWithError("no tree");
      return;
    }
    nodes = *built;
    sectors = device.sectors;
  }
  BYTE boot[kSectorSize];
  device.ReadSectors(boot, 0, 1);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["MiB_read"] = static_cast<double>(sectors) * kSectorSize / 1048576.0;
  state.counters["MiB_per_FAT_copy"] = CFATDBR(boot).GetSectorsPerFAT() * double{kSectorSize} / 1048576.0;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

}  // namespace

BENCHMARK(BM_FatQuickBuildFolderEndingOnFullCluster)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FatScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FatCompleteBuild100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawReadOfFatAndDirectories)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FatQuickBuild100k)->Unit(benchmark::kMillisecond)->UseRealTime();
