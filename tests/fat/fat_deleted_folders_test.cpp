// Deleted folders given back whole by the quick build (Deleted File Recovery): folders copied
// onto a volume by mtools and deleted with mdeltree, whose clusters lie apart. A sweep over
// FAT12, FAT16 and FAT32 with clusters of 512 bytes, 4 KiB and 32 KiB: one volume each, its
// folders the rows. Each file is judged byte for byte against what was put there: whole in its
// own folder, or under the lost folders or missing only where the build said a deleted folder
// could be read only in part; never in another folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_sweep_volume.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fattest::Quote;
using fattest::Run;

using fatsweep::Distinct;

// How a folder was copied onto the volume.
enum class Order {
  kContiguous,  // one mcopy -s: its further clusters follow all its files' data, side by side
  kUsual,       // a cluster's worth of files at a time: each further cluster follows the data
                // of the files copied before it
  kInterleaved, // with its twin, a cluster's worth of files each in turn
  kNested,      // one mcopy -s of a folder holding a folder
};

struct Row {
  std::string folder;  // as it lies in the root
  Order order;
  unsigned clusters;   // of entries
};

struct Original {
  std::string path;  // below the root, as the writer writes it
  Bytes bytes;
};

struct Sweep {
  int bits;
  unsigned sectorsPerCluster;
  unsigned kib;
  std::vector<Row> rows;
};

// Names of 30 to 250 characters take 3 to 21 entries: runs of long-name entries break at
// every cluster's end somewhere. Where clusters are large, only the longest keep the count of
// files (and mtools' time, which grows with its square) small.
// mtools cannot lay one name's entries over more than two clusters: on clusters of one sector
// names stay within 13 entries.
std::string NameOf(const std::string& tag, unsigned i, unsigned sectorsPerCluster) {
  static const unsigned kLengths[] = {30, 90, 150, 230};
  const unsigned length = sectorsPerCluster > 1 ? 230 - 60 * (i % 2) : kLengths[i % 3];
  std::string name = tag + " file " + std::to_string(i) + " ";
  while (name.size() + 4 < length) name += static_cast<char>('a' + (name.size() % 26));
  return name + ".bin";
}

unsigned SlotsOf(const std::string& name) { return static_cast<unsigned>((name.size() + 12) / 13) + 1; }

class DeletedFolderVolume {
 public:
  DeletedFolderVolume(const Sweep& sweep) : sweep_(sweep) {}

