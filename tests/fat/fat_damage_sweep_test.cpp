// The FAT damage sweep: FAT12, FAT16 and FAT32 volumes made by mkfs.fat and mtools, whose
// every file's bytes are known, are damaged one way at a time in their tables (a cycle, a
// cross-link, a link past the table, an early end and the rest, in the first copy or in
// both, at a chain's first, middle or last link, for a live file and for a folder) or made
// unreadable in a table or a folder; each damaged volume is built by the quick build and by
// the full scan's build, every file of the tree is recovered, and what came back must keep
// the rule: a file written and not listed is its own bytes exactly, and a file that is
// missing is covered by a count the build said.
//
// Each base volume is made once per process and every case damages a copy of its tables in
// memory, so the whole sweep runs as one process (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "fat_sweep_volume.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/temp_dir.h"

namespace {

using namespace fatsweep;

// ---------------------------------------------------------------------------------------
// The cases.

enum class Kind {
  kCycle,           // the chain goes back to one of its own earlier clusters
  kCrossLink,       // the chain runs into the middle of another live file's chain
  kLinkToFirst,     // the chain runs into another live file's first cluster
  kSelfLink,        // a cluster points at itself
  kEntryOne,        // an entry holds the reserved value 1
  kPastTable,       // an entry points past the end of the table (not a reserved value)
  kPastVolume,      // an entry points inside the table but past the volume's last cluster
  kBadMark,         // a cluster of the chain is marked bad
  kFreeEntry,       // an entry of the chain reads free
  kEarlyEnd,        // an end mark one or more clusters too soon
  kOneTooLong,      // one cluster too many in the chain
  kFatSectors,      // sectors of the table cannot be read
  kFolderSectors,   // sectors of the folder cannot be read
  // a cluster of a deleted file's span marked bad in one copy only, the other reading it
  // free: the mark came after the file
  kDeletedBadMark,
};
enum class Copies { kFat1, kFat2, kBoth };
// Which link of the chain is damaged; for unreadable table sectors, kFirst is the table's
// first sector and kMiddle the sector holding the chains of the files.
enum class Where { kFirst, kMiddle, kLast };
enum class Target { kLiveFile, kFolder, kDeletedFile };

struct Case {
  int bits;
  Kind kind;
  Copies copies;
  Where where;
  Target target;
  Build build;
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kCycle: return "Cycle";
    case Kind::kCrossLink: return "CrossLink";
    case Kind::kLinkToFirst: return "LinkToFirstCluster";
    case Kind::kSelfLink: return "SelfLink";
    case Kind::kEntryOne: return "EntryOne";
    case Kind::kPastTable: return "PastTheTable";
    case Kind::kPastVolume: return "PastTheVolume";
    case Kind::kBadMark: return "BadClusterMark";
    case Kind::kFreeEntry: return "FreeEntry";
    case Kind::kEarlyEnd: return "EarlyEnd";
    case Kind::kOneTooLong: return "OneTooLong";
    case Kind::kFatSectors: return "UnreadableFatSector";
    case Kind::kFolderSectors: return "UnreadableFolderSector";
    case Kind::kDeletedBadMark: return "BadClusterMarkOnDeletedSpan";
  }
  return "?";
}

