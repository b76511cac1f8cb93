// The damage sweep of Ext2 and Ext3: a volume whose every file's bytes are known gets
// unreadable sectors in its inode tables and folder blocks, its tree is built by the quick
// build (Deleted File Recovery) and by the complete-recovery build, and every file is
// recovered. What comes back must keep the rule: a file is whole only with its own bytes,
// and a file missing is covered by a count the build said. Beyond the rule, an unreadable
// sector may cost only what it held: the inodes of an inode-table sector, or the names of a
// folder sector (its files then come back nameless, with their bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "ext2/ext2_search_controller.h"
#include "ext2_debugfs.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "filetree/intelligent_search.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"

using damagesweep::Original;
using damagesweep::Outcome;
using ext2test::Build;
using ext2test::DebugfsAnswers;
using ext2test::NumberIn;
using ext2test::Pattern;
using ext2test::Quote;
using ext2test::Stage;
using ext2test::Tree;
using testsupport::MemoryDevice;

namespace {

struct OriginalFile {
  Original original;
  uint32_t inode = 0;
};

// One base volume, built once: its image, its files and where its metadata lies.
struct Base {
  std::vector<uint8_t> image;
  std::vector<OriginalFile> files;
  std::vector<uint64_t> inodeTableSector;  // first device sector of each group's table
  uint32_t tableSectors = 0;               // sectors of one group's table
  uint32_t inodesPerGroup = 0;
  uint32_t inodeSize = 0;
  std::map<std::string, std::vector<uint64_t>> folderBlockSector;  // folder -> first sector of each block
  uint32_t sectorsPerBlock = 0;
  std::set<uint32_t> deletedGroups;
};

constexpr int kAlphaFiles = 24;  // long names: "alpha" takes two blocks
constexpr int kBetaFiles = 8;
constexpr int kGammaFiles = 6;

std::string AlphaName(int i) { return "alpha/a_rather_long_file_name_for_two_blocks_" + std::to_string(i) + ".bin"; }

// Ext2 or Ext3 on 1 KiB blocks: four groups of 16 inodes each, so the 40-odd files fill
// groups 0 to 2 and a group's inode table is 8 sectors. A few files of each of those groups
// are deleted; the rest stay.
Base MakeBase(const std::string& type) {
  Base base;
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  std::vector<std::pair<std::string, std::vector<uint8_t>>> staged;
  uint32_t seed = 100;
  auto add = [&](const std::string& path, size_t size) {
    staged.emplace_back(path, Pattern(size, ++seed));
    Stage(staging, path, staged.back().second);
  };
  for (int i = 0; i < kAlphaFiles; ++i) add(AlphaName(i), 300 + 517 * i);
  for (int i = 0; i < kBetaFiles; ++i) add("beta/b" + std::to_string(i) + ".dat", 2000 + 1500 * i);
  for (int i = 0; i < kGammaFiles; ++i) add("gamma/g" + std::to_string(i) + ".txt", 700 + 3000 * i);
  add("root1.bin", 4000);
  add("root2.bin", 15000);  // past the twelve direct blocks
  const std::string image = dir.path() / "base.img";
  EXPECT_TRUE(ext2test::MakeImage(image, "-t " + type + " -b 1024 -g 2048 -N 64", staging, "8M"));
  std::vector<std::string> stats;
  for (const auto& [path, bytes] : staged) stats.push_back("stat /" + path);
  const std::vector<std::string> folders = {"/", "/alpha", "/beta", "/gamma"};
  for (const std::string& folder : folders) stats.push_back("stat " + folder);
  const std::vector<std::string> statAnswers = DebugfsAnswers(image, stats, false);
  for (size_t i = 0; i < staged.size(); ++i) {
    OriginalFile f;
    f.original.path = staged[i].first;
    f.original.bytes = staged[i].second;
    f.inode = static_cast<uint32_t>(NumberIn(statAnswers[i], "Inode:"));
    EXPECT_NE(f.inode, 0u) << f.original.path;
    base.files.push_back(f);
  }
  std::vector<std::string> bmaps;
  for (size_t i = 0; i < folders.size(); ++i) {
    const uint64_t size = NumberIn(statAnswers[staged.size() + i], "Size:");
    for (uint64_t block = 0; block * 1024 < size; ++block)
      bmaps.push_back("bmap " + folders[i] + " " + std::to_string(block));
  }
  const std::vector<std::string> bmapAnswers = DebugfsAnswers(image, bmaps, false);
  for (size_t i = 0; i < bmaps.size(); ++i) {
    const std::string folder = bmaps[i].substr(5, bmaps[i].rfind(' ') - 5);
    base.folderBlockSector[folder].push_back(2 * NumberIn(bmapAnswers[i]));
  }
  // Deleted: every fifth file, which lands in groups 0, 1 and 2. Its entry goes with it:
  // the build finds it by its inode and names it by number.
  std::vector<std::string> removals;
  for (size_t i = 0; i < base.files.size(); i += 5) {
    OriginalFile& f = base.files[i];
    removals.push_back("rm /" + f.original.path);
    f.original.deleted = true;
    f.original.path = "Inode_" + std::to_string(f.inode);
  }
  DebugfsAnswers(image, removals, true);
  base.image = ext2test::ReadWhole(image);
  MemoryDevice device(base.image);
  CExt2FileSystem fs(&device, 2);
  base.inodesPerGroup = fs.GetSuperBlock().GetInodesPerGroup();
  base.inodeSize = fs.GetInodeSize();
  base.sectorsPerBlock = fs.GetSuperBlock().GetSectorsPerBlock();
  base.tableSectors = base.inodesPerGroup * base.inodeSize / kSectorSize;
  for (uint32_t g = 0; g < fs.GetGroupCount(); ++g)
    base.inodeTableSector.push_back(fs.BlockToSector(fs.GetGroupDescriptor(g).GetInodeTable()));
  for (const OriginalFile& f : base.files)
    if (f.original.deleted) base.deletedGroups.insert((f.inode - 1) / base.inodesPerGroup);
  return base;
}

const Base& GetBase(const std::string& type) {
  static std::map<std::string, Base> bases;
  auto it = bases.find(type);
  if (it == bases.end()) it = bases.emplace(type, MakeBase(type)).first;
  return it->second;
}

enum class Where { kInodeTable, kFolder };

// One unreadable sector: of group `group`'s inode table at `index` (-1 its last), or of
// `folder`'s block `block`, at sector `index` of that block.
struct Hole {
  Where where;
  uint32_t group = 0;
  int index = 0;
  std::string folder;
  uint32_t block = 0;
};

struct Case {
  std::string name;
  std::vector<Hole> holes;
};

struct Row {
  std::string type;
  Build build;
  Case damage;
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
  return info.param.type + "_" + (info.param.build == Build::kQuick ? "Quick" : "Complete") + "_" +
         info.param.damage.name;
}

Hole Table(uint32_t group, int index) { return Hole{Where::kInodeTable, group, index, {}, 0}; }
Hole Folder(const std::string& folder, uint32_t block, int index) { return Hole{Where::kFolder, 0, index, folder, block}; }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Intact", {}},  // the control: every original at its own path, nothing said
      {"Group0TableFirst", {Table(0, 0)}},
      {"Group0TableMiddle", {Table(0, 4)}},
      {"Group0TableLast", {Table(0, -1)}},
      {"Group1TableFirst", {Table(1, 0)}},
      {"Group1TableMiddle", {Table(1, 3)}},
      {"Group1TableLast", {Table(1, -1)}},
      {"Group2TableFirst", {Table(2, 0)}},
      {"SeveralTableSectors", {Table(0, 5), Table(1, -1), Table(2, 0), Table(2, 1)}},
      {"RootFolderSecondSector", {Folder("/", 0, 1)}},
      {"FolderFirstSector", {Folder("/beta", 0, 0)}},
      {"FolderSecondBlockFirstSector", {Folder("/alpha", 1, 0)}},
      {"FolderAndTable", {Folder("/gamma", 0, 1), Table(1, 2)}},
  };
  return cases;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const char* type : {"ext2", "ext3"})
    for (Build build : {Build::kQuick, Build::kComplete})
      for (const Case& c : Cases()) rows.push_back(Row{type, build, c});
  return rows;
}