  // Makes the volume: the rows' folders and a live folder copied, the rows' folders deleted.
  bool Make(std::string* why) {
    const unsigned slotsPerCluster = sweep_.sectorsPerCluster * 16;
    const size_t clusterBytes = size_t{sweep_.sectorsPerCluster} * 512;
    uint32_t seed = 0;
    // The files of a folder of `clusters` clusters: its last cluster half full.
    auto stage = [&](const fs::path& dir, const std::string& rootPath, const std::string& tag, unsigned clusters,
                     unsigned reserved) {
      fs::create_directories(dir);
      std::vector<std::vector<std::string>> batches(1);
      const unsigned want = (clusters - 1) * slotsPerCluster + slotsPerCluster / 2 - 2 - reserved;
      unsigned used = 0, inBatch = 0;
      for (unsigned i = 0; used < want; ++i) {
        const std::string name = NameOf(tag, i, sweep_.sectorsPerCluster);
        // Sizes of up to two clusters, none a whole number of them.
        ++seed;
        const Bytes bytes = Distinct(seed, 1 + (seed * 733) % (2 * clusterBytes - 1));
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        originals_.push_back({rootPath + "/" + name, bytes});
        used += SlotsOf(name);
        inBatch += SlotsOf(name);
        batches.back().push_back((dir / name).string());
        if (inBatch >= slotsPerCluster) {
          batches.emplace_back();
          inBatch = 0;
        }
      }
      return batches;
    };
    const fs::path host = dir_.path() / "host";
    image_ = (dir_.path() / "fat.img").string();
    if (!Run("mkfs.fat --invariant -F " + std::to_string(sweep_.bits) + " -s " +
             std::to_string(sweep_.sectorsPerCluster) + " -C " + Quote(image_) + " " + std::to_string(sweep_.kib))) {
      *why = "mkfs.fat";
      return false;
    }
    auto copyBatch = [&](const std::vector<std::string>& files, const std::string& folder) {
      std::string command = "mcopy -i " + Quote(image_);
      for (const std::string& f : files) command += " " + Quote(f);
      return files.empty() || Run(command + " " + Quote("::/" + folder + "/"));
    };
    std::string deletes = "mdeltree -i " + Quote(image_);
    for (size_t r = 0; r < sweep_.rows.size(); ++r) {
      const Row& row = sweep_.rows[r];
      deletes += " " + Quote("::/" + row.folder);
      const fs::path dir = host / row.folder;
      switch (row.order) {
        case Order::kContiguous:
          stage(dir, row.folder, row.folder, row.clusters, 0);
          if (!Run("mcopy -s -i " + Quote(image_) + " " + Quote(dir.string()) + " ::/")) *why = "mcopy " + row.folder;
          break;
        case Order::kNested: {
          stage(dir, row.folder, row.folder, row.clusters, 1);
          stage(dir / "inner folder", row.folder + "/inner folder", "inner", row.clusters, 0);
          if (!Run("mcopy -s -i " + Quote(image_) + " " + Quote(dir.string()) + " ::/")) *why = "mcopy " + row.folder;
          break;
        }
        case Order::kUsual: {
          const auto batches = stage(dir, row.folder, row.folder, row.clusters, 0);
          if (!Run("mmd -i " + Quote(image_) + " " + Quote("::/" + row.folder))) *why = "mmd " + row.folder;
          for (const auto& batch : batches)
            if (!copyBatch(batch, row.folder)) *why = "mcopy " + row.folder;
          break;
        }
        case Order::kInterleaved: {
          // The row's twin is the next row; both are made here.
          const Row& twin = sweep_.rows[++r];
          deletes += " " + Quote("::/" + twin.folder);
          const auto a = stage(dir, row.folder, row.folder, row.clusters, 0);
          const auto b = stage(host / twin.folder, twin.folder, twin.folder, twin.clusters, 0);
          if (!Run("mmd -i " + Quote(image_) + " " + Quote("::/" + row.folder) + " " + Quote("::/" + twin.folder)))
            *why = "mmd " + row.folder;
          for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            if ((i < a.size() && !copyBatch(a[i], row.folder)) || (i < b.size() && !copyBatch(b[i], twin.folder)))
              *why = "mcopy " + row.folder;
          break;
        }
      }
      if (!why->empty()) return false;
    }
    // A live folder after them.
    fs::create_directories(host / "kept");
    std::ofstream(host / "kept" / "kept file.bin", std::ios::binary) << std::string(3000, 'k');
    if (!Run("mcopy -s -i " + Quote(image_) + " " + Quote((host / "kept").string()) + " ::/")) {
      *why = "mcopy kept";
      return false;
    }
    // The clusters of the folder a live file is to be written over, while they are known.
    for (const Row& row : sweep_.rows)
      if ((row.order == Order::kUsual || row.order == Order::kContiguous) && row.clusters == 5) {
        hitFolder_ = row.folder;
        std::string out;
        Run("mshowfat -i " + Quote(image_) + " " + Quote("::/" + row.folder), &out);
        hitCluster_ = ThirdClusterOf(out);
      }
    if (!Run(deletes)) {
      *why = "mdeltree";
      return false;
    }
    return true;
  }

  // Writes a live file of one cluster into the third cluster of the folder of `hitFolder()`,
  // as a file written after the delete that lands in a hole: every other free cluster is taken
  // for a moment, so that mtools has no other choice.
  bool WriteLiveFileIntoTheMiddle() {
    if (hitCluster_ < 2) return false;
    Bytes image = ReadImage();
    const uint32_t clusters = ClusterCount(image);
    std::vector<uint32_t> taken;
    for (uint32_t c = 2; c < clusters + 2; ++c)
      if (c != hitCluster_ && EntryOf(image, c) == 0) taken.push_back(c);
    const uint32_t end = sweep_.bits == 12 ? 0xFFF : sweep_.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    for (uint32_t c : taken) fattest::SetEntryInEveryCopy(image, sweep_.bits, c, end);
    WriteImage(image);
    const std::string host = (dir_.path() / "live.bin").string();
    std::ofstream(host, std::ios::binary) << std::string(100, 'L');
    if (!Run("mcopy -i " + Quote(image_) + " " + Quote(host) + " ::/kept/LIVE.BIN")) return false;
    image = ReadImage();
    for (uint32_t c : taken) fattest::SetEntryInEveryCopy(image, sweep_.bits, c, 0);
    WriteImage(image);
    return true;
  }

  struct Built {
    damagesweep::Outcome outcome;
    uint64_t inPart = 0;
  };
  Built BuildAndRecover() const {
    CImageFileDevice device(image_.c_str());
    CFATSearchedPartitionInfo job;
    job.AddFlags((sweep_.bits == 32 ? kFATFlagBootFAT32 : kFATFlagBootFAT12 | kFATFlagBootFAT16) | kFATFlagUseFAT1 |
                 kFATFlagUseFAT2);
    CFATDirectoryTreeBuilder builder;
    // Deleted files and every folder, as Deleted File Recovery asks.
    auto* root = static_cast<CFileSystemNode*>(builder.QuickBuild(nullptr, &job, &device, 0));
    Built built;
    built.outcome = damagesweep::RecoverEverything(root, device, builder.GetTreeBuildLoss());
    built.inPart = builder.GetTreeBuildLoss().cutDeletedFolders;
    if (root != nullptr) DeleteFileTree(root);
    return built;
  }

