// Volumes formatted over an older volume of another kind (or of the same kind with other
// blocks), new files copied in: the scan finds the older volume from what the newer one
// left of it, and its files' maps still name their old space, some of which the newer
// volume's metadata or files hold now. Every volume the scan proposes is rebuilt and every
// file it gives back recovered: no file comes back counted whole with bytes another
// generation wrote, an older file with other bytes is listed for its reused space, and the
// newest volume comes back whole and unlisted.
//
// The older volume's files are placed by the tools themselves, steered only by which blocks
// or clusters are free when they are written: their folders and inodes in a group the newer
// volume leaves alone, their data where the newer volume writes its own, as a volume whose
// groups filled up spills a file into another group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_build_loss.h"
#include "filetree/volume_generations.h"
#include "ntfs/ntfs_search_controller.h"
#include "output/ntfs_scan.h"
#include "support/damage_sweep.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

using damagesweep::Bytes;

constexpr uint64_t kImageBytes = 40ull << 20;
constexpr uint64_t kKiB = 1024;
constexpr size_t kSector = 512;
constexpr int kNewFiles = 4;

enum class Kind { kExt2, kExt3, kFat32, kNtfs, kExt3Of4096 };

struct OverlayCase {
  const char* name;
  Kind older;
  Kind newer;
  // Where the older volume's files in /old lie: where the newer volume writes its files.
  uint64_t oldDataAt;
};

void PrintTo(const OverlayCase& c, std::ostream* out) { *out << c.name; }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool Run(const std::string& command) {
  ::setenv("E2FSPROGS_FAKE_TIME", "1700000000", 1);
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Bytes that tell which file of which generation wrote them.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<size_t>(std::max<std::streamoff>(f.tellg(), 0)));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Staged {
  std::string name;  // unique over the generations
  std::string host;  // the file it is copied from
  Bytes bytes;
};

class Fixture {
 public:
  explicit Fixture(const testsupport::TempDir& dir) : m_dir(dir), m_image(dir / "v.img") {}

  const std::string& Image() const { return m_image; }
  const std::map<std::string, Staged>& Files() const { return m_files; }

  // Staged below a folder of the generation's own, under its own name.
  Staged& Stage(const std::string& folder, const std::string& name, size_t size, uint32_t seed) {
    std::filesystem::create_directories(m_dir.path() / folder);
    Staged s{name, m_dir / (folder + "/" + name), Pattern(size, seed)};
    std::ofstream(s.host, std::ios::binary).write(reinterpret_cast<const char*>(s.bytes.data()),
                                                   static_cast<std::streamsize>(s.bytes.size()));
    return m_files[name] = std::move(s);
  }

  // An Ext2/3 of 1 KiB blocks whose groups hold 2,048 inodes each. Its files in /keep lie in
  // group 1 with their data; those in /old have their inodes there and their data at
  // `dataAt`, the only free space left when they are written. Two files are deleted.
  bool MakeOlderExt(Kind kind, uint64_t dataAt, std::string* why) {
    const char* type = kind == Kind::kExt3 ? "ext3" : "ext2";
    if (!Run("truncate -s " + std::to_string(kImageBytes) + " " + Quote(m_image)) ||
        !Run(std::string("mke2fs -q -F -t ") + type + " -b 1024 -I 128 -N 10240 " + Quote(m_image)))
      return Fail(why, "mke2fs failed");
    std::string script = "seti <12> 2037\nmkdir keep\n";
    for (const Staged* s : StageKept()) script += "write " + s->host + " keep/" + s->name + "\n";
    const uint64_t blocks = kImageBytes / kKiB;
    script += "mkdir old\nsetb 1 " + std::to_string(blocks - 1) + "\nfreeb " + std::to_string(dataAt / kKiB) +
              " 1200\n";
    for (const Staged* s : StageOld()) script += "write " + s->host + " old/" + s->name + "\n";
    script += "rm keep/k_3.bin\nrm old/o_3.bin\n";
    return DebugfsScript(script, why);
  }

