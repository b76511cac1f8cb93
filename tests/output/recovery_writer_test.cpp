#include "output/recovery_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "recovery_test_util.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"
#include "filetree/tree_deleter.h"

namespace fs = std::filesystem;

namespace {

using fattest::FatImage;
using recoverytest::ReadAll;
using recoverytest::ReadTree;
using testsupport::MemoryDevice;
using testsupport::SimpleFileProperties;
using testsupport::TempDir;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return v;
}

// Counts what the writer reports; cancels at the n-th AddBytes.
class Counting : public IFileRecoverCallback {
 public:
  explicit Counting(int cancelAtAdd = -1) : cancelAt_(cancelAtAdd) {}
  int Begin(int, uint64_t) override { return 0; }
  int FilesDone(int n) override { return files += n, 0; }
  int AddBytes(uint64_t b) override {
    bytes += b;
    return cancelAt_ >= 0 && ++adds_ >= cancelAt_ ? -1 : 0;
  }
  int SubtractBytes(uint32_t b) override { return subtracted += b, 0; }
  int SetCurrentFile(const char* name) override { return names.push_back(name), 0; }
  int Poll() override { return 0; }
  int files = 0;
  uint64_t bytes = 0, subtracted = 0;
  std::vector<std::string> names;

 private:
  int cancelAt_;
  int adds_ = 0;
};

struct TzScope {
  explicit TzScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TzScope() {
    had_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }
  std::string old_;
  bool had_ = false;
};

CFATSearchedPartitionInfo Job(int bits) {
  CFATSearchedPartitionInfo job;
  job.AddFlags((bits == 32 ? kFATFlagBootFAT32 : kFATFlagBootFAT12 | kFATFlagBootFAT16) | kFATFlagUseFAT1 |
               kFATFlagFAT1Seen | kFATFlagUseFAT2 | kFATFlagFAT2Seen);
  return job;
}

struct FatCase {
  int bits;
  unsigned kib;
};

class FatRecovery : public ::testing::TestWithParam<FatCase> {};

