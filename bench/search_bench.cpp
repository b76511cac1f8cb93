// The whole-device scan's overhead over a plain sequential read of the same image:
// the driver with a controller that touches every sector, against pread in 1,000-sector
// chunks. Set VEMORANT_BENCH_IMAGE to scan a real image; otherwise a sparse 4 GiB file
// is made in the temporary folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "filetree/intelligent_search.h"
#include "platform/raw_file.h"

namespace {

const std::string& ImagePath() {
  static const std::string path = [] {
    if (const char* p = std::getenv("VEMORANT_BENCH_IMAGE")) return std::string(p);
    std::string p = (std::filesystem::temp_directory_path() / "vemorant-bench-4g.img").string();
    // There is no O_TRUNC, so an image left by an earlier run is used again.
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      // Growing a file this way writes no data: the new part reads as zeros and the 4 GiB take
      // next to no disk space. A file already that long keeps its content.
      if (::ftruncate(fd, off_t{4} << 30) != 0) std::abort();
      ::close(fd);
    }
    return p;
  }();
  return path;
}

// Does the same work per chunk as the plain loop, one read and one byte added per sector, so that
// the difference in time is mostly the driver's own.
class TouchingController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDevice* d) override { device_ = d; }
  // Has to be called before AnalyzeSectors, whose count must not exceed n, as the read there fills
  // this buffer.
  void SetSectorsPerRead(int n) override { buf_.resize(static_cast<size_t>(n) * kSectorSize); }
  void BeginSearch() override {}
  BOOL AnalyzeSectors(uint64_t first, uint64_t count, CSearchStatistics* stats) override {
    if (!device_->ReadSectors(buf_.data(), first, count)) return FALSE;
    for (uint64_t s = 0; s < count; ++s) sum_ += buf_[s * kSectorSize];
    // Every sector counts as a file found: a chunk of 1,000 sectors adds 1,000.
    stats->i64TotalFilesFound += count;
    return TRUE;
  }
  void GetResults(std::list<CSearchedPartitionInfo*>&) override {}
  void SetResultSink(CRawFileInfoList*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerType() override { return kRAW; }
  uint64_t sum_ = 0;

 private:
  IStorageDevice* device_ = nullptr;
  std::vector<uint8_t> buf_;
};

void BM_PlainSequentialRead(benchmark::State& state) {
  platform::RawFile f(ImagePath());
  std::vector<uint8_t> buf(1000 * kSectorSize);
  uint64_t size = f.Size();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint64_t off = 0; off < size; off += buf.size()) {
      // The last read comes back short, since 4 GiB is 8,388 chunks of 512,000 bytes and 311,296
      // bytes more. The sum therefore goes by n, not by the buffer's size.
      size_t n = f.ReadAt(buf.data(), buf.size(), off);
      for (size_t s = 0; s < n; s += kSectorSize) sum += buf[s];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_IntelligentSearchOneController(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  for (auto _ : state) {
    // A new controller in each pass starts with sum_ at zero. Its device and buffer are not set
    // here, so the driver has to set both before its first AnalyzeSectors.
    TouchingController c;
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddSearchController(&c);
    search.Search(nullptr);
    benchmark::DoNotOptimize(c.sum_);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * device.GetSectorCount() * kSectorSize));
}

}  // namespace

// Rates are taken from wall-clock time, as waiting for the disk uses no CPU time.
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IntelligentSearchOneController)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
