// Rebuilding the tree of an NTFS volume with 100,000 files, against a plain sequential
// read of the bytes of its MFT through the same device. BM_TreeBuildToMFTRead measures
// both in turn in each of its iterations and reports the ratio of their medians, the
// figure the tree build is judged on. Set VEMORANT_BENCH_NTFS_IMAGE to
// use an image of your own; otherwise one is made once in the temporary folder by mkntfs
// and the NTFS fixture program (which takes a few minutes) and kept for later runs.
// BM_LongAttributeList parses one base record whose attribute list names 2,000
// extension records of 13 $DATA pieces each (the committed fuzz seed of that case).
// Every tenth file of the image is deleted, so that the build also tells which deleted
// files' clusters others hold now; BM_SpaceOfOthers times that step alone, on the records
// of the image as the build reads them: its cost follows the files' runs (and the pieces of
// $Bitmap under the deleted files), not the volume's size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_space.h"
#include "ntfs/ntfs_tree_builder.h"
#include "filetree/tree_deleter.h"
#include "support/memory_device.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kDeletedEvery = 10;

std::string MakeImage(const std::string& path) {
  const std::string fixture = VEMORANT_NTFS_FIXTURE;
  if (fixture.empty()) return {};
  const std::string script = path + ".script";
  {
    std::ofstream out(script);
    for (int d = 0; d < kFolders; ++d) {
      out << "mkdir /d" << d << "\n";
      for (int f = 0; f < kFilesPerFolder; ++f)
        out << "write /d" << d << "/file_" << f << ".txt " << 100 + f % 3000 << " " << d * kFilesPerFolder + f << "\n";
    }
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFilesPerFolder; f += kDeletedEvery) out << "delete /d" << d << "/file_" << f << ".txt\n";
  }
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  std::error_code ec;
  std::filesystem::resize_file(path, uintmax_t{640} << 20, ec);
  if (ec) return {};
  const std::string cmd = "mkntfs -F -Q -q -s 512 -c 4096 '" + path + "' >/dev/null 2>&1 && '" + fixture + "' '" +
                          path + "' <'" + script + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::filesystem::remove(path);
    return {};
  }
  return path;
}

const std::string& ImagePath() {
  static const std::string path = [] {
    if (const char* p = std::getenv("VEMORANT_BENCH_NTFS_IMAGE")) return std::string(p);
    const std::string p = (std::filesystem::temp_directory_path() / "vemorant-bench-ntfs-100k-deleted.img").string();
    if (std::filesystem::exists(p)) return p;
    return MakeImage(p);
  }();
  return path;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// What the raw read needs: the $MFT's runs and the cluster size.
struct MFTLayout {
  std::unique_ptr<NTFSMFTFileInfo> mft;
  uint32_t spc = 0;
};

MFTLayout ReadLayout(CImageFileDevice& device) {
  MFTLayout layout;
  BYTE boot[512];
  CNTFSDBR dbr;
  if (!device.ReadSectors(boot, 0, 1) || !dbr.SetDBR(boot)) return layout;
  layout.spc = dbr.GetSectorsPerCluster();
  std::vector<BYTE> record(static_cast<size_t>(dbr.GetBytesPerFileRecord()));
  device.ReadSectors(record.data(), dbr.GetMFTCluster() * layout.spc, record.size() / 512);
  CNTFSFileRecord view(record.data(), static_cast<int>(record.size()), false);
  layout.mft = MakeMFTFileInfo(view, 0);
  return layout;
}

// Every sector of the MFT once, in runs of 128 sectors as the builder reads; the bytes read.
uint64_t ReadMFT(CImageFileDevice& device, const MFTLayout& layout, std::vector<BYTE>& buffer) {
  uint64_t bytes = 0;
  for (const NTFSRun& run : layout.mft->GetRuns()) {
    const uint64_t first = static_cast<uint64_t>(run.lcn) * layout.spc, count = run.length * layout.spc;
    for (uint64_t pos = 0; pos < count; pos += 128) {
      const uint64_t n = std::min<uint64_t>(128, count - pos);
      device.ReadSectors(buffer.data(), first + pos, n);
      benchmark::DoNotOptimize(buffer[0]);
      bytes += n * 512;
    }
  }
  return bytes;
}

size_t CountNodes(CFileNode* root) {
  size_t nodes = 0;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    ++nodes;
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
  }
  return nodes;
}