// The main road on real FAT volumes: every deleted file back with its bytes, its name,
// its time; a second deleted file of the same name beside it; live files left alone.
TEST_P(FatRecovery, EveryDeletedFileComesBackByteForByte) {
  const FatCase c = GetParam();
  TzScope tz("JST-9");
  FatImage img;
  ASSERT_TRUE(img.Make(c.bits, c.kib, "-s 1"));
  if (c.bits == 32) {
    ASSERT_TRUE(img.ForgetFreeClusterHint());
  }
  ASSERT_TRUE(img.MakeDir("::/Docs"));
  ASSERT_TRUE(img.AddFile("::/Docs/letter to grandmother.txt", 3000));
  ASSERT_TRUE(img.AddFile("::/Docs/Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.txt", 1234));
  ASSERT_TRUE(img.AddFile("::/Docs/keep me.txt", 1500));
  // Deleted short names lose their first character: these two meet as "#BC.TXT".
  ASSERT_TRUE(img.AddFile("::/ABC.TXT", 700));
  ASSERT_TRUE(img.AddFile("::/XBC.TXT", 900));
  ASSERT_TRUE(img.AddFile("::/tiny.txt", 1));
  // A file with a known time, read-only: times must be set before the flag.
  TempDir host;
  const std::string timed = host / "timed.bin";
  { std::ofstream(timed, std::ios::binary) << std::string(2222, 'T'); }
  const timespec when[2] = {{1589000000, 0}, {1589000000, 0}};  // even seconds: DOS keeps 2 s steps
  ASSERT_EQ(::utimensat(AT_FDCWD, timed.c_str(), when, 0), 0);
  ASSERT_TRUE(fattest::Run("mcopy -m -i " + fattest::Quote(img.path()) + " " + fattest::Quote(timed) + " ::/TIMED.BIN"));
  ASSERT_TRUE(fattest::Run("mattrib -i " + fattest::Quote(img.path()) + " +r ::/TIMED.BIN"));
  ASSERT_TRUE(img.Delete("::/ABC.TXT"));
  ASSERT_TRUE(img.Delete("::/XBC.TXT"));
  ASSERT_TRUE(img.Delete("::/tiny.txt"));
  ASSERT_TRUE(img.Delete("::/Docs/letter to grandmother.txt"));
  ASSERT_TRUE(img.Delete("::/Docs/Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.txt"));
  ASSERT_TRUE(img.Delete("::/TIMED.BIN"));

  MemoryDevice device(img.Bytes());
  CFATSearchedPartitionInfo job = Job(c.bits);
  CFATDirectoryTreeBuilder builder;
  auto* root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 0));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(recoverytest::TickFiles(root, recoverytest::IsDeleted), 6);

  TempDir dest;
  Counting cb;
  CRecoverFolderTask task;
  char created[4096] = {};
  ASSERT_TRUE(task.Run(&cb, &device, root, dest.path().c_str(), created, sizeof created));
  EXPECT_EQ(task.GetResult(), kRecoverOK);
  EXPECT_EQ(task.GetRecoveredCount(), 6);
  EXPECT_EQ(task.GetFailedCount(), 0);
  EXPECT_EQ(cb.files, 6);
  EXPECT_EQ(cb.bytes, 3000u + 1234 + 700 + 900 + 1 + 2222);
  DeleteFileTree(root);

  const fs::path top(created);
  ASSERT_EQ(top.parent_path(), dest.path());
  const auto files = ReadTree(top);
  std::map<std::string, std::vector<uint8_t>> want = {
      {"Docs/letter to grandmother.txt", Pattern(3000)},
      {"Docs/Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.txt", Pattern(1234)},
      {"#BC.TXT", {}},
      {"#BC_000.TXT", {}},
      {"#iny.txt", Pattern(1)},  // a lower-case 8.3 name: mtools stored it with the case bits
      {"#IMED.BIN", std::vector<uint8_t>(2222, 'T')},
  };
  ASSERT_EQ(files.size(), want.size());
  for (const auto& [path, bytes] : want) {
    ASSERT_TRUE(files.count(path)) << path;
    if (path.rfind("#BC", 0) != 0) {
      EXPECT_EQ(files.at(path), bytes) << path;
    }
  }
  // The two files of one name, in whichever order the tree holds them.
  const auto& a = files.at("#BC.TXT");
  const auto& b = files.at("#BC_000.TXT");
  EXPECT_TRUE((a == Pattern(700) && b == Pattern(900)) || (a == Pattern(900) && b == Pattern(700)));

  struct stat st {};
  ASSERT_EQ(::stat((top / "#IMED.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1589000000);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, FatRecovery,
                         ::testing::Values(FatCase{12, 1440}, FatCase{16, 8192}, FatCase{32, 40000}),
                         [](const auto& info) { return "FAT" + std::to_string(info.param.bits); });

// A tree built by hand over a device in memory: one file node per case.
struct HandTree {
  HandTree() {
    root.SetClusterGeometry(0, 1);
    root.SetFileSystemType(FS_FAT16);
    root.SetProperties(&rootProps);
    rootProps.check = kCheckPartial;
  }
  ~HandTree() {
    for (auto& n : nodes) root.RemoveChild(n.get());
  }
  CFileNode* Add(CFileNode* parent, SimpleFileProperties* p) {
    nodes.push_back(std::make_unique<CFileNode>());
    nodes.back()->SetProperties(p);
    p->check = kCheckChecked;
    parent->AddChild(nodes.back().get());
    return nodes.back().get();
  }
  CFileSystemNode root;
  SimpleFileProperties rootProps = SimpleFileProperties::Folder("volume");
  std::vector<std::unique_ptr<CFileNode>> nodes;
};

// Properties whose runs are given, so the writer reads the device through them.
class RunProperties : public SimpleFileProperties {
 public:
  RunProperties(std::string name, uint64_t size, std::vector<DataRun> runs)
      : SimpleFileProperties(std::move(name), size), runs_(std::move(runs)) {}
  IDataRunList* CreateDataRunList() override {
    auto* list = new CFATDataRunList();
    for (const DataRun& r : runs_) list->AppendRun(r.start, r.length);
    return list;
  }

 private:
  std::vector<DataRun> runs_;
};

// Names from a crafted disk cannot lead outside the destination, and a link planted
// where a file will go is never followed.
TEST(RecoveryWriter, CraftedNamesStayInsideTheDestination) {
  TempDir outer;
  const fs::path dest = outer.path() / "dest";
  MemoryDevice device = MemoryDevice::Stamped(64);
  HandTree t;
  SimpleFileProperties up = SimpleFileProperties::Folder("..");
  SimpleFileProperties dot = SimpleFileProperties::Folder(".");
  RunProperties evil1("../../escaped.txt", 10, {{1, 1}});
  RunProperties evil2("..", 10, {{2, 1}});
  RunProperties evil3("/etc/passwd", 10, {{3, 1}});
  RunProperties evil4(std::string("nul\0byte", 8), 10, {{4, 1}});
  CFileNode* upNode = t.Add(&t.root, &up);
  t.Add(upNode, &evil1);
  CFileNode* dotNode = t.Add(&t.root, &dot);
  t.Add(dotNode, &evil2);
  t.Add(&t.root, &evil3);
  t.Add(&t.root, &evil4);

  Counting cb;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(&cb, &device, &t.root, dest.c_str(), nullptr, 0));
  EXPECT_EQ(task.GetRecoveredCount(), 4);
  // Only the destination exists beside it; everything lies below.
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(outer.path())) outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"dest"});
  const auto files = ReadTree(dest / "volume");
  EXPECT_EQ(files.size(), 4u);
  EXPECT_TRUE(files.count("__/.._.._escaped.txt"));
  EXPECT_TRUE(files.count("_/__"));
  EXPECT_TRUE(files.count("_etc_passwd"));
  EXPECT_TRUE(files.count("nul"));  // the name as the disk's string gives it

  // A link where the file would go gets a suffixed sibling; its target stays untouched.
  const fs::path folder = outer.path() / "folder";
  fs::create_directory(folder);
  { std::ofstream(outer.path() / "victim") << "keep"; }
  fs::create_symlink(outer.path() / "victim", folder / "a.txt");
  std::string made;
  ASSERT_TRUE(CreateTargetFile(folder.string() + "/", folder.string(), "a.txt", &made));
  EXPECT_EQ(made, (folder / "a_000.txt").string());
  CFileRecoverWriter writer(nullptr, &device);
  // Asked to write over the link itself, the writer replaces the link, not its target.
  EXPECT_EQ(writer.WriteFile(t.nodes[1].get(), (folder / "a.txt").c_str()), kRecoverOK);
  EXPECT_FALSE(fs::is_symlink(folder / "a.txt"));
  EXPECT_EQ(ReadAll(outer.path() / "victim"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
}

// The folder walk writes through the descriptor its exclusive create opened: the file
// is never looked up by its path again, so a name swapped after the create gets nothing.
TEST(RecoveryWriter, ACreatedFileIsWrittenThroughItsOwnDescriptor) {
  TempDir d;
  const std::string dir = d.path().string();
  MemoryDevice device = MemoryDevice::Stamped(64);
  HandTree t;
  RunProperties data("a.bin", 700, {{5, 2}});
  CFileNode* node = t.Add(&t.root, &data);
  std::string made;
  CCreatedFile file = OpenTargetFile(dir, dir, "a.bin", &made);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(made, dir + "/a.bin");
  fs::rename(made, dir + "/moved.bin");
  CFileRecoverWriter writer(nullptr, &device);
  EXPECT_EQ(writer.WriteFile(node, made.c_str(), std::move(file)), kRecoverOK);
  EXPECT_FALSE(fs::exists(made));
  const std::vector<uint8_t> got = ReadAll(dir + "/moved.bin");
  const std::vector<uint8_t> want(device.Bytes().begin() + 5 * 512, device.Bytes().begin() + 5 * 512 + 700);
  EXPECT_EQ(got, want);
}

TEST(RecoveryWriter, NameConflictsTakeNumberedSuffixes) {
  TempDir d;
  const std::string dir = d.path().string();
  std::string made;
  const struct {
    const char* name;
    const char* expect;
  } cases[] = {
      {"a.txt", "a.txt"}, {"a.txt", "a_000.txt"}, {"a.txt", "a_001.txt"},
      {"notes", "notes"}, {"notes", "notes_000"}, {"arch.tar.gz", "arch.tar.gz"}, {"arch.tar.gz", "arch.tar_000.gz"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(CreateTargetFile(dir + "/", dir, c.name, &made)) << c.name;
    EXPECT_EQ(made, dir + "/" + c.expect);
  }
  std::string folder = dir + "/Docs";
  ASSERT_TRUE(CreateDirectoryWithSuffix(folder));
  EXPECT_EQ(folder, dir + "/Docs");
  folder = dir + "/Docs";
  ASSERT_TRUE(CreateDirectoryWithSuffix(folder));
  EXPECT_EQ(folder, dir + "/Docs_000");
  // A folder that is missing sends the file to the root.
  ASSERT_TRUE(CreateTargetFile(dir + "/", dir + "/missing", "b.txt", &made));
  EXPECT_EQ(made, dir + "/b.txt");
  // A name too long for the file system is cut, keeping its extension, and still fits.
  const std::string longName = SanitizeNameComponent(std::string(300, 'x') + ".jpeg");
  EXPECT_LE(longName.size(), 240u);
  EXPECT_EQ(longName.substr(longName.size() - 5), ".jpeg");
  const std::string cjk = SanitizeNameComponent(std::string(100 * 3, '\xE6'));  // not cut inside a sequence
  EXPECT_LE(cjk.size(), 240u);
}

// Sectors that cannot be read come back as zeros around the readable ones, and the file
// does not count as recovered; a file cut by its size; a zero-length file without runs.
TEST(RecoveryWriter, UnreadableSectorsAndSizes) {
  MemoryDevice device = MemoryDevice::Stamped(64);
  device.MarkBad(11);
  HandTree t;
  RunProperties damaged("damaged.bin", 4 * 512, {{10, 4}});
  RunProperties cut("cut.bin", 700, {{20, 2}});
  SimpleFileProperties empty("empty.bin", 0);
  t.Add(&t.root, &damaged);
  t.Add(&t.root, &cut);
  t.Add(&t.root, &empty);
  TempDir dest;
  Counting cb;
  CFileRecoverWriter writer(&cb, &device);
  const std::string a = dest / "damaged.bin", b = dest / "cut.bin", e = dest / "empty.bin";
  EXPECT_EQ(writer.WriteFile(t.nodes[0].get(), a.c_str()), kRecoverFailed);
  EXPECT_EQ(writer.WriteFile(t.nodes[1].get(), b.c_str()), kRecoverOK);
  EXPECT_EQ(writer.WriteFile(t.nodes[2].get(), e.c_str()), kRecoverOK);
  EXPECT_EQ(cb.files, 2);

  const auto got = ReadAll(a);
  ASSERT_EQ(got.size(), 4u * 512);
  const auto& disk = device.Bytes();
  for (int s : {0, 2, 3})
    EXPECT_TRUE(std::equal(got.begin() + s * 512, got.begin() + (s + 1) * 512, disk.begin() + (10 + s) * 512)) << s;
  EXPECT_TRUE(std::all_of(got.begin() + 512, got.begin() + 1024, [](uint8_t x) { return x == 0; }));
  EXPECT_EQ(ReadAll(b), std::vector<uint8_t>(disk.begin() + 20 * 512, disk.begin() + 20 * 512 + 700));
  EXPECT_TRUE(fs::exists(e));
  EXPECT_EQ(fs::file_size(e), 0u);
}

// Only the file's own bytes count: a sector lost in its last cluster past its end (the slack)
// leaves it whole and unlisted, as does one lost between two files that a read took together;
// a sector lost that holds its last bytes lists it.
TEST(RecoveryWriter, OnlyTheFilesOwnSectorsCountAgainstIt) {
  testsupport::RequestCostDevice device(256);
  HandTree t;
  t.root.SetClusterGeometry(0, 4);  // clusters of four sectors
  RunProperties slack("slack.bin", 1000, {{10, 1}});    // sectors 40, 41; 42 and 43 are slack
  RunProperties inside("inside.bin", 1000, {{20, 1}});  // sectors 80, 81
  RunProperties left("left.bin", 2048, {{30, 1}});      // sectors 120-123
  RunProperties right("right.bin", 2048, {{32, 1}});    // sectors 128-131, behind a free cluster
  device.MarkBadSector(42);
  device.MarkBadSector(81);
  device.MarkBadSector(125);
  for (RunProperties* p : {&slack, &inside, &left, &right}) t.Add(&t.root, p);
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, &t.root, dest.path().c_str(), nullptr, 0));
  ASSERT_EQ(task.GetFailedFiles().size(), 1u);
  EXPECT_EQ(task.GetFailedFiles()[0].path, (dest.path() / "volume" / "inside.bin").string());
  EXPECT_EQ(task.GetFailedFiles()[0].reason, RecoverFailure::kUnreadableSectors);
  EXPECT_EQ(task.GetRecoveredCount(), 3);
  const auto& disk = device.Bytes();
  const auto at = [&](uint64_t sector, size_t bytes) {
    return std::vector<uint8_t>(disk.begin() + static_cast<ptrdiff_t>(sector * 512),
                                disk.begin() + static_cast<ptrdiff_t>(sector * 512 + bytes));
  };
  EXPECT_EQ(ReadAll(dest.path() / "volume" / "slack.bin"), at(40, 1000));
  EXPECT_EQ(ReadAll(dest.path() / "volume" / "left.bin"), at(120, 2048));
  EXPECT_EQ(ReadAll(dest.path() / "volume" / "right.bin"), at(128, 2048));
  std::vector<uint8_t> damaged = at(80, 1000);
  std::fill(damaged.begin() + 512, damaged.end(), 0);
  EXPECT_EQ(ReadAll(dest.path() / "volume" / "inside.bin"), damaged);
}

