// One bad FAT entry breaks one chain, never the whole table: tool-made FAT12, FAT16 and
// FAT32 volumes get one damaged entry, in both copies or in the first only, and every file
// is recovered through the writer. Files whose chains stay clear come back byte for byte;
// a file whose chain is broken in every copy is written and listed, never dropped; with an
// intact second copy nothing is listed at all.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_tree_walk.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "support/damage_sweep.h"
#include "support/memory_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fattest::FatImage;
using fattest::Pattern;
using testsupport::MemoryDevice;

// The live files with data, and their sizes (one cluster is one sector). The bytes of a
// file repeat every 256 bytes and differ between files by the size: no two sizes agree
// modulo 256, so a cluster read from the wrong file shows.
const std::map<std::string, size_t> kFiles = {
    {"K.BIN", 1000}, {"FRAG.BIN", 1500}, {"T.BIN", 2000}, {"U.BIN", 1100}, {"DIR/IN.BIN", 700}};

struct Volume {
  Bytes image;
  std::map<std::string, std::vector<uint32_t>> clusters;  // every cluster, in chain order
  uint32_t lastCluster = 0;
};

std::vector<uint32_t> Flatten(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<uint32_t> all;
  for (auto [a, b] : ranges)
    for (uint32_t c = a; c <= b; ++c) all.push_back(c);
  return all;
}

// FRAG.BIN fills the hole H.BIN left and goes on past K.BIN; T.BIN and U.BIN follow, each
// contiguous. DIR lists 20 empty files, so that IN.BIN's entry lies in its second cluster.
Volume MakeVolume(int bits) {
  Volume v;
  FatImage img;
  const unsigned kib = bits == 12 ? 1440 : bits == 16 ? 20480 : 33792;
  if (!img.Make(bits, kib, "-s 1") || !img.AddFile("::/H.BIN", 512) || !img.AddFile("::/K.BIN", 1000) ||
      !img.Delete("::/H.BIN") || (bits == 32 && !img.ForgetFreeClusterHint()) ||
      !img.AddFile("::/FRAG.BIN", 1500) || !img.AddFile("::/T.BIN", 2000) || !img.AddFile("::/U.BIN", 1100) ||
      !img.MakeDir("::/DIR"))
    return v;
  for (int i = 1; i <= 20; ++i)
    if (!img.AddFile("::/DIR/E" + std::to_string(100 + i).substr(1) + ".TXT", 0)) return v;
  if (!img.AddFile("::/DIR/IN.BIN", 700)) return v;
  for (const char* path : {"K.BIN", "FRAG.BIN", "T.BIN", "U.BIN", "DIR", "DIR/IN.BIN"})
    v.clusters[path] = Flatten(img.Clusters("::/" + std::string(path)));
  if (img.Clusters("::/FRAG.BIN").size() != 2 || v.clusters["T.BIN"].size() != 4 || v.clusters["DIR"].size() != 2)
    return v;
  v.image = img.Bytes();
  const uint32_t sectors = platform::LoadLE16(&v.image[0x13]) != 0 ? platform::LoadLE16(&v.image[0x13])
                                                                   : platform::LoadLE32(&v.image[0x20]);
  v.lastCluster = sectors + 1;  // more than the data area holds: past it for certain
  return v;
}

struct Damage {
  const char* name;
  // The entry to change and its new value, from the volume's clusters.
  uint32_t (*where)(const Volume&);
  uint32_t (*value)(const Volume&, int bits);
  std::set<std::string> listed;  // when every copy holds it
  uint64_t foldersCut;           // the same
  std::set<std::string> missing;
};

uint32_t SecondOfT(const Volume& v) { return v.clusters.at("T.BIN")[1]; }
uint32_t EndMark(int bits) { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }

const Damage kDamages[] = {
    {"self-link", SecondOfT, [](const Volume& v, int) { return SecondOfT(v); }, {"T.BIN"}, 0, {}},
    {"entry 1", SecondOfT, [](const Volume&, int) { return 1u; }, {"T.BIN"}, 0, {}},
    {"link past the volume", SecondOfT, [](const Volume& v, int) { return v.lastCluster + 5; }, {"T.BIN"}, 0, {}},
    {"bad-cluster mark", SecondOfT, [](const Volume&, int bits) { return EndMark(bits) - 8; }, {"T.BIN"}, 0, {}},
    {"free entry", SecondOfT, [](const Volume&, int) { return 0u; }, {"T.BIN"}, 0, {}},
    {"chain ends early", SecondOfT, [](const Volume&, int bits) { return EndMark(bits); }, {"T.BIN"}, 0, {}},
    {"link into a live file's first cluster", SecondOfT,
     [](const Volume& v, int) { return v.clusters.at("U.BIN")[0]; }, {"T.BIN", "U.BIN"}, 0, {}},
    {"cross-link into a fragmented file", SecondOfT,
     [](const Volume& v, int) { return v.clusters.at("FRAG.BIN")[1]; }, {"T.BIN", "FRAG.BIN"}, 0, {}},
    {"folder self-link", [](const Volume& v) { return v.clusters.at("DIR")[0]; },
     [](const Volume& v, int) { return v.clusters.at("DIR")[0]; }, {}, 1, {"DIR/IN.BIN"}},
};

