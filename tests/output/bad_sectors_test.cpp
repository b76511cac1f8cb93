// Unreadable sectors through the real read path: images made by the real tools, read
// through image-file devices whose raw reader fails chosen sectors with EIO, as a
// failing disk does. Whatever can be read is still found, listed and recovered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/recovery_writer.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "raw_test_util.h"
#include "recovery_test_util.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::TempDir;

// Faults and the settings are process-wide: every test leaves them as it found them.
class BadSectors : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetAdvanceSettings()->bIgnoreBadSectors;
    savedTypes_ = GetAdvanceSettings()->vecRawTypeIds;
    savedRaw_ = GetAdvanceSettings()->bRecoverRawFiles;
  }
  void TearDown() override {
    platform::ClearReadFaults();
    GetAdvanceSettings()->bIgnoreBadSectors = saved_;
    GetAdvanceSettings()->vecRawTypeIds = savedTypes_;
    GetAdvanceSettings()->bRecoverRawFiles = savedRaw_;
  }
  static void Fail(const std::string& path, const std::set<uint64_t>& sectors, bool shortReadsFirst = true) {
    std::vector<platform::ReadFault> faults;
    for (uint64_t s : sectors) faults.push_back({s * 512, 512});
    ASSERT_TRUE(platform::SetReadFaults(path, faults, shortReadsFirst));
  }
  static void Ignore(bool on) { GetAdvanceSettings()->bIgnoreBadSectors = on ? TRUE : FALSE; }

 private:
  BOOL saved_ = FALSE;
  std::vector<int> savedTypes_;
  BOOL savedRaw_ = FALSE;
};

using rawtest::SectorOf;

const char* const kSamples[] = {
    "png_plasma.png",       "jpg_exif_colour.jpg", "jpg_exif_grey.jpg", "jpg_jfif_baseline.jpg", "jpg_jfif_grey.jpg",
    "jpg_plain.jpg",        "jpg_progressive.jpg", "gif_animated.gif",  "gif_comment.gif",       "gif_plain.gif",
    "bmp_info124.bmp",      "bmp_info40.bmp",      "pdf_page.pdf",      "zip_plain.zip",
};

// A 40 MiB FAT32 volume holding the carving samples, one folder each.
struct SampleVolume {
  fattest::FatImage image;
  Bytes bytes;
  std::vector<uint64_t> starts;  // the first sector of each sample, in kSamples order
  bool Make() {
    if (!image.Make(32, 40 * 1024, "-s 1")) return false;
    int i = 0;
    for (const char* name : kSamples) {
      const std::string dir = "::/d" + std::to_string(i++);
      if (!image.MakeDir(dir)) return false;
      const std::string host = image.path() + ".sample";
      const Bytes b = rawtest::LoadSample(name);
      std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                  static_cast<std::streamsize>(b.size()));
      if (!fattest::Run("mcopy -i " + fattest::Quote(image.path()) + " " + fattest::Quote(host) + " " +
                        fattest::Quote(dir + "/" + name)))
        return false;
    }
    bytes = image.Bytes();
    for (const char* name : kSamples) starts.push_back(SectorOf(bytes, rawtest::LoadSample(name)));
    return std::none_of(starts.begin(), starts.end(), [](uint64_t s) { return s == ~uint64_t{0}; });
  }
};

std::set<uint64_t> Carve(const std::string& path) {
  CImageFileDevice device(path.c_str());
  CRawFileInfoList found;
  rawtest::CarveInto(&device, found);
  std::set<uint64_t> starts;
  auto* it = found.GetIterator();
  for (it->First(); !it->IsDone(); it->Next()) starts.insert(it->CurrentItem()->GetStartPosition());
  return starts;
}