// Files are written in the order their data lies on the disk, whatever the tree's order, and
// on a disk that pays for each request close neighbours come in one: the disk is read upward
// once. Names and folders are the tree's; a fragment that lies back among the others is read
// with them.
TEST(RecoveryWriter, FilesAreReadInTheDisksOrderWithNeighboursTogether) {
  testsupport::RequestCostDevice device(2048);
  HandTree t;
  SimpleFileProperties sub = SimpleFileProperties::Folder("sub");
  RunProperties first("first.bin", 2048, {{300, 4}});
  RunProperties second("second.bin", 2048, {{200, 4}});
  RunProperties third("third.bin", 1500, {{100, 3}});
  RunProperties fourth("fourth.bin", 2048, {{50, 4}});
  RunProperties split("split.bin", 2048, {{250, 2}, {60, 2}});
  RunProperties far("far.bin", 1024, {{1500, 2}});
  // Children are prepended: the tree reads first, sub (second, third), fourth, split, far.
  t.Add(&t.root, &far);
  t.Add(&t.root, &split);
  t.Add(&t.root, &fourth);
  CFileNode* subNode = t.Add(&t.root, &sub);
  t.Add(subNode, &third);
  t.Add(subNode, &second);
  t.Add(&t.root, &first);
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, &t.root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetRecoveredCount(), 6);
  EXPECT_TRUE(task.GetFailedFiles().empty());

  const std::vector<std::pair<uint64_t, uint64_t>> reads = device.Reads();
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GT(reads[i].first, reads[i - 1].first) << "read " << i << " steps back";
  // Sectors 50 to 303 in one request (gaps of at most 96 sectors), the far file alone.
  const std::vector<std::pair<uint64_t, uint64_t>> expected{{50, 254}, {1500, 2}};
  EXPECT_EQ(reads, expected);

  const auto files = ReadTree(dest.path() / "volume");
  const auto& disk = device.Bytes();
  const auto at = [&](uint64_t sector, size_t bytes) {
    return std::vector<uint8_t>(disk.begin() + static_cast<ptrdiff_t>(sector * 512),
                                disk.begin() + static_cast<ptrdiff_t>(sector * 512 + bytes));
  };
  std::vector<uint8_t> splitBytes = at(250, 1024);
  const std::vector<uint8_t> tail = at(60, 1024);
  splitBytes.insert(splitBytes.end(), tail.begin(), tail.end());
  const std::map<std::string, std::vector<uint8_t>> want{
      {"first.bin", at(300, 2048)}, {"sub/second.bin", at(200, 2048)}, {"sub/third.bin", at(100, 1500)},
      {"fourth.bin", at(50, 2048)}, {"split.bin", splitBytes},         {"far.bin", at(1500, 1024)}};
  EXPECT_EQ(files, want);
}

