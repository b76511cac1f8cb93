// The tree of carved files, the properties of its nodes, and the file-type evidence that
// carved files give found partitions.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filetree/advance_settings.h"
#include "filetree/build_callbacks.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/search_controller.h"
#include "raw/analyser_registry.h"
#include "raw/file_type_evidence.h"
#include "raw/file_type_table.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_properties.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "raw_test_util.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "filetree/tree_deleter.h"

namespace {

// Copies the whole settings object by value and writes it back on scope exit, also when an ASSERT
// leaves the test early. The tests below write to the object GetAdvanceSettings() returns, which
// they share, so the guard has to be constructed before the first change.
class SettingsGuard {
 public:
  SettingsGuard() : m_saved(*GetAdvanceSettings()) {}
  ~SettingsGuard() { *GetAdvanceSettings() = m_saved; }

 private:
  CAdvanceSettings m_saved;
};

// Lets unique_ptr free a whole tree from its root through DeleteFileTree. The plain CFileNode
// pointers that the tests take out of a tree are valid only while its Tree lives.
struct TreeDeleter {
  void operator()(CFileNode* root) const { DeleteFileTree(root); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

std::string NameOf(CFileNode* node) { return node->GetProperties()->GetName(); }

// Keeps sibling order, which the tests rely on: the builder puts the newest file or range folder
// first, so front() is the highest number and back() the lowest.
std::vector<CFileNode*> Children(CFileNode* node) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

std::vector<std::string> ChildNames(CFileNode* node) {
  std::vector<std::string> out;
  for (CFileNode* c : Children(node)) out.push_back(NameOf(c));
  return out;
}

// Returns the first child of that name, or nullptr, so callers must check the result before they
// use it.
CFileNode* Child(CFileNode* node, const std::string& name) {
  for (CFileNode* c : Children(node))
    if (NameOf(c) == name) return c;
  return nullptr;
}

// The bytes a tree node's run and size give back from the device.
std::vector<uint8_t> ReadBack(CFileNode* node, testsupport::MemoryDevice& dev) {
  // The caller owns the returned list. It can be null, as it is for a folder, and the result is
  // then empty.
  std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
  std::vector<uint8_t> out;
  if (!runs) return out;
  for (DataRun* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) {
    // Run lengths count sectors of 512 bytes, so the buffer takes in the whole last sector, slack
    // included.
    std::vector<uint8_t> buf(r->length * 512);
    EXPECT_TRUE(dev.ReadSectors(buf.data(), static_cast<uint64_t>(r->start), r->length));
    out.insert(out.end(), buf.begin(), buf.end());
  }
  // Cuts the slack after the file's last byte: 6835 bytes lie in 14 sectors, or 7168 bytes, of
  // which 333 are dropped. The min keeps resize from padding with zeros when the runs hold less
  // than the size says, so that such a file compares unequal by its length.
  out.resize(std::min<size_t>(out.size(), node->GetProperties()->GetSize()));
  return out;
}

// Counts the builder's progress calls and can cancel the build from Step. The -1 in total tells a
// Begin that was not called from one that announced no files.
class CountingCallback : public IDIRBuildCallback {
 public:
  int Begin(const char* text, int t) override {
    stage = text, total = t, ++begins;
    return 0;
  }
  // The count goes up before the comparison, so with stopAfter at 4 the first three calls return 0
  // and the fourth returns -1. The default of 1 << 30 is far above the number of steps in these
  // tests.
  int Step(int) override { return ++steps >= stopAfter ? -1 : 0; }
  int SetPos(int) override { return 0; }
  int End() override { return ++ends, 0; }
  int IsCancelled() override { return ++asks, 0; }
  std::string stage;
  int total = -1, begins = 0, steps = 0, ends = 0, asks = 0, stopAfter = 1 << 30;
};

// `start` is a sector and `size` a number of bytes. The record is allocated here and handed to the
// list, and nothing in these tests deletes it. The same number serves as type and analyser id.
void AddRecord(CRawFileInfoList& list, uint64_t start, uint64_t size, int type) {
  auto* r = new CRawFileInfo();
  r->SetStartPosition(start);
  r->SetFileSize(size);
  r->SetFileTypeId(type);
  r->SetAnalyserId(type);
  list.Add(r);
}

// Samples whose length the scan cannot settle (they lie in its last 20 chunks) are
// measured by the build, through the device.
TEST(RawTree, CarvedSamplesBecomeFoldersByTypeWithRunsThatReadBack) {
  SettingsGuard guard;
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  // Only the workbook kind of compound file and the two HTML kinds are chosen.
  GetAdvanceSettings()->vecRawTypeIds = {67, 31, 33, 47};
  // `length` is the size in bytes the carver should find. The sample is compared up to that
  // length, so it may be longer, but not shorter.
  struct S {
    const char* sample;
    uint64_t sector;
    uint64_t length;
  };
  // The scan takes 36 chunks of 100 sectors, so its last 20 begin at sector 1600. The samples at 5
  // and 40 lie before that and the other five behind it, which covers files measured by the scan
  // as well as by the build.
  const S samples[] = {{"jpg_jfif_baseline.jpg", 5, 6835},   {"png_plasma.png", 40, 1824},
                       {"jpg_plain.jpg", 3000, 6817},        {"ole_fruit.xls", 3100, 5632},
                       {"htm_utf16.htm", 3200, 280},         {"htm_page.html", 3300, 4057},
                       {"jpg_exif_colour.jpg", 3400, 7045}};
  testsupport::MemoryDevice dev(3600);
  // The noise has to go in first, since it covers the whole device and would overwrite the
  // samples.
  rawtest::FillRandom(dev.Bytes().data(), dev.Bytes().size(), 3);
  std::map<uint64_t, std::vector<uint8_t>> bytes;
  for (const S& s : samples) {
    bytes[s.sector] = rawtest::LoadSample(s.sample);
    std::copy(bytes[s.sector].begin(), bytes[s.sector].end(), dev.Bytes().begin() + s.sector * 512);
  }

  CRawFileInfoList found;
  {
    // The controller writes into `found` through the pointer it is given, so the list is declared
    // outside this block and outlives it.
    CRAWSearchController scan;
    scan.SetResultSink(&found);
    scan.SetDevice(&dev);
    scan.SetSectorsPerRead(100);
    scan.BeginSearch();
    CSearchStatistics stats;
    for (uint64_t s = 0; s < 3600; s += 100) scan.AnalyzeSectors(s, 100, &stats);
    scan.EndSearch();
  }
  // The scan has found the workbook's start but not its length, and it stores that as size 0.
  ASSERT_NE(found.FindByStartPosition(3100), nullptr);
  EXPECT_EQ(found.FindByStartPosition(3100)->GetFileSize(), 0u);  // left for the build
  // Only measuring tells the compound file is a workbook, the one kind chosen.
  EXPECT_NE(found.FindByStartPosition(3100)->GetFileTypeId(), 67);
  EXPECT_EQ(found.FindByStartPosition(5)->GetFileSize(), 6835u);  // measured by the scan

  CRAWFileTreeBuilder builder;
  CountingCallback progress;
  Tree root(builder.Run(&dev, found.GetIterator(), nullptr, &progress, 0));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(NameOf(root.get()), "Raw Files");
  EXPECT_EQ(root->GetFileSystemType(), FS_RAW);
  EXPECT_EQ(progress.stage, "Building RAW file tree.");
  // Without a cluster map no record is skipped as used, so the announced total is the full count
  // of the list.
  EXPECT_EQ(progress.total, static_cast<int>(found.GetCount()));
  EXPECT_EQ(progress.ends, 1);

  CFileNode* jpg = Child(root.get(), "JPEG Graphics file");
  CFileNode* xls = Child(root.get(), "Microsoft Excel XML Documents");
  CFileNode* htm = Child(root.get(), "HTML Documents file");
  CFileNode* png = Child(root.get(), "Portable Network Graphic file");
  ASSERT_TRUE(jpg && xls && htm && png);
  const std::map<CFileNode*, std::vector<uint64_t>> expected = {
      {jpg, {5, 3000, 3400}}, {xls, {3100}}, {htm, {3200, 3300}}, {png, {40}}};
  for (const auto& [folder, starts] : expected) {
    std::vector<CFileNode*> files = Children(folder);
    // Numbers are given in order of start sector, while the folder lists the highest first. After
    // the reversal, index i holds the file numbered i + 1.
    std::reverse(files.begin(), files.end());  // newest first
    ASSERT_EQ(files.size(), starts.size()) << NameOf(folder);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(NameOf(files[i]));
      char name[32];
      // The extension follows from the type id the record has after the build. %03zu pads to three
      // digits, so the first file is FILE001.
      std::snprintf(name, sizeof name, "FILE%03zu.%s", i + 1,
                    std::string(GetRawFileTypeCode(found.FindByStartPosition(starts[i])->GetFileTypeId())).c_str());
      EXPECT_EQ(NameOf(files[i]), name);
      const auto& want = bytes[starts[i]];
      // Every start in `expected` is also the sector of a sample, so find_if does not return the
      // end that is dereferenced here.
      const size_t length = std::find_if(std::begin(samples), std::end(samples), [&](const S& s) {
                              return s.sector == starts[i];
                            })->length;
      // ReadBack cuts at the node's own size, so this checks the start, the run and the measured
      // size together.
      EXPECT_EQ(ReadBack(files[i], dev), std::vector<uint8_t>(want.begin(), want.begin() + length));
    }
  }
  // Records measured here keep size 0, so the next build measures them again.
  EXPECT_EQ(found.FindByStartPosition(3100)->GetFileSize(), 0u);
  // The UTF-16 page was measured by its own analyser, not the ASCII trailer search.
  EXPECT_EQ(Children(htm).back()->GetProperties()->GetSize(), 280u);
}

// Range folders appear from the 300th file of a type on; with 299 the files hang directly under
// the type folder. The last range ends at the last file, so 1234 files give four full folders and
// one named 1201-1234.
TEST(RawTree, FoldersOfThreeHundred) {
  SettingsGuard guard;
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  GetAdvanceSettings()->vecRawTypeIds = {33};
  const struct {
    int files;
    std::vector<std::string> folders;
  } cases[] = {
      {299, {}},
      {300, {"1-300"}},
      {600, {"301-600", "1-300"}},
      {1234, {"1201-1234", "901-1200", "601-900", "301-600", "1-300"}},
  };
  // Record i starts at sector i and takes one sector, so even 1234 files end before the device
  // does.
  testsupport::MemoryDevice dev(1300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    CRawFileInfoList list;
    for (int i = 0; i < c.files; ++i) AddRecord(list, static_cast<uint64_t>(i), 100, 33);
    CRAWFileTreeBuilder builder;
    Tree root(builder.Build(&dev, list.GetIterator(), nullptr, nullptr));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(ChildNames(root.get()), std::vector<std::string>{"JPEG Graphics file"});
    CFileNode* type = root->GetFirstChild();
    if (c.folders.empty()) {
      EXPECT_EQ(Children(type).size(), 299u);
      EXPECT_EQ(NameOf(Children(type).front()), "FILE299.JPG");
      continue;
    }
    EXPECT_EQ(ChildNames(type), c.folders);
    // Folders are listed newest first too, so back() is the range 1-300.
    std::vector<std::string> first = ChildNames(Children(type).back());
    ASSERT_EQ(first.size(), 300u);
    EXPECT_EQ(first.front(), "FILE300.JPG");
    EXPECT_EQ(first.back(), "FILE001.JPG");
    if (c.files == 1234) {
      EXPECT_EQ(ChildNames(Children(type).front()).front(), "FILE1234.JPG");
      // Four full folders take 1200 files, which leaves 34.
      EXPECT_EQ(Children(Children(type).front()).size(), 34u);
    }
  }
}

// Every node by its path, with its size and first run, in tree order.
std::vector<std::string> Listing(CFileNode* node, const std::string& path = "") {
  const std::string here = path + "/" + NameOf(node);
  // A node without a run, such as a folder, shows "-" in place of its start sector.
  std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
  std::vector<std::string> out{here + " " + std::to_string(node->GetProperties()->GetSize()) + " " +
                               (runs && runs->GetFirstRun() ? std::to_string(runs->GetFirstRun()->start) : "-")};
  for (CFileNode* c : Children(node))
    for (auto& line : Listing(c, here)) out.push_back(std::move(line));
  return out;
}

// A second build on the same builder starts from nothing: no file is counted twice or
// put into a folder of the first tree, which its caller may already have freed.
TEST(RawTree, ABuilderBuildsAgainFromScratch) {
  SettingsGuard guard;
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  GetAdvanceSettings()->vecRawTypeIds = {33, 47};
  testsupport::MemoryDevice dev(1000);
  CRawFileInfoList list;
  // The 305 files fill one range folder and put 5 into a second, so a count or folder kept from
  // the first build would change the names in the second.
  for (int i = 0; i < 305; ++i) AddRecord(list, static_cast<uint64_t>(i), 100, 33);
  AddRecord(list, 400, 700, 47);

  CRAWFileTreeBuilder builder;
  std::vector<std::string> first;
  {
    Tree root(builder.Build(&dev, list.GetIterator(), nullptr, nullptr));
    ASSERT_NE(root, nullptr);
    // The listing holds strings and no node pointers, because the first tree is freed at the end
    // of this block.
    first = Listing(root.get());
  }
  ASSERT_EQ(first.size(), 1u + 2u + 2u + 306u);  // root, 2 types, 2 range folders, files
  CountingCallback progress;
  Tree again(builder.Run(&dev, list.GetIterator(), nullptr, &progress, 0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Listing(again.get()), first);
  // The callback is passed to the second build alone, so this is one step for each of its 306
  // records.
  EXPECT_EQ(progress.steps, 306);
}

// Each record meets one condition that keeps, cuts or drops it. The map holds 40 clusters and
// reaches to sector 404, so the record at 300 is dropped for lying past the 200 sectors of the
// device and not because of the map.
TEST(RawTree, UsedClustersTypesSizesAndTheDeviceEnd) {
  SettingsGuard guard;
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  GetAdvanceSettings()->vecRawTypeIds = {33, 47};
  GetAdvanceSettings()->i64MaxRawFileSize = 4096;
  RebuildRawFileAnalyserList({33, 47});
  testsupport::MemoryDevice dev(200);
  CRawFileInfoList list;
  AddRecord(list, 10, 1000, 33);   // used
  AddRecord(list, 20, 1000, 33);
  AddRecord(list, 30, 1000, 47);   // used
  AddRecord(list, 40, 9000, 47);   // known from the scan: kept above the limit
  AddRecord(list, 50, 1000, 9);    // type not chosen
  AddRecord(list, 190, 99999, 33); // runs past the device end: cut to it
  AddRecord(list, 180, 10240, 47); // ends with the device's last byte
  AddRecord(list, 300, 512, 33);   // past the device end
  AddRecord(list, 2, 512, 33);     // before the map: counts as used

  // Clusters of 10 sectors from sector 5: the files at 10 and 30 start in used ones.
  std::vector<bool> bits(40, false);
  // Bit 0 covers sectors 5 to 14 and bit 2 covers 25 to 34. The file at 10 is in cluster (10 - 5)
  // / 10 = 0 and the one at 30 in cluster 2, while 20 falls into the free cluster 1. The map gets
  // a pointer to `bits`, which must outlive it.
  bits[0] = bits[2] = true;
  CClusterUseBitMap used({&bits, 5, 10, 40});
  CRAWFileTreeBuilder builder;
  CountingCallback progress;
  Tree root(builder.Build(&dev, list.GetIterator(), &used, &progress));
  ASSERT_NE(root, nullptr);
  // Keying by start sector makes the comparison independent of tree order and of the type folders.
  std::map<uint64_t, uint64_t> sizes;  // start -> size
  std::map<uint64_t, MetadataDamage> damage;
  for (CFileNode* type : Children(root.get()))
    for (CFileNode* f : Children(type)) {
      std::unique_ptr<IDataRunList> runs(f->GetProperties()->CreateDataRunList());
      ASSERT_NE(runs, nullptr);
      sizes[static_cast<uint64_t>(runs->GetFirstRun()->start)] = f->GetProperties()->GetSize();
      damage[static_cast<uint64_t>(runs->GetFirstRun()->start)] = f->GetProperties()->GetMetadataDamage();
    }
  // From sector 190 the device has 10 sectors left, so 99999 bytes become 5120. From 180 it has
  // 20, exactly the 10240 bytes of that file, which is therefore not cut.
  EXPECT_EQ(sizes, (std::map<uint64_t, uint64_t>{{20, 1000}, {40, 9000}, {180, 10240}, {190, 5120}}));
  // Only the file cut at the device end is not whole; the one that ends there is.
  for (const auto& [start, d] : damage)
    EXPECT_EQ(d, start == 190 ? MetadataDamage::kPastSourceEnd : MetadataDamage::kNone) << start;
  // Progress counts every record the map leaves, also the one of a type not chosen.
  EXPECT_EQ(progress.total, 6);
}

TEST(RawTree, NoRawRecoveryMeansNoTreeAndCancelKeepsWhatWasBuilt) {
  SettingsGuard guard;
  testsupport::MemoryDevice dev(100);
  CRawFileInfoList list;
  for (int i = 0; i < 10; ++i) AddRecord(list, static_cast<uint64_t>(i), 512, 33);
  GetAdvanceSettings()->vecRawTypeIds = {33};

  GetAdvanceSettings()->bRecoverRawFiles = FALSE;
  CountingCallback none;
  EXPECT_EQ(CRAWFileTreeBuilder().Run(&dev, list.GetIterator(), nullptr, &none, 1), nullptr);
  // With raw recovery off, Run returns before it makes a single call on the callback.
  EXPECT_EQ(none.begins + none.steps + none.ends + none.asks, 0);

  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  CountingCallback stop;
  stop.stopAfter = 4;
  // The builder is a temporary that is gone after this statement, so the tree must not depend on
  // it.
  Tree root(CRAWFileTreeBuilder().Run(&dev, list.GetIterator(), nullptr, &stop, 1));
  ASSERT_NE(root, nullptr);
  // The fourth step cancels, and its file is still in the tree.
  EXPECT_EQ(Children(root->GetFirstChild()).size(), 4u);
  // End is called after a cancel too, so Begin and End stay paired.
  EXPECT_EQ(stop.ends, 1);
}

TEST(RawFileProperties, RunCoversWholeSectorsAndSurvivesSaveAndLoad) {
  CRawFileInfo record;
  // The start needs more than 32 bits, so a narrower field anywhere on the way to the run or
  // through the stream would show.
  record.SetStartPosition(0x123456789ull);
  // One byte more than a sector, which makes the run two sectors long.
  record.SetFileSize(513);
  record.SetCutAtDeviceEnd(true);
  CRAWFileProperties props;
  props.SetFromRawFileInfo(&record);
  EXPECT_EQ(props.GetMetadataDamage(), MetadataDamage::kPastSourceEnd);
  EXPECT_EQ(props.GetFileState(), 0) << "a file all the same";
  props.SetName("FILE001.JPG");
  props.SetAttributes(0x20);
  props.SetCheckState(kCheckChecked);
  props.SetMark(7);
  // The length includes the terminating zero: 11 characters and 1.
  EXPECT_EQ(props.GetNameLength(), 12);
  std::unique_ptr<IDataRunList> runs(props.CreateDataRunList());
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->GetRunCount(), 1u);
  EXPECT_EQ(runs->RunAt(0).start, 0x123456789ll);
  EXPECT_EQ(runs->RunAt(0).length, 2u);

  CRAWFileProperties folder;
  folder.SetName("Raw Files");
  folder.SetAttributes(0x10);
  folder.SetFlags(kRAWFileStateFolder);

  const GUID section{};
  auto writer = testsupport::MemoryRSData::Writer();
  writer.BeginSection(section);
  props.SaveToStream(&writer);
  folder.SaveToStream(&writer);
  writer.EndSection();
  const auto& b = writer.Bytes(section);
  ASSERT_GE(b.size(), 13u);
  // A saved record starts with the name length in one byte, followed by the name with its zero.
  // The explicit count of 12 keeps that zero in the expected string.
  EXPECT_EQ(b[0], 12);
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 13), std::string("FILE001.JPG", 12));

