// The tree build of an Ext3 volume of 100,000 files (4 KiB blocks, 100 folders of 1,000
// files, 4,000 of them deleted), on both roads, with every device read counted; beside a
// plain sequential read of the same inode tables, one read per group. The image is made
// once with mke2fs and debugfs in the temporary folder and kept there.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_system.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kDeletedPerFolder = 40;

const std::string& ImagePath() {
  static const std::string path = [] {
    const fs::path image = fs::temp_directory_path() / "vemorant-bench-ext3-100k.img";
    if (fs::exists(image)) return image.string();
    const fs::path work = fs::temp_directory_path() / "vemorant-bench-ext3-src";
    fs::remove_all(work);
    const fs::path host = work / "staging";
    std::ofstream script(work.string() + ".cmd");
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = host / ("d" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << std::string(f % 3000 + 1, 'x');
        if (f % (kFilesPerFolder / kDeletedPerFolder) == 0)
          script << "rm /d" << d << "/file" << f << ".txt\n";
      }
    }
    script.close();
    const fs::path partial = image.string() + ".part";
    fs::remove(partial);
    const std::string make = "E2FSPROGS_FAKE_TIME=1700000000 mke2fs -q -F -t ext3 -b 4096 -N 110000 -d '" +
                             host.string() + "' '" + partial.string() + "' 1G >/dev/null && debugfs -w -f '" +
                             work.string() + ".cmd' '" + partial.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) std::abort();
    fs::remove_all(work);
    fs::remove(work.string() + ".cmd");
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

// Counts what is asked of the device underneath: reads, sectors, and how many of the blocks
// read were read before.
class CountingDevice : public IStorageDevice {
 public:
  CountingDevice(IStorageDevice* inner, uint32_t sectorsPerBlock) : m_pInner(inner), m_u32PerBlock(sectorsPerBlock) {
    m_Seen.assign(inner->GetSectorCount() / sectorsPerBlock + 1, false);
  }
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    sectors += count;
    if (count != 0)
      for (uint64_t b = first / m_u32PerBlock; b <= (first + count - 1) / m_u32PerBlock && b < m_Seen.size(); ++b) {
        if (m_Seen[b])
          ++reread;
        else
          ++distinct;
        m_Seen[b] = true;
      }
    return m_pInner->ReadSectors(buffer, first, count);
  }
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override { return m_pInner->IsKnownUnreadable(first, count); }
  bool IsImageFile() override { return m_pInner->IsImageFile(); }
  uint64_t GetSectorCount() override { return m_pInner->GetSectorCount(); }
  BOOL Open() override { return m_pInner->Open(); }
  BOOL Close() override { return m_pInner->Close(); }

  uint64_t reads = 0, sectors = 0, distinct = 0, reread = 0;

 private:
  IStorageDevice* m_pInner;
  uint32_t m_u32PerBlock;
  std::vector<bool> m_Seen;
};

size_t CountNodes(CFileNode* root) {
  size_t nodes = 1;
  for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) nodes += CountNodes(c);
  return nodes;
}

void Report(benchmark::State& state, const CountingDevice& counted, size_t nodes) {
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["reads"] = static_cast<double>(counted.reads);
  state.counters["MiB_read"] = static_cast<double>(counted.sectors) * kSectorSize / 1048576.0;
  state.counters["distinct_blocks"] = static_cast<double>(counted.distinct);
  state.counters["reread_blocks"] = static_cast<double>(counted.reread);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// Runs `build` (the tree of the volume on the counting device it is given, or null) and
// reports the last run's reads.
template <class Build>
void MeasureBuild(benchmark::State& state, Build build) {
  CImageFileDevice image(ImagePath().c_str());
  size_t nodes = 0;
  CountingDevice last(&image, 8);
  for (auto _ : state) {
    CountingDevice device(&image, 8);
    CFileSystemNode* root = build(device);
    if (root == nullptr) {
      state.SkipWithError("no tree");
      return;
    }
    nodes = CountNodes(root);
    DeleteFileTree(root);
    last = device;
  }
  Report(state, last, nodes);
}

// Deleted File Recovery's build: the volume opened from its superblock.
void BM_Ext3QuickBuild100k(benchmark::State& state) {
  MeasureBuild(state, [](CountingDevice& device) {
    CExt2DirectoryTreeBuilder builder(0);
    return builder.Build(&device, nullptr, 2, 0);
  });
}

// The rebuild of a found volume: the file system already open, the block bitmap kept.
void BM_Ext3CompleteBuild100k(benchmark::State& state) {
  MeasureBuild(state, [](CountingDevice& device) {
    CExt2FileSystem volume(&device, 2);
    device.reads = device.sectors = device.distinct = device.reread = 0;
    CExt2CompleteRecoveryTreeBuilder builder(0);
    return builder.Build(&volume, nullptr, nullptr, 0);
  });
}

// What a build cannot do without: each group's inode table read once, in one piece.
void BM_RawReadOfInodeTables(benchmark::State& state) {
  CImageFileDevice image(ImagePath().c_str());
  CExt2FileSystem volume(&image, 2);
  const uint64_t tableBytes = uint64_t{volume.GetSuperBlock().GetInodesPerGroup()} * volume.GetInodeSize();
  std::vector<uint8_t> buffer(tableBytes);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (uint32_t g = 0; g < volume.GetGroupCount(); ++g) {
      const uint64_t first = volume.BlockToSector(volume.GetGroupDescriptor(g).GetInodeTable());
      image.ReadSectors(buffer.data(), first, tableBytes / kSectorSize);
      bytes += tableBytes;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["groups"] = static_cast<double>(volume.GetGroupCount());
  state.counters["MiB_read"] = static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

BENCHMARK(BM_Ext3QuickBuild100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ext3CompleteBuild100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadOfInodeTables)->Unit(benchmark::kMillisecond);