TEST_F(BadSectors, CarvingLosesOnlyWhatTheUnreadableSectorsHold) {
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  GetAdvanceSettings()->vecRawTypeIds.clear();
  for (int id = 1; id <= 68; ++id) GetAdvanceSettings()->vecRawTypeIds.push_back(id);
  SampleVolume v;
  ASSERT_TRUE(v.Make());
  const std::set<uint64_t> all = Carve(v.image.path());
  for (uint64_t s : v.starts) ASSERT_TRUE(all.count(s)) << s;

  // One bad sector inside the PNG: every other file is still found, whatever chunk it
  // shares with the PNG, with the switch off and on, and with reads that fail whole.
  for (bool shortReads : {true, false}) {
    for (bool ignore : {false, true}) {
      Fail(v.image.path(), {v.starts[0] + 2}, shortReads);
      Ignore(ignore);
      const std::set<uint64_t> found = Carve(v.image.path());
      for (size_t i = 1; i < v.starts.size(); ++i) EXPECT_TRUE(found.count(v.starts[i])) << kSamples[i];
      EXPECT_TRUE(found.count(v.starts[0]));  // its head is readable
    }
  }

  // 200 scattered bad sectors, none of them the first sector of a sample.
  std::set<uint64_t> scattered;
  const uint64_t sectors = v.bytes.size() / 512;
  for (uint64_t s = 7; scattered.size() < 200; s = (s * 2654435761u + 97) % sectors)
    if (std::find(v.starts.begin(), v.starts.end(), s) == v.starts.end()) scattered.insert(s);
  Fail(v.image.path(), scattered);
  for (bool ignore : {false, true}) {
    Ignore(ignore);
    const std::set<uint64_t> found = Carve(v.image.path());
    for (size_t i = 0; i < v.starts.size(); ++i) EXPECT_TRUE(found.count(v.starts[i])) << kSamples[i];
  }
}

CFATSearchedPartitionInfo Fat32Job() {
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT32 | kFATFlagBackupBootFAT32 | kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 |
               kFATFlagFAT2Seen);
  return job;
}

// By name, case aside: an 8.3 name comes back in upper case.
CFileNode* FindNode(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetProperties() && ::strcasecmp(name.c_str(), c->GetProperties()->GetName()) == 0) return c;
    if (CFileNode* f = FindNode(c, name)) return f;
  }
  return nullptr;
}

TEST_F(BadSectors, FatTreeAndWriterKeepEverythingReadable) {
  SampleVolume v;
  ASSERT_TRUE(v.Make());
  const uint64_t reserved = v.bytes[14] | (v.bytes[15] << 8);
  const uint64_t fatSectors = v.bytes[36] | (v.bytes[37] << 8) | (v.bytes[38] << 16) | (uint64_t{v.bytes[39]} << 24);
  const uint64_t zip = v.starts.size() - 1;  // one cluster per sector: its chain is long
  const uint64_t zipCluster = v.starts[zip] - (reserved + 2 * fatSectors) + 2;
  // The sector of the first FAT that holds the zip's chain (the second copy holds it
  // too) and a sector inside the PNG.
  for (int round = 0; round < 3; ++round) {
    const bool ignore = round == 2;
    if (round == 1) Fail(v.image.path(), {reserved + zipCluster * 4 / 512, v.starts[0] + 2});
    Ignore(ignore);
    CImageFileDevice device(v.image.path().c_str());
    CFATSearchedPartitionInfo job = Fat32Job();
    CFATDirectoryTreeBuilder builder;
    CFileNode* root = builder.RunQuickBuild(nullptr, &job, &device, 1);
    ASSERT_NE(root, nullptr) << round;
    for (const char* name : kSamples) EXPECT_NE(FindNode(root, name), nullptr) << name << " " << round;

    // The PNG comes back with zeros only where the bad sector was; with the switch off
    // it does not count as recovered, and the writer says why.
    TempDir dest;
    CFileRecoverWriter writer(nullptr, &device);
    const std::string out = dest / "plasma.png";
    const int result = writer.WriteFile(FindNode(root, kSamples[0]), out.c_str());
    EXPECT_EQ(result, round != 1 ? kRecoverOK : kRecoverFailed);
    EXPECT_EQ(writer.GetLastFailure(), round != 1 ? RecoverFailure::kNone : RecoverFailure::kUnreadableSectors);
    Bytes expected = rawtest::LoadSample(kSamples[0]);
    if (round > 0) std::fill(expected.begin() + 1024, expected.begin() + 1536, 0);
    EXPECT_EQ(recoverytest::ReadAll(out), expected);
    // The JPEG beside it is whole, and so is the zip whose chain the first FAT lost.
    const std::string jpg = dest / "j.jpg";
    EXPECT_EQ(writer.WriteFile(FindNode(root, kSamples[1]), jpg.c_str()), kRecoverOK);
    EXPECT_EQ(recoverytest::ReadAll(jpg), rawtest::LoadSample(kSamples[1]));
    const std::string z = dest / "z.zip";
    EXPECT_EQ(writer.WriteFile(FindNode(root, kSamples[zip]), z.c_str()), kRecoverOK) << round;
    EXPECT_EQ(recoverytest::ReadAll(z), rawtest::LoadSample(kSamples[zip])) << round;
    DeleteFileTree(root);
  }
}

