// full-scan IMAGE OUTDIR: the road of a Complete Recovery measured on a disk image.
// Scans the whole image once with the file-system and carving controllers, ranks and
// pre-selects what they found, builds the trees of the selected file systems with the
// carved files of their free space (or the carved files alone when none was found),
// recovers every file into OUTDIR, and prints counts, bytes, times and peak memory
// beside the time of a plain sequential read of the same image.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "ntfs/ntfs_search_controller.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "harness_util.h"
#include "output/recovery_writer.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "filetree/tree_deleter.h"

namespace {

constexpr int kMaxTrees = 4;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: full-scan IMAGE OUTDIR\n");
    return 2;
  }
  CImageFileDevice device(argv[1]);
  const uint64_t sectors = device.GetSectorCount();
  if (sectors == 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[2], ec);

  // The floor every scan stands on: reading the image once, in the scan's chunks.
  auto t0 = std::chrono::steady_clock::now();
  {
    std::vector<BYTE> chunk(CIntelligentSearchController::kChunkSectors * kSectorSize);
    for (uint64_t s = 0; s < sectors; s += CIntelligentSearchController::kChunkSectors)
      device.ReadSectors(chunk.data(), s, std::min<uint64_t>(CIntelligentSearchController::kChunkSectors, sectors - s));
  }
  const double readSeconds = Seconds(t0);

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

  t0 = std::chrono::steady_clock::now();
  CIntelligentSearchController search;
  search.SetDevice(&device);
  for (auto* c : controllers) search.AddSearchController(c);
  search.RunSearch();
  std::list<CSearchedPartitionInfo*> found;
  for (auto* c : controllers) c->GetResults(found);
  RankFoundPartitions(found);
  SortPartitionsByRank(found);
  SelectBestPartitions(found, sectors);
  const double scanSeconds = Seconds(t0);

  t0 = std::chrono::steady_clock::now();
  std::vector<CFileSystemNode*> trees;
  int index = 0;
  for (CSearchedPartitionInfo* p : found) {
    if (!p->bSelected || static_cast<int>(trees.size()) >= kMaxTrees) continue;
    if (CFileSystemNode* root = BuildFileTreeWithControllers(controllers, p, &device, index, nullptr))
      trees.push_back(root);
    ++index;
  }
  bool carvedOnly = false;
  if (trees.empty()) {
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
  for (CFileSystemNode* root : trees) {
    files += CountFiles(root);
    root->ToggleCheckState(root, FALSE);
    CRecoverFolderTask task;
    task.Run(&counter, &device, root, argv[2], nullptr, 0);
    recovered += task.GetRecoveredCount();
    failed += task.GetFailedCount();
    for (const FailedFile& f : task.GetFailedFiles())
      std::printf("failed           %s: %s\n", f.path.c_str(), RecoverFailureText(f.reason));
    if (task.GetStopReason() == RecoverFailure::kNoSpace) std::printf("stopped          the destination is full\n");
  }
  const double recoverSeconds = Seconds(t0);

  for (CFileSystemNode* root : trees) {
    if (carvedOnly)
      DeleteFileTree(root);
    else
      DeleteFileTree(root);
  }
  int selected = 0;
  for (CSearchedPartitionInfo* p : found) {
    selected += p->bSelected ? 1 : 0;
    DeleteSearchedPartitionInfo(p);
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mib = static_cast<double>(sectors) * kSectorSize / (1 << 20);
  std::printf("image            %.1f MiB\n", mib);
  std::printf("plain read       %.3f s (%.1f MiB/s)\n", readSeconds, readSeconds > 0 ? mib / readSeconds : 0.0);
  std::printf("scan             %.3f s (%.1f MiB/s)\n", scanSeconds, scanSeconds > 0 ? mib / scanSeconds : 0.0);
  std::printf("file systems     %zu found, %d selected, %zu trees%s\n", found.size(), selected, trees.size(),
              carvedOnly ? " (carved files only)" : "");
  std::printf("carved files     %zu\n", carved.GetCount());
  std::printf("tree build       %.3f s\n", buildSeconds);
  std::printf("files            %d listed, %d recovered, %d failed\n", files, recovered, failed);
  std::printf("bytes written    %llu\n", static_cast<unsigned long long>(counter.written));
  std::printf("recovery         %.3f s\n", recoverSeconds);
  std::printf("peak memory      %ld KiB\n", usage.ru_maxrss);
  return 0;
}