damagesweep::Outcome QuickBuildAndRecover(const Bytes& image, int bits) {
  MemoryDevice device(image);
  CFATSearchedPartitionInfo job;
  job.AddFlags((bits == 32 ? kFATFlagBootFAT32 : bits == 16 ? kFATFlagBootFAT16 : kFATFlagBootFAT12) |
               kFATFlagUseFAT1 | kFATFlagUseFAT2);
  CFATDirectoryTreeBuilder builder;
  auto* root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 1));
  damagesweep::Outcome out = damagesweep::RecoverEverything(root, device, builder.GetTreeBuildLoss());
  if (root != nullptr) DeleteFileTree(root);
  return out;
}

void ExpectOutcome(const damagesweep::Outcome& out, const std::set<std::string>& listed, uint64_t foldersCut,
                   const std::set<std::string>& missing) {
  for (const auto& [path, size] : kFiles) {
    auto it = out.files.find(path);
    if (missing.count(path) != 0) {
      EXPECT_EQ(it, out.files.end()) << path << " lay past the sound part of its folder's chain";
      continue;
    }
    if (it == out.files.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    if (listed.count(path) != 0) {
      EXPECT_EQ(it->second.size(), size) << path << " is written at its size";
    } else {
      EXPECT_TRUE(it->second == Pattern(size)) << path << " comes back with other bytes";
    }
  }
  std::set<std::string> said;
  for (const auto& [path, reason] : out.listed) {
    said.insert(path);
    EXPECT_EQ(reason, RecoverFailure::kUnsoundChain) << path;
  }
  EXPECT_EQ(said, listed) << "the files listed as incomplete";
  EXPECT_EQ(out.loss.unsoundFolderChains, foldersCut);
}

class BrokenChain : public ::testing::TestWithParam<int> {};

TEST_P(BrokenChain, OneBadEntryBreaksOneChain) {
  const int bits = GetParam();
  const Volume v = MakeVolume(bits);
  ASSERT_FALSE(v.image.empty());
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    Bytes both = v.image;
    fattest::SetEntryInEveryCopy(both, bits, d.where(v), d.value(v, bits));
    ExpectOutcome(QuickBuildAndRecover(both, bits), d.listed, d.foldersCut, d.missing);
  }
}

// The second copy knows the chain the first one breaks: it is asked, and nothing is lost.
TEST_P(BrokenChain, AnIntactSecondCopyMendsIt) {
  const int bits = GetParam();
  const Volume v = MakeVolume(bits);
  ASSERT_FALSE(v.image.empty());
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    Bytes first = v.image;
    fattest::SetEntry(first, bits, 0, d.where(v), d.value(v, bits));
    ExpectOutcome(QuickBuildAndRecover(first, bits), {}, 0, {});
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, BrokenChain, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

// Without a copy of the width's start pattern there is no table: every file longer than a
// cluster is guessed and listed, and every folder that has a chain is counted.
TEST(BrokenChainWithoutTable, EveryGuessIsSaid) {
  for (int bits : {16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    const Volume v = MakeVolume(bits);
    ASSERT_FALSE(v.image.empty());
    Bytes image = v.image;
    const size_t fatStart = size_t{platform::LoadLE16(&image[0x0E])} * 512;
    const size_t fatBytes =
        (bits == 32 ? platform::LoadLE32(&image[0x24]) : platform::LoadLE16(&image[0x16])) * size_t{512};
    // Still a FAT's first sector to the boot check, but not of this width: entry 1 holds
    // no end mark.
    for (size_t copy = 0; copy < 2; ++copy) {
      uint8_t* t = &image[fatStart + copy * fatBytes];
      if (bits == 16) t[3] = 0x00;
      else platform::StoreLE<uint32_t>(t + 4, 0);
    }
    // DIR is read as its first cluster, so IN.BIN's entry is not seen; FAT32's root folder
    // has a chain of its own.
    ExpectOutcome(QuickBuildAndRecover(image, bits), {"K.BIN", "FRAG.BIN", "T.BIN", "U.BIN"}, bits == 32 ? 2 : 1,
                  {"DIR/IN.BIN"});
  }
}

}  // namespace