  auto reader = writer.ReaderOver();
  reader.BeginSection(section);
  std::unique_ptr<CRAWFileProperties> a(CreateRAWFileProperties()), f(CreateRAWFileProperties());
  // Records are read back in the order they were saved, first the file and then the folder.
  a->LoadFromStream(&reader);
  f->LoadFromStream(&reader);
  EXPECT_EQ(std::string(a->GetName()), "FILE001.JPG");
  EXPECT_EQ(a->GetSize(), 513u);
  EXPECT_EQ(a->GetAttributes(), 0x20);
  // The check state and the mark were set before saving but come back as 0, unlike the attributes:
  // they are not restored from the stream.
  EXPECT_EQ(a->GetCheckState(), 0);
  EXPECT_EQ(a->GetMark(), 0);
  EXPECT_EQ(a->GetFileState(), 0);
  EXPECT_EQ(a->GetMetadataDamage(), MetadataDamage::kPastSourceEnd) << "a restored state still lists it";
  std::unique_ptr<IDataRunList> loaded(a->CreateDataRunList());
  ASSERT_NE(loaded, nullptr);
  // The loaded run equals the original one, so both the start sector and the length in sectors
  // survive.
  EXPECT_EQ(loaded->RunAt(0), runs->RunAt(0));
  EXPECT_EQ(std::string(f->GetName()), "Raw Files");
  EXPECT_EQ(f->GetFileState(), kRAWFileStateFolder);
  EXPECT_EQ(f->GetMetadataDamage(), MetadataDamage::kNone);
  EXPECT_EQ(f->CreateDataRunList(), nullptr);
  EXPECT_EQ(a->GetPropertiesKind(), kPropertiesRAW);
}

