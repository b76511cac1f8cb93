// full-scan [--plain-read] [--carving-scan] [--scan-only] [--side-by-side on|off] [--state FILE]
// IMAGE OUTDIR: the road of a
// Complete Recovery measured on a disk image. Scans the whole image once with the
// file-system and carving controllers, ranks and pre-selects what they found (one line
// per found file system), builds the trees of every selected file system with the carved
// files of their free space (or the carved files alone when none was found), recovers
// every file into OUTDIR, names each file it could not recover with the reason, and
// prints counts, bytes, times and peak memory.
//   --plain-read    first reads the image once in the scan's chunks and prints the ratio
//                   of the scan to it (the read warms the page cache for the scan);
//   --carving-scan  also runs the carving scan alone over the image, right after the
//                   full scan, and prints the ratio of the full scan to it (and the
//                   processor time of both, steadier on a busy machine);
//   --scan-only     stops after the scans and the found file systems (nothing built or
//                   written), for measuring the scans alone;
//   --side-by-side  has the controllers take chunks side by side, or one after another,
//                   whatever the cores (by default the scan chooses);
//   --state FILE    writes the scan's saved state (controllers, found file systems,
//                   carved files) to FILE, to compare two builds byte for byte.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "ntfs/ntfs_search_controller.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "harness_util.h"
#include "output/recovery_writer.h"
#include "output/scan_result_sections.h"
#include "partitions/drive_letters.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "filetree/tree_deleter.h"
#include "platform/signals.h"

namespace {

using harness::ByteCounter;
using harness::Seconds;

int CountFiles(CFileNode* node) {
  int n = 0;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    IFileProperties* p = c->GetProperties();
    if (p && !(p->GetAttributes() & kFileAttributeDirectory)) ++n;
    n += CountFiles(c);
  }
  return n;
}

// Every byte saved, in order, section tags included.
class MemoryState final : public IRSData {
 public:
  BOOL IsValidFile() override { return TRUE; }
  BOOL Open(const char*, BOOL) override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL WriteHeader(const RSFileHeader*) override { return TRUE; }
  BOOL ReadHeader(RSFileHeader*) override { return FALSE; }
  int GetStateKind() override { return 0; }
  BOOL SetStateKind(int) override { return TRUE; }
  BOOL SetDescription(const char*) override { return TRUE; }
  BOOL GetDescription(char*, int) override { return FALSE; }
  BOOL BeginSection(const GUID& id) override {
    Write(&id, sizeof id);
    return TRUE;
  }
  BOOL EndSection() override { return TRUE; }
  uint32_t GetSectionLength() override { return 0; }
  void Read(void*, unsigned) override { throw CRSException(CRSException::kWrongDirection); }
  void Write(const void* data, unsigned len) override {
    const auto* p = static_cast<const char*>(data);
    bytes.insert(bytes.end(), p, p + len);
  }
  std::vector<char> bytes;
};