std::string CaseName(const Case& c) {
  std::string name = "Fat" + std::to_string(c.bits) + "_" + KindName(c.kind);
  if (c.kind != Kind::kFolderSectors)
    name += c.copies == Copies::kFat1 ? "_Fat1Only" : c.copies == Copies::kFat2 ? "_Fat2Only" : "_BothCopies";
  if (c.kind == Kind::kFatSectors) {
    name += c.where == Where::kFirst ? "_TableStart" : "_Chains";
  } else {
    name += c.where == Where::kFirst ? "_First" : c.where == Where::kMiddle ? "_Middle" : "_Last";
    name += c.target == Target::kLiveFile ? "_LiveFile" : c.target == Target::kFolder ? "_Folder" : "_DeletedFile";
  }
  return name + BuildSuffix(c.build);
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

std::vector<Case> AllCases() {
  const Kind kChainKinds[] = {Kind::kCycle,     Kind::kCrossLink,  Kind::kLinkToFirst, Kind::kSelfLink,
                              Kind::kEntryOne,  Kind::kPastTable,  Kind::kPastVolume,  Kind::kBadMark,
                              Kind::kFreeEntry, Kind::kEarlyEnd,   Kind::kOneTooLong};
  std::vector<Case> cases;
  for (int bits : {12, 16, 32})
    for (Build build : {Build::kQuick, Build::kFull}) {
      for (Kind kind : kChainKinds)
        for (Copies copies : {Copies::kFat1, Copies::kBoth})
          for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast})
            for (Target target : {Target::kLiveFile, Target::kFolder})
              cases.push_back({bits, kind, copies, where, target, build});
      for (Copies copies : {Copies::kFat1, Copies::kBoth})
        for (Where where : {Where::kFirst, Where::kMiddle})
          cases.push_back({bits, Kind::kFatSectors, copies, where, Target::kLiveFile, build});
      for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast})
        cases.push_back({bits, Kind::kFolderSectors, Copies::kBoth, where, Target::kFolder, build});
      for (Copies copies : {Copies::kFat1, Copies::kFat2})
        cases.push_back({bits, Kind::kDeletedBadMark, copies, Where::kMiddle, Target::kDeletedFile, build});
    }
  return cases;
}

// ---------------------------------------------------------------------------------------
// The damage.

// The deleted file whose span a case marks: TAIL.BIN, written in one piece with free clusters
// after it, where a guess that skips the mark goes on without meeting anything.
const Volume::File& MarkedDeletedFile(const Volume& v) {
  return *std::find_if(v.files.begin(), v.files.end(),
                       [](const Volume::File& f) { return f.original.path == "#AIL.BIN"; });
}

// Writes the case's damage into the device's tables, or makes sectors of it unreadable.
void Damage(const Case& c, const Volume& v, DamagedVolumeDevice& device) {
  if (c.kind == Kind::kDeletedBadMark) {
    // Its second cluster, in one copy.
    SetEntry(device.Tables(), v, c.copies == Copies::kFat1 ? 0 : 1, MarkedDeletedFile(v).clusters.at(1), BadMark(v.bits));
    return;
  }
  const unsigned copies = c.copies == Copies::kFat1 ? 1 : v.fatCount;
  auto set = [&](uint32_t cluster, uint32_t value) {
    for (unsigned copy = 0; copy < copies; ++copy) SetEntry(device.Tables(), v, copy, cluster, value);
  };
  const Chain& chain = c.target == Target::kLiveFile ? v.target : v.folder;
  const size_t n = chain.size();
  // The middle link: T.BIN's fourth of seven, D's second of four (so that an early end there
  // and one at the last link cut different clusters off).
  const size_t at = c.where == Where::kFirst ? 0 : c.where == Where::kMiddle ? (n - 1) / 2 : n - 1;
  switch (c.kind) {
    case Kind::kCycle:
      // Back to the cluster before; at the first link, the second cluster back to the
      // first; at the last, the last back to the first.
      if (at == 0)
        set(chain[1], chain[0]);
      else
        set(chain[at], c.where == Where::kLast ? chain[0] : chain[at - 1]);
      break;
    case Kind::kCrossLink: set(chain[at], v.crossed[1]); break;
    case Kind::kLinkToFirst: set(chain[at], v.linked[0]); break;
    case Kind::kSelfLink: set(chain[at], chain[at]); break;
    case Kind::kEntryOne: set(chain[at], 1); break;
    case Kind::kPastTable: set(chain[at], PastTable(v.bits)); break;
    case Kind::kPastVolume: set(chain[at], v.clusters + 2); break;
    case Kind::kBadMark: set(chain[at], BadMark(v.bits)); break;
    case Kind::kFreeEntry: set(chain[at], 0); break;
    case Kind::kEarlyEnd:
      // The last link already holds the end mark: the one before it ends the chain there.
      set(chain[c.where == Where::kLast ? n - 2 : at], EndMark(v.bits));
      break;
    case Kind::kOneTooLong:
      set(chain[at], v.spare);
      set(v.spare, at + 1 < n ? chain[at + 1] : EndMark(v.bits));
      break;
    case Kind::kFatSectors: {
      const size_t sector = c.where == Where::kFirst ? 0 : EntrySector(v, v.target[0]);
      for (unsigned copy = 0; copy < copies; ++copy)
        device.MarkBad((v.fatStart + copy * v.fatBytes) / 512 + sector);
      break;
    }
    case Kind::kFolderSectors:
      for (uint32_t s = 0; s < v.layout.spc; ++s) device.MarkBad(ClusterSector(v, chain[at]) + s);
      break;
    case Kind::kDeletedBadMark: break;  // marked above
  }
}