// The lookup ignores case and takes what follows the last dot, so a.b.zip is a zip. It needs a
// name before the dot and an exact match: .jpg and fh11x give 0, as does an extension such as jpeg
// that is not in the map. The four characters of fh11 show that extensions are not limited to
// three.
TEST(FileTypeEvidence, ExtensionsMapToBuiltInTypesOnly) {
  const struct {
    const char* name;
    uint16_t type;
  } cases[] = {{"photo.JPG", 33}, {"photo.jpg", 33}, {"PHOTO.Jpg", 33}, {"photo.jpeg", 0}, {"index.html", 0},
               {".jpg", 0},       {"ab", 0},         {"name.", 0},      {"file.fh11x", 0}, {"drawing.fh11", 27},
               {"noext", 0},      {"a.b.zip", 68}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<uint8_t>(std::strlen(c.name));
    EXPECT_EQ(CExtensionTypeMap::LookupNarrowName(c.name, n), c.type);
    // Widening each char separately is correct here because the names are plain ASCII.
    std::u16string wide(c.name, c.name + n);
    EXPECT_EQ(CExtensionTypeMap::LookupWideName(wide.data(), n), c.type);
  }
  CFileTypeEvidenceList list;
  // The last two arguments are the file's first cluster and the sector where its name was found. A
  // negative value in either drops the entry, and so does a name whose extension has no type, such
  // as a.txt.
  list.AddNarrowName("a.jpg", 5, -1, 10);
  list.AddNarrowName("a.jpg", 5, 10, -1);
  list.AddNarrowName("a.txt", 5, 10, 10);
  EXPECT_EQ(list.GetCount(), 0u);
}