// An Ext2 sparse file: runs starting at block 0 are holes, whatever block 0 holds; the
// times are local wall-clock times like FAT's.
class Ext2SparseProperties : public RunProperties {
 public:
  using RunProperties::RunProperties;
  int GetPropertiesKind() override { return kPropertiesExt2; }
  IDataRunList* CreateDataRunList() override {
    auto* list = new CExt2DataRunList();
    for (const DataRun& r : {DataRun{7, 2}, DataRun{0, 3}, DataRun{9, 1}}) list->AddRun(r);
    return list;
  }
};

TEST(RecoveryWriter, Ext2SparseHolesAreZeros) {
  TzScope tz("EST5");
  MemoryDevice device = MemoryDevice::Stamped(64);
  HandTree t;
  Ext2SparseProperties sparse("sparse", 6 * 512 - 100, {});
  sparse.attributes = kFileAttributeSparse;
  sparse.modified = platform::U64ToFileTime((1600000000ull + 11644473600ull) * 10000000ull);
  t.Add(&t.root, &sparse);
  TempDir dest;
  CFileRecoverWriter writer(nullptr, &device);
  const std::string path = dest / "sparse";
  ASSERT_EQ(writer.WriteFile(t.nodes[0].get(), path.c_str()), kRecoverOK);
  const auto got = ReadAll(path);
  ASSERT_EQ(got.size(), 6u * 512 - 100);
  const auto& disk = device.Bytes();
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1024, disk.begin() + 7 * 512));
  EXPECT_TRUE(std::all_of(got.begin() + 1024, got.begin() + 2560, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(got.begin() + 2560, got.end(), disk.begin() + 9 * 512));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000 + 5 * 3600);  // 12:26:40 in New York is 17:26:40 UTC
}

// A crafted tree far deeper than any path: folders are made while the path allows, the
// file at the bottom lands in the destination's root, and nothing overflows.
TEST(RecoveryWriter, AVeryDeepTreeIsWalkedWithoutRecursion) {
  MemoryDevice device = MemoryDevice::Stamped(8);
  HandTree t;
  constexpr int kDepth = 200000;
  std::vector<SimpleFileProperties> folders(kDepth, SimpleFileProperties::Folder(std::string(200, 'd')));
  CFileNode* parent = &t.root;
  for (auto& f : folders) parent = t.Add(parent, &f);
  RunProperties leaf("leaf.bin", 512, {{3, 1}});
  t.Add(parent, &leaf);
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, &t.root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetRecoveredCount(), 1);
  const auto got = ReadAll(dest.path() / "leaf.bin");
  EXPECT_EQ(got, std::vector<uint8_t>(device.Bytes().begin() + 3 * 512, device.Bytes().begin() + 4 * 512));
}

