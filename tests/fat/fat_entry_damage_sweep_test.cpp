// The FAT sweep of damage that reads: directory entries whose first cluster, size, stamps or
// attributes do not add up, a FAT32 root that names no cluster of the volume, folder chains
// that run into a folder or a file, deleted files whose guess meets entries that read used
// though no chain holds them, and images cut short. Each damaged copy of the sweep's volume
// is built by the quick build and by the full scan's build and judged as the table sweep's
// are: a file written and not listed is its own bytes, a file missing is covered by a count.
//
// Healthy volumes, with deleted files whose space a live file now holds, must stay quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fat/fat_dir_entry.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "filetree/extension_set.h"
#include "filetree/file_node.h"
#include "fat_images.h"
#include "fat_sweep_volume.h"
#include "filetree/tree_deleter.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

using namespace fatsweep;

// ---------------------------------------------------------------------------------------
// The cases.

enum class Kind {
  kFirstCluster0,       // first cluster 0 with a size (a folder: no cluster at all)
  kFirstCluster1,       // the reserved cluster 1
  kFirstPastVolume,     // a cluster past the volume's last
  kFirstOwnFolder,      // the first cluster of the folder the entry lies in
  kFirstParentFolder,   // the first cluster of that folder's parent
  kFirstOtherFile,      // another live file's first cluster
  kFirstOtherFolder,    // another folder's first cluster
  kSizeZero,            // size 0 while the entry names a chain
  kSizePastVolume,      // a size larger than the volume
  kBadDate,             // month 13
  kBadTime,             // 24:00
  kBadAttribute,        // the reserved attribute bit 0x40
  kFolderBitSet,        // a file whose entry says folder
  kFolderBitCleared,    // a folder whose entry says file
  kRootCluster0,        // FAT32: the boot sector's root cluster 0
  kRootPastVolume,      // FAT32: the root cluster past the volume
  kRootIntoFile,        // FAT32: the root's chain runs on into a root file's first cluster
  kChainIntoSubfolder,  // D's chain runs on into its own subfolder's first cluster
  kGuessOrphan,         // a cluster of a deleted file reads as a link into a free cluster
  kGuessSelfLink,       // ... as a link to itself
  kGuessPastVolume,     // ... as a link past the volume
  kGuessLoneEnd,        // ... as an end mark no chain leads to
  kGuessLiveFirstFree,  // a live file's first cluster, in a deleted file's way, reads free
  kGuessFirstMarkedBad, // a deleted file's own first cluster marked bad after it was written
  kCut,                 // the image ends early
};
enum class Target { kRootFile, kFolderFile, kFolder, kSubfolder, kVolume };
// Where a cut image ends: in the first folder's clusters, in the middle of the data area, in
// the last file's clusters, or (FAT12/16) in the root folder.
enum class Cut { kNone, kRootFolder, kFolderD, kMiddle, kLastFile };

struct Case {
  int bits;
  Kind kind;
  Target target;
  Cut cut;
  Build build;
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kFirstCluster0: return "FirstCluster0";
    case Kind::kFirstCluster1: return "FirstCluster1";
    case Kind::kFirstPastVolume: return "FirstClusterPastVolume";
    case Kind::kFirstOwnFolder: return "FirstClusterOwnFolders";
    case Kind::kFirstParentFolder: return "FirstClusterParentFolders";
    case Kind::kFirstOtherFile: return "FirstClusterOtherFiles";
    case Kind::kFirstOtherFolder: return "FirstClusterOtherFolders";
    case Kind::kSizeZero: return "SizeZeroWithChain";
    case Kind::kSizePastVolume: return "SizePastVolume";
    case Kind::kBadDate: return "Month13";
    case Kind::kBadTime: return "Hour24";
    case Kind::kBadAttribute: return "AttributeBit40";
    case Kind::kFolderBitSet: return "FolderBitSet";
    case Kind::kFolderBitCleared: return "FolderBitCleared";
    case Kind::kRootCluster0: return "RootCluster0";
    case Kind::kRootPastVolume: return "RootClusterPastVolume";
    case Kind::kRootIntoFile: return "RootChainIntoFile";
    case Kind::kChainIntoSubfolder: return "FolderChainIntoSubfolder";
    case Kind::kGuessOrphan: return "GuessOverLinkIntoFree";
    case Kind::kGuessSelfLink: return "GuessOverSelfLink";
    case Kind::kGuessPastVolume: return "GuessOverLinkPastVolume";
    case Kind::kGuessLoneEnd: return "GuessOverLoneEndMark";
    case Kind::kGuessLiveFirstFree: return "GuessOverLiveFirstReadingFree";
    case Kind::kGuessFirstMarkedBad: return "GuessFromFirstClusterMarkedBad";
    case Kind::kCut: return "Cut";
  }
  return "?";
}

