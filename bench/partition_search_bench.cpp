// The lost-partition search over a 64 GiB sparse disk image whose table is empty and
// which holds three file systems: FAT16 on the first 1 MiB boundary, NTFS one track
// after a cylinder start, Ext2 on a 1 MiB boundary near 40 GiB. Reports the sectors
// read per search and how many partitions it found.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "partitions/partition_search.h"
#include "support/temp_dir.h"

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

void BM_LostPartitionSearch64GiB(benchmark::State& state) {
  static Image image;
  if (!image.made) {
    state.SkipWithError("fixture tools (truncate, dosfstools, e2fsprogs, ntfs-3g) failed");
    return;
  }
  CImageFileDevice file(image.path.c_str());
  uint64_t sectors = 0, found = 0;
  for (auto _ : state) {
    CountingDevice disk(&file);
    FoundPartitionList lost;
    SearchLostPartitions(&disk, 255, nullptr, lost);
    sectors = disk.sectorsRead;
    found = lost.size();
  }
  state.counters["sectors_read"] = static_cast<double>(sectors);
  state.counters["partitions_found"] = static_cast<double>(found);
  state.counters["disk_sectors"] = static_cast<double>(file.GetSectorCount());
}
BENCHMARK(BM_LostPartitionSearch64GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