// Cancelling inside a file leaves it partial and stops the walk before the next file.
TEST(RecoveryWriter, CancelMidFileStopsTheWalk) {
  MemoryDevice device = MemoryDevice::Stamped(2048);
  HandTree t;
  RunProperties big("big.bin", 1000 * 512, {{0, 1000}});
  RunProperties next("next.bin", 512, {{5, 1}});
  t.Add(&t.root, &next);  // children are prepended: big comes first
  t.Add(&t.root, &big);
  TempDir dest;
  Counting cb(2);
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(&cb, &device, &t.root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetResult(), kRecoverCancelled);
  const auto files = ReadTree(dest.path() / "volume");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second.size(), 2u * 128 * 512);
  EXPECT_EQ(cb.files, 0);
  // The file cut short keeps its name and what it holds, and is named as cut.
  ASSERT_EQ(task.GetFailedFiles().size(), 1u);
  EXPECT_EQ(task.GetFailedFiles()[0].path, (dest.path() / "volume" / "big.bin").string());
  EXPECT_EQ(task.GetFailedFiles()[0].reason, RecoverFailure::kCancelled);
  EXPECT_EQ(task.GetFailedCount(), 1);
  EXPECT_EQ(task.GetRecoveredCount(), 0);
  EXPECT_EQ(task.GetStopReason(), RecoverFailure::kNone) << "a cancel is no stop of the destination";
}

// A cancel answered when a file is done leaves that file whole: it counts recovered and is
// not named as cut.
TEST(RecoveryWriter, CancelAfterAWholeFileKeepsItRecovered) {
  struct CancelWhenDone : Counting {
    int FilesDone(int n) override { return files += n, -1; }
  } cb;
  MemoryDevice device = MemoryDevice::Stamped(2048);
  HandTree t;
  RunProperties first("first.bin", 3 * 512, {{0, 3}});
  RunProperties second("second.bin", 512, {{5, 1}});
  t.Add(&t.root, &second);
  t.Add(&t.root, &first);
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(&cb, &device, &t.root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetResult(), kRecoverCancelled);
  EXPECT_EQ(task.GetRecoveredCount(), 1);
  EXPECT_TRUE(task.GetFailedFiles().empty());
  EXPECT_EQ(ReadAll(dest.path() / "volume" / "first.bin").size(), 3u * 512);
  EXPECT_FALSE(fs::exists(dest.path() / "volume" / "second.bin"));
}

// Where a cancel comes decides what the file being written is. With its last bytes the file is
// whole: it gets its times, counts recovered and is not listed. Before its first byte it stays
// empty and is listed as empty. Written to its end but short of data of its own (a copy that
// ended early), it is listed with that reason. The walk ends after the file every time.
TEST(RecoveryWriter, ACancelIsJudgedByWhatTheFileHolds) {
  // Cancels when the file's name is reported, or from the n-th AddBytes on; the dialog's
  // cancel stays, so FilesDone answers it too.
  struct CancelAt : Counting {
    CancelAt(bool atName, int atAdd) : Counting(atAdd), atName_(atName) {}
    int SetCurrentFile(const char* name) override { return Counting::SetCurrentFile(name), atName_ ? -1 : 0; }
    int FilesDone(int n) override { return files += n, -1; }
    bool atName_;
  };
  struct Case {
    const char* name;
    bool atName;
    int atAdd;
    uint64_t size;
    DataRun run;
    RecoverFailure listed;  // kNone: whole
    uint64_t held;          // bytes from the device at the file's start
  } cases[] = {
      {"one piece, cancel with it", false, 1, 3 * 512, {0, 3}, RecoverFailure::kNone, 3 * 512},
      {"two pieces, cancel with the last", false, 2, 200 * 512 - 7, {0, 200}, RecoverFailure::kNone, 200 * 512 - 7},
      {"cancel before the first byte", true, -1, 3 * 512, {0, 3}, RecoverFailure::kCancelledEmpty, 0},
      {"past the source's end, cancel with its last piece", false, 1, 8 * 512, {2044, 8}, RecoverFailure::kBeyondSource,
       4 * 512},
  };
  MemoryDevice device = MemoryDevice::Stamped(2048);
  constexpr int64_t kMtime = 1300000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandTree t;
    RunProperties file("file.bin", c.size, {c.run});
    file.modified = platform::U64ToFileTime((kMtime + 11644473600ull) * 10000000ull);
    // After the file on the disk too, so that it would be written next.
    RunProperties next("next.bin", 512, {{2047, 1}});
    t.Add(&t.root, &next);  // children are prepended: file comes first
    t.Add(&t.root, &file);
    TempDir dest;
    CancelAt cb(c.atName, c.atAdd);
    CRecoverFolderTask task;
    ASSERT_TRUE(task.Run(&cb, &device, &t.root, dest.path().c_str(), nullptr, 0));
    EXPECT_EQ(task.GetResult(), kRecoverCancelled);
    EXPECT_FALSE(fs::exists(dest.path() / "volume" / "next.bin")) << "nothing after the file";
    const fs::path path = dest.path() / "volume" / "file.bin";
    const auto got = ReadAll(path);
    const auto& disk = device.Bytes();
    const auto from = disk.begin() + static_cast<long>(c.run.start * 512);
    ASSERT_GE(got.size(), c.held);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(c.held), from));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (c.listed == RecoverFailure::kNone) {
      EXPECT_EQ(got.size(), c.size);
      EXPECT_EQ(task.GetRecoveredCount(), 1);
      EXPECT_TRUE(task.GetFailedFiles().empty());
      EXPECT_EQ(st.st_mtime, kMtime) << "a whole file gets its times";
      continue;
    }
    EXPECT_EQ(task.GetRecoveredCount(), 0);
    ASSERT_EQ(task.GetFailedFiles().size(), 1u);
    EXPECT_EQ(task.GetFailedFiles()[0].path, path.string());
    EXPECT_EQ(task.GetFailedFiles()[0].reason, c.listed) << RecoverFailureText(task.GetFailedFiles()[0].reason);
    if (c.listed == RecoverFailure::kCancelledEmpty) {
      EXPECT_EQ(got.size(), 0u);
    }
    if (c.listed == RecoverFailure::kBeyondSource) {
      EXPECT_EQ(got.size(), c.size) << "written to its end";
      EXPECT_EQ(st.st_mtime, kMtime);
    }
  }
}

