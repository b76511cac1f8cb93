// Partial copies: an image file that ends before the volume it holds, as the imaging of a
// failing disk leaves it. The full scan offers the volume and chooses it as it would
// from a whole copy; the files the copy holds come back byte for byte, those whose data
// lies past its end are listed and counted as not recovered, and what the copy lacks takes
// no room at the destination. On a disk a volume that claims more than the disk holds is
// still never chosen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "fat_images.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/search_controller.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_search_controller.h"
#include "output/recovery_writer.h"
#include "raw_test_util.h"
#include "recovery_test_util.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fattest::Quote;
using testsupport::TempDir;

// The same image read as a disk would be: everything as the file gives it, but not a
// copy that may have ended early.
class AsDisk : public IStorageDevice {
 public:
  explicit AsDisk(IStorageDevice* inner) : inner_(inner) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    return inner_->ReadSectors(buffer, first, count);
  }
  bool ZeroesUnreadSectors() override { return inner_->ZeroesUnreadSectors(); }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }

 private:
  IStorageDevice* inner_;
};

// The file-system half of a full scan: found, ranked, sorted and chosen.
struct Scan {
  CNTFSSearchController ntfs;
  CFATSearchController fat;
  CEXT2SearchController ext2;
  std::list<IFileSystemSearchController*> controllers{&ntfs, &fat, &ext2};
  std::list<CSearchedPartitionInfo*> found;

  explicit Scan(IStorageDevice* device) {
    CIntelligentSearchController search;
    search.SetDevice(device);
    for (auto* c : controllers) search.AddSearchController(c);
    search.RunSearch();
    for (auto* c : controllers) c->GetResults(found);
    RankFoundPartitions(found);
    SortPartitionsByRank(found);
    SelectBestPartitions(found, device);
  }
  ~Scan() {
    for (CSearchedPartitionInfo* p : found) DeleteSearchedPartitionInfo(p);
  }
  CSearchedPartitionInfo* At(uint64_t start, int firstType, int lastType) {
    for (CSearchedPartitionInfo* p : found)
      if (p->i64PartitionStartSector == start && static_cast<int>(p->dwFileSystemType) >= firstType &&
          static_cast<int>(p->dwFileSystemType) <= lastType)
        return p;
    return nullptr;
  }
};

struct Volume {
  const char* name;
  int firstType, lastType;
  uint64_t kib;     // the volume's size
  uint64_t cutTo;   // bytes the partial copy keeps
  std::string (*make)(const std::string& image, const std::string& files, uint64_t kib);
  size_t fileUnit = 700'000;  // the i-th file holds i units
};

std::string MakeExt2(const std::string& image, const std::string& files, uint64_t kib) {
  return "mke2fs -q -F -t ext2 -b 1024 -d " + Quote(files) + " " + Quote(image) + " " + std::to_string(kib);
}

std::string MakeFatOf(int bits, const std::string& image, const std::string& files, uint64_t kib) {
  std::string c = "mkfs.fat --invariant -F " + std::to_string(bits) + " -C " + Quote(image) + " " + std::to_string(kib);
  // In name order, the smallest first: on the smallest volume only it lies wholly before the cut.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(files)) names.insert(e.path().string());
  for (const std::string& name : names) c += " && mcopy -i " + Quote(image) + " " + Quote(name) + " ::/";
  return c;
}

std::string MakeFat(const std::string& image, const std::string& files, uint64_t kib) {
  return MakeFatOf(16, image, files, kib);
}

std::string MakeFat12(const std::string& image, const std::string& files, uint64_t kib) {
  return MakeFatOf(12, image, files, kib);
}

std::string MakeNtfs(const std::string& image, const std::string& files, uint64_t kib) {
  std::string c = "truncate -s " + std::to_string(kib) + "K " + Quote(image) + " && mkntfs -F -Q -q " + Quote(image);
  for (const auto& e : std::filesystem::directory_iterator(files))
    c += " && ntfscp -f " + Quote(image) + " " + Quote(e.path().string()) + " " + e.path().filename().string();
  return c;
}