std::string CaseName(const Case& c) {
  std::string name = "Fat" + std::to_string(c.bits) + "_" + KindName(c.kind);
  switch (c.target) {
    case Target::kRootFile: name += "_RootFile"; break;
    case Target::kFolderFile: name += "_FolderFile"; break;
    case Target::kFolder: name += "_Folder"; break;
    case Target::kSubfolder: name += "_Subfolder"; break;
    case Target::kVolume: break;
  }
  switch (c.cut) {
    case Cut::kNone: break;
    case Cut::kRootFolder: name += "InRootFolder"; break;
    case Cut::kFolderD: name += "InFolder"; break;
    case Cut::kMiddle: name += "InTheMiddle"; break;
    case Cut::kLastFile: name += "InLastFile"; break;
  }
  return name + BuildSuffix(c.build);
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int bits : {12, 16, 32})
    for (Build build : {Build::kQuick, Build::kFull}) {
      auto add = [&](Kind kind, Target target, Cut cut = Cut::kNone) {
        cases.push_back({bits, kind, target, cut, build});
      };
      for (Target t : {Target::kRootFile, Target::kFolderFile}) {
        for (Kind k : {Kind::kFirstCluster0, Kind::kFirstCluster1, Kind::kFirstPastVolume, Kind::kFirstOwnFolder,
                       Kind::kFirstOtherFile, Kind::kFirstOtherFolder, Kind::kSizeZero, Kind::kSizePastVolume,
                       Kind::kBadDate, Kind::kBadTime, Kind::kBadAttribute, Kind::kFolderBitSet})
          add(k, t);
      }
      add(Kind::kFirstParentFolder, Target::kFolderFile);
      for (Target t : {Target::kFolder, Target::kSubfolder}) {
        for (Kind k : {Kind::kFirstCluster0, Kind::kFirstCluster1, Kind::kFirstPastVolume, Kind::kFirstOwnFolder,
                       Kind::kFirstOtherFile, Kind::kBadDate, Kind::kBadTime, Kind::kBadAttribute,
                       Kind::kFolderBitCleared})
          add(k, t);
      }
      add(Kind::kFirstOtherFolder, Target::kFolder);
      add(Kind::kFirstParentFolder, Target::kSubfolder);
      if (bits == 32)
        for (Kind k : {Kind::kRootCluster0, Kind::kRootPastVolume, Kind::kRootIntoFile}) add(k, Target::kVolume);
      add(Kind::kChainIntoSubfolder, Target::kFolder);
      for (Kind k : {Kind::kGuessOrphan, Kind::kGuessSelfLink, Kind::kGuessPastVolume, Kind::kGuessLoneEnd,
                     Kind::kGuessLiveFirstFree, Kind::kGuessFirstMarkedBad})
        add(k, Target::kVolume);
      for (Cut cut : {Cut::kRootFolder, Cut::kFolderD, Cut::kMiddle, Cut::kLastFile})
        if (cut != Cut::kRootFolder || bits != 32) add(Kind::kCut, Target::kVolume, cut);
    }
  return cases;
}

// ---------------------------------------------------------------------------------------
// The damage.

// The byte offset in the image of the short entry named `name11` (8 + 3 bytes, blank
// padded), searched from the root folder on: the files' bytes are random, so the names are
// met only where they are entries.
size_t FindEntry(const Volume& v, std::string_view name11) {
  const size_t rootAt = v.bits == 32 ? v.layout.dataStart * 512
                                     : (size_t{v.layout.reserved} + size_t{v.fatCount} * v.layout.sectorsPerFAT) * 512;
  for (size_t at = rootAt; at + 32 <= v.image.size(); at += 32)
    if (std::memcmp(&v.image[at], name11.data(), 11) == 0 && v.image[at + 0x0B] != 0x0F) return at;
  return 0;
}

uint8_t* EntryIn(DamagedVolumeDevice& device, size_t at) { return device.Sector(at / 512) + at % 512; }

uint32_t FirstClusterOf(const uint8_t* e) {
  return (uint32_t{platform::LoadLE16(e + 0x14)} << 16) | platform::LoadLE16(e + 0x1A);
}

void SetFirstCluster(uint8_t* e, uint32_t cluster) {
  platform::StoreLE<uint16_t>(e + 0x14, static_cast<uint16_t>(cluster >> 16));
  platform::StoreLE<uint16_t>(e + 0x1A, static_cast<uint16_t>(cluster & 0xFFFF));
}