// Which failures no later file can escape: those stop the job, the others are the file's own.
TEST(RecoveryWriter, DestinationStopReasons) {
  TempDir dest;
  const std::string root = dest.path().string();
  const std::string gone = (dest.path() / "gone").string();
  const struct {
    int error;
    const std::string* root;
    RecoverFailure stop;
  } cases[] = {
      {ENOSPC, &root, RecoverFailure::kNoSpace},
      {EDQUOT, &root, RecoverFailure::kNoSpace},
      {EROFS, &root, RecoverFailure::kReadOnly},
      {ENODEV, &root, RecoverFailure::kDestinationGone},
      {ENXIO, &root, RecoverFailure::kDestinationGone},
      {ESTALE, &root, RecoverFailure::kDestinationGone},
      // The root tells whether these are the destination's or the file's.
      {ENOENT, &gone, RecoverFailure::kDestinationGone},
      {EIO, &gone, RecoverFailure::kDestinationGone},
      {EACCES, &gone, RecoverFailure::kDestinationGone},
      {ENOENT, &root, RecoverFailure::kNone},
      {EIO, &root, RecoverFailure::kNone},
      {EACCES, &root, RecoverFailure::kNone},
      // A name or a size is the file's own.
      {EEXIST, &root, RecoverFailure::kNone},
      {ENAMETOOLONG, &root, RecoverFailure::kNone},
      {EFBIG, &root, RecoverFailure::kNone},
      {EINVAL, &root, RecoverFailure::kNone},
      {0, &root, RecoverFailure::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationStopReason(c.error, *c.root), c.stop) << c.error << " " << *c.root;
  // A file where the destination folder should be is no destination either.
  std::ofstream(gone) << "x";
  EXPECT_EQ(DestinationStopReason(ENOTDIR, gone), RecoverFailure::kDestinationGone);
}

// Three files; `act` runs when the first one starts (its output already open).
class ActOnFirstFile : public Counting {
 public:
  explicit ActOnFirstFile(std::function<void()> act) : act_(std::move(act)) {}
  int SetCurrentFile(const char* name) override {
    if (names.empty()) act_();
    return Counting::SetCurrentFile(name);
  }

 private:
  std::function<void()> act_;
};

struct ThreeFiles {
  ThreeFiles() {
    t.Add(&t.root, &c);  // children are prepended: a, b, c
    t.Add(&t.root, &b);
    t.Add(&t.root, &a);
  }
  MemoryDevice device = MemoryDevice::Stamped(2048);
  HandTree t;
  RunProperties a{"a.bin", 4 * 512, {{0, 4}}};
  RunProperties b{"b.bin", 4 * 512, {{8, 4}}};
  RunProperties c{"c.bin", 4 * 512, {{16, 4}}};
};

// A destination removed during the run: the first failure ends the job with its reason, and
// no later file is tried one by one.
TEST(RecoveryWriter, AVanishedDestinationStopsAtTheNextFile) {
  TempDir outer;
  const fs::path dest = outer.path() / "dest";
  ThreeFiles files;
  ActOnFirstFile cb([&] { fs::remove_all(dest); });
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(&cb, &files.device, &files.t.root, dest.c_str(), nullptr, 0));
  EXPECT_EQ(task.GetResult(), kRecoverCancelled);
  EXPECT_EQ(task.GetStopReason(), RecoverFailure::kDestinationGone);
  ASSERT_EQ(task.GetFailedFiles().size(), 1u);
  EXPECT_EQ(fs::path(task.GetFailedFiles()[0].path).filename(), "b.bin");
  EXPECT_EQ(task.GetFailedFiles()[0].reason, RecoverFailure::kDestinationGone);
  EXPECT_EQ(cb.names, std::vector<std::string>{"a.bin"}) << "c.bin is never tried";
  EXPECT_FALSE(fs::exists(dest)) << "nothing recreates the destination";
}