// Whether the damage leaves a file judgeable at all: some damage in both copies leaves
// nothing on the volume that tells it.
bool Judgeable(const Case& c, const Volume& v, const Volume::File& f) {
  const bool both = c.copies == Copies::kBoth;
  // A free cluster put into T.BIN's chain in both copies before its last link gives a
  // chain one cluster longer than the size needs, through other clusters: no table
  // tells that from a sound chain that merely goes on past the size.
  if (both && c.kind == Kind::kOneTooLong && c.target == Target::kLiveFile && c.where != Where::kLast &&
      f.original.path == "T.BIN")
    return false;
  // An end mark put in too soon in both copies cuts D where a cluster is full, and the
  // quick build cannot tell that from a folder whose last cluster is exactly full, as
  // healthy folders often are: the files of the clusters cut off vanish with no count.
  const size_t n = v.folder.size();  // as Damage cuts D
  const size_t kept = c.where == Where::kFirst ? 1 : c.where == Where::kMiddle ? (n - 1) / 2 + 1 : n - 1;
  const bool cutOff = both && c.kind == Kind::kEarlyEnd && c.target == Target::kFolder && f.folderCluster >= 0 &&
                      static_cast<size_t>(f.folderCluster) >= kept;
  if (cutOff && c.build == Build::kQuick) return false;
  // The full scan finds the clusters cut off as pieces of a folder, all but the one of the
  // empty files: neighbouring live entries sharing first cluster 0 make the scan take a
  // sector for no folder's, so that cluster is never seen as one.
  const auto empties = std::find_if(v.files.begin(), v.files.end(),
                                    [](const Volume::File& e) { return e.original.path == "D/E01.TXT"; });
  if (cutOff && empties != v.files.end() && f.folderCluster == empties->folderCluster) return false;
  return true;
}

// The files the rule is judged on. A deleted file's bytes are guessed from free clusters on
// purpose: it is judged only when it was written in one piece and its clusters still read
// free in every copy of the table, where that guess cannot go wrong.
std::vector<damagesweep::Original> Originals(const Volume& v, const Bytes& tables, const Case* damage = nullptr) {
  std::vector<damagesweep::Original> out;
  for (const Volume::File& f : v.files) {
    damagesweep::Original o = f.original;
    if (damage != nullptr) o.judged = Judgeable(*damage, v, f);
    if (o.deleted && o.judged) {
      o.judged = GuessIsSure(v, tables, f);
    }
    out.push_back(std::move(o));
  }
  return out;
}

class FatDamageSweep : public ::testing::TestWithParam<Case> {};