class Ext2DamageSweep : public testing::TestWithParam<Row> {};

TEST_P(Ext2DamageSweep, EveryFileIsWholeListedOrCounted) {
  testsupport::ScopedHome home;  // the Ext2 error log goes there
  const Row& row = GetParam();
  const Base& base = GetBase(row.type);
  ASSERT_FALSE(base.image.empty());
  ASSERT_GE(base.deletedGroups.size(), 2u) << "the deleted files lie in one group";

  MemoryDevice device(base.image);
  std::set<uint64_t> tableSectors, folderSectors;
  std::set<uint32_t> lostInodes;
  for (const Hole& h : row.damage.holes) {
    if (h.where == Where::kInodeTable) {
      const uint32_t index = h.index < 0 ? base.tableSectors - 1 : static_cast<uint32_t>(h.index);
      ASSERT_LT(index, base.tableSectors);
      tableSectors.insert(base.inodeTableSector.at(h.group) + index);
      const uint32_t perSector = kSectorSize / base.inodeSize;
      for (uint32_t k = 0; k < perSector; ++k) lostInodes.insert(h.group * base.inodesPerGroup + index * perSector + k + 1);
    } else {
      ASSERT_LT(h.block, base.folderBlockSector.at(h.folder).size()) << h.folder;
      folderSectors.insert(base.folderBlockSector.at(h.folder)[h.block] + h.index);
    }
  }
  for (uint64_t s : tableSectors) device.MarkBad(s);
  for (uint64_t s : folderSectors) device.MarkBad(s);

  // The complete recovery finds the file system on the intact volume's copy of its records
  // (as a scan before the sectors failed would) and rebuilds it from the damaged one.
  MemoryDevice intact(base.image);
  TreeBuildLoss loss;
  bool found = false;
  Tree root = ext2test::BuildTree(row.build, device, intact, &loss, &found);
  if (row.build == Build::kComplete) {
    ASSERT_TRUE(found);
  }
  ASSERT_TRUE(root);

  std::vector<Original> originals;
  for (const OriginalFile& f : base.files) originals.push_back(f.original);
  const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  const std::string label = RowName({row, 0});
  EXPECT_EQ(damagesweep::ExpectRuleHolds(originals, out, label), 0) << damagesweep::Describe(loss);

  // Said, each sector once.
  EXPECT_EQ(loss.inodeTableSectors, tableSectors.size()) << damagesweep::Describe(loss);
  EXPECT_EQ(loss.folderSectors, folderSectors.size()) << damagesweep::Describe(loss);
  // And nothing lost beyond the damaged sectors: every file whose inode was readable comes
  // back with its bytes, named or not.
  std::multiset<std::vector<uint8_t>> written;
  for (const auto& [path, bytes] : out.files)
    if (out.listed.count(path) == 0) written.insert(bytes);
  for (const OriginalFile& f : base.files) {
    if (lostInodes.count(f.inode) != 0) continue;
    EXPECT_NE(written.count(f.original.bytes), 0u)
        << label << ": " << f.original.path << " (inode " << f.inode << ") lost though its inode was readable";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Ext2DamageSweep, testing::ValuesIn(Rows()), RowName);

}  // namespace