// Processor time of every thread of the process: on a machine busy with other work the
// wall-clock figures wander, this one much less.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_RawMFTRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("no image (mkntfs or the fixture program missing)");
  CImageFileDevice device(ImagePath().c_str());
  const MFTLayout layout = ReadLayout(device);
  if (!layout.mft) return state.SkipWithError("not an NTFS image with a $MFT record");
  std::vector<BYTE> buffer(128 * 512);
  uint64_t bytes = 0;
  for (auto _ : state) bytes = ReadMFT(device, layout, buffer);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["mft_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// The raw read and the build in turn, so that both meet the same state of the machine;
// the freeing of each tree is not timed.
void BM_TreeBuildToMFTRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("no image (mkntfs or the fixture program missing)");
  CImageFileDevice device(ImagePath().c_str());
  const MFTLayout layout = ReadLayout(device);
  if (!layout.mft) return state.SkipWithError("not an NTFS image with a $MFT record");
  std::vector<BYTE> buffer(128 * 512);
  std::vector<double> reads, builds, readsCpu, buildsCpu;
  size_t nodes = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    ReadMFT(device, layout, buffer);
    const auto t1 = Clock::now();
    const double c1 = CpuMs();
    CNTFSDirectoryTreeBuilder builder(0);
    CFileSystemNode* root = builder.Run(0, &device, nullptr);
    const auto t2 = Clock::now();
    const double c2 = CpuMs();
    if (!root) return state.SkipWithError("no tree");
    state.PauseTiming();
    nodes = CountNodes(root);
    DeleteFileTree(root);
    state.ResumeTiming();
    reads.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    builds.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    readsCpu.push_back(c1 - c0);
    buildsCpu.push_back(c2 - c1);
  }
  const double read = Median(reads), build = Median(builds);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["read_ms"] = read;
  state.counters["build_ms"] = build;
  state.counters["build_to_read"] = read > 0 ? build / read : 0;
  const double readCpu = Median(readsCpu), buildCpu = Median(buildsCpu);
  state.counters["cpu_build_to_read"] = readCpu > 0 ? buildCpu / readCpu : 0;
}

void BM_NTFSTreeBuild(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("no image (mkntfs or the fixture program missing)");
  CImageFileDevice device(ImagePath().c_str());
  const long before = PeakRssKiB();
  size_t nodes = 0;
  for (auto _ : state) {
    CNTFSDirectoryTreeBuilder builder(0);
    CFileSystemNode* root = builder.Run(0, &device, nullptr);
    if (!root) return state.SkipWithError("no tree");
    state.PauseTiming();
    nodes = CountNodes(root);
    DeleteFileTree(root);
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024;
}

// The record batch that holds the base record alone, the whole input being the MFT of a
// volume of one-sector clusters, as the fuzz target reads it.
void BM_LongAttributeList(benchmark::State& state) {
  std::ifstream in(std::string(VEMORANT_FUZZ_SEEDS) + "/ntfs_file_record/attribute_list_2000", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 4096 || bytes.size() % 512) return state.SkipWithError("no seed attribute_list_2000");
  testsupport::MemoryDevice device(bytes);
  const uint64_t sectors = bytes.size() / 512;
  NTFSRunList mftRuns;
  mftRuns.Append(NTFSRun{0, 0, sectors});
  const uint64_t sectorNumbers[2] = {0, 1};
  size_t data = 0;
  for (auto _ : state) {
    std::vector<BYTE> batch(bytes.begin(), bytes.begin() + 1024);
    NTFSMFTRecordGroup group;
    ProcessRecordBatch(group, batch.data(), 2, 2, 0, 1, 0, mftRuns, &device, sectorNumbers);
    if (group.infos.size() != 1 || !group.infos.front().GetProperties()) return state.SkipWithError("no file");
    std::unique_ptr<IDataRunList> runs(group.infos.front().GetProperties()->CreateDataRunList());
    data = runs ? runs->GetRunCount() : 0;
  }
  state.counters["runs"] = static_cast<double>(data);
}

// The step of the build that marks deleted files on space others hold now and live files
// that share clusters, over the records of the whole image read once beforehand.
void BM_SpaceOfOthers(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("no image (mkntfs or the fixture program missing)");
  CImageFileDevice device(ImagePath().c_str());
  const MFTLayout layout = ReadLayout(device);
  if (!layout.mft) return state.SkipWithError("not an NTFS image with a $MFT record");
  CNTFSDirectoryTreeBuilder builder(0);
  const uint8_t spr = 2;
  builder.ReadFileRecords(layout.mft->GetRuns(), &device, spr, layout.spc, 0, nullptr);
  const NTFSMFTRecordGroup* group = builder.GetGroup();
  if (!group) return state.SkipWithError("no records");
  NTFSMFTFileInfo mft;
  layout.mft->CopyRuns(mft.GetRuns());
  mft.SetSectorsPerFileRecord(spr);
  std::vector<CNTFSFileProperties*> files;
  size_t deleted = 0, runs = 0;
  for (const NTFSFileRecordInfo& info : group->infos)
    if (CNTFSFileProperties* p = info.GetProperties()) {
      files.push_back(p);
      deleted += (p->GetFileState() & kFileStateDeleted) != 0;
      std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
      runs += list && !list->IsResident() ? list->GetRunCount() : 0;
    }
  size_t reused = 0;
  for (auto _ : state) {
    CNTFSVolumeBitmap bitmap(mft, 0, layout.spc, &device, 0);
    if (!bitmap.IsKnown()) return state.SkipWithError("no $Bitmap");
    MarkSpaceOfOthers(files, &bitmap);
  }
  for (CNTFSFileProperties* p : files) reused += p->GetMetadataDamage() == MetadataDamage::kSpaceReused;
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["deleted"] = static_cast<double>(deleted);
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["reused"] = static_cast<double>(reused);
}

}  // namespace

BENCHMARK(BM_SpaceOfOthers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LongAttributeList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawMFTRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NTFSTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TreeBuildToMFTRead)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();