  // How the row's files came back: faults are failures already added; answers whether any of
  // its files is not whole in its own folder.
  bool JudgeRow(const Row& row, const Built& built, const std::string& label, int* faults) const {
    const auto& files = built.outcome.files;
    bool short_ = false;
    for (const Original& o : originals_) {
      if (o.path.rfind(row.folder + "/", 0) != 0) continue;
      const std::string name = o.path.substr(o.path.rfind('/') + 1);
      const auto own = files.find(o.path);
      if (own != files.end()) {
        if (built.outcome.listed.count(o.path) != 0) {
          short_ = true;  // listed with its reason: counted
        } else if (own->second != o.bytes) {
          ++*faults;
          ADD_FAILURE() << label << ": " << o.path << " came back with other bytes";
        }
        continue;
      }
      short_ = true;
      bool elsewhere = false;
      for (const auto& [path, bytes] : files) {
        if (!damagesweep::EndsWithPath(path, name)) continue;
        elsewhere = true;
        if (damagesweep::BelowLostFolder(path).empty()) {
          ++*faults;
          ADD_FAILURE() << label << ": " << o.path << " came back in another folder, as " << path;
        } else if (bytes != o.bytes && built.outcome.listed.count(path) == 0) {
          ++*faults;
          ADD_FAILURE() << label << ": " << o.path << " came back as " << path << " with other bytes";
        }
      }
      if (built.inPart == 0) {
        ++*faults;
        ADD_FAILURE() << label << ": " << o.path << (elsewhere ? " lies among the lost folders" : " vanished")
                      << " and no deleted folder was said to be read in part";
      }
    }
    return short_;
  }

  const std::string& hitFolder() const { return hitFolder_; }