// The name of a recovered or failed path, upper-cased: FAT gives 8.3 names in capitals.
std::string Leaf(const std::string& path) {
  std::string leaf = std::filesystem::path(path).filename().string();
  for (char& c : leaf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return leaf;
}

class PartialImages : public ::testing::TestWithParam<Volume> {};

TEST_P(PartialImages, AreChosenAndGiveBackWhatTheCopyHolds) {
  const Volume& v = GetParam();
  TempDir dir;
  const std::string files = dir / "files", image = dir / "volume.img";
  std::filesystem::create_directories(files);
  // Six files that fill the volume from its start; the cut leaves some whole and loses
  // the data of others.
  std::map<std::string, Bytes> originals;
  for (int i = 1; i <= 6; ++i) {
    Bytes b(static_cast<size_t>(i) * v.fileUnit);
    rawtest::FillRandom(b.data(), b.size(), 50 + i);
    const std::string name = "F" + std::to_string(i) + ".BIN";
    std::ofstream(files + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    originals[name] = std::move(b);
  }
  ASSERT_TRUE(fattest::Run(v.make(image, files, v.kib))) << "fixture tools (e2fsprogs, dosfstools, mtools, ntfs-3g)";
  std::filesystem::resize_file(image, v.cutTo);

  CImageFileDevice device(image.c_str());
  ASSERT_TRUE(device.IsImageFile());
  ASSERT_LT(device.GetSectorCount(), v.kib * 2);
  Scan scan(&device);
  CSearchedPartitionInfo* volume = scan.At(0, v.firstType, v.lastType);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->bSelected, 1u);
  EXPECT_DOUBLE_EQ(volume->dRank, 1.0);

  CFileSystemNode* root = BuildFileTreeWithControllers(scan.controllers, volume, &device, 0, nullptr);
  ASSERT_NE(root, nullptr);
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, root, dest.path().c_str(), nullptr, 0));
  DeleteFileTree(root);

  // Every file is listed: the whole ones come back exactly, the others are counted as
  // not recovered because the copy ends before their data.
  std::map<std::string, RecoverFailure> failed;
  for (const FailedFile& f : task.GetFailedFiles()) failed[Leaf(f.path)] = f.reason;
  std::map<std::string, Bytes> recovered;
  for (auto& [path, bytes] : recoverytest::ReadTree(dest.path())) recovered[Leaf(path)] = bytes;
  // Written to the test's own folder: the data the copy holds is all that takes room there.
  uint64_t onDisk = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dest.path())) {
    struct stat st {};
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0) onDisk += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  EXPECT_LE(onDisk, v.cutTo) << "zeros written for what the copy lacks";
  int whole = 0, lost = 0;
  for (const auto& [name, bytes] : originals) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(recovered.count(name));
    if (failed.count(name)) {
      EXPECT_EQ(failed[name], RecoverFailure::kBeyondSource);
      ++lost;
    } else {
      EXPECT_EQ(recovered[name], bytes);
      ++whole;
    }
  }
  EXPECT_GE(whole, 1);
  EXPECT_GE(lost, 1);
  EXPECT_EQ(task.GetFailedCount(), lost);
  EXPECT_EQ(task.GetRecoveredCount(), whole);
}

INSTANTIATE_TEST_SUITE_P(
    EachFileSystem, PartialImages,
    ::testing::Values(Volume{"Ext2", FS_EXT2, FS_EXT3, 24 * 1024, 14'343'379, MakeExt2},
                      Volume{"FAT", FS_FAT12, FS_FAT32, 32 * 1024, 12'000'000, MakeFat},
                      Volume{"FAT12", FS_FAT12, FS_FAT12, 1024, 40'000, MakeFat12, 6'000},
                      Volume{"NTFS", FS_NTFS, FS_NTFS, 24 * 1024, 14'000'000, MakeNtfs}),
    [](const ::testing::TestParamInfo<Volume>& info) { return std::string(info.param.name); });

// A disk that holds less than its Ext2 superblock claims is not a copy that ended early:
// the stale or damaged volume is listed, and not chosen.
TEST(PartialImagesOnDisks, AVolumePastTheDiskEndIsNotChosen) {
  TempDir dir;
  const std::string files = dir / "files", image = dir / "volume.img";
  std::filesystem::create_directories(files);
  std::ofstream(files + "/NOTE.TXT") << std::string(5000, 'n');
  ASSERT_TRUE(fattest::Run(MakeExt2(image, files, 24 * 1024)));
  std::filesystem::resize_file(image, 14'343'379);
  CImageFileDevice file(image.c_str());
  AsDisk disk(&file);
  ASSERT_FALSE(disk.IsImageFile());
  Scan scan(&disk);
  CSearchedPartitionInfo* volume = scan.At(0, FS_EXT2, FS_EXT3);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->bSelected, 0u);
}

}  // namespace