// Wall-clock and processor seconds.
std::pair<double, double> CarvingScanSeconds(CImageFileDevice& device) {
  const double cpu0 = harness::CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  CRAWSearchController raw;
  CRawFileInfoList carved;
  raw.SetResultSink(&carved);
  CIntelligentSearchController search;
  search.SetDevice(&device);
  search.AddSearchController(&raw);
  search.RunSearch();
  return {Seconds(t0), harness::CpuSeconds() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreFileSizeLimitSignal();
  bool plainRead = false, carvingScan = false, scanOnly = false;
  const char* statePath = nullptr;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain-read") == 0)
      plainRead = true;
    else if (std::strcmp(argv[i], "--carving-scan") == 0)
      carvingScan = true;
    else if (std::strcmp(argv[i], "--scan-only") == 0)
      scanOnly = true;
    else if (std::strcmp(argv[i], "--side-by-side") == 0 && i + 1 < argc)
      CIntelligentSearchController::SetSideBySide(std::strcmp(argv[++i], "on") == 0
                                                      ? CIntelligentSearchController::SideBySide::kAlways
                                                      : CIntelligentSearchController::SideBySide::kNever);
    else if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc)
      statePath = argv[++i];
    else
      args.push_back(argv[i]);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: full-scan [--plain-read] [--carving-scan] [--scan-only] [--side-by-side on|off] [--state FILE] "
                 "IMAGE OUTDIR\n");
    return 2;
  }
  if (!harness::ApplyReadFaultsFromEnvironment(args[0])) return 2;
  CImageFileDevice device(args[0]);
  const uint64_t sectors = device.GetSectorCount();
  if (sectors == 0) {
    std::fprintf(stderr, "cannot read %s\n", args[0]);
    return 1;
  }
  const char* outDir = args[1];
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);

  // The floor every scan stands on: reading the image once, in the scan's chunks.
  auto t0 = std::chrono::steady_clock::now();
  double readSeconds = 0;
  if (plainRead) {
    std::vector<BYTE> chunk(CIntelligentSearchController::kChunkSectors * kSectorSize);
    for (uint64_t s = 0; s < sectors; s += CIntelligentSearchController::kChunkSectors)
      device.ReadSectors(chunk.data(), s, std::min<uint64_t>(CIntelligentSearchController::kChunkSectors, sectors - s));
    readSeconds = Seconds(t0);
  }

  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->bRecoverRawFiles = TRUE;
  settings->vecRawTypeIds.clear();
  for (int id = 1; id <= 68; ++id) settings->vecRawTypeIds.push_back(id);

  CNTFSSearchController ntfs;
  CFATSearchController fat;
  CEXT2SearchController ext2;
  CRAWSearchController raw;
  std::list<IFileSystemSearchController*> controllers{&ntfs, &fat, &ext2, &raw};
  CRawFileInfoList carved;
  SetSearchResultSink(controllers, &carved);

  const double scanCpu0 = harness::CpuSeconds();
  t0 = std::chrono::steady_clock::now();
  CIntelligentSearchController search;
  search.SetDevice(&device);
  for (auto* c : controllers) search.AddSearchController(c);
  search.RunSearch();
  std::list<CSearchedPartitionInfo*> found;
  for (auto* c : controllers) c->GetResults(found);
  RankFoundPartitions(found);
  SortPartitionsByRank(found);
  SelectBestPartitions(found, &device);
  const double scanSeconds = Seconds(t0);
  const double scanCpu = harness::CpuSeconds() - scanCpu0;
  // Right after the full scan, before anything is written: the writes' flushing would
  // slow a later scan down.
  const auto [carveSeconds, carveCpu] = carvingScan ? CarvingScanSeconds(device) : std::pair<double, double>{};
  for (CSearchedPartitionInfo* p : found)
    std::printf("found            start %llu count %llu %s score %llu folders %llu files %llu rank %.6f%s\n",
                static_cast<unsigned long long>(p->i64PartitionStartSector),
                static_cast<unsigned long long>(p->dwSectorsCount),
                GetFileSystemTypeName(static_cast<int>(p->dwFileSystemType)),
                static_cast<unsigned long long>(p->i64Score), static_cast<unsigned long long>(p->i64FoldersMatch),
                static_cast<unsigned long long>(p->i64FilesMatch), p->dRank, p->bSelected ? " selected" : "");
  if (statePath) {
    MemoryState state;
    SaveSearchControllersSection(controllers, &state);
    SaveSearchedPartitionsSection(found, &state);
    SaveRawFileInfoListSection(&carved, &state);
    std::ofstream(statePath, std::ios::binary).write(state.bytes.data(), static_cast<std::streamsize>(state.bytes.size()));
  }

  t0 = std::chrono::steady_clock::now();
  std::vector<CFileSystemNode*> trees;
  TreeBuildLoss loss;  // of every tree built, summed
  int index = 0;
  for (CSearchedPartitionInfo* p : found) {
    if (!p->bSelected || scanOnly) continue;
    if (CFileSystemNode* root = BuildFileTreeWithControllers(controllers, p, &device, index, nullptr, &loss))
      trees.push_back(root);
    ++index;
  }
  bool carvedOnly = false;
  if (trees.empty() && !scanOnly) {
    CRAWFileTreeBuilder builder;
    if (CFileSystemNode* root = builder.Run(&device, carved.GetIterator(), nullptr, nullptr, 0)) {
      trees.push_back(root);
      carvedOnly = true;
    }
  }
  const double buildSeconds = Seconds(t0);

  t0 = std::chrono::steady_clock::now();
  ByteCounter counter;
  int files = 0, recovered = 0, failed = 0;
  bool whole = true;
  for (CFileSystemNode* root : trees) {
    files += CountFiles(root);
    root->ToggleCheckState(root, FALSE);
    CRecoverFolderTask task;
    task.Run(&counter, &device, root, outDir, nullptr, 0);
    recovered += task.GetRecoveredCount();
    failed += task.GetFailedCount();
    whole = harness::ReportJob(task, 16) && whole;
    // Every later tree would meet the same destination.
    if (task.GetStopReason() != RecoverFailure::kNone) break;
  }
  const double recoverSeconds = Seconds(t0);

  for (CFileSystemNode* root : trees) DeleteFileTree(root);
  int selected = 0;
  for (CSearchedPartitionInfo* p : found) {
    selected += p->bSelected ? 1 : 0;
    DeleteSearchedPartitionInfo(p);
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mib = static_cast<double>(sectors) * kSectorSize / (1 << 20);
  std::printf("image            %.1f MiB\n", mib);
  if (plainRead)
    std::printf("plain read       %.3f s (%.1f MiB/s)\n", readSeconds, readSeconds > 0 ? mib / readSeconds : 0.0);
  std::printf("scan             %.3f s (%.1f MiB/s)\n", scanSeconds, scanSeconds > 0 ? mib / scanSeconds : 0.0);
  if (plainRead && readSeconds > 0) std::printf("scan / read      %.2f\n", scanSeconds / readSeconds);
  std::printf("file systems     %zu found, %d selected, %zu trees%s\n", found.size(), selected, trees.size(),
              carvedOnly ? " (carved files only)" : "");
  std::printf("carved files     %zu\n", carved.GetCount());
  std::printf("tree build       %.3f s\n", buildSeconds);
  std::printf("files            %d listed, %d recovered, %d failed\n", files, recovered, failed);
  harness::ReportBuildLoss(loss, 16);
  harness::ReportStoppedAnswering(device, 16);
  if (loss.unreadFeatures != 0)
    std::printf("%-16s %s (not read)\n", "Ext2 features",
                Ext2FeatureNames(static_cast<uint32_t>(loss.unreadFeatures)).c_str());
  std::printf("bytes written    %llu\n", static_cast<unsigned long long>(counter.written));
  std::printf("recovery         %.3f s\n", recoverSeconds);
  std::printf("peak memory      %ld KiB\n", usage.ru_maxrss);
  if (carvingScan) {
    std::printf("carving scan     %.3f s (%.1f MiB/s)\n", carveSeconds, carveSeconds > 0 ? mib / carveSeconds : 0.0);
    if (carveSeconds > 0) std::printf("scan / carving   %.2f\n", scanSeconds / carveSeconds);
    std::printf("cpu time         scan %.2f s, carving scan %.2f s\n", scanCpu, carveCpu);
  }
  // Scripts tell a run that left a file incomplete, or stopped, by the exit code.
  return whole ? 0 : 1;
}
