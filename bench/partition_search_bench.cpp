// The lost-partition search over a disk image: by default a 64 GiB sparse image whose
// table is empty and which holds three file systems (FAT16 on the first 1 MiB boundary,
// NTFS one track after a cylinder start, Ext2 on a 1 MiB boundary near 40 GiB); with
// `--image PATH` (before the benchmark's own options) any image. Reports the sectors read
// per search and prints one line per partition found: start, count, file system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "partitions/drive_letters.h"
#include "partitions/partition_search.h"
#include "support/temp_dir.h"
#include "platform/signals.h"

namespace {

constexpr uint64_t kFat = 2048, kNtfs = 1000 * 16065 + 63, kExt2 = uint64_t{40} << 21;

class CountingDevice : public IStorageDevice {
 public:
  explicit CountingDevice(IStorageDevice* inner) : inner_(inner) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    sectorsRead += count;
    ++reads;
    return inner_->ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }
  uint64_t sectorsRead = 0, reads = 0;

 private:
  IStorageDevice* inner_;
};

// The image given on the command line; empty for the synthetic one.
std::string g_imagePath;

struct Image {
  testsupport::TempDir dir;
  std::string path = dir / "disk64g.img";
  bool made = false;
  Image() {
    using fattest::Quote;
    using fattest::Run;
    const std::string ntfs = dir / "ntfs.img";
    made = Run("truncate -s 64G " + Quote(path)) &&
           Run("mkfs.fat --invariant -F 16 -s 4 -n BENCHFAT --offset " + std::to_string(kFat) + " " + Quote(path) +
               " 65536") &&
           Run("mke2fs -q -F -t ext2 -L BENCHEXT2 -E offset=" + std::to_string(kExt2 * 512) + " " + Quote(path) +
               " 65536") &&
           Run("truncate -s 64M " + Quote(ntfs)) &&
           Run("mkntfs -F -Q -q -s 512 -c 4096 -L BENCHNTFS -p " + std::to_string(kNtfs) + " " + Quote(ntfs)) &&
           Run("dd if=" + Quote(ntfs) + " of=" + Quote(path) + " bs=1M seek=" + std::to_string(kNtfs * 512) +
               " oflag=seek_bytes conv=notrunc,sparse status=none");
  }
};

void PrintPartitions(const FoundPartitionList& partitions) {
  for (const auto& p : partitions)
    std::printf("partition start %llu count %llu %s\n", static_cast<unsigned long long>(p->startSector),
                static_cast<unsigned long long>(p->sectorCount), GetFileSystemTypeName(p->fileSystemType));
}

void BM_LostPartitionSearch(benchmark::State& state) {
  std::string path = g_imagePath;
  if (path.empty()) {
    static Image image;
    if (!image.made) {
      state.SkipWithError("fixture tools (truncate, dosfstools, e2fsprogs, ntfs-3g) failed");
      return;
    }
    path = image.path;
  }
  CImageFileDevice file(path.c_str());
  if (file.GetSectorCount() == 0) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  uint64_t sectors = 0, found = 0;
  bool printed = false;
  for (auto _ : state) {
    CountingDevice disk(&file);
    FoundPartitionList lost;
    SearchLostPartitions(&disk, 255, nullptr, lost);
    sectors = disk.sectorsRead;
    found = lost.size();
    if (!printed) {
      state.PauseTiming();
      PrintPartitions(lost);
      printed = true;
      state.ResumeTiming();
    }
  }
  state.counters["sectors_read"] = static_cast<double>(sectors);
  state.counters["partitions_found"] = static_cast<double>(found);
  state.counters["disk_sectors"] = static_cast<double>(file.GetSectorCount());
}
BENCHMARK(BM_LostPartitionSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreFileSizeLimitSignal();
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc)
      g_imagePath = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