uint32_t RootCluster(const Volume& v) { return v.bits == 32 ? platform::LoadLE32(&v.image[0x2C]) : 0; }

uint32_t EntryFirstCluster(const Volume& v, std::string_view name11) {
  const size_t at = FindEntry(v, name11);
  return at == 0 ? 0 : FirstClusterOf(&v.image[at]);
}

constexpr std::string_view kV = "V       BIN";
constexpr std::string_view kW = "W       BIN";
constexpr std::string_view kP1 = "P1      BIN";
constexpr std::string_view kP2 = "P2      BIN";
constexpr std::string_view kD = "D          ";
constexpr std::string_view kS = "S          ";
constexpr std::string_view kN1 = "N1      BIN";
constexpr std::string_view kDel = "\xE5" "EL     BIN";

// Applies the case's damage to the device; false when the volume lacks what it needs.
bool Damage(const Case& c, const Volume& v, DamagedVolumeDevice& device) {
  std::string_view name;
  switch (c.target) {
    case Target::kRootFile: name = kV; break;
    case Target::kFolderFile: name = kP1; break;
    case Target::kFolder: name = kD; break;
    case Target::kSubfolder: name = kS; break;
    case Target::kVolume: break;
  }
  const bool inRoot = c.target == Target::kRootFile || c.target == Target::kFolder;
  const uint32_t d0 = v.folder.empty() ? 0 : v.folder[0];
  const uint32_t s0 = v.subfolder.empty() ? 0 : v.subfolder[0];
  const size_t at = name.empty() ? 0 : FindEntry(v, name);
  if (!name.empty() && at == 0) return false;
  uint8_t* e = at != 0 ? EntryIn(device, at) : nullptr;
  const unsigned copies = v.fatCount;
  auto setAll = [&](uint32_t cluster, uint32_t value) {
    for (unsigned copy = 0; copy < copies; ++copy) SetEntry(device.Tables(), v, copy, cluster, value);
  };
  const auto del = [&]() -> const Volume::File* {
    for (const Volume::File& f : v.files)
      if (f.original.path == "#EL.BIN") return &f;
    return nullptr;
  }();
  switch (c.kind) {
    case Kind::kFirstCluster0: SetFirstCluster(e, 0); break;
    case Kind::kFirstCluster1: SetFirstCluster(e, 1); break;
    case Kind::kFirstPastVolume: SetFirstCluster(e, v.clusters + 40); break;
    case Kind::kFirstOwnFolder: SetFirstCluster(e, inRoot ? RootCluster(v) : d0); break;
    case Kind::kFirstParentFolder: SetFirstCluster(e, RootCluster(v)); break;
    case Kind::kFirstOtherFile:
      SetFirstCluster(e, EntryFirstCluster(v, c.target == Target::kRootFile   ? kW
                                              : c.target == Target::kFolderFile ? kP2
                                              : c.target == Target::kFolder     ? kV
                                                                                : kP2));
      break;
    case Kind::kFirstOtherFolder: SetFirstCluster(e, c.target == Target::kRootFile ? d0 : s0); break;
    case Kind::kSizeZero: platform::StoreLE<uint32_t>(e + 0x1C, 0); break;
    case Kind::kSizePastVolume: platform::StoreLE<uint32_t>(e + 0x1C, 0xFFFFF000u); break;
    case Kind::kBadDate:
      platform::StoreLE<uint16_t>(e + 0x18, static_cast<uint16_t>((40 << 9) | (13 << 5) | 1));
      break;
    case Kind::kBadTime: platform::StoreLE<uint16_t>(e + 0x0E, 0xC000); break;
    case Kind::kBadAttribute: e[0x0B] |= 0x40; break;
    case Kind::kFolderBitSet: e[0x0B] |= 0x10; break;
    case Kind::kFolderBitCleared: e[0x0B] &= static_cast<uint8_t>(~0x10); break;
    case Kind::kRootCluster0:
    case Kind::kRootPastVolume: {
      const uint32_t value = c.kind == Kind::kRootCluster0 ? 0 : v.clusters + 40;
      platform::StoreLE<uint32_t>(device.Sector(0) + 0x2C, value);
      // The backup boot sector says the same, as a tool that wrote the field would.
      platform::StoreLE<uint32_t>(device.Sector(6) + 0x2C, value);
      break;
    }
    case Kind::kRootIntoFile: {
      uint32_t last = RootCluster(v);
      while (GetEntry(device.Tables(), v, 0, last) < 0x0FFFFFF8) last = GetEntry(device.Tables(), v, 0, last);
      setAll(last, EntryFirstCluster(v, kV));
      break;
    }
    case Kind::kChainIntoSubfolder:
      if (s0 == 0) return false;
      setAll(v.folder.back(), s0);
      break;
    case Kind::kGuessOrphan:
    case Kind::kGuessSelfLink:
    case Kind::kGuessPastVolume:
    case Kind::kGuessLoneEnd: {
      if (del == nullptr || del->clusters.size() < 3) return false;
      const uint32_t middle = del->clusters[1];
      const uint32_t value = c.kind == Kind::kGuessOrphan     ? v.spare
                             : c.kind == Kind::kGuessSelfLink ? middle
                             : c.kind == Kind::kGuessPastVolume ? v.clusters + 40
                                                                : EndMark(v.bits);
      setAll(middle, value);
      break;
    }
    case Kind::kGuessFirstMarkedBad:
      // As a surface scan marks a cluster that went bad: no file is written onto a bad one.
      if (del == nullptr || del->clusters.empty()) return false;
      setAll(del->clusters[0], BadMark(v.bits));
      break;
    case Kind::kGuessLiveFirstFree: {
      // N1.BIN, one cluster, lies between the holes DF.BIN was written into.
      const uint32_t n1 = EntryFirstCluster(v, kN1);
      if (n1 < 2) return false;
      setAll(n1, 0);
      break;
    }
    case Kind::kCut: {
      uint64_t end = 0;
      switch (c.cut) {
        case Cut::kRootFolder:
          end = v.layout.dataStart - 1;
          break;
        case Cut::kFolderD: end = ClusterSector(v, v.folder[2]); break;
        case Cut::kMiddle: end = v.layout.dataStart + (v.image.size() / 512 - v.layout.dataStart) / 2; break;
        case Cut::kLastFile: {
          uint32_t last = EntryFirstCluster(v, "LAST    BIN");
          if (last < 2) return false;
          end = ClusterSector(v, last + 2);
          break;
        }
        case Cut::kNone: return false;
      }
      device.CutAt(end);
      break;
    }
  }
  return true;
}