TEST_P(FatDamageSweep, EveryFileIsItsOwnBytesListedOrCountedMissing) {
  const Case& c = GetParam();
  const Volume& base = BaseVolume(c.bits);
  ASSERT_TRUE(base.error.empty()) << "the FAT" << c.bits << " volume could not be made: " << base.error;

  DamagedVolumeDevice device(base);
  Damage(c, base, device);
  // A mark newer than the deleted file says nothing of where its bytes lay: it is judged as
  // its guess on the volume before the mark.
  const std::vector<damagesweep::Original> originals =
      Originals(base, c.kind == Kind::kDeletedBadMark ? base.Tables() : device.Tables(), &c);
  const std::string label = CaseName(c);
  if (c.kind == Kind::kDeletedBadMark) {
    const auto marked = std::find_if(originals.begin(), originals.end(),
                                     [](const damagesweep::Original& o) { return o.path == "#AIL.BIN"; });
    ASSERT_TRUE(marked != originals.end() && marked->judged) << label << ": TAIL.BIN is not judged";
  }

  const Built built = RunBuild(c.build, base, device);
  ASSERT_TRUE(built.volumeFound) << label << ": the scan found no volume with the layout it was made with";
  if (built.root == nullptr) {
    // The quick build opens a volume only where one of its tables' first sectors can be
    // read, and otherwise refuses it as a whole, telling the user so: nothing is counted
    // whole, nothing vanishes unsaid. Anywhere else a missing tree loses the volume.
    EXPECT_TRUE(c.build == Build::kQuick && c.kind == Kind::kFatSectors && c.copies == Copies::kBoth &&
                c.where == Where::kFirst)
        << label << ": no tree";
    return;
  }
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectRuleHolds(originals, outcome, label + " (" + damagesweep::Describe(built.loss) + ")");
  if (c.kind == Kind::kDeletedBadMark) {
    // Read whole from its own clusters. Where the copy in use holds the mark, it is said too;
    // where only the other copy does, the copy in use reads the cluster free: nothing to say.
    const auto file = outcome.files.find("#AIL.BIN");
    ASSERT_NE(file, outcome.files.end()) << label;
    EXPECT_TRUE(file->second == MarkedDeletedFile(base).original.bytes) << label;
    const auto listed = outcome.listed.find("#AIL.BIN");
    if (c.copies == Copies::kFat1)
      EXPECT_TRUE(listed != outcome.listed.end() && listed->second == RecoverFailure::kBadClusterMarked) << label;
    else
      EXPECT_EQ(listed, outcome.listed.end()) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatDamageSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// The volumes as made, undamaged, come back whole through both builds: the sweep's
// faults are the damage's, not the fixture's.
class FatDamageSweepBase : public ::testing::TestWithParam<WidthAndBuild> {};

TEST_P(FatDamageSweepBase, TheUndamagedVolumeComesBackWhole) {
  const auto [bits, build] = GetParam();
  const Volume& base = BaseVolume(bits);
  ASSERT_TRUE(base.error.empty()) << "the FAT" << bits << " volume could not be made: " << base.error;
  DamagedVolumeDevice device(base);
  const Built built = RunBuild(build, base, device);
  ASSERT_TRUE(built.volumeFound);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  const TreeBuildLoss& loss = built.loss;
  EXPECT_FALSE(loss.Any()) << damagesweep::Describe(loss);
  // DF.BIN's guess skips the clusters of N1.BIN and N2.BIN, which live files hold: it is
  // listed for that, and nothing else is.
  for (const auto& [path, reason] : outcome.listed)
    EXPECT_TRUE(path == "#F.BIN" && reason == RecoverFailure::kReusedSpaceSkipped) << path << " is listed";
  for (const damagesweep::Original& o : Originals(base, base.Tables())) {
    // DF.BIN, deleted, was written in pieces: its bytes are a guess.
    EXPECT_EQ(o.judged, o.path != "#F.BIN") << o.path;
    if (!o.judged) continue;
    auto it = outcome.files.find(o.path);
    if (it == outcome.files.end()) {
      ADD_FAILURE() << o.path << " is missing";
      continue;
    }
    EXPECT_TRUE(it->second == o.bytes) << o.path << " comes back with other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatDamageSweepBase,
                         ::testing::ValuesIn(EveryWidthAndBuild()), WidthAndBuildName);

}  // namespace
