// The Ext2 and Ext3 sweep of damage that reads: block maps whose indirect blocks are zeroed,
// unreadable or cut off, pointers past the volume or into another live file's blocks, a
// deleted file whose blocks a live file took, an inode-table field that points elsewhere, and
// images cut at several places, on 1 KiB and 4 KiB blocks. Every file of the tree is
// recovered and judged by the rule: whole only with its own bytes, else listed or counted.
// And the other half: healthy volumes made by the real tools (sparse files, double- and
// triple-indirect files, hard links, fast and slow symbolic links, extended-attribute
// blocks, reused space, orphans, folders with index blocks and empty blocks inside them)
// list and count nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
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
using ext2test::Stage;
using ext2test::Tree;
using testsupport::MemoryDevice;

namespace {

struct Volume {
  std::string type;  // "ext2" or "ext3"
  uint32_t blockSize;
};

std::string VolumeName(const Volume& v) { return v.type + "_" + std::to_string(v.blockSize / 1024) + "k"; }

// The triple-indirect level starts past 64 MiB on 1 KiB blocks and past 4 GiB on 4 KiB
// blocks: only the first is small enough to recover whole in a test.
bool HasTriple(const Volume& v) { return v.blockSize == 1024; }

// Where a volume's metadata lies, read from its bytes by the test itself.
struct RawVolume {
  const std::vector<uint8_t>* image;
  uint32_t blockSize;

  uint32_t U32(uint64_t at) const { return platform::LoadLE32(image->data() + at); }
  uint32_t BlocksCount() const { return U32(1024 + 4); }
  uint32_t FirstDataBlock() const { return blockSize == 1024 ? 1 : 0; }
  uint64_t DescriptorAt(uint32_t group) const { return uint64_t{FirstDataBlock() + 1} * blockSize + 32 * group; }
  uint32_t InodeSize() const { return platform::LoadLE16(image->data() + 1024 + 88); }
  uint32_t InodesPerGroup() const { return U32(1024 + 40); }
  uint64_t InodeAt(uint32_t number) const {
    const uint32_t group = (number - 1) / InodesPerGroup();
    const uint32_t table = U32(DescriptorAt(group) + 8);
    return uint64_t{table} * blockSize + uint64_t{(number - 1) % InodesPerGroup()} * InodeSize();
  }
  uint32_t Pointer(uint32_t inode, unsigned k) const { return U32(InodeAt(inode) + 40 + 4 * k); }
  uint32_t Entry(uint32_t block, uint32_t e) const { return U32(uint64_t{block} * blockSize + 4 * e); }
};

struct NamedFile {
  Original original;
  uint32_t inode = 0;
};

// Files staged for mke2fs, with their bytes (holes as zeros).
class Staging {
 public:
  explicit Staging(const std::filesystem::path& root) : root_(root) {}
  void Add(const std::string& path, size_t size) {
    std::vector<uint8_t> bytes = Pattern(size, ++seed_);
    Stage(root_, path, bytes);
    files_.push_back({path, std::move(bytes)});
  }
  // A sparse file: `size` bytes, data only at the given (offset, length) pieces.
  void AddSparse(const std::string& path, uint64_t size, const std::vector<std::pair<uint64_t, size_t>>& pieces) {
    std::vector<uint8_t> bytes(size, 0);
    for (const auto& [offset, length] : pieces) {
      const std::vector<uint8_t> piece = Pattern(length, ++seed_);
      std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      Stage(root_, path, piece, offset);
    }
    std::filesystem::resize_file(root_ / path, size);
    files_.push_back({path, std::move(bytes)});
  }
  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Files() const { return files_; }

