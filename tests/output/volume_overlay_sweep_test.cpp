// Complete Recovery of volumes as real tools and the kernel leave them, judged by bytes: what
// the scan pre-selects is the volume the space holds now, and that volume comes back whole.
// A small Ext3 of one block group keeps an older state of its superblock in its journal, with
// a journal block behind it that reads as a one-group descriptor table: a copy, never a volume
// of its own. And no file is written longer than its map covers: a symbolic link whose size
// reads gigabytes is written no longer than its blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_search_controller.h"
#include "ext2_debugfs.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "fat/fat_search_controller.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "ntfs/ntfs_search_controller.h"
#include "output/recovery_test_util.h"
#include "output/recovery_writer.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "support/damage_sweep.h"
#include "support/kernel_mount.h"
#include "support/machine_disks_lock.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using damagesweep::Bytes;
using damagesweep::Original;

// The scan of a Complete Recovery with every controller the wizard makes, ranked, sorted and
// pre-selected as the wizard does it.
struct CompleteScan {
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  CRAWSearchController raw;
  CRawFileInfoList found;
  std::list<IFileSystemSearchController*> controllers{&fat, &ntfs, &ext2, &raw};
  std::list<CSearchedPartitionInfo*> results;

  explicit CompleteScan(IStorageDevice& device) {
    SetSearchResultSink(controllers, &found);
    CIntelligentSearchController search;
    search.SetDevice(&device);
    for (auto* c : controllers) search.AddSearchController(c);
    search.RunSearch();
    for (auto* c : controllers) c->GetResults(results);
    RankFoundPartitions(results);
    SortPartitionsByRank(results);
    SelectBestPartitions(results, &device);
  }
  ~CompleteScan() {
    for (auto* p : results) DeleteSearchedPartitionInfo(p);
  }
  CompleteScan(const CompleteScan&) = delete;
  CompleteScan& operator=(const CompleteScan&) = delete;

  // The one the found-partition page ticks at first: the highest rank, the first of equal rank.
  CSearchedPartitionInfo* Preselected() const {
    CSearchedPartitionInfo* best = nullptr;
    for (auto* p : results)
      if (p->dRank > 0.0 && (best == nullptr || p->dRank > best->dRank)) best = p;
    return best;
  }
  std::string Describe() const {
    std::string text;
    for (const auto* p : results)
      text += "\n  type " + std::to_string(p->dwFileSystemType) + " start " + std::to_string(p->i64PartitionStartSector) +
              " sectors " + std::to_string(p->GetSectorCount()) + " rank " + std::to_string(p->dRank) +
              (p->bSelected ? " selected" : "");
    return text;
  }
};

struct KernelExt3Case {
  const char* name;
  int blockBytes;
  const char* size;
  int files;
};

class KernelExt3OneGroup : public ::testing::TestWithParam<KernelExt3Case> {};

// Files the kernel writes, sized so that the larger ones need indirect blocks, which the
// journal logs beside the superblock.
std::vector<Original> WriteFiles(const fs::path& mounted, int count) {
  std::vector<Original> files;
  for (int i = 0; i < count; ++i) {
    const std::string path = (i % 3 == 0 ? "docs/" : "") + std::string("f") + std::to_string(i) + ".bin";
    const size_t size = 700 + static_cast<size_t>(i) * (i % 4 == 0 ? 9000 : 1700);
    files.push_back({path, ext2test::Pattern(size, 100 + static_cast<uint32_t>(i))});
    fs::create_directories((mounted / path).parent_path());
    std::ofstream(mounted / path, std::ios::binary)
        .write(reinterpret_cast<const char*>(files.back().bytes.data()), static_cast<std::streamsize>(size));
  }
  return files;
}

// The byte offset of the first copy of the volume's own superblock past the primary one (the
// journal logs the block that holds it), or 0.
size_t FirstSuperblockCopy(const std::vector<uint8_t>& image) {
  for (size_t at = 4 * 512; at + 1024 <= image.size(); at += 512)
    if (image[at + 56] == 0x53 && image[at + 57] == 0xEF &&
        std::equal(image.begin() + 1024 + 104, image.begin() + 1024 + 120, image.begin() + static_cast<long>(at) + 104))
      return at;
  return 0;
}