// The first sector of a FAT volume's data area and its sectors per cluster, from the
// boot sector of a FAT32 volume.
struct Fat32Geometry {
  uint64_t dataStart;
  uint64_t sectorsPerCluster;
  explicit Fat32Geometry(const Bytes& b)
      : dataStart((b[14] | (b[15] << 8)) +
                  uint64_t{b[16]} * (b[36] | (b[37] << 8) | (b[38] << 16) | (uint64_t{b[39]} << 24))),
        sectorsPerCluster(b[13]) {}
  uint64_t Sector(uint32_t cluster) const { return dataStart + uint64_t{cluster - 2} * sectorsPerCluster; }
};

// Every file and folder below `node`, by path.
void Paths(CFileNode* node, const std::string& at, std::set<std::string>* out) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::string path = at + "/" + c->GetProperties()->GetName();
    out->insert(path);
    Paths(c, path, out);
  }
}

// A folder of 40 one-entry files (14 of them share its first cluster, one sector, with
// "." and "..", 16 fill the second, the rest and a subfolder lie in the third), some
// deleted.
struct FolderVolume {
  fattest::FatImage image;
  uint32_t dirCluster = 0;
  uint64_t dirSector = 0;
  static std::string File(int i) { return "F" + std::to_string(100 + i) + ".BIN"; }
  bool Make() {
    if (!image.Make(32, 40 * 1024, "-s 1") || !image.MakeDir("::/DIR")) return false;
    for (int i = 0; i < 40; ++i)
      if (!image.AddFile("::/DIR/" + File(i), 600 + static_cast<size_t>(i))) return false;
    if (!image.MakeDir("::/DIR/SUB") || !image.AddFile("::/DIR/SUB/INNER.BIN", 3000) ||
        !image.AddFile("::/DIR/SUB/GONE.BIN", 2000))
      return false;
    for (int i : {5, 20, 35})
      if (!image.Delete("::/DIR/" + File(i))) return false;
    if (!image.Delete("::/DIR/SUB/GONE.BIN")) return false;
    const auto clusters = image.Clusters("::/DIR");
    if (clusters.empty()) return false;
    dirCluster = clusters.front().first;
    dirSector = Fat32Geometry(image.Bytes()).Sector(dirCluster);
    return true;
  }
};

// Built with the quick build through an image-file device; the paths and what the
// builder could not read.
struct FolderBuild {
  std::set<std::string> paths;
  CFATDirectoryTreeContext::FolderLoss loss;
};
FolderBuild BuildFolders(const std::string& path) {
  CImageFileDevice device(path.c_str());
  CFATSearchedPartitionInfo job = Fat32Job();
  CFATDirectoryTreeBuilder builder;
  CFileNode* root = builder.RunQuickBuild(nullptr, &job, &device, 1);
  FolderBuild b;
  if (root == nullptr) return b;
  Paths(root, "", &b.paths);
  b.loss = builder.GetFolderLoss();
  DeleteFileTree(root);
  return b;
}

TEST_F(BadSectors, AFolderWhoseFirstSectorIsUnreadableKeepsItsOtherSectors) {
  FolderVolume v;
  ASSERT_TRUE(v.Make());
  const FolderBuild whole = BuildFolders(v.image.path());
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(whole.paths.count("/DIR/" + FolderVolume::File(i)) ||
                                           whole.paths.count("/DIR/#" + FolderVolume::File(i).substr(1)))
      << i;
  EXPECT_EQ(whole.loss.unreadableSectors, 0u);

  // Only the entries of the first sector are missing; the files, deleted or not, of the
  // other sectors are there, and so is the folder below with its own deleted file.
  for (bool shortReads : {true, false}) {
    for (bool ignore : {false, true}) {
      Fail(v.image.path(), {v.dirSector}, shortReads);
      Ignore(ignore);
      const FolderBuild b = BuildFolders(v.image.path());
      std::set<std::string> expected;
      for (const std::string& p : whole.paths) {
        bool inFirstSector = false;
        for (int i = 0; i < 14; ++i)
          inFirstSector |= p == "/DIR/" + FolderVolume::File(i) || p == "/DIR/#" + FolderVolume::File(i).substr(1);
        if (!inFirstSector) expected.insert(p);
      }
      EXPECT_EQ(b.paths, expected) << shortReads << ignore;
      EXPECT_TRUE(b.paths.count("/DIR/#135.BIN") && b.paths.count("/DIR/SUB/#ONE.BIN")) << shortReads << ignore;
      EXPECT_EQ(b.loss.unreadableSectors, 1u);
      EXPECT_EQ(b.loss.foldersWithUnreadableStart, 1u);
    }
  }
  platform::ClearReadFaults();

  // A first sector that reads as zeros, or as anything but "." and "..", is no folder
  // start: that is a reused cluster, and nothing of it is read as entries.
  for (const char* stranger : {"zeros", "other entries"}) {
    TempDir dir;
    const std::string copy = dir / "copy.img";
    Bytes bytes = v.image.Bytes();
    uint8_t* head = bytes.data() + v.dirSector * 512;
    if (std::string(stranger) == "zeros")
      std::fill(head, head + 512, 0);
    else
      std::memcpy(head, head + 64, 64);  // two file entries where "." and ".." were
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const FolderBuild b = BuildFolders(copy);
    EXPECT_TRUE(b.paths.count("/DIR")) << stranger;
    EXPECT_FALSE(b.paths.count("/DIR/F120.BIN") || b.paths.count("/DIR/SUB")) << stranger;
    EXPECT_EQ(b.loss.unreadableSectors, 0u) << stranger;
  }
}