 private:
  std::filesystem::path root_;
  uint32_t seed_ = 500;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

// Adds the staged files as originals with their inode numbers.
void Register(const std::string& image, const Staging& staging, std::vector<NamedFile>* files) {
  std::vector<std::string> stats;
  for (const auto& [path, bytes] : staging.Files()) stats.push_back("stat /" + path);
  const std::vector<std::string> answers = DebugfsAnswers(image, stats, false);
  for (size_t i = 0; i < staging.Files().size(); ++i) {
    NamedFile f;
    f.original.path = staging.Files()[i].first;
    f.original.bytes = staging.Files()[i].second;
    f.inode = static_cast<uint32_t>(NumberIn(answers[i], "Inode:"));
    EXPECT_NE(f.inode, 0u) << f.original.path;
    files->push_back(std::move(f));
  }
}

// The blocks debugfs lists for an inode (data and map blocks).
std::set<uint64_t> BlocksOf(const std::string& image, const std::string& spec) {
  const std::string answer = DebugfsAnswers(image, {"blocks " + spec}, false).front();
  std::set<uint64_t> blocks;
  size_t at = 0;
  while ((at = answer.find_first_of("0123456789", at)) != std::string::npos) {
    size_t end = answer.find_first_not_of("0123456789", at);
    blocks.insert(std::stoull(answer.substr(at, end - at)));
    at = end;
  }
  return blocks;
}

// Deletes `victim` and then writes `taker` (a new file of the same size) so that it takes the
// victim's blocks; returns whether it did. The victim stays judged: its bytes are the ones it
// had, and where they now belong to the taker it must be listed.
bool DeleteAndReuse(const std::string& image, std::vector<NamedFile>* files, const std::string& victim,
                    const std::string& taker, uint32_t seed) {
  auto it = std::find_if(files->begin(), files->end(), [&](const NamedFile& f) { return f.original.path == victim; });
  if (it == files->end()) return false;
  const std::set<uint64_t> before = BlocksOf(image, "<" + std::to_string(it->inode) + ">");
  testsupport::TempDir dir;
  const std::vector<uint8_t> bytes = Pattern(it->original.bytes.size(), seed);
  Stage(dir.path(), "taker", bytes);
  // The victim's inode is held in use while the taker is written, so the taker gets another
  // inode: the victim's stays as it was left, its blocks go to the taker.
  const std::string held = "<" + std::to_string(it->inode) + ">";
  DebugfsAnswers(image,
                 {"rm /" + victim, "seti " + held, "write " + (dir.path() / "taker").string() + " " + taker,
                  "freei " + held},
                 true);
  it->original.deleted = true;
  it->original.path = "Inode_" + std::to_string(it->inode);
  const std::set<uint64_t> after = BlocksOf(image, "/" + taker);
  bool reused = false;
  for (uint64_t b : before) reused = reused || after.count(b) != 0;
  it->original.spaceReused = reused;
  NamedFile t;
  t.original.path = taker;
  t.original.bytes = bytes;
  t.inode = static_cast<uint32_t>(NumberIn(DebugfsAnswers(image, {"stat /" + taker}, false).front(), "Inode:"));
  files->push_back(std::move(t));
  return reused;
}

void Delete(const std::string& image, std::vector<NamedFile>* files, const std::string& path) {
  DebugfsAnswers(image, {"rm /" + path}, true);
  for (NamedFile& f : *files) {
    if (f.original.path != path) continue;
    f.original.deleted = true;
    f.original.path = "Inode_" + std::to_string(f.inode);
  }
}

std::string MkfsOptions(const Volume& v) {
  // One block group: no backup descriptor table mends a damaged one. 128-byte inodes, so an
  // extended attribute needs a block of its own.
  return "-t " + v.type + " -b " + std::to_string(v.blockSize) + " -I 128 -N 64 -g " +
         std::to_string(8 * v.blockSize);
}

std::string ImageSize(const Volume& v) { return v.blockSize == 1024 ? "6M" : "8M"; }

// ---- the damage sweep ----

struct Base {
  std::vector<uint8_t> image;
  std::vector<NamedFile> files;
  std::map<std::string, uint32_t> inode;  // by path as staged
  uint32_t blockSize = 0;
  bool reused = false;
  std::vector<Original> originals;  // of `files`, made once: the triple-indirect file is 64 MiB
};

// `triple`: with the triple-indirect file, whose 64 MiB each recovery writes and reads back;
// only the rows that damage its map need it.
Base MakeDamageBase(const Volume& v, bool triple) {
  Base base;
  base.blockSize = v.blockSize;
  testsupport::TempDir dir;
  Staging staging(dir.path() / "staging");
  const uint64_t bs = v.blockSize, p = bs / 4;
  for (int i = 0; i < 4; ++i) staging.Add("s" + std::to_string(i) + ".bin", bs * 2 + 300 + 70 * i);
  staging.Add("other.bin", bs * 3 - 11);
  staging.Add("old.bin", bs * 4 + 5);
  staging.Add("ind.bin", bs * 40 - 100);
  staging.Add("dir/a.txt", 900);
  staging.Add("dir/b.txt", bs * 13 + 1);
  staging.AddSparse("dind.bin", (12 + p + 7) * bs, {{0, bs * 2}, {(12 + p + 5) * bs, bs * 2}});
  if (triple)
    staging.AddSparse("tind.bin", (12 + p + p * p + 7) * bs, {{0, bs}, {(12 + p + p * p + 5) * bs, bs * 2}});
  staging.Add("gone.bin", bs + 77);
  staging.Add("tail.bin", bs * 5);
  const std::string image = dir.path() / "base.img";
  EXPECT_TRUE(ext2test::MakeImage(image, MkfsOptions(v), dir.path() / "staging", ImageSize(v)));
  Register(image, staging, &base.files);
  for (const NamedFile& f : base.files) base.inode[f.original.path] = f.inode;
  base.inode["dir"] = static_cast<uint32_t>(NumberIn(DebugfsAnswers(image, {"stat /dir"}, false).front(), "Inode:"));
  base.reused = DeleteAndReuse(image, &base.files, "old.bin", "new.bin", 9001);
  base.inode["new.bin"] = base.files.back().inode;
  Delete(image, &base.files, "gone.bin");
  base.image = ext2test::ReadWhole(image);
  for (const NamedFile& f : base.files) base.originals.push_back(f.original);
  return base;
}

const Base& GetDamageBase(const Volume& v, bool triple) {
  static std::map<std::string, Base> bases;
  const std::string key = VolumeName(v) + (triple ? "_triple" : "");
  auto it = bases.find(key);
  if (it == bases.end()) it = bases.emplace(key, MakeDamageBase(v, triple)).first;
  return it->second;
}

// What one case does to a copy of the base. `image` holds the bytes (zeroed or rewritten),
// `bad` the blocks that cannot be read, `cutAtBlock` where the device ends (0: not cut).
struct Damaged {
  std::vector<uint8_t> image;
  std::set<uint32_t> bad;
  uint64_t cutAtBlock = 0;
  // Files that must come back listed, with the reason.
  std::map<std::string, RecoverFailure> mustList;
  // What the build must count: inode-table sectors, folder sectors (of a cut, or of a
  // folder's damaged map).
  bool tableCut = false;
  bool folderCut = false;
};

enum class Level { kSingle, kDouble, kDoubleLeaf, kTriple, kTripleMiddle, kTripleLeaf };
enum class Harm { kZeroed, kUnreadable, kCutOff };

struct Case {
  std::string name;
  std::function<void(const Base&, Damaged&)> apply;
  bool needsTriple = false;
  bool refusesQuick = false;  // the quick build refuses this volume
  // Both builds share the map walk; the complete one differs where the volume is cut. Rows
  // that write the triple-indirect file's 64 MiB run on one build only.
  bool quickOnly = false;
};

void Put32(std::vector<uint8_t>& image, uint64_t at, uint32_t value) { platform::StoreLE<uint32_t>(image.data() + at, value); }

// The map block of `level` for the file that has it.
uint32_t MapBlock(const Base& base, const RawVolume& raw, Level level) {
  switch (level) {
    case Level::kSingle: return raw.Pointer(base.inode.at("ind.bin"), 12);
    case Level::kDouble: return raw.Pointer(base.inode.at("dind.bin"), 13);
    case Level::kDoubleLeaf: return raw.Entry(raw.Pointer(base.inode.at("dind.bin"), 13), 0);
    case Level::kTriple: return raw.Pointer(base.inode.at("tind.bin"), 14);
    case Level::kTripleMiddle: return raw.Entry(raw.Pointer(base.inode.at("tind.bin"), 14), 0);
    case Level::kTripleLeaf: return raw.Entry(raw.Entry(raw.Pointer(base.inode.at("tind.bin"), 14), 0), 0);
  }
  return 0;
}

std::string MapOwner(Level level) {
  return level == Level::kSingle ? "ind.bin" : level == Level::kDouble || level == Level::kDoubleLeaf ? "dind.bin" : "tind.bin";
}

Case MapCase(const std::string& name, Level level, Harm harm) {
  const bool triple = level == Level::kTriple || level == Level::kTripleMiddle || level == Level::kTripleLeaf;
  return Case{name,
              [level, harm](const Base& base, Damaged& d) {
                const RawVolume raw{&d.image, base.blockSize};
                const uint32_t block = MapBlock(base, raw, level);
                ASSERT_NE(block, 0u);
                if (harm == Harm::kZeroed) {
                  std::fill_n(d.image.begin() + static_cast<std::ptrdiff_t>(uint64_t{block} * base.blockSize),
                              base.blockSize, 0);
                  d.mustList[MapOwner(level)] = RecoverFailure::kMapDamaged;
                } else if (harm == Harm::kUnreadable) {
                  d.bad.insert(block);
                } else {
                  d.cutAtBlock = block;
                }
              },
              triple, harm == Harm::kCutOff, triple && harm != Harm::kCutOff};
}

const std::vector<Case>& DamageCases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> c;
    c.push_back({"Intact", [](const Base&, Damaged&) {}});
    const std::pair<const char*, Level> levels[] = {{"Single", Level::kSingle},
                                                   {"Double", Level::kDouble},
                                                   {"DoubleLeaf", Level::kDoubleLeaf},
                                                   {"Triple", Level::kTriple},
                                                   {"TripleMiddle", Level::kTripleMiddle},
                                                   {"TripleLeaf", Level::kTripleLeaf}};
    const std::pair<const char*, Harm> harms[] = {
        {"Zeroed", Harm::kZeroed}, {"Unreadable", Harm::kUnreadable}, {"CutOff", Harm::kCutOff}};
    for (const auto& [levelName, level] : levels)
      for (const auto& [harmName, harm] : harms) c.push_back(MapCase(std::string(levelName) + harmName, level, harm));
    // One of the first direct pointers, within the size, past the end of the volume.
    c.push_back({"DirectPastVolume", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   Put32(d.image, raw.InodeAt(base.inode.at("s1.bin")) + 40, raw.BlocksCount() + 9);
                   d.mustList["s1.bin"] = RecoverFailure::kOutsideVolume;
                 }});
    c.push_back({"IndirectPastVolume", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   const uint32_t ind = raw.Pointer(base.inode.at("ind.bin"), 12);
                   Put32(d.image, uint64_t{ind} * base.blockSize + 4 * 5, raw.BlocksCount() + 3);
                   d.mustList["ind.bin"] = RecoverFailure::kOutsideVolume;
                 }});
    c.push_back({"MapBlockPastVolume", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   Put32(d.image, raw.InodeAt(base.inode.at("ind.bin")) + 40 + 4 * 12, raw.BlocksCount() + 1);
                   d.mustList["ind.bin"] = RecoverFailure::kOutsideVolume;
                 }});
    c.push_back({"DirectIntoOther", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   Put32(d.image, raw.InodeAt(base.inode.at("s2.bin")) + 40 + 4,
                         raw.Pointer(base.inode.at("other.bin"), 1));
                   d.mustList["s2.bin"] = RecoverFailure::kSharedSpace;
                   d.mustList["other.bin"] = RecoverFailure::kSharedSpace;
                 }});
    c.push_back({"IndirectIntoOther", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   const uint32_t ind = raw.Pointer(base.inode.at("ind.bin"), 12);
                   Put32(d.image, uint64_t{ind} * base.blockSize + 4 * 7, raw.Pointer(base.inode.at("s3.bin"), 0));
                   d.mustList["ind.bin"] = RecoverFailure::kSharedSpace;
                   d.mustList["s3.bin"] = RecoverFailure::kSharedSpace;
                 }});
    c.push_back({"DirectIntoFolder", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   Put32(d.image, raw.InodeAt(base.inode.at("s0.bin")) + 40, raw.Pointer(2, 0));
                   d.mustList["s0.bin"] = RecoverFailure::kSharedSpace;
                 }});
    // A map that names one of the file's own blocks twice: one of the two holds other data.
    for (const char* path : {"s1.bin", "gone.bin"}) {
      c.push_back({std::string(path[0] == 's' ? "Live" : "Deleted") + "NamesOwnBlockTwice",
                   [path](const Base& base, Damaged& d) {
                     const RawVolume raw{&d.image, base.blockSize};
                     const uint32_t inode = base.inode.at(path);
                     ASSERT_NE(raw.Pointer(inode, 0), 0u) << path;
                     ASSERT_NE(raw.Pointer(inode, 1), 0u) << path;
                     Put32(d.image, raw.InodeAt(inode) + 40 + 4, raw.Pointer(inode, 0));
                     const std::string listed = path[0] == 's' ? path : "Inode_" + std::to_string(inode);
                     d.mustList[listed] = RecoverFailure::kMapDamaged;
                   }});
    }
    // A folder's own map: its entries are lost, which must be counted; a file that shares its
    // block is listed.
    c.push_back({"FolderBlockPastVolume", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   Put32(d.image, raw.InodeAt(base.inode.at("dir")) + 40, raw.BlocksCount() + 2);
                   d.folderCut = true;
                 }});
    c.push_back({"FolderBlockIntoFile", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   Put32(d.image, raw.InodeAt(base.inode.at("dir")) + 40, raw.Pointer(base.inode.at("other.bin"), 0));
                   d.folderCut = true;
                   d.mustList["other.bin"] = RecoverFailure::kSharedSpace;
                 }});
    for (int delta : {1, -1}) {
      c.push_back({delta > 0 ? "InodeTableFieldUp" : "InodeTableFieldDown",
                   [delta](const Base& base, Damaged& d) {
                     const RawVolume raw{&d.image, base.blockSize};
                     const uint64_t at = raw.DescriptorAt(0) + 8;
                     Put32(d.image, at, raw.U32(at) + delta);
                   },
                   false, true});
    }
    // Cut at several places: inside the inode table, among the files, before the last block.
    for (int eighth : {1, 3, 5, 7}) {
      c.push_back({"CutAt" + std::to_string(eighth) + "Eighths",
                   [eighth](const Base& base, Damaged& d) {
                     const RawVolume raw{&d.image, base.blockSize};
                     // The files lie after the inode table; the last of their direct blocks
                     // stands for the end of what is used.
                     uint64_t last = 0;
                     for (const auto& [path, inode] : base.inode)
                       for (unsigned k = 0; k < 12; ++k) last = std::max<uint64_t>(last, raw.Pointer(inode, k));
                     d.cutAtBlock = std::max<uint64_t>(raw.U32(raw.DescriptorAt(0) + 8) + 1, (last + 1) * eighth / 8);
                   },
                   false, true});
    }
    c.push_back({"CutInInodeTable",
                 [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   d.cutAtBlock = raw.U32(raw.DescriptorAt(0) + 8) + 1;
                   d.tableCut = true;
                 },
                 false, true});
    c.push_back({"CutAtFolderBlock",
                 [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   d.cutAtBlock = raw.Pointer(base.inode.at("dir"), 0);
                   d.folderCut = true;
                 },
                 false, true});
    c.push_back({"CutBeforeLastBlock", [](const Base& base, Damaged& d) {
                   const RawVolume raw{&d.image, base.blockSize};
                   d.cutAtBlock = raw.BlocksCount() - 1;
                 },
                 false, true});
    return c;
  }();
  return cases;
}