  // A FAT32 whose files in OLD lie from `dataAt` on: a filler took the clusters before them
  // and was deleted. Its files in KEEP lie at the start of its data.
  bool MakeOlderFat(uint64_t dataAt, std::string* why) {
    if (!Run("truncate -s " + std::to_string(kImageBytes) + " " + Quote(m_image)) ||
        !Run("mkfs.fat -F 32 " + Quote(m_image)))
      return Fail(why, "mkfs.fat failed");
    StageKept();
    const std::string filler = m_dir / "filler";
    if (!Run("mmd -i " + Quote(m_image) + " ::/keep ::/old") ||
        !Run("mcopy -i " + Quote(m_image) + " " + Quote(m_dir / "keep") + "/* ::/keep/") ||
        !Run("truncate -s " + std::to_string(dataAt - (1024 * kKiB)) + " " + Quote(filler)) ||
        !Run("mcopy -i " + Quote(m_image) + " " + Quote(filler) + " ::/filler"))
      return Fail(why, "mmd or mcopy failed");
    StageOld();
    if (!Run("mcopy -i " + Quote(m_image) + " " + Quote(m_dir / "old") + "/* ::/old/") ||
        !Run("mdel -i " + Quote(m_image) + " ::/filler ::/keep/k_3.bin ::/old/o_3.bin"))
      return Fail(why, "mcopy or mdel failed");
    return true;
  }

  // The newer volume over the whole image, with its new files in it.
  bool MakeNewer(Kind kind, std::string* why) {
    std::vector<const Staged*> files;
    for (int i = 0; i < kNewFiles; ++i)
      files.push_back(&Stage("new", "n_" + std::to_string(i) + ".bin", 300000 + 500 * i, 300 + i));
    switch (kind) {
      case Kind::kFat32:
        if (!Run("mkfs.fat -F 32 " + Quote(m_image)) || !Run("mmd -i " + Quote(m_image) + " ::/new") ||
            !Run("mcopy -i " + Quote(m_image) + " " + Quote(m_dir / "new") + "/* ::/new/"))
          return Fail(why, "mkfs.fat or mcopy failed");
        return true;
      case Kind::kNtfs:
        if (!Run("mkntfs -Q -F " + Quote(m_image))) return Fail(why, "mkntfs failed");
        for (const Staged* s : files)
          if (!Run("ntfscp -f " + Quote(m_image) + " " + Quote(s->host) + " " + s->name))
            return Fail(why, "ntfscp failed");
        return true;
      case Kind::kExt3Of4096: {
        // As over a disk that keeps what it is not told to write: no discard.
        if (!Run("mke2fs -q -F -t ext3 -b 4096 -E nodiscard " + Quote(m_image))) return Fail(why, "mke2fs failed");
        std::string script = "mkdir new\n";
        for (const Staged* s : files) script += "write " + s->host + " new/" + s->name + "\n";
        return DebugfsScript(script, why);
      }
      default: return Fail(why, "no such newer volume");
    }
  }

 private:
  // Six files in /keep, of 20,000 bytes and more.
  std::vector<const Staged*> StageKept() {
    std::vector<const Staged*> files;
    for (int i = 0; i < 6; ++i)
      files.push_back(&Stage("keep", "k_" + std::to_string(i) + ".bin", 20000 + 700 * i, 100 + i));
    return files;
  }
  // Twelve files in /old: small ones, whose maps lie in their inodes, and larger ones that
  // need a map block.
  std::vector<const Staged*> StageOld() {
    std::vector<const Staged*> files;
    for (int i = 0; i < 12; ++i)
      files.push_back(
          &Stage("old", "o_" + std::to_string(i) + ".bin", i % 2 == 0 ? 3000 + 700 * i : 40000 + 300 * i, 200 + i));
    return files;
  }

  bool DebugfsScript(const std::string& script, std::string* why) {
    const std::string path = m_dir / "debugfs.txt";
    std::ofstream(path) << script;
    return Run("debugfs -w -f " + Quote(path) + " " + Quote(m_image)) || Fail(why, "debugfs failed");
  }
  static bool Fail(std::string* why, const char* text) {
    *why = text;
    return false;
  }

  const testsupport::TempDir& m_dir;
  std::string m_image;
  std::map<std::string, Staged> m_files;
};

bool IsNewer(const std::string& name) { return name.rfind("n_", 0) == 0; }

class VolumeOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(VolumeOverlay, NoOlderFileComesBackWholeWithTheNewerVolumesBytes) {
  const OverlayCase& c = GetParam();
  testsupport::TempDir dir;
  Fixture fixture(dir);
  std::string why;
  const bool olderMade = c.older == Kind::kFat32 ? fixture.MakeOlderFat(c.oldDataAt, &why)
                                                 : fixture.MakeOlderExt(c.older, c.oldDataAt, &why);
  ASSERT_TRUE(olderMade) << why;
  const Bytes before = ReadFile(fixture.Image());
  ASSERT_TRUE(fixture.MakeNewer(c.newer, &why)) << why;
  const Bytes after = ReadFile(fixture.Image());
  ASSERT_EQ(after.size(), kImageBytes);