// The originals judged: every live file, and the deleted ones whose guess is right on the
// undamaged volume (written in one piece over clusters still free), and DF.BIN, written in
// pieces around N1.BIN and N2.BIN, where the case is about the clusters in its way.
std::vector<damagesweep::Original> Originals(const Volume& v, const Case* c = nullptr) {
  const Bytes tables = v.Tables();
  std::vector<damagesweep::Original> out;
  for (const Volume::File& f : v.files) {
    damagesweep::Original o = f.original;
    if (o.deleted) {
      o.judged = GuessIsSure(v, tables, f);
      // Its guess skips the clusters of N1.BIN and N2.BIN, which belong to live files.
      if (o.path == "#F.BIN") {
        o.judged = c == nullptr || c->kind == Kind::kGuessLiveFirstFree;
        o.spaceReused = true;
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

class FatEntryDamageSweep : public ::testing::TestWithParam<Case> {};

TEST_P(FatEntryDamageSweep, EveryFileIsItsOwnBytesListedOrCountedMissing) {
  const Case& c = GetParam();
  const Volume& base = BaseVolume(c.bits, true);
  ASSERT_TRUE(base.error.empty()) << "the FAT" << c.bits << " volume could not be made: " << base.error;
  ASSERT_EQ(base.subfolder.size(), 1u);

  DamagedVolumeDevice device(base);
  ASSERT_TRUE(Damage(c, base, device)) << CaseName(c) << ": the volume lacks what the damage needs";
  const std::string label = CaseName(c);

  const Built built = RunBuild(c.build, base, device);
  ASSERT_TRUE(built.volumeFound) << label << ": the scan found no volume with the layout it was made with";
  ASSERT_NE(built.root, nullptr) << label << ": no tree";
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectRuleHolds(Originals(base, &c), outcome, label + " (" + damagesweep::Describe(built.loss) + ")");
  if (c.kind == Kind::kGuessFirstMarkedBad) {
    // Taken from its own first cluster, not shifted past it, and said.
    const auto listed = outcome.listed.find("#EL.BIN");
    EXPECT_TRUE(listed != outcome.listed.end() && listed->second == RecoverFailure::kBadClusterMarked) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatEntryDamageSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// ---------------------------------------------------------------------------------------
// Healthy volumes stay quiet.

struct Healthy {
  int bits;
  unsigned kib;
  int spc;  // 0: mkfs.fat's own choice
  Build build;
};

std::string HealthyName(const Healthy& h) {
  return "Fat" + std::to_string(h.bits) + "_" + std::to_string(h.kib) + "KiB_" +
         (h.spc == 0 ? std::string("DefaultClusters") : std::to_string(h.spc) + "SectorClusters") +
         BuildSuffix(h.build);
}

// The bytes FatImage::AddFile writes.
Bytes PatternOf(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return b;
}

struct HealthyVolume {
  Bytes image;
  int bits = 0;
  fattest::Layout layout;
  std::vector<damagesweep::Original> originals;
  std::string error;
};

// A volume as the tools leave it: an empty file, files that fill their last cluster
// exactly or by one byte more, a folder whose last cluster its entries fill exactly, a
// deleted file whose clusters a later file took, and a deleted file whose clusters are
// still free.
HealthyVolume MakeHealthy(const Healthy& h) {
  HealthyVolume out;
  out.bits = h.bits;
  fattest::FatImage img;
  auto fail = [&](const std::string& what) {
    if (out.error.empty()) out.error = what;
  };
  if (!img.Make(h.bits, h.kib, h.spc == 0 ? "" : "-s " + std::to_string(h.spc))) {
    fail("mkfs.fat");
    return out;
  }
  const Bytes first = img.Bytes();
  const size_t cluster = size_t{first[0x0D]} * 512;
  auto add = [&](const std::string& path, size_t size, bool deleted = false, bool reused = false) {
    if (!img.AddFile("::/" + path, size)) fail("mcopy " + path);
    damagesweep::Original o;
    o.path = path;
    o.bytes = PatternOf(size);
    o.deleted = deleted;
    o.spaceReused = reused;
    out.originals.push_back(std::move(o));
  };
  auto forgetHint = [&] {
    if (h.bits == 32 && !img.ForgetFreeClusterHint()) fail("forget the free-cluster hint");
  };
  add("EMPTY.TXT", 0);
  add("EXACT.BIN", cluster);
  add("PLUS.BIN", cluster + 1);
  add("AAA.BIN", 3 * cluster - 5);
  if (!img.MakeDir("::/F")) fail("mmd F");
  // "." and ".." and the files fill the folder's first cluster; one mcopy writes them all.
  const size_t slots = cluster / 32 - 2;
  testsupport::TempDir host;
  std::string command = "mcopy -i " + fattest::Quote(img.path());
  for (size_t i = 0; i < slots; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "E%03zu.TXT", i);
    damagesweep::Original o;
    o.path = std::string("F/") + name;
    o.bytes = PatternOf(i % 3 == 0 ? 0 : i * 37 % cluster + 1);
    std::ofstream(host / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(o.bytes.data()), static_cast<std::streamsize>(o.bytes.size()));
    command += " " + fattest::Quote(host / name);
    out.originals.push_back(std::move(o));
  }
  if (!fattest::Run(command + " ::/F")) fail(command);
  // The files written after the deletions go into another folder: in the root they would
  // take the deleted entries' slots.
  if (!img.MakeDir("::/G")) fail("mmd G");
  if (!img.Delete("::/AAA.BIN")) fail("mdel AAA.BIN");
  out.originals[3].path = "#AA.BIN";
  out.originals[3].deleted = true;
  out.originals[3].spaceReused = true;
  forgetHint();
  add("G/BBB.BIN", 5 * cluster);
  add("G/CCC.BIN", 2 * cluster - 3);
  if (!img.Delete("::/G/CCC.BIN")) fail("mdel CCC.BIN");
  out.originals.back().path = "G/#CC.BIN";
  out.originals.back().deleted = true;
  out.image = img.Bytes();
  out.layout = fattest::LayoutOf(out.image);
  return out;
}

class FatHealthyVolumes : public ::testing::TestWithParam<Healthy> {};

// Each volume is made once for both builds.
const HealthyVolume& HealthyVolumeOf(const Healthy& h) {
  static std::map<std::tuple<int, unsigned, int>, std::unique_ptr<HealthyVolume>> made;
  auto& v = made[{h.bits, h.kib, h.spc}];
  if (!v) v = std::make_unique<HealthyVolume>(MakeHealthy(h));
  return *v;
}

// The healthy volume as the sweep's helpers take it.
Volume SweepVolumeOf(const Healthy& h, const HealthyVolume& hv) {
  Volume v;
  v.bits = h.bits;
  v.image = hv.image;
  v.layout = hv.layout;
  v.fatStart = size_t{platform::LoadLE16(&v.image[0x0E])} * 512;
  v.fatCount = v.image[0x10];
  v.fatBytes = v.layout.sectorsPerFAT * size_t{512};
  return v;
}

TEST_P(FatHealthyVolumes, ListAndCountNothingButReusedSpace) {
  const Healthy& h = GetParam();
  const HealthyVolume& hv = HealthyVolumeOf(h);
  ASSERT_TRUE(hv.error.empty()) << hv.error;
  const Volume v = SweepVolumeOf(h, hv);
  DamagedVolumeDevice device(v);
  const Built built = RunBuild(h.build, v, device);
  ASSERT_TRUE(built.volumeFound);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectQuiet(hv.originals, outcome, HealthyName(h));
  // The deleted file whose clusters BBB.BIN took is there, and said to miss what its guess
  // skipped, not to hold another file's bytes.
  const auto reused = outcome.listed.find("#AA.BIN");
  EXPECT_TRUE(outcome.files.count("#AA.BIN") != 0 && reused != outcome.listed.end() &&
              reused->second == RecoverFailure::kReusedSpaceSkipped)
      << HealthyName(h);
}

std::vector<Healthy> HealthyVolumes() {
  std::vector<Healthy> out;
  for (Build build : {Build::kQuick, Build::kFull})
    for (Healthy h : {Healthy{12, 1440, 1, build}, Healthy{12, 1440, 4, build}, Healthy{16, 16384, 4, build},
                      Healthy{16, 20480, 0, build}, Healthy{32, 33792, 1, build}, Healthy{32, 66560, 2, build}})
      out.push_back(h);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatHealthyVolumes, ::testing::ValuesIn(HealthyVolumes()),
                         [](const ::testing::TestParamInfo<Healthy>& info) { return HealthyName(info.param); });

// Recovering deleted files only, the live files' chains are not laid: a cluster a guess
// skips is known as another's by the entry that starts there or the link that leads to it,
// and the reused file is listed for its space, nothing else.
class FatHealthyDeletedOnly : public ::testing::TestWithParam<Healthy> {};

TEST_P(FatHealthyDeletedOnly, OnlyTheReusedFileIsListed) {
  const Healthy& h = GetParam();
  const HealthyVolume& hv = HealthyVolumeOf(h);
  ASSERT_TRUE(hv.error.empty()) << hv.error;
  testsupport::MemoryDevice device(hv.image);
  CFATSearchedPartitionInfo job;
  job.AddFlags(BootFlag(h.bits) | kFATFlagUseFAT1 | kFATFlagUseFAT2);
  CFATDirectoryTreeBuilder builder;
  auto* root = static_cast<CFileSystemNode*>(builder.QuickBuild(nullptr, &job, &device, 0));
  ASSERT_NE(root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(root, device, builder.GetTreeBuildLoss());
  DeleteFileTree(root);
  EXPECT_FALSE(outcome.loss.Any()) << damagesweep::Describe(outcome.loss);
  const std::map<std::string, RecoverFailure> want{{"#AA.BIN", RecoverFailure::kReusedSpaceSkipped}};
  EXPECT_EQ(outcome.listed, want);
  const auto cc = outcome.files.find("G/#CC.BIN");
  ASSERT_NE(cc, outcome.files.end());
  EXPECT_TRUE(cc->second == hv.originals.back().bytes);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatHealthyDeletedOnly, ::testing::ValuesIn([] {
                           std::vector<Healthy> quick;
                           for (const Healthy& h : HealthyVolumes())
                             if (h.build == Build::kQuick) quick.push_back(h);
                           return quick;
                         }()),
                         [](const ::testing::TestParamInfo<Healthy>& info) { return HealthyName(info.param); });

// A folder's cluster that the device's end cuts in two: the read of the whole cluster fails,
// but the entries in its sectors before the end are read all the same, and only the
// sectors past the end are counted.
class FatFolderCutInTwo : public ::testing::TestWithParam<Build> {};

TEST_P(FatFolderCutInTwo, EntriesBeforeTheEndAreRead) {
  const Healthy h{12, 1440, 4, GetParam()};
  const HealthyVolume& hv = HealthyVolumeOf(h);
  ASSERT_TRUE(hv.error.empty()) << hv.error;
  const Volume v = SweepVolumeOf(h, hv);
  const uint32_t f = EntryFirstCluster(v, "F          ");
  ASSERT_GE(f, 2u);
  DamagedVolumeDevice device(v);
  device.CutAt(ClusterSector(v, f) + 2);
  const Built built = RunBuild(h.build, v, device);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  // F's two sectors past the end, and those of folders made after it.
  EXPECT_GE(built.loss.folderSectors, 2u);
  // The first sector holds "." and ".." and 14 entries, the second 16 more: the files of
  // those entries whose data lie before the end come back whole.
  size_t whole = 0;
  for (const damagesweep::Original& o : hv.originals) {
    if (o.path.rfind("F/E", 0) != 0 || std::stoi(o.path.substr(3, 3)) >= 30) continue;
    const auto it = outcome.files.find(o.path);
    ASSERT_NE(it, outcome.files.end()) << o.path;
    if (outcome.listed.count(o.path) == 0) {
      EXPECT_TRUE(it->second == o.bytes) << o.path;
      ++whole;
    }
  }
  EXPECT_GT(whole, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, FatFolderCutInTwo, ::testing::Values(Build::kQuick, Build::kFull),
                         [](const ::testing::TestParamInfo<Build>& info) {
                           return std::string("Fat12_") + (info.param == Build::kQuick ? "Quick" : "FullScan");
                         });

// The sweep's own volume, undamaged: quiet too, DF.BIN listed only for the live clusters
// its guess skipped.
class FatEntrySweepBase : public ::testing::TestWithParam<WidthAndBuild> {};

TEST_P(FatEntrySweepBase, TheUndamagedVolumeIsQuiet) {
  const auto [bits, build] = GetParam();
  const Volume& base = BaseVolume(bits, true);
  ASSERT_TRUE(base.error.empty()) << base.error;
  DamagedVolumeDevice device(base);
  const Built built = RunBuild(build, base, device);
  ASSERT_TRUE(built.volumeFound);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectQuiet(Originals(base), outcome, "Fat" + std::to_string(bits));
}

// Bytes past a folder's end mark that read like an entry with an impossible date are no
// entry of it: kept, they would name another file's cluster and get it listed.
TEST_P(FatEntrySweepBase, AStrayEntryPastTheEndMarkIsNoEntry) {
  const auto [bits, build] = GetParam();
  const Volume& base = BaseVolume(bits, true);
  ASSERT_TRUE(base.error.empty()) << base.error;
  DamagedVolumeDevice device(base);
  uint8_t* last = device.Sector(ClusterSector(base, base.folder.back()));
  size_t end = 0;
  while (end < 512 && last[end] != 0) end += 32;
  ASSERT_LE(end + 64, 512u);
  uint8_t* stray = last + end + 32;
  std::memcpy(stray, "STRAY   BIN", 11);
  platform::StoreLE<uint16_t>(stray + 0x18, static_cast<uint16_t>((40 << 9) | (13 << 5) | 1));
  SetFirstCluster(stray, EntryFirstCluster(base, kV));
  platform::StoreLE<uint32_t>(stray + 0x1C, 100);
  const Built built = RunBuild(build, base, device);
  ASSERT_TRUE(built.volumeFound);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  EXPECT_EQ(outcome.files.count("D/STRAY.BIN"), 0u);
  damagesweep::ExpectQuiet(Originals(base), outcome, "Fat" + std::to_string(bits));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatEntrySweepBase,
                         ::testing::ValuesIn(EveryWidthAndBuild()), WidthAndBuildName);

// Folder D of the sweep's volume deleted with everything in it (its four clusters lie apart,
// live files written between them): the quick build reads on past its first cluster, the only
// one a deleted folder's entry leads to, but a live file now lies where more of it may have
// been, and it says that the rest may be missing; the full scan finds the rest among the
// folder sectors it kept. Either way no file vanishes unsaid.
class FatDeletedFolder : public ::testing::TestWithParam<WidthAndBuild> {};

TEST_P(FatDeletedFolder, ItsLaterClustersAreCountedOrFound) {
  const auto [bits, build] = GetParam();
  const Volume& base = BaseVolume(bits, false);
  ASSERT_TRUE(base.error.empty()) << base.error;
  Volume v = base;
  {
    testsupport::TempDir dir;
    const std::string path = dir.path() / "d.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.image.data()), static_cast<std::streamsize>(v.image.size()));
    ASSERT_TRUE(fattest::Run("mdeltree -i " + fattest::Quote(path) + " ::/D"));
    std::ifstream in(path, std::ios::binary);
    v.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // D's files, deleted: the writer puts '#' for the first letters the entries lost. Those in
  // one cluster are judged: a deleted file's guess of more is no sure thing.
  std::vector<damagesweep::Original> originals;
  for (const Volume::File& f : v.files) {
    if (f.original.path.rfind("D/", 0) != 0 || f.original.deleted) continue;
    damagesweep::Original o = f.original;
    // A long name keeps its first letter: it lies in the long-name entries too.
    const std::string name = o.path.substr(2);
    const bool shortName = name.size() <= 12 && std::none_of(name.begin(), name.end(), ::islower);
    o.path = "#/" + (shortName ? "#" + name.substr(1) : name);
    o.deleted = true;
    o.judged = o.bytes.size() <= 512;
    originals.push_back(std::move(o));
  }
  ASSERT_GT(originals.size(), 10u);
  DamagedVolumeDevice device(v);
  const std::string label = "Fat" + std::to_string(bits) + (build == Build::kQuick ? "_Quick" : "_FullScan");
  const Built built = RunBuild(build, v, device);
  ASSERT_TRUE(built.volumeFound);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectRuleHolds(originals, outcome, label + " (" + damagesweep::Describe(built.loss) + ")");
  if (build == Build::kQuick) {
    // Live files lie between D's clusters: the rest of D is said.
    EXPECT_EQ(built.loss.cutDeletedFolders, 1u) << label << " (" << damagesweep::Describe(built.loss) << ")";
    EXPECT_EQ(outcome.files.count(originals.front().path), 1u) << label << ": the first cluster's file";
    return;
  }
  // The full scan keeps every folder sector: each of D's files is found, and nothing is said.
  EXPECT_FALSE(built.loss.Any()) << label << " (" << damagesweep::Describe(built.loss) << ")";
  for (const damagesweep::Original& o : originals) {
    const std::string name = o.path.substr(o.path.rfind('/') + 1);
    bool found = false;
    for (const auto& [path, bytes] : outcome.files) found = found || damagesweep::EndsWithPath(path, name);
    EXPECT_TRUE(found) << label << ": " << o.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatDeletedFolder, ::testing::ValuesIn(EveryWidthAndBuild()), WidthAndBuildName);

// Folder D's entry without its folder bit, built for deleted files only: D is still read as
// the folder it is, and the deleted file in its last cluster comes back.
class FatFolderBitClearedDeletedOnly : public ::testing::TestWithParam<int> {};

TEST_P(FatFolderBitClearedDeletedOnly, TheDeletedFilesBelowComeBack) {
  const int bits = GetParam();
  const Volume& base = BaseVolume(bits, true);
  ASSERT_TRUE(base.error.empty()) << base.error;
  DamagedVolumeDevice device(base);
  const size_t at = FindEntry(base, kD);
  ASSERT_NE(at, 0u);
  EntryIn(device, at)[0x0B] &= static_cast<uint8_t>(~0x10);
  CFATSearchedPartitionInfo job;
  job.AddFlags(BootFlag(bits) | kFATFlagUseFAT1 | kFATFlagUseFAT2);
  CFATDirectoryTreeBuilder builder;
  auto* root = static_cast<CFileSystemNode*>(builder.QuickBuild(nullptr, &job, &device, 0));
  ASSERT_NE(root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(root, device, builder.GetTreeBuildLoss());
  DeleteFileTree(root);
  std::vector<damagesweep::Original> deleted;
  for (const damagesweep::Original& o : Originals(base))
    if (o.deleted) deleted.push_back(o);
  const std::string label = "Fat" + std::to_string(bits);
  damagesweep::ExpectRuleHolds(deleted, outcome, label + " (" + damagesweep::Describe(outcome.loss) + ")");
  const auto g1 = outcome.files.find("D/#1.BIN");
  ASSERT_NE(g1, outcome.files.end()) << label;
  EXPECT_EQ(outcome.listed.count("D/#1.BIN"), 0u) << label;

  // The chosen file types pass every folder: D too, though its entry says file and its name
  // has no extension of them, and S below it.
  struct Restore {
    ~Restore() { CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE); }
  } restore;
  CFileTypeExtensionSet::GetInstance()->SelectCategory(3, FALSE);  // pictures only
  CFATDirectoryTreeBuilder typed;
  auto* typedRoot = static_cast<CFileSystemNode*>(typed.QuickBuild(nullptr, &job, &device, 1));
  ASSERT_NE(typedRoot, nullptr);
  auto child = [](CFileNode* node, const char* name) -> CFileNode* {
    for (CFileNode* c = node ? node->GetFirstChild() : nullptr; c != nullptr; c = c->GetNextSibling())
      if (c->GetProperties() && std::string(c->GetProperties()->GetName()) == name) return c;
    return nullptr;
  };
  EXPECT_NE(child(child(typedRoot, "D"), "S"), nullptr) << label;
  DeleteFileTree(typedRoot);
}

INSTANTIATE_TEST_SUITE_P(Widths, FatFolderBitClearedDeletedOnly, ::testing::Values(12, 16, 32),
                         [](const ::testing::TestParamInfo<int>& info) { return "Fat" + std::to_string(info.param) + "_Quick"; });

}  // namespace