struct Row {
  Volume volume;
  Build build;
  size_t caseIndex;
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
  return VolumeName(info.param.volume) + "_" + (info.param.build == Build::kQuick ? "Quick" : "Complete") + "_" +
         DamageCases()[info.param.caseIndex].name;
}

const std::vector<Volume>& Volumes() {
  static const std::vector<Volume> volumes = {{"ext2", 1024}, {"ext2", 4096}, {"ext3", 1024}, {"ext3", 4096}};
  return volumes;
}

std::vector<Row> DamageRows() {
  std::vector<Row> rows;
  for (const Volume& v : Volumes())
    for (Build build : {Build::kQuick, Build::kComplete})
      for (size_t i = 0; i < DamageCases().size(); ++i)
        if ((!DamageCases()[i].needsTriple || HasTriple(v)) && !(DamageCases()[i].quickOnly && build == Build::kComplete))
          rows.push_back(Row{v, build, i});
  return rows;
}

// The tree of `device` by the build of `build`; every volume here is one the scan must find.
Tree BuildFound(Build build, IStorageDevice& device, IStorageDevice& scanned, TreeBuildLoss* loss) {
  bool found = false;
  Tree root = ext2test::BuildTree(build, device, scanned, loss, &found);
  if (build == Build::kComplete) {
    EXPECT_TRUE(found);
  }
  return root;
}