// A name counts when the sector of its first cluster is the start of a carved file of the same
// type. Cluster n lies at 1000 + n * 8, so cluster 4 is sector 1032.
TEST(FileTypeEvidence, CountsNamedFilesThatLandOnCarvedFilesOfTheirType) {
  CRawFileInfoList raw;
  AddRecord(raw, 1000 + 4 * 8, 100, 33);   // JPG at cluster 4
  AddRecord(raw, 1000 + 6 * 8, 100, 47);   // PNG at cluster 6
  AddRecord(raw, 1000 + 9 * 8, 100, 33);   // JPG at cluster 9
  AddRecord(raw, 5000, 100, 33);           // outside the candidate

  CSearchedPartitionInfo candidate;
  candidate.i64DataAreaStartSector = 1000;
  candidate.dwSectorsCount = 800;
  candidate.bySectorsPerCluster = 8;

  CFileTypeEvidenceList list;
  list.AddNarrowName("X.JPG", 5, 4, 900);                     // found before the candidate
  list.AddNarrowName("A.JPG", 5, 4, 1001);                    // match
  list.AddNarrowName("B.JPG", 5, 6, 1002);                    // a PNG is there
  list.AddNarrowName("C.PNG", 5, 6, 1003);                    // match
  list.AddNarrowName("D.JPG", 5, 9, 1004);                    // match
  // The value is 2^32 - 2, what 0 - 2 gives in 32 unsigned bits, and it points far past the
  // candidate.
  list.AddNarrowName("E.JPG", 5, 4294967294ll, 1005);         // FAT first cluster 0
  // (2^61 + 4) * 8 is 2^64 + 32, which in 64 bits leaves 32, the offset of cluster 4. The cluster
  // has to be checked before it is multiplied, or this would count as a match.
  list.AddNarrowName("F.JPG", 5, (int64_t{1} << 61) + 4, 1006);  // x 8 wraps round onto cluster 4
  // Cluster 500 leads to sector 5000, where a carved JPG does start, but the candidate ends at
  // 1000 + 800 = 1800.
  list.AddNarrowName("G.JPG", 5, (5000 - 1000) / 8, 1007);    // lands past the candidate
  list.AddNarrowName("H.JPG", 5, 4, 1800);                    // past the candidate: the walk stops
  // This name would match the JPG at cluster 9. It is left out because the walk ended at the entry
  // before it, so entries have to be added in ascending order of sector.
  list.AddNarrowName("I.JPG", 5, 9, 1010);                    // never looked at
  // A start value other than 0 shows that matches are added to the count already there; the three
  // are A, C and D.
  candidate.i64FilesMatch = 5;
  list.CountTypeMatches(&raw, &candidate);
  EXPECT_EQ(candidate.i64FilesMatch, 5u + 3u);
}

}  // namespace
