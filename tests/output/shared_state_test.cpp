// The engine's process-wide state while two things run at once, as they do when a
// preview or thumbnail recovers files beside a scan or a tree build: a RAW scan on one
// thread, while another builds the RAW tree of an earlier scan's found files and recovers
// them, and both recover the same nodes. Built with -DVEMORANT_TSAN=ON this is the test
// that ThreadSanitizer watches; in the normal build it checks the results stay exact.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/disk_device.h"
#include "fat/fat_data_runs.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/search_controller.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "output/recovery_writer.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "raw_test_util.h"
#include "support/memory_device.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kSectors = 1024;  // whole blocks of the compressed image
constexpr int kRounds = 1000;

struct Sample {
  const char* name;
  uint64_t sector;
};
// Two lie early enough for the scan's window to measure them, two in its last 20 chunks,
// which only a tree build measures, through the read window over the whole device.
constexpr Sample kSamples[] = {
    {"jpg_jfif_baseline.jpg", 5}, {"png_plasma.png", 60}, {"gif_plain.gif", 900}, {"jpg_plain.jpg", 960}};

class SettingsGuard {
 public:
  SettingsGuard() : m_saved(*GetAdvanceSettings()) {}
  ~SettingsGuard() { *GetAdvanceSettings() = m_saved; }

 private:
  CAdvanceSettings m_saved;
};

struct TreeFree {
  void operator()(CFileNode* root) const { DeleteFileTree(root); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeFree>;

// What went wrong on either thread; a test fails on the first round that adds to it.
class Failures {
 public:
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_list.push_back(std::move(what));
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string out;
    for (const std::string& w : m_list) out += w + "\n";
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_list;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of a RAW tree, by start sector.
std::map<uint64_t, CFileNode*> FilesOf(CFileNode* root) {
  std::map<uint64_t, CFileNode*> out;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    if (n->GetProperties()->GetAttributes() & kFileAttributeDirectory) continue;
    std::unique_ptr<IDataRunList> runs(n->GetProperties()->CreateDataRunList());
    if (runs && runs->GetRunCount() > 0) out[static_cast<uint64_t>(runs->RunAt(0).start)] = n;
  }
  return out;
}

std::unique_ptr<CRawFileInfoList> Scan(IStorageDevice* device) {
  auto found = std::make_unique<CRawFileInfoList>();
  CRAWSearchController scan;
  scan.SetResultSink(found.get());
  scan.SetDevice(device);
  scan.SetSectorsPerRead(10);
  scan.BeginSearch();
  CSearchStatistics stats;
  for (uint64_t s = 0; s < kSectors; s += 10) scan.AnalyzeSectors(s, 10, &stats);
  scan.EndSearch();
  return found;
}

class SharedState : public ::testing::Test {
 protected:
  void SetUp() override {
    GetAdvanceSettings()->bRecoverRawFiles = TRUE;
    GetAdvanceSettings()->vecRawTypeIds = {28, 33, 47};
    testsupport::MemoryDevice bytes(kSectors);
    rawtest::FillRandom(bytes.Bytes().data(), bytes.Bytes().size(), 11);
    for (const Sample& s : kSamples) {
      const std::vector<uint8_t> file = rawtest::LoadSample(s.name);
      ASSERT_FALSE(file.empty()) << s.name;
      std::copy(file.begin(), file.end(), bytes.Bytes().begin() + s.sector * 512);
      m_expected[s.sector] = std::string(file.begin(), file.end());
    }
    // The disk reads through the bad-sector register and so reads the switch; the
    // compressed image of the same sectors shares its decompressor between readers.
    m_diskPath = m_dir / "disk.img";
    {
      std::ofstream out(m_diskPath, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.Bytes().data()), static_cast<std::streamsize>(kSectors * 512));
    }
    const std::string image = m_dir / "disk.kdi";
    CCompressController writer;
    writer.SetSource(&bytes, "shared state test", 0, kSectors, 255);
    writer.SetCompression(kCodecZlib, 1, 0x7FFFF8);
    writer.SetDestination(image.c_str(), static_cast<int>(image.size()));
    ASSERT_TRUE(writer.Run(nullptr));
    m_image = std::make_unique<CImageFileDeviceWithDecompress>(image.c_str());
    ASSERT_EQ(m_image->GetSectorCount(), kSectors);
    std::filesystem::create_directories(m_dir / "a");
    std::filesystem::create_directories(m_dir / "b");
  }

  // Recovers every file of `files` below `folder` and checks each byte.
  void RecoverAll(const std::map<uint64_t, CFileNode*>& files, IStorageDevice* device, const std::string& folder,
                  Failures& failures) {
    for (const auto& [start, node] : files) {
      const std::string path = folder + "/" + std::to_string(start);
      CRecoverFileTask task;
      if (!task.Run(nullptr, device, node, path.c_str(), 0))
        failures.Add("cannot recover the file at " + std::to_string(start));
      else if (Slurp(path) != m_expected[start])
        failures.Add("the file at " + std::to_string(start) + " came back different");
    }
  }

  SettingsGuard m_settings;
  testsupport::TempDir m_dir;
  std::string m_diskPath;
  std::unique_ptr<CImageFileDeviceWithDecompress> m_image;
  std::map<uint64_t, std::string> m_expected;
};

TEST_F(SharedState, AScanBesideATreeBuildAndRecoveriesOfTheSameNodes) {
  testsupport::ScopedEnv disks("VEMORANT_DISKS", m_diskPath);
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());