std::vector<Original> Originals(const std::vector<NamedFile>& files) {
  std::vector<Original> originals;
  for (const NamedFile& f : files) originals.push_back(f.original);
  return originals;
}

class Ext2MapSweep : public testing::TestWithParam<Row> {};

TEST_P(Ext2MapSweep, EveryFileIsWholeListedOrCounted) {
  testsupport::ScopedHome home;  // the Ext2 error log goes there
  const Row& row = GetParam();
  const Case& kase = DamageCases()[row.caseIndex];
  const Base& base = GetDamageBase(row.volume, kase.needsTriple);
  ASSERT_FALSE(base.image.empty());
  ASSERT_TRUE(base.reused) << "the new file did not take the deleted file's blocks";
  const std::string label = RowName({row, 0});

  Damaged d;
  d.image = base.image;
  kase.apply(base, d);
  if (HasFatalFailure()) return;
  // The complete recovery scans the damaged bytes whole (a cut or an unreadable sector came
  // after the scan); the quick build reads only the device.
  MemoryDevice scanned(row.build == Build::kComplete ? d.image : std::vector<uint8_t>{});
  std::vector<uint8_t> bytes = std::move(d.image);
  const uint64_t sectorsPerBlock = base.blockSize / kSectorSize;
  if (d.cutAtBlock != 0) bytes.resize(d.cutAtBlock * base.blockSize);
  MemoryDevice device(std::move(bytes));
  for (uint32_t block : d.bad)
    for (uint64_t s = 0; s < sectorsPerBlock; ++s) device.MarkBad(block * sectorsPerBlock + s);

  TreeBuildLoss loss;
  Tree root = BuildFound(row.build, device, scanned, &loss);
  if (row.build == Build::kQuick && kase.refusesQuick) {
    // A cut volume, or one whose inode table is not where its descriptor says: the quick
    // build refuses it rather than reading other blocks as files. The table is said.
    EXPECT_FALSE(root) << label << ": the quick build read a volume it cannot trust";
    if (d.cutAtBlock == 0) {
      EXPECT_NE(loss.untrustedInodeTableSectors, 0u) << label;
    }
    return;
  }
  ASSERT_TRUE(root) << label;
  // The full scan reads the other groups' tables: an untrusted one is said in the words of that
  // road, which do not send the user to the full scan again.
  EXPECT_EQ(loss.untrustedInodeTableSectors, 0u) << label;
  const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  EXPECT_EQ(damagesweep::ExpectRuleHolds(base.originals, out, label), 0) << damagesweep::Describe(loss);
  // A cut counts what lies past it as an unreadable sector is counted; a folder's map that
  // cannot name its block counts that block.
  if (d.tableCut) {
    EXPECT_NE(loss.inodeTableSectors, 0u) << label;
  }
  if (d.folderCut) {
    EXPECT_NE(loss.folderSectors, 0u) << label;
  }
  for (const auto& [path, reason] : d.mustList) {
    const auto listed = out.listed.find(path);
    if (listed == out.listed.end()) {
      ADD_FAILURE() << label << ": " << path << " is not listed";
    } else {
      EXPECT_EQ(RecoverFailureText(listed->second), std::string(RecoverFailureText(reason))) << label << ": " << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Ext2MapSweep, testing::ValuesIn(DamageRows()), RowName);

// ---- healthy volumes ----

struct Healthy {
  std::vector<uint8_t> image;
  std::vector<NamedFile> files;
  bool reused = false;
  bool linkHasAttributeBlock = false;
};

Healthy MakeHealthy(const Volume& v) {
  Healthy h;
  testsupport::TempDir dir;
  Staging staging(dir.path() / "staging");
  const uint64_t bs = v.blockSize, p = bs / 4;
  staging.Add("plain.bin", bs * 3 + 17);
  staging.Add("empty.bin", 0);
  staging.Add("exact.bin", bs * 2);
  staging.Add("ind.bin", bs * 30);
  staging.AddSparse("sparse.bin", bs * 40 + 5, {{0, 100}, {bs * 20, bs + 3}});
  staging.AddSparse("tailhole.bin", bs * 30, {{bs, bs}});
  staging.AddSparse("dind.bin", (12 + p + 7) * bs, {{0, bs * 2}, {(12 + p + 5) * bs, bs * 2}});
  if (HasTriple(v))
    staging.AddSparse("tind.bin", (12 + p + p * p + 7) * bs, {{0, bs}, {(12 + p + p * p + 5) * bs, bs * 2}});
  staging.Add("dir/one.txt", 1234);
  staging.Add("dir/sub/two.txt", bs * 12 + 1);
  staging.Add("hard.bin", bs + 99);
  staging.Add("attr.bin", bs + 1);
  staging.Add("old.bin", bs * 3 + 1);
  staging.Add("gone.bin", bs * 2 + 5);
  staging.Add("orphan1.bin", bs + 3);
  staging.Add("orphan2.bin", bs * 2 + 3);
  // A journal made on a mounted volume is a file with a name as well.
  staging.Add(".journal", bs * 8);
  const std::string image = dir.path() / "healthy.img";
  EXPECT_TRUE(ext2test::MakeImage(image, MkfsOptions(v), dir.path() / "staging", ImageSize(v)));
  Register(image, staging, &h.files);
  std::map<std::string, NamedFile*> byPath;
  for (NamedFile& f : h.files) byPath[f.original.path] = &f;

  // A hard link: the tree shows an inode once, under the first folder that names it, and the
  // root's names come after every other folder's.
  const uint32_t hard = byPath.at("hard.bin")->inode;
  const std::string slowTarget = std::string(120, 'x') + "/target";
  DebugfsAnswers(image,
                 {"ln /hard.bin /dir/hardlink", "sif /hard.bin links_count 2", "symlink /fast short/target",
                  "symlink /fastea other/target", "ea_set /fastea user.label somevalue",
                  "ea_set /attr.bin user.note anothervalue", "symlink /dir/slow " + slowTarget},
                 true);
  byPath.at("hard.bin")->original.path = "dir/hardlink";
  // Fast links hold their target in the inode: no data, written empty.
  for (const std::string& link : {std::string("fast"), std::string("fastea")}) {
    NamedFile f;
    f.original.path = link;
    h.files.push_back(f);
  }
  NamedFile slow;
  slow.original.path = "dir/slow";
  slow.original.bytes.assign(slowTarget.begin(), slowTarget.end());
  h.files.push_back(slow);
  const std::string linkStat = DebugfsAnswers(image, {"stat /fastea"}, false).front();
  h.linkHasAttributeBlock = NumberIn(linkStat, "File ACL:") != 0;
  (void)hard;

  h.reused = DeleteAndReuse(image, &h.files, "old.bin", "new.bin", 7001);
  Delete(image, &h.files, "gone.bin");
  // Two orphans, as an unclean stop leaves files that were open when their last name went:
  // no name, no links, the chain in their deletion time. They are live, not deleted.
  // Found again here: the files added since may have moved the ones `byPath` points at.
  NamedFile* o1 = nullptr;
  NamedFile* o2 = nullptr;
  uint32_t journal = 0;
  for (NamedFile& f : h.files) {
    if (f.original.path == "orphan1.bin") o1 = &f;
    if (f.original.path == "orphan2.bin") o2 = &f;
    if (f.original.path == ".journal") journal = f.inode;
  }
  const std::string a = "<" + std::to_string(o1->inode) + ">", b = "<" + std::to_string(o2->inode) + ">";
  DebugfsAnswers(image,
                 {"unlink /orphan1.bin", "unlink /orphan2.bin", "sif " + a + " links_count 0",
                  "sif " + a + " dtime " + std::to_string(o2->inode), "sif " + b + " links_count 0",
                  "ssv last_orphan " + std::to_string(o1->inode),
                  "ssv journal_inum " + std::to_string(journal)},
                 true);
  o1->original.path = "Inode_" + std::to_string(o1->inode);
  o2->original.path = "Inode_" + std::to_string(o2->inode);
  h.image = ext2test::ReadWhole(image);
  return h;
}

const Healthy& GetHealthy(const Volume& v) {
  static std::map<std::string, Healthy> volumes;
  auto it = volumes.find(VolumeName(v));
  if (it == volumes.end()) it = volumes.emplace(VolumeName(v), MakeHealthy(v)).first;
  return it->second;
}

struct HealthyRow {
  Volume volume;
  Build build;
};

std::string HealthyRowName(const testing::TestParamInfo<HealthyRow>& info) {
  return VolumeName(info.param.volume) + "_" + (info.param.build == Build::kQuick ? "Quick" : "Complete");
}

std::vector<HealthyRow> HealthyRows() {
  std::vector<HealthyRow> rows;
  for (const Volume& v : Volumes())
    for (Build build : {Build::kQuick, Build::kComplete}) rows.push_back({v, build});
  return rows;
}

class Ext2HealthyVolume : public testing::TestWithParam<HealthyRow> {};

TEST_P(Ext2HealthyVolume, StaysQuiet) {
  testsupport::ScopedHome home;
  const HealthyRow& row = GetParam();
  const Healthy& h = GetHealthy(row.volume);
  ASSERT_FALSE(h.image.empty());
  ASSERT_TRUE(h.reused) << "the new file did not take the deleted file's blocks";
  ASSERT_TRUE(h.linkHasAttributeBlock) << "the fast link got no extended-attribute block";
  MemoryDevice device(h.image);
  MemoryDevice scanned(row.build == Build::kComplete ? h.image : std::vector<uint8_t>{});
  TreeBuildLoss loss;
  Tree root = BuildFound(row.build, device, scanned, &loss);
  ASSERT_TRUE(root);
  const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  EXPECT_EQ(damagesweep::ExpectQuiet(Originals(h.files), out, HealthyRowName({row, 0})), 0)
      << damagesweep::Describe(loss);
  // Where the space was reused, saying so is not a choice.
  for (const NamedFile& f : h.files) {
    if (!f.original.spaceReused) continue;
    const auto listed = out.listed.find(f.original.path);
    EXPECT_TRUE(listed != out.listed.end() && listed->second == RecoverFailure::kSpaceReused) << f.original.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, Ext2HealthyVolume, testing::ValuesIn(HealthyRows()), HealthyRowName);

// ---- folders as the tools leave them ----

// Folders whose blocks do not all begin with a named entry: the index blocks of a two-level
// hash index, and an empty block that e2fsck put into a folder's hole. Every name after
// such a block must still be read.
enum class FolderKind { kIndexed, kGrown };

struct FolderRow {
  FolderKind kind;
  uint32_t blockSize;
  Build build;
};

std::string FolderRowName(const testing::TestParamInfo<FolderRow>& info) {
  return std::string(info.param.kind == FolderKind::kIndexed ? "indexed" : "grown") + "_" +
         std::to_string(info.param.blockSize / 1024) + "k_" + (info.param.build == Build::kQuick ? "Quick" : "Complete");
}

// A name of 200 bytes, as long as the writer keeps whole: its entry takes 208, so that four
// fill a block of 1 KiB and few names make many blocks.
std::string LongName(char lead, int i) {
  char head[8];
  std::snprintf(head, sizeof head, "%c%04d", lead, i);
  return head + std::string(195, 'x');
}

// The entries of folder block `block`, by name.
std::vector<std::string> NamesInBlock(const std::vector<uint8_t>& image, uint32_t blockSize, uint64_t block) {
  std::vector<std::string> names;
  const uint8_t* p = image.data() + block * blockSize;
  for (uint32_t at = 0; at + 8 <= blockSize;) {
    const uint16_t length = platform::LoadLE16(p + at + 4);
    if (length < 8) break;
    if (platform::LoadLE32(p + at) != 0) names.emplace_back(reinterpret_cast<const char*>(p + at + 8), p[at + 6]);
    at += length;
  }
  return names;
}

struct ToolFolder {
  std::vector<uint8_t> image;
  std::vector<NamedFile> files;
  bool shaped = false;  // the folder has the blocks the row is about, where they matter
};

// The files have a few bytes each, every fourth none.
void AddFolderFiles(Staging* staging, const std::string& folder, char lead, int count) {
  for (int i = 0; i < count; ++i) staging->Add(folder + "/" + LongName(lead, i), i % 4 == 0 ? 0 : 40 + i);
}

// A folder made a two-level hash index by e2fsck -fD, then grown by debugfs: the leaves its
// growth splits off lie after the index blocks. On 1 KiB blocks the index root takes 124
// leaves: 130 full leaves of four names each need two levels. On 4 KiB blocks the root takes
// 508; e2fsck told to leave 90 % of each leaf free gets there with 1,040 names.
ToolFolder MakeIndexedFolder(uint32_t blockSize) {
  ToolFolder t;
  testsupport::TempDir dir;
  Staging staging(dir.path() / "staging");
  const bool small = blockSize == 1024;
  AddFolderFiles(&staging, "big", 'n', small ? 520 : 1040);
  const std::string image = dir.path() / "indexed.img";
  EXPECT_TRUE(ext2test::MakeImage(image, "-t ext2 -b " + std::to_string(blockSize) + " -N " + (small ? "600" : "1100"),
                                  dir.path() / "staging", small ? "4M" : "12M"));
  std::string fsck = "e2fsck -fyD " + ext2test::Quote(image);
  if (!small) {
    const std::string config = dir.path() / "e2fsck.conf";
    std::ofstream(config) << "[options]\n\tindexed_dir_slack_percentage = 90\n";
    fsck = "E2FSCK_CONFIG=" + ext2test::Quote(config) + " " + fsck;
  }
  ext2test::Run(fsck);
  Staging grown(dir.path() / "grown");
  std::vector<std::string> writes;
  if (small) {
    AddFolderFiles(&grown, "big", 'm', 30);
    for (const auto& [path, bytes] : grown.Files())
      writes.push_back("write " + (dir.path() / "grown" / path).string() + " " + path);
    DebugfsAnswers(image, writes, true);
  }
  EXPECT_EQ(ext2test::Run("e2fsck -fn " + ext2test::Quote(image)), 0) << "the indexed folder is not clean";
  Register(image, staging, &t.files);
  Register(image, grown, &t.files);
  // Two levels; on 1 KiB blocks a leaf lies after an index block.
  const std::string htree = DebugfsAnswers(image, {"htree /big"}, false).front();
  const bool twoLevels = htree.find("Indirect levels: 1") != std::string::npos;
  uint64_t lastLeaf = 0;
  for (size_t at = 0; (at = htree.find(", block ", at)) != std::string::npos; at += 8)
    lastLeaf = std::max<uint64_t>(lastLeaf, NumberIn(htree.substr(at)));
  const uint64_t firstIndex = NumberIn(htree, "Entry #0: Hash 0x00000000, block");
  t.shaped = twoLevels && (!small || lastLeaf > firstIndex);
  t.image = ext2test::ReadWhole(image);
  return t;
}

// A folder of five blocks whose second lost its block: the entries in it were moved to
// another folder first, so that no file is lost, and e2fsck filled the hole with an empty
// block. The names of its third to fifth blocks lie after it.
ToolFolder MakeGrownFolder(uint32_t blockSize) {
  ToolFolder t;
  testsupport::TempDir dir;
  Staging staging(dir.path() / "staging");
  AddFolderFiles(&staging, "grown", 'g', 16);
  std::filesystem::create_directories(dir.path() / "staging" / "moved");
  const std::string image = dir.path() / "grown.img";
  EXPECT_TRUE(ext2test::MakeImage(image, "-t ext2 -O ^dir_index -b " + std::to_string(blockSize) + " -N 64",
                                  dir.path() / "staging", "2M"));
  Register(image, staging, &t.files);
  std::vector<uint8_t> bytes = ext2test::ReadWhole(image);
  const std::set<uint64_t> blocks = BlocksOf(image, "/grown");
  if (blocks.size() < 3) return t;
  const uint64_t second = *std::next(blocks.begin());
  std::vector<std::string> requests = {"expand_dir /moved", "expand_dir /moved"};
  const std::vector<std::string> moved = NamesInBlock(bytes, blockSize, second);
  for (const std::string& name : moved) {
    requests.push_back("ln /grown/" + name + " /moved/" + name);
    requests.push_back("unlink /grown/" + name);
    for (NamedFile& f : t.files)
      if (f.original.path == "grown/" + name) f.original.path = "moved/" + name;
  }
  requests.push_back("sif /grown block[1] 0");
  requests.push_back("freeb " + std::to_string(second));
  DebugfsAnswers(image, requests, true);
  ext2test::Run("e2fsck -fy " + ext2test::Quote(image));
  EXPECT_EQ(ext2test::Run("e2fsck -fn " + ext2test::Quote(image)), 0) << "the grown folder is not clean";
  t.image = ext2test::ReadWhole(image);
  // Its second block now begins with an empty record (inode 0, no name), and names follow.
  const std::set<uint64_t> after = BlocksOf(image, "/grown");
  const std::vector<uint64_t> ordered(after.begin(), after.end());
  const std::string listing = DebugfsAnswers(image, {"stat /grown"}, false).front();
  const uint64_t filled = NumberIn(listing, "(1):");
  const uint64_t at = (filled != 0 ? filled : second) * blockSize;
  t.shaped = !moved.empty() && platform::LoadLE32(t.image.data() + at) == 0 && t.image[at + 6] == 0 &&
             !NamesInBlock(t.image, blockSize, ordered.back()).empty();
  return t;
}

const ToolFolder& GetToolFolder(FolderKind kind, uint32_t blockSize) {
  static std::map<std::pair<int, uint32_t>, ToolFolder> made;
  const auto key = std::make_pair(static_cast<int>(kind), blockSize);
  auto it = made.find(key);
  if (it == made.end())
    it = made.emplace(key, kind == FolderKind::kIndexed ? MakeIndexedFolder(blockSize) : MakeGrownFolder(blockSize))
             .first;
  return it->second;
}

std::vector<FolderRow> FolderRows() {
  std::vector<FolderRow> rows;
  for (Build build : {Build::kQuick, Build::kComplete}) {
    rows.push_back({FolderKind::kIndexed, 1024, build});
    rows.push_back({FolderKind::kIndexed, 4096, build});
    rows.push_back({FolderKind::kGrown, 1024, build});
  }
  return rows;
}

class Ext2ToolFolder : public testing::TestWithParam<FolderRow> {};

TEST_P(Ext2ToolFolder, EveryNameIsRead) {
  testsupport::ScopedHome home;
  const FolderRow& row = GetParam();
  const ToolFolder& t = GetToolFolder(row.kind, row.blockSize);
  ASSERT_FALSE(t.image.empty());
  ASSERT_TRUE(t.shaped) << "the tools did not make the folder this row is about";
  MemoryDevice device(t.image);
  MemoryDevice scanned(row.build == Build::kComplete ? t.image : std::vector<uint8_t>{});
  TreeBuildLoss loss;
  Tree root = BuildFound(row.build, device, scanned, &loss);
  ASSERT_TRUE(root);
  const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  EXPECT_EQ(damagesweep::ExpectQuiet(Originals(t.files), out, FolderRowName({row, 0})), 0)
      << damagesweep::Describe(loss);
}

INSTANTIATE_TEST_SUITE_P(Folders, Ext2ToolFolder, testing::ValuesIn(FolderRows()), FolderRowName);

}  // namespace