// The numbers debugfs lists after `label` ("(IND):2071" gives 2071 for "(IND):").
std::vector<uint64_t> NumbersAfter(const std::string& text, const std::string& label) {
  std::vector<uint64_t> out;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
    out.push_back(ext2test::NumberIn(text.substr(at + label.size())));
  return out;
}

TEST_P(KernelExt3OneGroup, EveryFileComesBackOnCompleteRecovery) {
  const KernelExt3Case& c = GetParam();
  testsupport::TempDir dir;
  const std::string image = dir.path() / "v.img";
  ASSERT_TRUE(ext2test::MakeImage(image, "-t ext3 -b " + std::to_string(c.blockBytes), {}, c.size));
  std::vector<Original> files;
  {
    testsupport::MachineDisksLock serving(testsupport::MachineDisksLock::Kind::kServingADisk);
    testsupport::KernelMount mount(image, dir.path() / "mnt", "ext3", "rw");
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    files = WriteFiles(dir.path() / "mnt", c.files);
    // The superblock the journal logged is older than the one the unmount writes: a second
    // later its times differ, as they do on any volume used for longer than that.
    ::sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  // The kernel logged the block that holds the superblock in the journal; what it logs right
  // behind it depends on the transaction. Where that is a file's indirect block (consecutive
  // block numbers) it reads as the descriptor table of a one-group volume starting at the
  // copy: the block behind the copy is made one of the volume's own indirect blocks, as the
  // kernel leaves it in that case. The journal is written back, so the volume stays clean.
  std::vector<uint8_t> bytes = ext2test::ReadWhole(image);
  const size_t copy = FirstSuperblockCopy(bytes);
  ASSERT_NE(copy, 0u) << "the kernel logged no superblock in the journal";
  const size_t block = static_cast<size_t>(c.blockBytes);
  const size_t behind = copy - 1024 + (1024 / block + 1) * block;  // where the copy's table would be
  const std::string journal = ext2test::DebugfsAnswers(image, {"blocks <8>"}, false).front();
  const std::vector<uint64_t> journalBlocks = NumbersAfter(" " + journal, " ");
  ASSERT_NE(std::find(journalBlocks.begin(), journalBlocks.end(), behind / block), journalBlocks.end())
      << "the block behind the copy is not the journal's";
  uint64_t indirect = 0;
  for (const Original& f : files) {
    const std::vector<uint64_t> ind = NumbersAfter(ext2test::DebugfsAnswers(image, {"stat /" + f.path}, false).front(), "(IND):");
    if (!ind.empty()) indirect = ind.front();
    if (indirect != 0) break;
  }
  ASSERT_NE(indirect, 0u) << "no file has an indirect block";
  std::copy_n(bytes.begin() + static_cast<long>(indirect * block), block, bytes.begin() + static_cast<long>(behind));
  {
    std::ofstream(image, std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_EQ(ext2test::Run("e2fsck -fn " + ext2test::Quote(image)), 0) << "the volume is not clean";

  testsupport::ScopedHome home;
  CImageFileDevice device(image.c_str());
  CompleteScan scan(device);
  CSearchedPartitionInfo* chosen = scan.Preselected();
  ASSERT_NE(chosen, nullptr) << scan.Describe();
  EXPECT_EQ(chosen->dwFileSystemType, static_cast<DWORD>(FS_EXT3)) << scan.Describe();
  EXPECT_EQ(chosen->i64PartitionStartSector, 0u) << scan.Describe();
  EXPECT_EQ(chosen->GetSectorCount(), bytes.size() / 512) << scan.Describe();
  // A superblock copy inside the volume is not offered as a volume of its own.
  for (const auto* p : scan.results) {
    if (p->dwFileSystemType == FS_EXT2 || p->dwFileSystemType == FS_EXT3) {
      EXPECT_EQ(p->i64PartitionStartSector, 0u) << "an Ext volume offered inside the volume" << scan.Describe();
    }
  }

  TreeBuildLoss loss;
  ext2test::Tree root(BuildFileTreeWithControllers(scan.controllers, chosen, &device, 0, nullptr, &loss));
  ASSERT_TRUE(root);
  const damagesweep::Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  // Judged by bytes: every file at its own path, whole and not listed. (The carved files of
  // the free space are not in the tree of a volume with nothing deleted.)
  EXPECT_EQ(damagesweep::ExpectQuiet(files, out, c.name), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KernelExt3OneGroup,
                         ::testing::Values(KernelExt3Case{"Blocks1024At8M", 1024, "8M", 40},
                                           KernelExt3Case{"Blocks4096At8M", 4096, "8M", 40},
                                           KernelExt3Case{"Blocks4096At16M", 4096, "16M", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a recovery of the whole tree wrote, by path: each file's length, and its bytes where it
// is short enough to read (a file written as gigabytes of holes is not read back).
struct Written {
  std::map<std::string, uint64_t> lengths;
  std::map<std::string, Bytes> bytes;
  std::map<std::string, RecoverFailure> listed;
};

Written RecoverWithoutReading(CFileSystemNode* root, IStorageDevice& device) {
  Written w;
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  testsupport::TempDir dest;
  CRecoverFolderTask task;
  char created[4096] = {};
  if (!task.Run(nullptr, &device, root, dest.path().c_str(), created, sizeof created) || created[0] == '\0') return w;
  for (const auto& e : fs::recursive_directory_iterator(created)) {
    if (!e.is_regular_file()) continue;
    const std::string path = fs::relative(e.path(), created).string();
    w.lengths[path] = e.file_size();
    if (e.file_size() <= (uint64_t{1} << 20)) w.bytes[path] = ext2test::ReadWhole(e.path().string());
  }
  for (const FailedFile& f : task.GetFailedFiles()) w.listed[fs::relative(f.path, created).string()] = f.reason;
  return w;
}

// A slow symbolic link (its target in a block of its own) whose size and block count read 3 GB,
// as an inode table another volume wrote over reads: it is written no longer than its blocks,
// and listed;
// a sound link beside it comes back as its target.
TEST(OversizeSymbolicLink, IsWrittenNoLongerThanItsBlocks) {
  testsupport::TempDir dir;
  const std::string image = dir.path() / "v.img";
  const fs::path staging = dir.path() / "staging";
  const Bytes data = ext2test::Pattern(5000, 7);
  ext2test::Stage(staging, "data.bin", data);
  const std::string target(300, 't');  // longer than the 60 bytes an inode keeps in place
  fs::create_symlink(target, staging / "sound");
  fs::create_symlink(target, staging / "oversize");
  ASSERT_TRUE(ext2test::MakeImage(image, "-t ext2 -b 1024", staging, "8M"));
  // Its count of 512-byte units as large: the map is walked to that size.
  ASSERT_TRUE(ext2test::Debugfs(image, "sif /oversize size 3000000000"));
  ASSERT_TRUE(ext2test::Debugfs(image, "sif /oversize blocks 6000000"));
  const uint64_t volumeBytes = fs::file_size(image);

  for (const ext2test::Build build : {ext2test::Build::kQuick, ext2test::Build::kComplete}) {
    SCOPED_TRACE(build == ext2test::Build::kQuick ? "quick build" : "complete build");
    testsupport::ScopedHome home;
    testsupport::MemoryDevice device(ext2test::ReadWhole(image));
    TreeBuildLoss loss;
    ext2test::Tree root = ext2test::BuildTree(build, device, device, &loss);
    ASSERT_TRUE(root);
    const Written w = RecoverWithoutReading(root.get(), device);
    for (const auto& [path, length] : w.lengths) EXPECT_LE(length, volumeBytes) << path << " written longer than the volume";
    ASSERT_EQ(w.lengths.count("oversize"), 1u);
    EXPECT_LE(w.lengths.at("oversize"), 1024u) << "written longer than its one block";
    EXPECT_EQ(w.listed.count("oversize"), 1u) << "counted whole with a size its blocks do not hold";
    ASSERT_EQ(w.bytes.count("sound"), 1u);
    EXPECT_EQ(std::string(w.bytes.at("sound").begin(), w.bytes.at("sound").end()), target);
    EXPECT_EQ(w.listed.count("sound"), 0u);
    ASSERT_EQ(w.bytes.count("data.bin"), 1u);
    EXPECT_EQ(w.bytes.at("data.bin"), data);
  }
}

}  // namespace