// The folder being written becomes read-only under the run (a read-only file system mounted
// over it while the first file is open): the next file stops the job with that reason.
TEST(RecoveryWriter, ADestinationTurnedReadOnlyStopsAtTheNextFile) {
  TempDir dest;
  const fs::path folder = dest.path() / "volume";
  struct Unmount {
    std::string path;
    bool mounted = false;
    ~Unmount() {
      if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{folder.string()};
  ThreeFiles files;
  ActOnFirstFile cb([&] {
    unmount.mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  });
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(&cb, &files.device, &files.t.root, dest.path().c_str(), nullptr, 0));
  if (!unmount.mounted) GTEST_SKIP() << "cannot mount a file system here";
  EXPECT_EQ(task.GetResult(), kRecoverCancelled);
  EXPECT_EQ(task.GetStopReason(), RecoverFailure::kReadOnly);
  EXPECT_EQ(task.GetRecoveredCount(), 1) << "a.bin was open before: it is written whole";
  ASSERT_EQ(task.GetFailedFiles().size(), 1u);
  EXPECT_EQ(task.GetFailedFiles()[0].path, (folder / "b.bin").string());
  EXPECT_EQ(task.GetFailedFiles()[0].reason, RecoverFailure::kReadOnly);
  EXPECT_EQ(cb.names, std::vector<std::string>{"a.bin"});
}

// A destination read-only from the start refuses the job's own folder: the job stops there,
// without trying a file.
TEST(RecoveryWriter, AReadOnlyDestinationStopsBeforeTheFirstFile) {
  TempDir outer;
  const fs::path dest = outer.path() / "dest";
  fs::create_directory(dest);
  if (::mount("tmpfs", dest.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dest.string()};
  ThreeFiles files;
  Counting cb;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(&cb, &files.device, &files.t.root, dest.c_str(), nullptr, 0));
  EXPECT_EQ(task.GetResult(), kRecoverCancelled);
  EXPECT_EQ(task.GetStopReason(), RecoverFailure::kReadOnly);
  EXPECT_TRUE(task.GetFailedFiles().empty());
  EXPECT_TRUE(cb.names.empty()) << "no file is tried";
}

// The list of incomplete files: one line per file, a free name beside what is there, and
// nothing at all when it cannot be written.
TEST(RecoveryWriter, TheIncompleteFilesListNamesEachFileWithItsReason) {
  TempDir dest;
  const std::vector<FailedFile> failures = {
      {(dest.path() / "volume" / "a picture.jpg").string(), RecoverFailure::kUnreadableSectors},
      {(dest.path() / "volume" / "docs" / "notes: one.txt").string(), RecoverFailure::kCancelled},
  };
  auto text = [](const FailedFile& f) { return std::string("reason ") + std::to_string(static_cast<int>(f.reason)); };
  const std::string first = WriteIncompleteFilesList(dest.path(), "Incomplete files.txt", failures, text);
  EXPECT_EQ(first, (dest.path() / "Incomplete files.txt").string());
  const std::vector<uint8_t> bytes = ReadAll(first);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            failures[0].path + "\treason 1\n" + failures[1].path + "\treason 10\n");
  // A second run beside the first keeps the first list.
  const std::string second = WriteIncompleteFilesList(dest.path(), "Incomplete files.txt", failures, text);
  EXPECT_EQ(second, (dest.path() / "Incomplete files_000.txt").string());
  EXPECT_EQ(ReadAll(first), bytes);
  // A destination that cannot take it.
  EXPECT_TRUE(WriteIncompleteFilesList((dest.path() / "missing").string(), "x.txt", failures, text).empty());
  // One that fills up while it is written leaves no half list, which would call the rest whole.
  const fs::path small = dest.path() / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") != 0) return;
  std::vector<FailedFile> many;
  for (int i = 0; i < 2000; ++i) many.push_back({"/somewhere/file" + std::to_string(i), RecoverFailure::kRunsShort});
  EXPECT_TRUE(WriteIncompleteFilesList(small.string(), "list.txt", many, text).empty());
  EXPECT_TRUE(fs::is_empty(small));
  ::umount2(small.c_str(), MNT_DETACH);
}


// Control characters never reach a written name: a terminal listing the destination
// would act on them. The tree keeps the name as the disk gave it.
TEST(RecoveryWriter, ControlCharactersAreReplacedInWrittenNames) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"\033[31mred\a\r\n.txt", "_[31mred___.txt"},
      {"tab\there", "tab_here"},
      {std::string("del\x7F") + "x", "del_x"},
      {"\x01\x1F", "__"},
      {"c1\xC2\x9B" "31m", "c1_31m"},               // U+009B, the one-byte CSI
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},  // letters stay
      {"a:b*c?\"<>|\\d", "a:b*c?\"<>|\\d"},                 // legal here
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeNameComponent(c.name), c.written) << c.written;

  MemoryDevice device = MemoryDevice::Stamped(8);
  HandTree t;
  RunProperties file("\033[31mred\a\r\n.txt", 10, {{1, 1}});
  t.Add(&t.root, &file);
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, &t.root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetRecoveredCount(), 1);
  EXPECT_TRUE(fs::exists(dest.path() / "volume" / "_[31mred___.txt"));
  EXPECT_EQ(std::string(file.GetName()), "\033[31mred\a\r\n.txt");
}

// Same-named files and folders of one job take _000, _001, … and go on past _999; the
// job remembers where each name stands instead of trying every taken suffix again.
TEST(RecoveryWriter, NameSuffixesGoPast999AndAreRemembered) {
  TempDir d;
  const std::string dir = d.path().string();
  CNameSuffixes suffixes;
  std::string made;
  for (int i = 0; i < 1003; ++i) ASSERT_TRUE(CreateTargetFile(dir, dir, "a.txt", &made, &suffixes)) << i;
  EXPECT_EQ(made, dir + "/a_1001.txt");
  EXPECT_TRUE(fs::exists(dir + "/a_999.txt"));
  EXPECT_EQ(suffixes.Next(dir + "/a.txt"), 1002u);
  // A name someone else took in between is passed over, still without overwriting.
  { std::ofstream(dir + "/a_1002.txt") << "theirs"; }
  ASSERT_TRUE(CreateTargetFile(dir, dir, "a.txt", &made, &suffixes));
  EXPECT_EQ(made, dir + "/a_1003.txt");
  EXPECT_EQ(ReadAll(dir + "/a_1002.txt"), std::vector<uint8_t>({'t', 'h', 'e', 'i', 'r', 's'}));
  // Without a memory the walk starts at _000 again and finds the same next name.
  ASSERT_TRUE(CreateTargetFile(dir, dir, "a.txt", &made));
  EXPECT_EQ(made, dir + "/a_1004.txt");
  // Folders as well.
  for (int i = 0; i < 1002; ++i) {
    std::string folder = dir + "/Docs";
    ASSERT_TRUE(CreateDirectoryWithSuffix(folder, &suffixes));
  }
  EXPECT_TRUE(fs::is_directory(dir + "/Docs_1000"));

  // Through a folder job: 1,200 files of one name all arrive.
  MemoryDevice device = MemoryDevice::Stamped(8);
  HandTree t;
  std::vector<RunProperties> same;
  same.reserve(1200);
  for (int i = 0; i < 1200; ++i) same.emplace_back("same.bin", 10, std::vector<DataRun>{{1, 1}});
  for (auto& p : same) t.Add(&t.root, &p);
  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, &t.root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetRecoveredCount(), 1200);
  EXPECT_EQ(task.GetFailedCount(), 0);
  EXPECT_TRUE(fs::exists(dest.path() / "volume" / "same_1198.bin"));
}

