// hostile-scan TEMPLATE FIRST COUNT SECTORS: the peak memory of a whole-device scan of
// a disk built to make the scan's lists grow. The device is SECTORS sectors long and
// repeats sectors [FIRST, FIRST + COUNT) of the file TEMPLATE over and over (made on
// the fly, so the harness itself holds only the template); bench/hostile_scan.sh cuts
// such templates out of volumes made by the tools: a FAT folder's directory sectors, an
// NTFS folder's index block with its FILE record, the first sector of a picture.
//
// The NTFS, FAT and carving controllers scan it with every file type on; the harness
// prints what each list holds at the end, which result lists were cut, the time, and
// the peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <vector>

#include "fat/fat_search_controller.h"
#include "filetree/advance_settings.h"
#include "filetree/intelligent_search.h"
#include "harness_util.h"
#include "ntfs/ntfs_search_controller.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "platform/signals.h"

namespace {

class RepeatingDevice final : public IStorageDevice {
 public:
  RepeatingDevice(std::vector<BYTE> pattern, uint64_t sectors) : m_pattern(std::move(pattern)), m_sectors(sectors) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > m_sectors || count > m_sectors - first) return FALSE;
    const uint64_t period = m_pattern.size() / kSectorSize;
    auto* out = static_cast<BYTE*>(buffer);
    for (uint64_t i = 0; i < count; ++i)
      std::memcpy(out + i * kSectorSize, m_pattern.data() + (first + i) % period * kSectorSize, kSectorSize);
    return TRUE;
  }
  uint64_t GetSectorCount() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  std::vector<BYTE> m_pattern;
  uint64_t m_sectors;
};

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reports the NTFS evidence lists just before the scan's end frees them.
class NTFSWatch final : public IFileSystemSearchController {
 public:
  explicit NTFSWatch(CNTFSSearchController& ntfs) : m_ntfs(ntfs) {}
  void SetDevice(IStorageDevice*) override {}
  void SetSectorsPerRead(int) override {}
  void BeginSearch() override {}
  void EndSearch() override {
    std::printf("NTFS index blocks kept:   %zu\nNTFS folder records kept: %zu\nNTFS file-type evidence:  %zu\n",
                m_ntfs.GetIndexRecordCount(), m_ntfs.GetFolderRecordCount(), m_ntfs.GetEvidenceCount());
    std::printf("NTFS candidates:          %zu\nNTFS record extents:      %zu\n", m_ntfs.GetCandidateCount(),
                m_ntfs.GetExtentList().size());
  }
  BOOL AnalyzeSectors(uint64_t, uint64_t, CSearchStatistics*) override { return TRUE; }
  void GetResults(std::list<CSearchedPartitionInfo*>&) override {}
  void SetResultSink(CRawFileInfoList*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerType() override { return kNTFS; }

 private:
  CNTFSSearchController& m_ntfs;
};

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreFileSizeLimitSignal();
  if (argc != 5) {
    std::fprintf(stderr, "usage: hostile-scan TEMPLATE FIRST COUNT SECTORS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), {});
  const uint64_t first = std::strtoull(argv[2], nullptr, 0), count = std::strtoull(argv[3], nullptr, 0);
  const uint64_t sectors = std::strtoull(argv[4], nullptr, 0);
  if (count == 0 || (first + count) * kSectorSize > file.size() || sectors == 0) {
    std::fprintf(stderr, "the template must hold sectors %llu to %llu\n", static_cast<unsigned long long>(first),
                 static_cast<unsigned long long>(first + count));
    return 1;
  }
  RepeatingDevice device(std::vector<BYTE>(file.begin() + static_cast<ptrdiff_t>(first * kSectorSize),
                                           file.begin() + static_cast<ptrdiff_t>((first + count) * kSectorSize)),
                         sectors);
  file = {};

  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->vecRawTypeIds.clear();
  for (int id = 1; id <= 68; ++id) settings->vecRawTypeIds.push_back(id);

  CNTFSSearchController ntfs;
  NTFSWatch watch(ntfs);
  CFATSearchController fat;
  CRAWSearchController raw;
  CRawFileInfoList found;
  // The watch ends before the NTFS controller frees its lists.
  std::list<IFileSystemSearchController*> controllers{&watch, &ntfs, &fat, &raw};
  SetSearchResultSink(controllers, &found);
  CIntelligentSearchController search;
  search.SetDevice(&device);
  for (auto* c : controllers) search.AddSearchController(c);

  const long before = PeakKiB();
  const auto t0 = std::chrono::steady_clock::now();
  search.RunSearch();
  const double seconds = harness::Seconds(t0);
  const CSearchStatistics& stats = search.GetStatistics();
  std::printf("FAT directory sectors:    %zu\nFAT candidates:           %zu\nFAT file-type evidence:   %zu\n",
              fat.GetDirSectors().size(), fat.GetCandidateCount(), fat.GetEvidenceCount());
  std::printf("found files:              %zu\n", found.GetCount());
  std::printf("results cut:              %s%s%s\n", stats.dwResultsCut == 0 ? "none" : "",
              stats.dwResultsCut & CSearchStatistics::kCutFoundFiles ? "found files " : "",
              stats.dwResultsCut & CSearchStatistics::kCutDirSectors ? "directory sectors" : "");
  std::printf("scan:                     %.1f s for %.1f GiB\n", seconds,
              static_cast<double>(sectors) * kSectorSize / (1024.0 * 1024 * 1024));
  std::printf("peak memory:              %ld MiB (%ld MiB before the scan)\n", PeakKiB() / 1024, before / 1024);

  std::list<CSearchedPartitionInfo*> partitions;
  fat.GetResults(partitions);
  ntfs.GetResults(partitions);
  for (auto* p : partitions) DeleteSearchedPartitionInfo(p);
  return 0;
}
