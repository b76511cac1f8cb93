// Volumes formatted over each other again and again, files written after each format: the
// older volumes' FILE records stay wherever the newer ones did not write, and their runs
// name clusters the newer volumes' files have taken since. Whatever volume the scan
// proposes is rebuilt and every file it finds recovered: no file comes back counted whole
// with bytes another generation wrote, an older file on clusters a newer one holds is
// listed for its reused space, and the newest volume comes back whole and quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_build_loss.h"
#include "ntfs/ntfs_fixture_model.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/ntfs_scan.h"
#include "support/damage_sweep.h"
#include "support/memory_device.h"

namespace {

using damagesweep::Bytes;
using damagesweep::Original;

// One format and the files written on it.
struct Generation {
  int cluster;
  int files;
  int clustersPerFile;
};

struct GenerationsCase {
  const char* name;
  int megabytes;
  // Oldest first. Each has fewer files than the one before, so the older one's records past
  // them stay, and larger ones, so that its data reaches over the older files' data.
  std::vector<Generation> generations;
};

class NtfsGenerations : public ::testing::TestWithParam<GenerationsCase> {};

// The script of generation `g`: its own folder and names, content seeded by the generation,
// so that any byte tells which generation wrote it; every fifth file deleted.
std::string GenerationScript(size_t g, const Generation& gen) {
  // Folders of 20 files, each made just before its files: their records lie among the
  // files', and each has an index of its own outside its record, as a scan finds volumes by.
  const std::string top = "/g" + std::to_string(g);
  std::string script = "mkdir " + top + "\n";
  auto name = [&](int i) {
    return top + "/d" + std::to_string(i / 20) + "/g" + std::to_string(g) + "_f" + std::to_string(i) + ".bin";
  };
  for (int i = 0; i < gen.files; ++i) {
    if (i % 20 == 0) script += "mkdir " + top + "/d" + std::to_string(i / 20) + "\n";
    script += "write " + name(i) + " " + std::to_string(gen.cluster * gen.clustersPerFile - 100 * (i % 10)) + " " +
              std::to_string(1000 * (g + 1) + i) + "\n";
  }
  for (int i = 2; i < gen.files; i += 5) script += "delete " + name(i) + "\n";
  return script;
}

struct Written {
  Original original;
  size_t generation;
};

TEST_P(NtfsGenerations, NoFileComesBackWholeWithAnotherGenerationsBytes) {
  const GenerationsCase& c = GetParam();
  std::string why;
  std::unique_ptr<ntfstest::NtfsImage> image;
  std::map<std::string, Written> byName;  // by file name, unique over the generations
  std::vector<Bytes> before;              // the image as each generation left it
  for (size_t g = 0; g < c.generations.size(); ++g) {
    const std::string script = GenerationScript(g, c.generations[g]);
    if (g == 0) {
      image = ntfstest::NtfsImage::Make(c.megabytes, c.generations[g].cluster, script, &why);
      ASSERT_NE(image, nullptr) << why;
    } else {
      before.push_back(image->Bytes());
      ASSERT_TRUE(image->Reformat(c.generations[g].cluster, script, &why, true)) << why;
    }
    ntfstest::FixtureModel model;
    model.Run(script);
    for (const auto& [path, bytes] : model.files)
      byName[std::filesystem::path(path).filename().string()] = {
          {path.substr(1), bytes, model.deleted.count(path) != 0}, g};
  }
  const size_t newest = c.generations.size() - 1;
  const Bytes& after = image->Bytes();

  // The case is made only when newer generations wrote over some older file's bytes.
  size_t overwritten = 0;
  for (const auto& [name, w] : byName) {
    if (w.generation == newest) continue;
    const Bytes& then = before[w.generation];
    const Bytes& bytes = w.original.bytes;
    const auto at = std::search(then.begin(), then.end(), bytes.begin(), bytes.end());
    if (at != then.end() && !std::equal(bytes.begin(), bytes.end(), after.begin() + (at - then.begin()))) ++overwritten;
  }
  ASSERT_GT(overwritten, 0u) << "no newer generation wrote over an older file";

  std::vector<Original> newestFiles;
  for (const auto& [name, w] : byName)
    if (w.generation == newest) newestFiles.push_back(w.original);

  testsupport::MemoryDevice device(after);
  size_t wrongWhole = 0, listedReused = 0, olderBack = 0;
  // Every file of a rebuilt tree that came back: counted whole only with its own bytes, an
  // older one with other bytes listed for its reused space.
  auto judge = [&](CFileSystemNode* root, const TreeBuildLoss& loss, const std::string& label) {
    const damagesweep::Outcome out = damagesweep::RecoverEverything(root, device, loss);
    for (const auto& [path, bytes] : out.files) {
      const auto w = byName.find(std::filesystem::path(path).filename().string());
      if (w == byName.end()) continue;
      const Original& o = w->second.original;
      const bool older = w->second.generation != newest;
      olderBack += older;
      const auto listed = out.listed.find(path);
      if (listed == out.listed.end()) {
        if (bytes != o.bytes) {
          ++wrongWhole;
          ADD_FAILURE() << label << ": " << path << " of generation " << w->second.generation
                        << " came back with other bytes and was counted whole";
        }
        continue;
      }
      const bool reused = listed->second == RecoverFailure::kSpaceReused ||
                          listed->second == RecoverFailure::kReusedSpaceSkipped;
      if (older && bytes != o.bytes) {
        listedReused += reused;
        EXPECT_TRUE(reused) << label << ": " << path << " of generation " << w->second.generation
                            << " came back with other bytes, listed for another reason: "
                            << RecoverFailureText(listed->second);
      }
    }
    return out;
  };
  {
    CNTFSDirectoryTreeBuilder builder(0);
    TreeBuildLoss loss;
    ntfsscan::Tree root(builder.Run(0, &device, nullptr));
    loss.mftRecords = builder.GetUnreadableRecordCount();
    const damagesweep::Outcome out = judge(root.get(), loss, "quick build");
    EXPECT_EQ(damagesweep::ExpectQuiet(newestFiles, out, "quick build"), 0);
  }
  ntfsscan::Scan scan(device);
  // The newest volume stands whole at the start: it is the one pre-selected, however much
  // evidence the older ones left under it, and the older ones stay offered.
  const CSearchedPartitionInfo* chosen = scan.Preselected();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->i64DataAreaStartSector, 0u);
  EXPECT_EQ(chosen->bySectorsPerCluster * 512, static_cast<uint32_t>(c.generations[newest].cluster))
      << "pre-selected a volume of " << chosen->bySectorsPerCluster * 512 << "-byte clusters, ranked " << chosen->dRank;
  bool rebuiltNewest = false;
  for (CSearchedPartitionInfo* p : scan.results) {
    const std::string label = "rebuilt at sector " + std::to_string(p->i64DataAreaStartSector) + " with " +
                              std::to_string(p->bySectorsPerCluster * 512) + "-byte clusters";
    TreeBuildLoss loss;
    ntfsscan::Tree root(BuildFileTreeWithControllers(scan.controllers, p, &device, 0, nullptr, &loss));
    const damagesweep::Outcome out = judge(root.get(), loss, label);
    if (p->i64DataAreaStartSector == 0 && p->bySectorsPerCluster * 512 == static_cast<uint32_t>(c.generations[newest].cluster)) {
      rebuiltNewest = true;
      EXPECT_EQ(damagesweep::ExpectQuiet(newestFiles, out, label), 0);
    }
  }
  EXPECT_TRUE(rebuiltNewest) << "the scan did not propose the newest volume";
  EXPECT_EQ(wrongWhole, 0u);
  EXPECT_GT(olderBack, 0u) << "no older file came back: the rebuild found none of their records";
  RecordProperty("overwritten", static_cast<int>(overwritten));
  RecordProperty("listedReused", static_cast<int>(listedReused));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, NtfsGenerations,
    ::testing::Values(GenerationsCase{"ThreeOf4096", 16, {{4096, 200, 1}, {4096, 100, 2}, {4096, 10, 1}}},
                      GenerationsCase{"ThreeOf65536", 48, {{65536, 200, 1}, {65536, 100, 2}, {65536, 10, 1}}},
                      GenerationsCase{"4096Then65536Then4096", 48, {{4096, 200, 1}, {65536, 100, 2}, {4096, 10, 1}}},
                      GenerationsCase{"4096Then1024", 8, {{4096, 120, 1}, {1024, 20, 24}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