// A FAT file as a restored scan state may describe it: its size is whatever was stored.
class FatRunProperties : public RunProperties {
 public:
  using RunProperties::RunProperties;
  int GetPropertiesKind() override { return kPropertiesFAT; }
};

// Sizes beyond what the source holds are never written as data: what the runs hold is
// written, the rest is a hole (or, where the destination cannot take the size, nothing),
// and the file is counted failed with its reason. A size its file system cannot give a
// file at all ends the file after its data.
TEST(RecoveryWriter, ClaimedSizesBeyondTheSourceAreNoData) {
  MemoryDevice device = MemoryDevice::Stamped(64);
  HandTree t;
  constexpr uint64_t kTiB = uint64_t{1} << 40;
  RunProperties shortRuns("short.bin", kTiB, {{2, 4}});            // an Ext2 size field changed
  std::vector<DataRun> loop(100000, DataRun{0, 64});               // runs that reread the device
  RunProperties looping("loop.bin", 64 * 512 * 100000ull, loop);
  Ext2SparseProperties sparse("sparse", 128 * kTiB, {});           // holes up to 128 TiB
  sparse.attributes = kFileAttributeSparse;
  FatRunProperties fat("fat.bin", uint64_t{5} << 30, {{2, 4}});       // past a 32-bit size field
  TempDir dest;
  CFileRecoverWriter writer(nullptr, &device);
  struct Case {
    SimpleFileProperties* props;
    RecoverFailure reason;  // or kTooLarge where the destination cannot take the size
    uint64_t data;          // bytes from the device at the start of the file
  } cases[] = {
      {&shortRuns, RecoverFailure::kRunsShort, 4 * 512},
      {&looping, RecoverFailure::kBeyondSource, 64 * 512},
      {&sparse, RecoverFailure::kSizeUnaddressable, 1024},  // more than 512-byte blocks can map
      {&fat, RecoverFailure::kSizeUnaddressable, 4 * 512},
  };
  for (const Case& c : cases) {
    CFileNode* node = t.Add(&t.root, c.props);
    const std::string path = dest / c.props->GetName();
    const int result = writer.WriteFile(node, path.c_str());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{4} << 20) << path;  // no zeros written
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> start(c.data);
    in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(c.data));
    const auto& disk = device.Bytes();
    const uint64_t from = c.props == &sparse ? 7 * 512 : (c.props == &shortRuns || c.props == &fat ? 2 * 512 : 0);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), disk.begin() + static_cast<long>(from))) << path;
    if (c.reason == RecoverFailure::kSizeUnaddressable) {
      // Cut after the last run that holds data: the sparse file's hole inside stays.
      EXPECT_EQ(result, kRecoverFailed) << path;
      EXPECT_EQ(writer.GetLastFailure(), c.reason) << path;
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.props == &sparse ? 6u * 512 : 4u * 512) << path;
    } else if (static_cast<uint64_t>(st.st_size) == c.props->GetSize()) {
      // The whole size as a hole behind the data.
      EXPECT_EQ(result, c.reason == RecoverFailure::kNone ? kRecoverOK : kRecoverFailed) << path;
      EXPECT_EQ(writer.GetLastFailure(), c.reason) << path;
    } else {
      // The destination could not take the size: the file ends after its data.
      EXPECT_EQ(result, kRecoverFailed) << path;
      EXPECT_LE(static_cast<uint64_t>(st.st_size), uint64_t{64} * 512) << path;
      EXPECT_TRUE(writer.GetLastFailure() == c.reason || writer.GetLastFailure() == RecoverFailure::kTooLarge)
          << path << " " << RecoverFailureText(writer.GetLastFailure());
    }
  }
}

// A destination that fills up ends the job as a cancel does, with the reason kept;
// the file being written counts failed, the ones after it are not tried.
TEST(RecoveryWriter, AFullDestinationStopsTheJobWithItsReason) {
  TempDir outer;
  const fs::path mountPoint = outer.path() / "small";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint.string()};

  MemoryDevice device = MemoryDevice::Stamped(2048);
  HandTree t;
  RunProperties first("c.bin", 600 * 512, {{0, 600}});
  RunProperties second("b.bin", 600 * 512, {{0, 600}});
  RunProperties third("a.bin", 10, {{0, 1}});
  t.Add(&t.root, &third);  // children are prepended: c, b, a
  t.Add(&t.root, &second);
  t.Add(&t.root, &first);
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, &t.root, mountPoint.c_str(), nullptr, 0));
  EXPECT_EQ(task.GetResult(), kRecoverCancelled);
  EXPECT_EQ(task.GetStopReason(), RecoverFailure::kNoSpace);
  EXPECT_EQ(task.GetRecoveredCount(), 0);
  EXPECT_EQ(task.GetFailedCount(), 1);
  ASSERT_EQ(task.GetFailedFiles().size(), 1u);
  EXPECT_EQ(task.GetFailedFiles()[0].reason, RecoverFailure::kNoSpace);
  EXPECT_EQ(fs::path(task.GetFailedFiles()[0].path).filename(), "c.bin");
  EXPECT_FALSE(fs::exists(mountPoint / "volume" / "a.bin"));
}

}  // namespace