 private:
  static uint32_t ThirdClusterOf(const std::string& mshowfat) {
    // "<a-b> <c> ...": the clusters in chain order.
    std::vector<uint32_t> all;
    size_t at = mshowfat.find('<');
    while (at != std::string::npos) {
      const size_t close = mshowfat.find('>', at);
      const std::string range = mshowfat.substr(at + 1, close - at - 1);
      const size_t dash = range.find('-');
      const uint32_t a = static_cast<uint32_t>(std::stoul(range.substr(0, dash)));
      const uint32_t b = dash == std::string::npos ? a : static_cast<uint32_t>(std::stoul(range.substr(dash + 1)));
      for (uint32_t c = a; c <= b; ++c) all.push_back(c);
      at = mshowfat.find('<', close);
    }
    return all.size() >= 3 ? all[2] : 0;
  }
  // The boot sector, the reserved sectors and the FAT copies: all that a change of the table
  // touches, without reading a volume of gigabytes.
  Bytes ReadImage() const {
    std::ifstream in(image_, std::ios::binary);
    Bytes head(512);
    in.read(reinterpret_cast<char*>(head.data()), 512);
    const uint32_t fatSectors = sweep_.bits == 32 ? platform::LoadLE32(&head[0x24]) : platform::LoadLE16(&head[0x16]);
    head.resize((size_t{platform::LoadLE16(&head[0x0E])} + size_t{head[0x10]} * fatSectors) * 512);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    return head;
  }
  void WriteImage(const Bytes& head) const {
    std::fstream(image_, std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  }
  uint32_t ClusterCount(const Bytes& image) const {
    const uint32_t reserved = platform::LoadLE16(&image[0x0E]);
    const uint32_t fatSectors = sweep_.bits == 32 ? platform::LoadLE32(&image[0x24]) : platform::LoadLE16(&image[0x16]);
    const uint32_t rootSectors = platform::LoadLE16(&image[0x11]) * 32 / 512;
    const uint32_t total = platform::LoadLE16(&image[0x13]) != 0 ? platform::LoadLE16(&image[0x13])
                                                                 : platform::LoadLE32(&image[0x20]);
    return (total - reserved - image[0x10] * fatSectors - rootSectors) / sweep_.sectorsPerCluster;
  }
  uint32_t EntryOf(const Bytes& image, uint32_t cluster) const {
    const uint8_t* fat = &image[size_t{platform::LoadLE16(&image[0x0E])} * 512];
    if (sweep_.bits == 12) {
      const uint16_t w = platform::LoadLE16(fat + size_t{cluster} * 3 / 2);
      return (cluster & 1) ? w >> 4 : w & 0xFFF;
    }
    if (sweep_.bits == 16) return platform::LoadLE16(fat + size_t{cluster} * 2);
    return platform::LoadLE32(fat + size_t{cluster} * 4) & 0x0FFFFFFF;
  }

  Sweep sweep_;
  testsupport::TempDir dir_;
  std::string image_;
  std::vector<Original> originals_;
  std::string hitFolder_;
  uint32_t hitCluster_ = 0;
};

// mtools' time grows with the square of a folder's entries and with each call: the twenty
// clusters are copied a cluster's worth at a time only where clusters are small, and on clusters
// of 32 KiB, where twenty are some 1,000 entries of the longest names (a quarter of a minute of
// mtools), folders stay within five.
std::vector<Row> RowsFor(unsigned sectorsPerCluster) {
  const bool large = sectorsPerCluster > 8;
  std::vector<Row> rows = {
      {"contiguous 1", Order::kContiguous, 1},
      {"contiguous 2", Order::kContiguous, 2},
      {"contiguous 5", Order::kContiguous, 5},
      {"usual 2", Order::kUsual, 2},
      {"twin a", Order::kInterleaved, large ? 2u : 3u},
      {"twin b", Order::kInterleaved, large ? 2u : 3u},
      {"outer folder", Order::kNested, 2},
  };
  if (!large) rows.push_back({"usual 5", Order::kUsual, 5});
  if (!large) rows.push_back({"contiguous 20", Order::kContiguous, 20});
  if (sectorsPerCluster == 1) rows.push_back({"usual 20", Order::kUsual, 20});
  return rows;
}

void PrintTo(const Sweep& sweep, std::ostream* out) {
  *out << "FAT" << sweep.bits << ", " << sweep.sectorsPerCluster * 512 << "-byte clusters";
}

class DeletedFolderSweep : public ::testing::TestWithParam<Sweep> {};

// Every row's files whole in their folders, and nothing said; then a live file written over the
// third cluster of one folder: that folder is said to be read in part, the others stay whole.
TEST_P(DeletedFolderSweep, EveryFileOfADeletedFolderComesBack) {
  const Sweep& sweep = GetParam();
  DeletedFolderVolume volume(sweep);
  std::string why;
  ASSERT_TRUE(volume.Make(&why)) << why;
  const std::string name = "FAT" + std::to_string(sweep.bits) + " " + std::to_string(sweep.sectorsPerCluster * 512) +
                           " B clusters";
  int faults = 0, failingRows = 0;
  {
    const auto built = volume.BuildAndRecover();
    EXPECT_EQ(built.inPart, 0u) << name << ": every deleted folder was read to its end";
    for (const Row& row : sweep.rows) {
      const int before = faults;
      if (volume.JudgeRow(row, built, name + ", " + row.folder, &faults)) {
        ++faults;
        ADD_FAILURE() << name << ", " << row.folder << ": not every file came back whole in its folder";
      }
      if (faults != before) ++failingRows;
    }
    EXPECT_EQ(built.outcome.files.count("kept/LIVE.BIN"), 0u);
  }
  ASSERT_TRUE(volume.WriteLiveFileIntoTheMiddle()) << name;
  {
    const auto built = volume.BuildAndRecover();
    EXPECT_EQ(built.inPart, 1u) << name << ": the folder written over is read in part";
    for (const Row& row : sweep.rows) {
      const int before = faults;
      const bool short_ = volume.JudgeRow(row, built, name + ", live file over " + row.folder, &faults);
      if (short_ && row.folder != volume.hitFolder()) {
        ++faults;
        ADD_FAILURE() << name << ", " << row.folder << ": not every file came back whole in its folder";
      }
      if (faults != before) ++failingRows;
    }
  }
  std::printf("%s: %d of %zu rows fail\n", name.c_str(), failingRows, 2 * sweep.rows.size());
}

std::vector<Sweep> Sweeps() {
  std::vector<Sweep> sweeps;
  // Sizes in KiB: enough clusters for the width, and room for the files.
  const struct {
    int bits;
    unsigned spc;
    unsigned kib;
  } kVolumes[] = {{12, 1, 1900},  {12, 8, 16000},  {12, 64, 120000},  {16, 1, 24000},   {16, 8, 40000},
                  {16, 64, 140000}, {32, 1, 34000}, {32, 8, 270000}, {32, 64, 2140000}};
  for (const auto& v : kVolumes) sweeps.push_back({v.bits, v.spc, v.kib, RowsFor(v.spc)});
  return sweeps;
}

INSTANTIATE_TEST_SUITE_P(Volumes, DeletedFolderSweep, ::testing::ValuesIn(Sweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                           return "Fat" + std::to_string(info.param.bits) + "_" +
                                  std::to_string(info.param.sectorsPerCluster * 512) + "B";
                         });

}  // namespace