  // The earlier scan, whose found files the second thread keeps building trees of, and
  // the tree whose nodes both threads recover.
  const std::unique_ptr<CRawFileInfoList> earlier = Scan(&disk);
  ASSERT_EQ(earlier->GetCount(), std::size(kSamples));
  CRAWFileTreeBuilder firstBuilder;
  const Tree shared(firstBuilder.Build(&disk, earlier->GetIterator(), nullptr, nullptr));
  ASSERT_NE(shared, nullptr);
  const std::map<uint64_t, CFileNode*> sharedFiles = FilesOf(shared.get());
  ASSERT_EQ(sharedFiles.size(), std::size(kSamples));

  Failures failures;
  for (int round = 0; round < kRounds; ++round) {
    IStorageDevice* device = round % 2 == 0 ? static_cast<IStorageDevice*>(&disk) : m_image.get();
    std::thread scanner([&] {
      const std::unique_ptr<CRawFileInfoList> found = Scan(device);
      if (found->GetCount() != std::size(kSamples))
        failures.Add("the scan found " + std::to_string(found->GetCount()) + " files");
      RecoverAll(sharedFiles, device, m_dir / "a", failures);
      // Made-up folders of a build on this thread.
      ResetLostFilesCounter();
      CFileNode* folder = NewLostFilesFolderNode();
      if (std::strcmp(folder->GetProperties()->GetName(), "LostFiles1") != 0)
        failures.Add(std::string("a build's first lost folder is ") + folder->GetProperties()->GetName());
      DeleteFileTree(folder);
      CFATDirectoryTreeContext fat(nullptr, 1, kSectors, 16);
      DeleteFileTree(fat.CreateTempFolderNode(5, 0));
    });
    std::thread builder([&] {
      // The user flips the switch while devices read it.
      GetAdvanceSettings()->bIgnoreBadSectors = round % 3 == 0 ? TRUE : FALSE;
      CRAWFileTreeBuilder build;
      const Tree tree(build.Build(device, earlier->GetIterator(), nullptr, nullptr));
      const std::map<uint64_t, CFileNode*> files = tree ? FilesOf(tree.get()) : std::map<uint64_t, CFileNode*>{};
      if (files.size() != std::size(kSamples)) failures.Add("the tree holds " + std::to_string(files.size()) + " files");
      RecoverAll(files, device, m_dir / "b", failures);
      RecoverAll(sharedFiles, device, m_dir / "b", failures);
      ResetLostFilesCounter();
      CFileNode* folder = NewLostFilesFolderNode();
      if (std::strcmp(folder->GetProperties()->GetName(), "LostFiles1") != 0)
        failures.Add(std::string("a build's first lost folder is ") + folder->GetProperties()->GetName());
      DeleteFileTree(folder);
      CFATDirectoryTreeContext fat(nullptr, 1, kSectors, 16);
      DeleteFileTree(fat.CreateTempFolderNode(6, 0));
    });
    scanner.join();
    builder.join();
    const std::string failed = failures.Text();
    ASSERT_EQ(failed, "") << "round " << round;
  }
  // Every node lock went with the job that held it.
  EXPECT_EQ(CRecoverFileTask::GetLockedNodeCount(), 0u);
}

}  // namespace