// A failing disk is asked for each unreadable sector once in the run, whatever the
// switch says: later readers of the same sectors get zeros without I/O.
TEST_F(BadSectors, EachUnreadableSectorIsTriedOnce) {
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(32, 40 * 1024, "-s 1"));
  constexpr size_t kFileBytes = 64 * 1024;
  std::vector<uint64_t> starts;  // the first sector of each file
  for (int i = 0; i < 8; ++i) {
    const std::string name = "::/F" + std::to_string(i) + ".BIN";
    ASSERT_TRUE(image.AddFile(name, kFileBytes));
    const auto clusters = image.Clusters(name);
    ASSERT_EQ(clusters.size(), 1u);  // in one piece
    starts.push_back(Fat32Geometry(image.Bytes()).Sector(clusters[0].first));
  }
  Bytes pattern(kFileBytes);
  for (size_t i = 0; i < kFileBytes; ++i) pattern[i] = static_cast<uint8_t>((i * 7 + kFileBytes) & 0xFF);
  // Eight bad sectors in each file, 64 in all.
  std::set<uint64_t> bad;
  for (uint64_t start : starts)
    for (uint64_t k = 0; k < 8; ++k) bad.insert(start + 1 + k * 16);

  for (bool ignore : {false, true}) {
    Fail(image.path(), bad);
    Ignore(ignore);
    CImageFileDevice device(image.path().c_str());
    CFATSearchedPartitionInfo job = Fat32Job();
    CFATDirectoryTreeBuilder builder;
    CFileNode* root = builder.RunQuickBuild(nullptr, &job, &device, 1);
    ASSERT_NE(root, nullptr);
    TempDir dest;
    for (int pass = 0; pass < 3; ++pass) {
      const uint64_t before = platform::ReadFaultHits();
      CFileRecoverWriter writer(nullptr, &device);
      for (int i = 0; i < 8; ++i) {
        const std::string out = dest / (std::to_string(pass) + "_" + std::to_string(i));
        CFileNode* node = FindNode(root, "F" + std::to_string(i) + ".BIN");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(writer.WriteFile(node, out.c_str()), ignore ? kRecoverOK : kRecoverFailed);
        Bytes expected = pattern;
        for (uint64_t k = 0; k < 8; ++k) std::fill_n(expected.begin() + static_cast<long>((1 + k * 16) * 512), 512, 0);
        EXPECT_EQ(recoverytest::ReadAll(out), expected) << i << " pass " << pass;
      }
      const uint64_t hits = platform::ReadFaultHits() - before;
      if (pass == 0) {
        // Each bad sector costs the read that met it and one read of its own, no more.
        EXPECT_GE(hits, bad.size()) << ignore;
        EXPECT_LE(hits, bad.size() * 2) << ignore;
      } else {
        EXPECT_EQ(hits, 0u) << "pass " << pass << " ignore " << ignore;
      }
    }
    DeleteFileTree(root);
    platform::ClearReadFaults();
  }
}

const char* kNtfsScript =
    "mkdir /del\n"
    "write /del/a.bin 3000 1\n"
    "write /del/b.bin 5000 2\n"
    "write /del/c.bin 7000 3\n"
    "write /del/d.bin 9000 4\n"
    "write /del/e.bin 11000 5\n"
    "write /del/f.bin 13000 6\n"
    "write /del/g.bin 15000 7\n"
    "write /del/h.bin 17000 8\n"
    "write /del/i.bin 19000 9\n"
    "write /keep.bin 8192 10\n"
    "delete /del/a.bin\n"
    "delete /del/b.bin\n"
    "delete /del/c.bin\n"
    "delete /del/d.bin\n"
    "delete /del/e.bin\n"
    "delete /del/f.bin\n"
    "delete /del/g.bin\n"
    "delete /del/h.bin\n"
    "delete /del/i.bin\n";