  // The case is made only when the newer volume wrote over some older file's bytes: its
  // first sector, found where the older volume left it, holds other bytes now.
  size_t overwritten = 0;
  for (const auto& [name, s] : fixture.Files()) {
    if (IsNewer(name) || s.bytes.size() < kSector) continue;
    for (size_t at = 0; at + kSector <= before.size(); at += kSector) {
      if (std::memcmp(before.data() + at, s.bytes.data(), kSector) != 0) continue;
      overwritten += std::memcmp(after.data() + at, s.bytes.data(), kSector) != 0;
      break;
    }
  }
  ASSERT_GT(overwritten, 0u) << "the newer volume wrote over no older file";

  testsupport::MemoryDevice device(after);
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  std::list<IFileSystemSearchController*> controllers{&fat, &ntfs, &ext2};
  std::list<CSearchedPartitionInfo*> results;
  {
    CIntelligentSearchController search;
    search.SetDevice(&device);
    for (auto* controller : controllers) search.AddSearchController(controller);
    search.RunSearch();
    for (auto* controller : controllers) controller->GetResults(results);
  }
  const std::vector<CSearchedPartitionInfo*> candidates(results.begin(), results.end());

  size_t wrongWhole = 0, olderBack = 0, listedReused = 0;
  bool newestWhole = false;
  for (CSearchedPartitionInfo* p : candidates) {
    const std::string label = "type " + std::to_string(p->dwFileSystemType) + " at sector " +
                              std::to_string(p->i64PartitionStartSector) + " with " +
                              std::to_string(p->bySectorsPerCluster * 512) + "-byte clusters";
    TreeBuildLoss loss;
    ntfsscan::Tree root(BuildFileTreeOverGenerations(controllers, p, candidates, &device, 0, nullptr, &loss));
    const damagesweep::Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
    size_t newestBack = 0;
    for (const auto& [path, bytes] : out.files) {
      const auto s = fixture.Files().find(std::filesystem::path(path).filename().string());
      if (s == fixture.Files().end()) continue;
      const bool older = !IsNewer(s->first);
      const auto listed = out.listed.find(path);
      olderBack += older;
      if (listed == out.listed.end()) {
        newestBack += !older && bytes == s->second.bytes;
        if (bytes != s->second.bytes) {
          ++wrongWhole;
          ADD_FAILURE() << label << ": " << path << " came back with other bytes and was counted whole";
        }
        continue;
      }
      if (!older) continue;
      if (bytes != s->second.bytes) {
        const bool reused = listed->second == RecoverFailure::kSpaceReused ||
                            listed->second == RecoverFailure::kReusedSpaceSkipped;
        listedReused += reused;
        EXPECT_TRUE(reused) << label << ": " << path << " came back with other bytes, listed for another reason: "
                            << RecoverFailureText(listed->second);
      }
    }
    // The newest volume, where it was made, gives back every new file whole.
    if (p->i64PartitionStartSector == 0 && newestBack == kNewFiles) newestWhole = true;
  }
  for (CSearchedPartitionInfo* p : results) DeleteSearchedPartitionInfo(p);
  EXPECT_TRUE(newestWhole) << "no candidate gave back the newest volume whole";
  EXPECT_EQ(wrongWhole, 0u);
  EXPECT_GT(olderBack, 0u) << "no older file came back: the rebuild found none of their entries";
  EXPECT_GT(listedReused, 0u) << "no older file was listed for the space the newer volume holds";
  RecordProperty("overwritten", static_cast<int>(overwritten));
  RecordProperty("listedReused", static_cast<int>(listedReused));
}

// The newer volumes write their files at the start of their data (FAT32 after its two FAT
// copies, an Ext3 of 4 KiB blocks after its journal) or past their MFT zone (NTFS).
INSTANTIATE_TEST_SUITE_P(
    Overlays, VolumeOverlay,
    ::testing::Values(OverlayCase{"Ext2UnderFat32", Kind::kExt2, Kind::kFat32, 800 * kKiB},
                      OverlayCase{"Ext3UnderNtfs", Kind::kExt3, Kind::kNtfs, 22 * 1024 * kKiB},
                      OverlayCase{"Ext2UnderExt3", Kind::kExt2, Kind::kExt3Of4096, 6800 * kKiB},
                      OverlayCase{"Fat32UnderNtfs", Kind::kFat32, Kind::kNtfs, 22 * 1024 * kKiB}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