namespace {

// The names a walk of folder `inode` gives, with the sectors it could not read.
std::set<std::string> WalkNames(CExt2FileSystem& fs, uint32_t inode, std::vector<uint64_t>* lost) {
  std::set<std::string> names;
  CExt2Inode folder(&fs, inode);
  const CExt2DirEntryIterator end = folder.EndEntries();
  CExt2DirEntryIterator it = folder.BeginEntries();
  for (; !(it == end); ++it) {
    CExt2Inode named = it.GetInode();
    names.insert(std::string(named.GetName(), named.GetNameLength()));
  }
  if (lost) *lost = it.GetLostSectors();
  return names;
}

// A folder sector that cannot be read costs only the entries in it: the walk goes on past
// it, in the same block where an entry before it leads there and in the next block anyway.
TEST(Ext2FolderSectors, AnUnreadableFolderSectorCostsOnlyItsOwnEntries) {
  const Base& base = GetBase("ext2");
  ASSERT_EQ(base.folderBlockSector.at("/alpha").size(), 2u);
  MemoryDevice intact(base.image);
  CExt2FileSystem intactFs(&intact, 2);
  uint32_t folderInode = 0;
  {
    CExt2Inode root(&intactFs, 2u);
    for (CExt2DirEntryIterator it = root.BeginEntries(), end = root.EndEntries(); !(it == end); ++it) {
      CExt2Inode named = it.GetInode();
      if (std::string(named.GetName(), named.GetNameLength()) == "alpha") folderInode = named.GetNumber();
    }
  }
  ASSERT_NE(folderInode, 0u);
  const std::set<std::string> all = WalkNames(intactFs, folderInode, nullptr);
  ASSERT_GT(all.size(), 10u);

  for (uint32_t block = 0; block < 2; ++block) {
    for (uint32_t sector = 0; sector < base.sectorsPerBlock; ++sector) {
      SCOPED_TRACE("block " + std::to_string(block) + " sector " + std::to_string(sector));
      MemoryDevice damaged(base.image);
      const uint64_t bad = base.folderBlockSector.at("/alpha")[block] + sector;
      damaged.MarkBad(bad);
      CExt2FileSystem fs(&damaged, 2);
      std::vector<uint64_t> lost;
      const std::set<std::string> names = WalkNames(fs, folderInode, &lost);
      EXPECT_EQ(lost, std::vector<uint64_t>{bad});
      // A block's first sector holds its first entries; no name is made up, and the other
      // block's names are all there.
      if (sector == 0) {
        EXPECT_LT(names.size(), all.size());
      }
      EXPECT_TRUE(std::includes(all.begin(), all.end(), names.begin(), names.end()));
      MemoryDevice otherOnly(base.image);
      for (uint32_t s = 0; s < base.sectorsPerBlock; ++s) otherOnly.MarkBad(base.folderBlockSector.at("/alpha")[block] + s);
      CExt2FileSystem otherFs(&otherOnly, 2);
      const std::set<std::string> otherBlock = WalkNames(otherFs, folderInode, nullptr);
      EXPECT_FALSE(otherBlock.empty());
      EXPECT_TRUE(std::includes(names.begin(), names.end(), otherBlock.begin(), otherBlock.end()));
    }
  }
}

// A record that is not sound costs the rest of its block, not the rest of the folder: the walk
// goes on at the next block. A block that gave no entry at all is counted as lost; one that
// gave some before the fault is not.
TEST(Ext2FolderSectors, AnUnsoundRecordCostsOnlyTheRestOfItsBlock) {
  testsupport::ScopedHome home;
  const Base& base = GetBase("ext2");
  const std::vector<uint64_t>& blocks = base.folderBlockSector.at("/alpha");
  ASSERT_EQ(blocks.size(), 2u);
  // The records of each block as mke2fs left them: (offset, name).
  std::vector<std::vector<std::pair<uint32_t, std::string>>> records(2);
  const uint32_t blockSize = base.sectorsPerBlock * 512;
  for (size_t b = 0; b < 2; ++b) {
    const uint8_t* p = base.image.data() + blocks[b] * 512;
    for (uint32_t at = 0; at + 8 <= blockSize;) {
      const uint16_t length = platform::LoadLE16(p + at + 4);
      if (length < 8) break;
      records[b].emplace_back(at, std::string(reinterpret_cast<const char*>(p + at + 8), p[at + 6]));
      at += length;
    }
    ASSERT_GE(records[b].size(), 4u);
  }
  MemoryDevice intact(base.image);
  CExt2FileSystem intactFs(&intact, 2);
  uint32_t folderInode = 0;
  {
    CExt2Inode root(&intactFs, 2u);
    for (CExt2DirEntryIterator it = root.BeginEntries(), end = root.EndEntries(); !(it == end); ++it)
      if (std::string(it.GetInode().GetName(), it.GetInode().GetNameLength()) == "alpha")
        folderInode = it.GetInode().GetNumber();
  }
  ASSERT_NE(folderInode, 0u);
  const std::set<std::string> all = WalkNames(intactFs, folderInode, nullptr);

  struct Case {
    const char* what;
    size_t block;
    size_t record;     // the record made unsound
    bool zeroLength;   // its length 0, else its name longer than its record
    uint64_t counted;  // folder sectors the build says
  };
  const Case cases[] = {
      {"first record of the first block, length 0", 0, 0, true, base.sectorsPerBlock},
      {"first record of the second block, length 0", 1, 0, true, base.sectorsPerBlock},
      {"third record of the first block, name past its record", 0, 2, false, 0},
      {"last record of the second block, length 0", 1, 99, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& inBlock = records[c.block];
    const size_t r = std::min(c.record, inBlock.size() - 1);
    std::vector<uint8_t> bytes = base.image;
    uint8_t* entry = bytes.data() + blocks[c.block] * 512 + inBlock[r].first;
    if (c.zeroLength)
      platform::StoreLE<uint16_t>(entry + 4, 0);
    else
      entry[6] = 250;
    std::set<std::string> expected = all;
    for (size_t k = r; k < inBlock.size(); ++k) expected.erase(inBlock[k].second);
    MemoryDevice device(std::move(bytes));
    CExt2FileSystem fs(&device, 2);
    EXPECT_EQ(WalkNames(fs, folderInode, nullptr), expected);
    CExt2DirectoryTreeBuilder builder(0);
    Tree root(builder.Build(&device, nullptr, 2, 1));
    ASSERT_TRUE(root);
    EXPECT_EQ(builder.GetTreeBuildLoss().folderSectors, c.counted);
  }
}

}  // namespace