int CountDeleted(CFileNode* node) {
  int n = 0;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    IFileProperties* p = c->GetProperties();
    if (p && !(p->GetAttributes() & kFileAttributeDirectory) && recoverytest::IsDeleted(p)) ++n;
    n += CountDeleted(c);
  }
  return n;
}

TEST_F(BadSectors, NtfsTreeSkipsOnlyTheRecordThatCannotBeRead) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096, kNtfsScript);
  TempDir dir;
  const std::string path = dir / "ntfs.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image->Bytes().data()), static_cast<std::streamsize>(image->Bytes().size()));
  const ntfstest::ManifestEntry* lost = image->Find("/del/e.bin");
  ASSERT_NE(lost, nullptr);
  const uint64_t recordSector = image->RecordOffset(lost->record) / 512;
  for (bool shortReads : {true, false}) {
    for (bool ignore : {false, true}) {
      Fail(path, {recordSector}, shortReads);
      Ignore(ignore);
      CImageFileDevice device(path.c_str());
      CNTFSDirectoryTreeBuilder builder(0);
      CFileSystemNode* root = builder.Run(0, &device, nullptr);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(CountDeleted(root), 8);
      EXPECT_EQ(FindNode(root, "e.bin"), nullptr);
      EXPECT_NE(FindNode(root, "i.bin"), nullptr);
      DeleteFileTree(root);
    }
  }
}

// The records the tree build could not read are counted and logged, one each however many
// of its sectors are lost, whatever the switch says. A record whose lost sector held nothing
// it uses is read all the same, and nothing is counted for a readable MFT.
TEST_F(BadSectors, NtfsTreeCountsTheRecordsItCannotRead) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096, kNtfsScript);
  TempDir dir;
  const std::string path = dir / "ntfs.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image->Bytes().data()), static_cast<std::streamsize>(image->Bytes().size()));
  const std::string log = dir / "Vemorant.log";
  ASSERT_TRUE(InitLog(log.c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  struct Closer {
    ~Closer() { CloseLog(); }
  } closer;
  auto sectorOf = [&](const char* file) { return image->RecordOffset(image->Find(file)->record) / 512; };
  ASSERT_EQ(image->RecordBytes(), 1024u);
  ASSERT_EQ(image->Find("/del/d.bin")->record - image->Find("/del/a.bin")->record, 3u) << "one record after the other";
  // Every sector of the records of a.bin to d.bin: a stretch short enough for the device to
  // tell each of its sectors.
  std::set<uint64_t> fourRecords;
  for (uint64_t s = sectorOf("/del/a.bin"); s <= sectorOf("/del/d.bin") + 1; ++s) fourRecords.insert(s);
  struct Case {
    const char* what;
    std::set<uint64_t> sectors;
    uint64_t records;
    int deletedLeft;
  };
  const Case cases[] = {
      {"nothing", {}, 0, 9},
      {"the first sector of e.bin's record", {sectorOf("/del/e.bin")}, 1, 8},
      {"both sectors of e.bin's record", {sectorOf("/del/e.bin"), sectorOf("/del/e.bin") + 1}, 1, 8},
      {"the second sector of e.bin's record, which it does not use", {sectorOf("/del/e.bin") + 1}, 0, 9},
      {"the records of a.bin to d.bin", fourRecords, 4, 5},
  };
  for (const Case& c : cases) {
    for (bool ignore : {false, true}) {
      Fail(path, c.sectors);
      Ignore(ignore);
      CImageFileDevice device(path.c_str());
      CNTFSDirectoryTreeBuilder builder(0);
      CFileSystemNode* root = builder.Run(0, &device, nullptr);
      ASSERT_NE(root, nullptr) << c.what;
      EXPECT_EQ(builder.GetUnreadableRecordCount(), c.records) << c.what << " ignore " << ignore;
      EXPECT_EQ(CountDeleted(root), c.deletedLeft) << c.what << " ignore " << ignore;
      EXPECT_NE(FindNode(root, "keep.bin"), nullptr) << c.what;
      DeleteFileTree(root);
      platform::ClearReadFaults();
    }
  }
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("NTFS: 4 MFT record(s) could not be read or were torn; the files they held are missing from "
                        "the tree"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("NTFS: 1 MFT record(s) could not be read"), std::string::npos) << logged;
}

}  // namespace
