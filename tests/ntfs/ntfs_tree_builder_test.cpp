#include "ntfs/ntfs_tree_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "filetree/tree_arena.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_space.h"
#include "ntfs_files_image.h"
#include "platform/endian.h"
#include "platform/home.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"
#include "filetree/tree_deleter.h"

namespace {

using ntfstest::Bytes;
using ntfstest::NtfsImage;

// Records every call; answers -1 from the `cancelAt`-th IsCancelled on.
class RecordingCallback : public IDIRBuildCallback {
 public:
  explicit RecordingCallback(int cancelAt = -1) : cancelAt_(cancelAt) {}
  int Begin(const char* text, int total) override {
    stages.emplace_back(text);
    totals.push_back(total);
    return State();
  }
  int Step(int delta) override {
    steps += delta;
    return State();
  }
  int SetPos(int pos) override {
    positions.push_back(pos);
    return State();
  }
  int End() override { return State(); }
  int IsCancelled() override {
    ++questions;
    return State();
  }
  std::vector<std::string> stages;
  std::vector<int> totals, positions;
  int steps = 0, questions = 0;

 private:
  int State() const { return cancelAt_ >= 0 && questions >= cancelAt_ ? -1 : 0; }
  int cancelAt_;
};

std::string PathOf(CFileNode* node) {
  std::string path;
  for (CFileNode* n = node; n && n->GetParent(); n = n->GetParent()) path = "/" + std::string(n->GetProperties()->GetName()) + path;
  return path;
}

template <class F>
void ForEachNode(CFileNode* root, F&& f) {
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    f(n);
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
  }
}

// Nodes by the sector of their record.
std::map<uint64_t, CFileNode*> NodesBySector(CFileNode* root) {
  std::map<uint64_t, CFileNode*> out;
  ForEachNode(root, [&](CFileNode* n) {
    if (n == root) return;
    auto* p = static_cast<CNTFSFileProperties*>(n->GetProperties());
    if (p->GetFileState() != kNTFSFileStateLostFolder) out[p->GetFileRecordSector()] = n;
  });
  return out;
}

size_t FileRecords(NtfsImage& image) {
  std::set<uint64_t> records;
  for (const auto& e : image.Manifest()) records.insert(e.record);
  return records.size();
}

struct TreeDeleter {
  void operator()(CFileSystemNode* root) const { DeleteFileTree(root); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// Every file of the manifest is in the tree once, under one of its names, with its size,
// state and content.
void ExpectManifestInTree(NtfsImage& image, CFileSystemNode* root) {
  ntfstest::RecordReader reader(image);
  const auto nodes = NodesBySector(root);
  std::map<uint64_t, std::set<std::string>> names;
  for (const auto& e : image.Manifest())
    if (!e.unlinked) names[e.record].insert(e.path);
  for (const auto& [record, paths] : names) {
    const ntfstest::ManifestEntry& e = *image.Find(*paths.begin());
    SCOPED_TRACE(e.path);
    auto it = nodes.find(reader.SectorOf(record));
    ASSERT_NE(it, nodes.end());
    CFileNode* node = it->second;
    EXPECT_TRUE(paths.count(PathOf(node))) << PathOf(node);
    auto* p = static_cast<CNTFSFileProperties*>(node->GetProperties());
    EXPECT_EQ(p->GetSize(), e.size);
    EXPECT_EQ(p->GetFileState(), e.deleted ? kFileStateDeleted : 0);
    if (!(p->GetAttributes() & kFileAttributeCompressed)) {
      EXPECT_EQ(ntfstest::Sha256Hex(reader.Content(*p)), e.sha256);
    }
  }
}

TEST(NtfsTreeBuilder, RebuildsEveryLiveAndDeletedFile) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  RecordingCallback callback;
  CNTFSDirectoryTreeBuilder builder(0);
  Tree root(builder.Run(0, &device, &callback));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(builder.IsDone());
  EXPECT_EQ(root->GetFileSystemType(), 3);
  EXPECT_STREQ(root->GetName(), "FIXTURE");
  EXPECT_STREQ(root->GetProperties()->GetName(), "1 NTFS");
  uint64_t base = 0;
  int spc = 0;
  ASSERT_TRUE(root->GetClusterGeometry(&base, &spc));
  EXPECT_EQ(spc, 8);
  ExpectManifestInTree(*image, root.get());

  // Deleted folders keep their deleted contents; nothing needed a LostFiles folder.
  std::map<std::string, CFileNode*> byPath;
  ForEachNode(root.get(), [&](CFileNode* n) {
    if (n != root.get()) byPath[PathOf(n)] = n;
  });
  for (const char* path : {"/olddir", "/olddir/sub", "/olddir/sub/deep.bin", "/docs", "/docs/zip", "/big"}) {
    ASSERT_TRUE(byPath.count(path)) << path;
  }
  EXPECT_EQ(byPath["/olddir"]->GetProperties()->GetFileState(), kFileStateDeleted);
  EXPECT_EQ(byPath["/olddir/sub"]->GetProperties()->GetFileState(), kFileStateDeleted);
  EXPECT_EQ(byPath["/docs"]->GetProperties()->GetFileState(), 0);
  for (const auto& [path, node] : byPath) {
    EXPECT_EQ(path.find("/LostFiles"), std::string::npos) << path;
    EXPECT_EQ(node->GetUserData(), nullptr) << "no pointer into freed bookkeeping";
    EXPECT_EQ(path.find("/$"), std::string::npos) << "metafiles stay out: " << path;
  }
  EXPECT_EQ(byPath.size(), FileRecords(*image) + 5) << "folders docs, zip, big, olddir, sub and every file once";

  ASSERT_EQ(callback.stages.size(), 2u);
  EXPECT_EQ(callback.stages[0], "NTFS:Reading files");
  EXPECT_EQ(callback.stages[1], "NTFS:Building directory tree");
  EXPECT_EQ(callback.positions.size(), static_cast<size_t>(callback.totals[0]));
  EXPECT_EQ(callback.steps, static_cast<int>(byPath.size()));
}

// Volumes formatted with sectors of 1,024 to 4,096 bytes (mkntfs -s) are read described in
// 512-byte sectors: every file, live and deleted, with its content, nothing counted unread.
TEST(NtfsTreeBuilder, VolumesOfLargerSectorsAreReadInSectorsOf512Bytes) {
  const std::string script = "mkdir /docs\nwrite /docs/kept.bin 3000 1\nwrite /gone.bin 20000 2\ndelete /gone.bin\n";
  for (int bytes : {1024, 2048, 4096}) {
    SCOPED_TRACE(bytes);
    std::string why;
    auto image = NtfsImage::Make(8, 4096, script, &why, bytes);
    ASSERT_NE(image, nullptr) << why;
    testsupport::MemoryDevice device(image->Bytes());
    CNTFSDirectoryTreeBuilder builder(0);
    Tree root(builder.Run(0, &device, nullptr));
    ASSERT_NE(root, nullptr);
    uint64_t base = 1;
    int spc = 0;
    ASSERT_TRUE(root->GetClusterGeometry(&base, &spc));
    EXPECT_EQ(base, 0u);
    EXPECT_EQ(spc, 8) << "clusters of 4,096 bytes";
    ExpectManifestInTree(*image, root.get());
    EXPECT_EQ(builder.GetUnreadableRecordCount(), 0u);
  }
}

// The tree's objects come from one arena, which stays while any of them lives, whoever
// ends up holding it: a root given other properties (as a loaded state does), a subtree
// freed alone, a subtree grafted onto another tree. A cancelled build leaves none behind.
TEST(NtfsTreeBuilder, TheTreeGivesItsMemoryBackWhateverHoldsItsParts) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  const size_t before = LiveTreeArenas();
  for (int cancelAt : {1, 40}) {
    RecordingCallback callback(cancelAt);
    CNTFSDirectoryTreeBuilder builder(0);
    EXPECT_EQ(builder.Run(0, &device, &callback), nullptr);
    EXPECT_EQ(LiveTreeArenas(), before) << cancelAt;
  }

  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(LiveTreeArenas(), before + 1);
  std::map<std::string, CFileNode*> byPath;
  ForEachNode(root, [&](CFileNode* n) {
    if (n != root) byPath[PathOf(n)] = n;
  });
  ASSERT_TRUE(byPath.count("/docs") && byPath.count("/olddir"));

  CNTFSFileProperties* fresh = CreateNTFSFileProperties();
  fresh->SetName("2 NTFS");
  delete root->GetProperties();
  root->SetProperties(fresh);

  CFileNode* docs = byPath["/docs"];
  ASSERT_TRUE(root->RemoveChild(docs));
  DeleteFileTree(docs);

  CFileSystemNode* other = NewFileSystemNode();
  other->SetProperties(CreateNTFSRootFolderProperties(1));
  CFileNode* olddir = byPath["/olddir"];
  ASSERT_TRUE(root->RemoveChild(olddir));
  other->AddChild(olddir);

  DeleteFileTree(root);
  EXPECT_EQ(LiveTreeArenas(), before + 1) << "the grafted subtree still lives in it";
  EXPECT_STREQ(olddir->GetProperties()->GetName(), "olddir");
  DeleteFileTree(other);
  EXPECT_EQ(LiveTreeArenas(), before);
}

TEST(NtfsTreeBuilder, DamagedFirstMFTRecordRebuildsFromTheMirror) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  const uint64_t at = image->RecordOffset(0);
  std::fill(device.Bytes().begin() + static_cast<ptrdiff_t>(at), device.Bytes().begin() + static_cast<ptrdiff_t>(at + 1024), 0);
  CNTFSDirectoryTreeBuilder builder(0);
  Tree root(builder.Run(0, &device, nullptr));
  ASSERT_NE(root, nullptr);
  ExpectManifestInTree(*image, root.get());
}

// Splits the MFT's own $DATA over the $MFT record and an extension record, as Windows
// does once the MFT has too many fragments: the first piece reaches only record 63, so
// every user record is found only through the extension record's runs.
TEST(NtfsTreeBuilder, MFTWhoseRunsContinueInAnExtensionRecord) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  using platform::LoadLE16;
  using platform::LoadLE32;
  using platform::StoreLE;
  const Bytes mft = image->Record(0);
  const int data = ntfstest::AttributeAt(mft, kNTFSAttrData);
  ASSERT_GT(data, 0);
  Bytes fixed = mft;
  ApplyUpdateSequence(fixed.data(), ntfstest::Len(fixed));
  NTFSRunList runs;
  ASSERT_TRUE(DecodeAttributeRuns(fixed.data() + data, runs));
  ASSERT_EQ(runs.size(), 1u);
  const uint64_t k = 16;  // clusters of the first piece: 64 records of 1024 bytes
  ASSERT_GT(runs[0].length, k + 4);
  ASSERT_LT(runs[0].length, 0x80u);
  ASSERT_LT(runs[0].lcn + static_cast<int64_t>(k), 0x80);
  const uint64_t rest = runs[0].length - k;
  const uint64_t extension = 17;  // formatted by mkntfs, never used

  testsupport::MemoryDevice device(image->Bytes());
  auto put = [&](uint64_t number, const Bytes& record) {
    std::copy(record.begin(), record.end(), device.Bytes().begin() + static_cast<ptrdiff_t>(image->RecordOffset(number)));
  };
  put(0, ntfstest::EditedRecord(mft, [&](Bytes& r) {
    BYTE* attr = r.data() + data;
    BYTE* pairs = attr + LoadLE16(attr + 0x20);
    ASSERT_EQ(pairs[0], 0x11);
    pairs[1] = static_cast<BYTE>(k);
    StoreLE<uint64_t>(attr + 0x18, k - 1);  // last VCN
    // An $ATTRIBUTE_LIST after the last attribute, naming the extension record.
    uint32_t end = LoadLE16(r.data() + 0x14);
    while (LoadLE32(r.data() + end) != kNTFSAttrEnd) end += LoadLE32(r.data() + end + 4);
    BYTE* list = r.data() + end;
    std::fill_n(list, 0x40, 0);
    StoreLE<uint32_t>(list, kNTFSAttrAttributeList);
    StoreLE<uint32_t>(list + 4, 0x38);
    StoreLE<uint32_t>(list + 0x10, 0x20);  // value length
    StoreLE<uint16_t>(list + 0x14, 0x18);  // value offset
    BYTE* entry = list + 0x18;
    StoreLE<uint32_t>(entry, kNTFSAttrData);
    StoreLE<uint16_t>(entry + 4, 0x20);
    entry[7] = 0x1A;
    StoreLE<uint64_t>(entry + 8, k);
    StoreLE<uint64_t>(entry + 0x10, extension | (uint64_t{1} << 48));
    StoreLE<uint32_t>(list + 0x38, kNTFSAttrEnd);
    StoreLE<uint32_t>(r.data() + 0x18, end + 0x40);  // bytes in use
  }));
  auto extensionRecord = [&](uint64_t baseReference) {
    return ntfstest::EditedRecord(image->Record(extension), [&](Bytes& r) {
    const uint32_t at = LoadLE16(r.data() + 0x14);
    BYTE* attr = r.data() + at;
    std::fill_n(attr, 0x58, 0);
    StoreLE<uint32_t>(attr, kNTFSAttrData);
    StoreLE<uint32_t>(attr + 4, 0x50);
    attr[8] = 1;  // non-resident
    StoreLE<uint16_t>(attr + 0x0A, 0x40);
    StoreLE<uint64_t>(attr + 0x10, k);
    StoreLE<uint64_t>(attr + 0x18, runs[0].length - 1);
    StoreLE<uint16_t>(attr + 0x20, 0x40);
    BYTE* pairs = attr + 0x40;
    pairs[0] = 0x11;
    pairs[1] = static_cast<BYTE>(rest);
    pairs[2] = static_cast<BYTE>(runs[0].lcn + static_cast<int64_t>(k));
    StoreLE<uint32_t>(attr + 0x50, kNTFSAttrEnd);
    StoreLE<uint32_t>(r.data() + 0x18, at + 0x58);
    StoreLE<uint16_t>(r.data() + 0x16, 1);  // in use
    StoreLE<uint64_t>(r.data() + 0x20, baseReference);
    });
  };
  put(extension, extensionRecord(uint64_t{1} << 48));  // base record 0

  CNTFSDirectoryTreeBuilder builder(0);
  Tree root(builder.Run(0, &device, nullptr));
  ASSERT_NE(root, nullptr);
  ExpectManifestInTree(*image, root.get());
  EXPECT_STREQ(root->GetName(), "FIXTURE") << "the label is found through the runs";

  // The same record as another file's extension (or as a base record): its runs would
  // place MFT records, so the MFT ends with its first piece. That piece holds only the
  // metafiles here, so no tree results.
  ASSERT_GE(image->Find("/docs/a.txt")->record, 4 * k);
  for (uint64_t reference : {(uint64_t{1} << 48) | 5, uint64_t{0}}) {
    SCOPED_TRACE(reference);
    put(extension, extensionRecord(reference));
    CNTFSDirectoryTreeBuilder other(0);
    Tree cut(other.Run(0, &device, nullptr));
    EXPECT_EQ(cut, nullptr);
  }
}

TEST(NtfsTreeBuilder, NoTreeFromAForeignBootSectorOrAnEmptyVolume) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  device.Bytes()[3] = 'X';  // OEM name
  RecordingCallback callback;
  CNTFSDirectoryTreeBuilder builder(0);
  EXPECT_EQ(builder.Run(0, &device, &callback), nullptr);
  EXPECT_TRUE(callback.stages.empty());
  EXPECT_FALSE(builder.IsDone()) << "no worker was started";

  NTFS_IMAGE_OR_FAIL(empty, 8, 4096, "");
  testsupport::MemoryDevice blank(empty->Bytes());
  CNTFSDirectoryTreeBuilder again(0);
  EXPECT_EQ(again.Run(0, &blank, nullptr), nullptr) << "only metafiles: nothing to show";
}

TEST(NtfsTreeBuilder, CancelStopsTheBuildInEachStage) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  for (int cancelAt : {1, 3, 40}) {
    RecordingCallback callback(cancelAt);
    CNTFSDirectoryTreeBuilder builder(0);
    EXPECT_EQ(builder.Run(0, &device, &callback), nullptr) << cancelAt;
    EXPECT_TRUE(builder.IsDone());
  }
}

// One record can take long (an attribute list of thousands of records): a cancel
// reported in the middle of a batch leaves that batch's later records unread.
TEST(NtfsTreeBuilder, CancelInsideABatchLeavesItsLaterRecordsUnread) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  Bytes mft = image->Record(0);
  NTFSRunList runs;
  {
    CNTFSFileRecord view(mft.data(), ntfstest::Len(mft), false);
    auto info = MakeMFTFileInfo(view, 0);
    ASSERT_NE(info, nullptr);
    info->CopyRuns(runs);
  }
  const auto spr = static_cast<uint8_t>(image->RecordBytes() / 512);
  ASSERT_GT(kNTFSBatchSectors / spr, 40) << "the cancel must fall inside the first batch";
  RecordingCallback callback(40);
  CNTFSDirectoryTreeBuilder builder(0);
  builder.ReadFileRecords(runs, &device, spr, image->BootSector()[0x0D], 0, &callback);
  ASSERT_NE(builder.GetGroup(), nullptr);
  size_t read = 0;
  for (const NTFSFileRecordInfo& info : builder.GetGroup()->infos) {
    EXPECT_LT(info.GetRecordNumber(), 39u) << "read after the cancel";
    ++read;
  }
  EXPECT_GT(read, 0u) << "the records before the cancel were read";
  EXPECT_LE(callback.positions.size(), 1u) << "reading stops with the batch the cancel came in";
}

TEST(NtfsTreeBuilder, StageTextsFollowTheLanguage) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  // The home folder goes back to what it was however the test ends.
  testsupport::ScopedHome home;
  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "Deutsch"));
  testsupport::MemoryDevice device(image->Bytes());
  RecordingCallback callback;
  CNTFSDirectoryTreeBuilder builder;
  Tree root(builder.Run(0, &device, &callback));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(callback.stages.size(), 2u);
  EXPECT_EQ(callback.stages[0], "NTFS: Lese Daten");
  EXPECT_EQ(callback.stages[1], "NTFS: Erstelle Verzeichnissbaum");
}

// Rewrites the first $FILE_NAME's parent of record `number` on the device.
void SetParent(NtfsImage& image, testsupport::MemoryDevice& device, uint64_t number, uint64_t parent) {
  const Bytes record = image.Record(number);
  const int fn = ntfstest::AttributeAt(record, kNTFSAttrFileName);
  ASSERT_GT(fn, 0);
  const Bytes edited = ntfstest::EditedRecord(record, [&](Bytes& r) { platform::StoreLE<uint64_t>(r.data() + fn + 0x18, parent); });
  std::copy(edited.begin(), edited.end(), device.Bytes().begin() + static_cast<ptrdiff_t>(image.RecordOffset(number)));
}

TEST(NtfsTreeBuilder, BrokenParentsEndUnderLostFiles) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  const uint64_t zip = static_cast<uint64_t>(image->FindRecordByName(u"zip"));
  const uint64_t big = static_cast<uint64_t>(image->FindRecordByName(u"big"));
  const uint64_t sub = static_cast<uint64_t>(image->FindRecordByName(u"sub"));
  const uint64_t plain = image->Find("/docs/big.bin")->record;
  SetParent(*image, device, zip, big);  // two folders that name each other
  SetParent(*image, device, big, zip);
  SetParent(*image, device, sub, sub);  // a folder that names itself
  SetParent(*image, device, image->Find("/docs/a.txt")->record, plain);  // a file as parent
  SetParent(*image, device, image->Find("/tail.bin")->record, 0xFFFFFFFFFFFFull);  // no such record

  CNTFSDirectoryTreeBuilder builder(0);
  Tree root(builder.Run(0, &device, nullptr));
  ASSERT_NE(root, nullptr);
  std::map<std::string, CFileNode*> byPath;
  ForEachNode(root.get(), [&](CFileNode* n) {
    if (n != root.get()) byPath[PathOf(n)] = n;
  });
  ASSERT_TRUE(byPath.count("/LostFiles1"));
  EXPECT_EQ(byPath["/LostFiles1"]->GetProperties()->GetFileState(), kNTFSFileStateLostFolder);
  EXPECT_TRUE(byPath.count("/LostFiles1/a.txt"));
  EXPECT_TRUE(byPath.count("/LostFiles1/tail.bin"));
  EXPECT_TRUE(byPath.count("/LostFiles1/sub/deep.bin"));
  // One of the two folders adopts the other; the first stays under LostFiles.
  const bool zipFirst = byPath.count("/LostFiles1/zip/big/file_7.dat") && byPath.count("/LostFiles1/zip/c.txt");
  const bool bigFirst = byPath.count("/LostFiles1/big/zip/c.txt") && byPath.count("/LostFiles1/big/file_7.dat");
  EXPECT_TRUE(zipFirst != bigFirst);
  // Nothing was lost: every file of the manifest is still there.
  size_t files = 0;
  for (const auto& [path, node] : byPath) files += !(node->GetProperties()->GetAttributes() & kFileAttributeDirectory);
  EXPECT_EQ(files, FileRecords(*image));
}

TEST(NtfsTreeBuilder, CraftedRecordsFinish) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  // Damage every user record in a different way: parents at the far end of the range,
  // parents that point at each other in a long chain, and bytes of garbage.
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (uint64_t n = 64; n < 200; ++n) {
    Bytes record = image->Record(n);
    if (std::memcmp(record.data(), "FILE", 4) != 0) continue;
    const int fn = ntfstest::AttributeAt(record, kNTFSAttrFileName);
    Bytes edited = ntfstest::EditedRecord(record, [&](Bytes& r) {
      if (fn > 0) platform::StoreLE<uint64_t>(r.data() + fn + 0x18, n % 3 == 0 ? n + 1 : (n % 3 == 1 ? n : next()));
      if (n % 5 == 0) platform::StoreLE<uint32_t>(r.data() + 0x2C, static_cast<uint32_t>(next()));
      if (n % 7 == 0) r[0x40 + next() % 900] ^= static_cast<BYTE>(next());
    });
    std::copy(edited.begin(), edited.end(), device.Bytes().begin() + static_cast<ptrdiff_t>(image->RecordOffset(n)));
  }
  CNTFSDirectoryTreeBuilder builder(0);
  Tree root(builder.Run(0, &device, nullptr));
  ASSERT_NE(root, nullptr);
  size_t nodes = 0;
  ForEachNode(root.get(), [&](CFileNode*) { ++nodes; });
  EXPECT_GT(nodes, 50u);
}

// One batch as the MFT reading hands it over: a record damaged in one on-disk length or
// offset, then an intact record. Whatever the damage, the batch is left exactly as it
// was read, the damaged record yields nothing that points outside itself, and the record
// after it comes out whole.
class DamagedBatch {
 public:
  explicit DamagedBatch(NtfsImage& image) : image_(image) {
    Bytes mft = image.Record(0);
    CNTFSFileRecord view(mft.data(), ntfstest::Len(mft), false);
    if (auto info = MakeMFTFileInfo(view, 0)) info->CopyRuns(mftRuns_);
    spc_ = image.BootSector()[0x0D];
    length_ = static_cast<int>(image.RecordBytes());
    spr_ = static_cast<uint8_t>(length_ / 512);
  }
  bool Ready() const { return !mftRuns_.empty() && spr_ > 0; }
  int RecordLength() const { return length_; }

  // Runs record `number` as `damaged`, then /docs/other.bin, through the batch parse over
  // `disk`; the properties of the damaged record, null when it was refused.
  std::unique_ptr<NTFSMFTRecordGroup> Run(uint64_t number, const Bytes& damaged, const Bytes& disk,
                                          CNTFSFileProperties** kept) {
    *kept = nullptr;
    const uint64_t intact = image_.Find("/docs/other.bin")->record;
    Bytes batch = damaged;
    Bytes next = image_.Record(intact);
    // The intact record follows the damaged one in the batch, so its header names the
    // place it is read at: a record that names another is refused as misplaced.
    if (next.size() >= 0x30 && platform::LoadLE16(next.data() + 4) >= 0x30)
      platform::StoreLE<uint32_t>(next.data() + 0x2C, static_cast<uint32_t>(number + 1));
    batch.insert(batch.end(), next.begin(), next.end());
    const Bytes before = batch;
    std::vector<uint64_t> sectors;
    for (uint64_t n : {number, intact})
      for (uint64_t s = 0; s < spr_; ++s) sectors.push_back(image_.RecordOffset(n) / 512 + s);
    testsupport::MemoryDevice device(disk);
    auto group = std::make_unique<NTFSMFTRecordGroup>();
    ProcessRecordBatch(*group, batch.data(), 2 * spr_, spr_, number * spr_, spc_, 0, mftRuns_, &device,
                       sectors.data());
    EXPECT_EQ(batch, before) << "the batch is left as it was read";

    CNTFSFileProperties* after = nullptr;
    for (const NTFSFileRecordInfo& info : group->infos) {
      if (info.GetRecordSector() == sectors.front()) *kept = info.GetProperties();
      if (info.GetRecordSector() == sectors[spr_]) after = info.GetProperties();
    }
    if (after) {
      EXPECT_STREQ(after->GetName(), "other.bin");
    } else {
      ADD_FAILURE() << "the record after the damaged one is lost";
    }
    if (CNTFSFileProperties* p = *kept) {
      std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
      if (runs && runs->IsResident()) {
        // The value is read back from this very record, from the offset on.
        EXPECT_EQ(static_cast<uint64_t>(runs->RunAt(0).start), sectors.front());
        EXPECT_LE(static_cast<uint64_t>(runs->GetResidentDataOffset()) + p->GetSize(),
                  static_cast<uint64_t>(length_));
      }
      if (const NTFSExtensionRecordList* ext = p->GetExtensionRecords())
        for (const NTFSExtensionRecord& e : *ext) {
          EXPECT_NE(e.u64Sector, sectors.front());
          EXPECT_LT(e.u64Sector, disk.size() / 512);
        }
    }
    return group;
  }

 private:
  NtfsImage& image_;
  NTFSRunList mftRuns_;
  uint8_t spc_ = 0;
  uint8_t spr_ = 0;
  int length_ = 0;
};

TEST(NtfsTreeBuilder, DamagedLengthsAndOffsetsInABatchStayInsideTheirRecord) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  using platform::LoadLE16;
  using platform::LoadLE32;
  using platform::LoadLE64;
  using platform::StoreLE;
  enum class Expect { kRefused, kKept, kEither };
  struct Damage {
    const char* name;
    const char* path;
    uint32_t type;  // the attribute `damage` gets the offset of (fixed-up form)
    bool raw;       // damages the on-disk form, the update sequence included
    std::function<void(Bytes&, int)> damage;
    Expect expect;
  };
  auto pairs = [](const Bytes& r, int a) { return a + LoadLE16(&r[a + 0x20]); };
  const Damage cases[] = {
      {"update sequence past the header", "/docs/a.txt", 0, true, [](Bytes& r, int) { StoreLE<uint16_t>(&r[4], 0x1FF); },
       Expect::kRefused},
      {"update sequence count 0", "/docs/a.txt", 0, true, [](Bytes& r, int) { StoreLE<uint16_t>(&r[6], 0); },
       Expect::kEither},
      {"update sequence count 0xFFFF", "/docs/a.txt", 0, true, [](Bytes& r, int) { StoreLE<uint16_t>(&r[6], 0xFFFF); },
       Expect::kRefused},
      {"update sequence longer than the record", "/docs/a.txt", 0, true,
       [](Bytes& r, int) { StoreLE<uint16_t>(&r[6], 4); }, Expect::kRefused},
      {"sector trailer that does not match", "/docs/a.txt", 0, true, [](Bytes& r, int) { r[510] ^= 0xFF; },
       Expect::kEither},
      {"allocated size 0xFFFFFFFF", "/docs/a.txt", 0, false,
       [](Bytes& r, int) { StoreLE<uint32_t>(&r[0x1C], 0xFFFFFFFF); }, Expect::kKept},
      {"used size 0xFFFFFFFF", "/docs/a.txt", 0, false, [](Bytes& r, int) { StoreLE<uint32_t>(&r[0x18], 0xFFFFFFFF); },
       Expect::kKept},
      {"used size 0", "/docs/a.txt", 0, false, [](Bytes& r, int) { StoreLE<uint32_t>(&r[0x18], 0); }, Expect::kKept},
      {"first attribute at 0", "/docs/a.txt", 0, false, [](Bytes& r, int) { StoreLE<uint16_t>(&r[0x14], 0); },
       Expect::kRefused},
      {"first attribute at 0xFFFF", "/docs/a.txt", 0, false, [](Bytes& r, int) { StoreLE<uint16_t>(&r[0x14], 0xFFFF); },
       Expect::kRefused},
      {"attribute length 0", "/docs/a.txt", kNTFSAttrStandardInformation, false,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0); }, Expect::kRefused},
      {"attribute length wrapping", "/docs/a.txt", kNTFSAttrFileName, false,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0xFFFFFFF8); }, Expect::kRefused},
      {"attribute past the record", "/docs/a.txt", kNTFSAttrData, false,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0x10000); }, Expect::kRefused},
      {"file name longer than its attribute", "/docs/a.txt", kNTFSAttrFileName, false,
       [](Bytes& r, int a) { r[a + 0x18 + 0x40] = 255; }, Expect::kRefused},
      {"attribute name past its attribute", "/docs/a.txt", kNTFSAttrData, false, [](Bytes& r, int a) { r[a + 9] = 255; },
       Expect::kRefused},
      {"attribute name offset past its attribute", "/docs/a.txt", kNTFSAttrData, false,
       [](Bytes& r, int a) {
         r[a + 9] = 1;
         StoreLE<uint16_t>(&r[a + 0x0A], 0xFFFF);
       },
       Expect::kRefused},
      {"resident value offset 0xFFFF", "/docs/a.txt", kNTFSAttrData, false,
       [](Bytes& r, int a) { StoreLE<uint16_t>(&r[a + 0x14], 0xFFFF); }, Expect::kRefused},
      {"resident value length 0xFFFFFFFF", "/docs/a.txt", kNTFSAttrData, false,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 0x10], 0xFFFFFFFF); }, Expect::kRefused},
      {"resident value up to the attribute's end", "/docs/a.txt", kNTFSAttrData, false,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 0x10], LoadLE32(&r[a + 4]) - LoadLE16(&r[a + 0x14])); },
       Expect::kKept},
      {"mapping pairs past the attribute", "/docs/big.bin", kNTFSAttrData, false,
       [](Bytes& r, int a) { StoreLE<uint16_t>(&r[a + 0x20], 0x400); }, Expect::kRefused},
      {"mapping pair header 0xFF", "/docs/big.bin", kNTFSAttrData, false, [&](Bytes& r, int a) { r[pairs(r, a)] = 0xFF; },
       Expect::kRefused},
      {"mapping pairs without an end", "/docs/big.bin", kNTFSAttrData, false,
       [&](Bytes& r, int a) {
         for (uint32_t at = pairs(r, a); at < a + LoadLE32(&r[a + 4]); ++at) r[at] = 0x01;
       },
       Expect::kRefused},
      {"mapping pairs that are only their end", "/docs/big.bin", kNTFSAttrData, false,
       [&](Bytes& r, int a) { r[pairs(r, a)] = 0; }, Expect::kKept},
      {"starting VCN at the top of the range", "/docs/big.bin", kNTFSAttrData, false,
       [](Bytes& r, int a) { StoreLE<uint64_t>(&r[a + 0x10], ~uint64_t{0}); }, Expect::kKept},
      // The attribute list of /many.bin lies in clusters of its own; its base record
      // holds names enough to be kept without it.
      {"attribute list initialized past its allocation", "/many.bin", kNTFSAttrAttributeList, false,
       [](Bytes& r, int a) { StoreLE<uint64_t>(&r[a + 0x38], LoadLE64(&r[a + 0x28]) + 1); }, Expect::kKept},
      {"attribute list allocated 2^64-1", "/many.bin", kNTFSAttrAttributeList, false,
       [](Bytes& r, int a) {
         StoreLE<uint64_t>(&r[a + 0x28], ~uint64_t{0});
         StoreLE<uint64_t>(&r[a + 0x38], ~uint64_t{0});
       },
       Expect::kKept},
      {"attribute list pairs past the attribute", "/many.bin", kNTFSAttrAttributeList, false,
       [](Bytes& r, int a) { StoreLE<uint16_t>(&r[a + 0x20], 0x400); }, Expect::kRefused},
      {"attribute list clusters past the device", "/many.bin", kNTFSAttrAttributeList, false,
       [&](Bytes& r, int a) {
         const int p = pairs(r, a), lengthBytes = r[p] & 0x0F, lcnBytes = r[p] >> 4;
         for (int i = 0; i < lcnBytes; ++i) r[p + 1 + lengthBytes + i] = i + 1 == lcnBytes ? 0x7F : 0xFF;
       },
       Expect::kKept},
  };

  DamagedBatch batch(*image);
  ASSERT_TRUE(batch.Ready());
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t number = image->Find(c.path)->record;
    const Bytes record = image->Record(number);
    Bytes damaged;
    if (c.raw) {
      damaged = record;
      c.damage(damaged, 0);
    } else {
      const int a = c.type ? ntfstest::AttributeAt(record, c.type) : 0;
      ASSERT_GE(a, 0);
      if (c.type == kNTFSAttrAttributeList) {
        ASSERT_EQ(record[a + 8], 1) << "a non-resident list";
      }
      damaged = ntfstest::EditedRecord(record, [&](Bytes& r) { c.damage(r, a); });
    }
    ASSERT_NE(damaged, record);
    CNTFSFileProperties* kept = nullptr;
    auto group = batch.Run(number, damaged, image->Bytes(), &kept);
    if (c.expect == Expect::kRefused) {
      EXPECT_EQ(kept, nullptr);
    } else if (c.expect == Expect::kKept) {
      EXPECT_NE(kept, nullptr);
    }
  }
}

// The entries of an attribute list lie outside the record, in clusters of their own: each
// entry's length and record number are damaged there. The file keeps the names its base
// record holds and never an extension record the MFT cannot place.
TEST(NtfsTreeBuilder, DamagedAttributeListEntriesInABatch) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  using platform::StoreLE;
  const uint64_t number = image->Find("/many.bin")->record;
  const Bytes record = image->Record(number);
  Bytes fixed = record;
  ApplyUpdateSequence(fixed.data(), ntfstest::Len(fixed));
  const int a = ntfstest::AttributeAt(record, kNTFSAttrAttributeList);
  ASSERT_GT(a, 0);
  ASSERT_FALSE(IsAttributeResident(fixed.data() + a));
  NTFSRunList runs;
  ASSERT_TRUE(DecodeAttributeRuns(fixed.data() + a, runs));
  ASSERT_FALSE(runs.empty());
  const size_t list = static_cast<size_t>(runs[0].lcn) * image->ClusterBytes();
  const size_t second = list + platform::LoadLE16(&image->Bytes()[list + 4]);

  struct EntryDamage {
    const char* name;
    size_t field;  // from the entry's start
    uint64_t value;
    int bytes;
    bool extensions;  // records past the damage are still found
  };
  // Entries for the base record's own attributes come first, and the base record is no
  // extension of itself: a list that ends at its first or second entry names none.
  const EntryDamage cases[] = {
      {"length 0", 4, 0, 2, false},
      {"length 0xFFFF", 4, 0xFFFF, 2, false},
      {"length shorter than its fields", 4, 0x10, 2, false},
      {"record number past the MFT", 0x10, 0x0000FFFFFFFFFFFFull, 8, true},
      {"record number of the base record", 0x10, number, 8, true},
  };
  DamagedBatch batch(*image);
  ASSERT_TRUE(batch.Ready());
  {
    CNTFSFileProperties* kept = nullptr;
    auto group = batch.Run(number, record, image->Bytes(), &kept);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->GetExtensionRecords(), nullptr) << "the entries are read from where they are damaged";
  }
  for (const EntryDamage& c : cases)
    for (size_t entry : {list, second}) {
      SCOPED_TRACE(std::string(c.name) + (entry == list ? " (first entry)" : " (second entry)"));
      Bytes disk = image->Bytes();
      if (c.bytes == 2)
        StoreLE<uint16_t>(&disk[entry + c.field], static_cast<uint16_t>(c.value));
      else
        StoreLE<uint64_t>(&disk[entry + c.field], c.value);
      ASSERT_NE(disk, image->Bytes());
      CNTFSFileProperties* kept = nullptr;
      auto group = batch.Run(number, record, disk, &kept);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->GetExtensionRecords() != nullptr, c.extensions);
    }
}

// Two files of clusters and holes in turns, so many runs that their $DATA is split over
// extension records, one of them deleted afterwards; and one plain file.
NtfsImage* SplitDataImage(std::string* why) {
  static std::string reason;
  static const std::unique_ptr<NtfsImage> image = [] {
    std::string script = "write /plain.bin 4096 7\n";
    for (int i = 1; i <= 400; ++i)
      script += "write /live.bin 4096 " + std::to_string(i) + "\nhole /live.bin 4096\nwrite /dead.bin 4096 " +
                std::to_string(1000 + i) + "\nhole /dead.bin 4096\n";
    script += "delete /dead.bin\n";
    return NtfsImage::Make(16, 4096, script, &reason);
  }();
  if (!image) *why = reason;
  return image.get();
}

// The VCNs the file's runs span, holes included (a count past 2^64 stays there).
unsigned __int128 VcnsOf(CNTFSFileProperties& p) {
  std::unique_ptr<IDataRunList> runs(p.CreateDataRunList());
  unsigned __int128 vcns = 0;
  if (runs && !runs->IsResident())
    for (size_t i = 0; i < runs->GetRunCount(); ++i) vcns += runs->RunAt(i).length;
  return vcns;
}

// VCNs of `kept` that are not where `intact` has them; at most a few, to read.
std::string Misplaced(const std::map<uint64_t, int64_t>& kept, const std::map<uint64_t, int64_t>& intact) {
  std::string out;
  int shown = 0;
  for (const auto& [vcn, lcn] : kept) {
    auto it = intact.find(vcn);
    if (it != intact.end() && it->second == lcn) continue;
    if (shown++ < 4) out += " VCN " + std::to_string(vcn) + " at " + std::to_string(lcn);
  }
  return out;
}

// The cluster each VCN of the file lies in; sparse VCNs are left out.
std::map<uint64_t, int64_t> ClustersOf(CNTFSFileProperties& p) {
  std::map<uint64_t, int64_t> out;
  std::unique_ptr<IDataRunList> runs(p.CreateDataRunList());
  if (!runs || runs->IsResident()) return out;
  uint64_t vcn = 0;
  for (size_t i = 0; i < runs->GetRunCount(); ++i) {
    const DataRun& r = runs->RunAt(i);
    if (r.start >= 0)
      for (uint64_t k = 0; k < r.length; ++k) out[vcn + k] = r.start + static_cast<int64_t>(k);
    vcn += r.length;
  }
  return out;
}

// The extension records of `base` that hold a piece of its $DATA, by the piece's starting VCN.
std::map<uint64_t, uint64_t> DataPieces(NtfsImage& image, uint64_t base) {
  std::map<uint64_t, uint64_t> out;
  for (uint64_t n = 16; n < 128; ++n) {
    Bytes r = image.Record(n);
    if (r.empty() || std::memcmp(r.data(), "FILE", 4) != 0 || !IsExtensionOf(r.data(), base)) continue;
    ApplyUpdateSequence(r.data(), ntfstest::Len(r));
    if (const BYTE* data = FindNTFSAttribute(r.data(), kNTFSAttrData, 0, ntfstest::Len(r)))
      if (!IsAttributeResident(data)) out[GetStartingVCN(data)] = n;
  }
  return out;
}

class SplitDataBuild {
 public:
  explicit SplitDataBuild(NtfsImage& image) : image_(image), reader_(image) {}
  // Builds the tree over `disk`; the properties of the file of record `number`, null when
  // it is not in the tree.
  CNTFSFileProperties* Build(const Bytes& disk, uint64_t number) {
    device_ = std::make_unique<testsupport::MemoryDevice>(disk);
    CNTFSDirectoryTreeBuilder builder(0);
    root_.reset(builder.Run(0, device_.get(), nullptr));
    if (!root_) return nullptr;
    const auto nodes = NodesBySector(root_.get());
    auto it = nodes.find(reader_.SectorOf(number));
    return it == nodes.end() ? nullptr : static_cast<CNTFSFileProperties*>(it->second->GetProperties());
  }
  CFileSystemNode* Root() { return root_.get(); }

 private:
  NtfsImage& image_;
  ntfstest::RecordReader reader_;
  std::unique_ptr<testsupport::MemoryDevice> device_;
  Tree root_;
};

// A file whose $DATA continues in extension records comes back byte for byte, also once
// deleted (its extension records keep naming it as their base). An attribute list entry
// damaged to name a record of another file, or an extension record whose base reference
// names another file, adds none of that record's runs: every cluster the file keeps is
// the one it had, and what was lost is a gap.
TEST(NtfsTreeBuilder, ExtensionRecordsOfAnotherFileAddNoRuns) {
  std::string why;
  NtfsImage* image = SplitDataImage(&why);
  ASSERT_NE(image, nullptr) << why;
  using platform::LoadLE16;
  using platform::LoadLE32;
  using platform::LoadLE64;
  using platform::StoreLE;
  const uint64_t live = image->Find("/live.bin")->record;
  const uint64_t dead = image->Find("/dead.bin")->record;
  const uint64_t pad = image->Find("/plain.bin")->record;
  ASSERT_TRUE(image->Find("/dead.bin")->deleted);
  const auto livePieces = DataPieces(*image, live), deadPieces = DataPieces(*image, dead);
  ASSERT_GE(livePieces.size(), 1u) << "the fixture should split the runs of /live.bin";
  ASSERT_GE(deadPieces.size(), 1u) << "the fixture should split the runs of /dead.bin";

  SplitDataBuild build(*image);
  CNTFSFileProperties* whole = build.Build(image->Bytes(), live);
  ASSERT_NE(whole, nullptr);
  ExpectManifestInTree(*image, build.Root());
  // Each build frees the tree before: what the checks need of the intact file is kept here.
  const auto intact = ClustersOf(*whole);
  const uint64_t size = whole->GetSize();
  ASSERT_EQ(intact.size(), 400u);

  // Where the attribute list of /live.bin lies in the image; its entries are edited there.
  Bytes fixed = image->Record(live);
  ApplyUpdateSequence(fixed.data(), ntfstest::Len(fixed));
  const BYTE* list = FindNTFSAttribute(fixed.data(), kNTFSAttrAttributeList, 0, ntfstest::Len(fixed));
  ASSERT_NE(list, nullptr);
  auto renameEntries = [&](Bytes& disk, uint64_t from, uint64_t to) {
    int renamed = 0;
    auto walk = [&](BYTE* value, size_t length) {
      for (size_t at = 0; at + 0x18 <= length && LoadLE32(value + at) != 0;) {
        if ((LoadLE64(value + at + 0x10) & 0xFFFFFFFFFFFFull) == from) {
          StoreLE<uint64_t>(value + at + 0x10, to | (uint64_t{1} << 48));
          ++renamed;
        }
        const uint16_t step = LoadLE16(value + at + 4);
        if (step == 0) break;
        at += step;
      }
    };
    if (IsAttributeResident(list)) {
      const Bytes edited = ntfstest::EditedRecord(image->Record(live), [&](Bytes& r) {
        const size_t a = static_cast<size_t>(list - fixed.data());
        walk(r.data() + a + GetResidentValueOffset(list), GetResidentValueLength(list));
      });
      std::copy(edited.begin(), edited.end(), disk.begin() + static_cast<ptrdiff_t>(image->RecordOffset(live)));
    } else {
      NTFSRunList runs;
      ASSERT_TRUE(DecodeAttributeRuns(list, runs));
      ASSERT_EQ(runs.size(), 1u);
      walk(disk.data() + static_cast<size_t>(runs[0].lcn) * image->ClusterBytes(), GetInitializedSize(list));
    }
    ASSERT_GT(renamed, 0);
  };

  const uint64_t ownPiece = livePieces.rbegin()->second;
  const uint64_t lostFrom = livePieces.rbegin()->first;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"an entry names the extension record of the deleted file",
       [&](Bytes& disk) { renameEntries(disk, ownPiece, deadPieces.rbegin()->second); }},
      {"an entry names the base record of another file", [&](Bytes& disk) { renameEntries(disk, ownPiece, pad); }},
      {"the extension record names another base",
       [&](Bytes& disk) {
         const Bytes edited = ntfstest::EditedRecord(image->Record(ownPiece), [&](Bytes& r) {
           StoreLE<uint64_t>(r.data() + 0x20, dead | (uint64_t{1} << 48));
         });
         std::copy(edited.begin(), edited.end(), disk.begin() + static_cast<ptrdiff_t>(image->RecordOffset(ownPiece)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes disk = image->Bytes();
    c.damage(disk);
    ASSERT_NE(disk, image->Bytes());
    CNTFSFileProperties* p = build.Build(disk, live);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSize(), size);
    const auto kept = ClustersOf(*p);
    EXPECT_EQ(Misplaced(kept, intact), "");
    // The pieces before the lost one are all there; the lost one is a gap.
    size_t before = 0;
    for (const auto& [vcn, lcn] : intact) before += vcn < lostFrom;
    EXPECT_EQ(kept.size(), before);
    EXPECT_TRUE(kept.empty() || kept.rbegin()->first < lostFrom);
  }
}

// A piece of $DATA whose starting VCN is damaged to lie near or past the top of the VCN
// range, or far past what the file's sizes allow: its runs neither wrap around onto the
// file's first clusters nor open a gap of absurd length; the piece is a gap and every
// cluster the file keeps is the one it had.
TEST(NtfsTreeBuilder, DamagedStartingVcnLeavesTheDataInPlace) {
  std::string why;
  NtfsImage* image = SplitDataImage(&why);
  ASSERT_NE(image, nullptr) << why;
  const uint64_t live = image->Find("/live.bin")->record;
  const auto pieces = DataPieces(*image, live);
  ASSERT_GE(pieces.size(), 1u) << "the fixture should split the runs of /live.bin";
  SplitDataBuild build(*image);
  CNTFSFileProperties* whole = build.Build(image->Bytes(), live);
  ASSERT_NE(whole, nullptr);
  // Each build frees the tree before: what the checks need of the intact file is kept here.
  const auto intact = ClustersOf(*whole);
  const uint64_t size = whole->GetSize();
  const auto vcns = VcnsOf(*whole);
  ASSERT_EQ(intact.size(), 400u);

  const uint64_t piece = pieces.rbegin()->second, lostFrom = pieces.rbegin()->first;
  auto withStart = [&](uint64_t number, uint64_t vcn) {
    Bytes disk = image->Bytes();
    const int a = ntfstest::AttributeAt(image->Record(number), kNTFSAttrData);
    EXPECT_GT(a, 0);
    const Bytes edited = ntfstest::EditedRecord(image->Record(number), [&](Bytes& r) {
      platform::StoreLE<uint64_t>(r.data() + a + 0x10, vcn);
    });
    std::copy(edited.begin(), edited.end(), disk.begin() + static_cast<ptrdiff_t>(image->RecordOffset(number)));
    return disk;
  };
  for (uint64_t vcn : {~uint64_t{0}, ~uint64_t{0} - lostFrom, uint64_t{1} << 63, (uint64_t{1} << 63) - 1,
                       uint64_t{1} << 40, uint64_t{1000000}}) {
    SCOPED_TRACE(vcn);
    CNTFSFileProperties* p = build.Build(withStart(piece, vcn), live);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSize(), size);
    EXPECT_TRUE(VcnsOf(*p) <= vcns) << "no gap reaches past the file";
    const auto kept = ClustersOf(*p);
    EXPECT_EQ(Misplaced(kept, intact), "");
    size_t before = 0;
    for (const auto& [v, lcn] : intact) before += v < lostFrom;
    EXPECT_EQ(kept.size(), before) << "every piece before the damaged one is kept";
  }

  // The piece in the base record that starts the stream: whatever is kept is in place.
  CNTFSFileProperties* p = build.Build(withStart(live, ~uint64_t{0}), live);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Misplaced(ClustersOf(*p), intact), "");
  EXPECT_TRUE(VcnsOf(*p) <= vcns);
}

TEST(NtfsTreeBuilder, RecordsSplitAcrossRunsAreReadWhole) {
  NTFS_IMAGE_OR_FAIL(image, 8, 512, "write /x.bin 100 1\nwrite /y.bin 100 2\n");
  const uint64_t x = image->Find("/x.bin")->record;
  Bytes mft = image->Record(0);
  CNTFSFileRecord view(mft.data(), ntfstest::Len(mft), false);
  auto info = MakeMFTFileInfo(view, 0);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->GetRuns().size(), 1u);
  const NTFSRun whole = info->GetRuns()[0];
  ASSERT_GT(whole.length, 2 * x + 4);

  // The second half of record x moves past the volume's end; the runs say so.
  testsupport::MemoryDevice device(image->Bytes());
  const uint64_t moved = device.GetSectorCount();
  const uint64_t half = static_cast<uint64_t>(whole.lcn) + 2 * x + 1;
  device.Bytes().insert(device.Bytes().end(), device.Bytes().begin() + static_cast<ptrdiff_t>(half * 512),
                        device.Bytes().begin() + static_cast<ptrdiff_t>(half * 512 + 512));
  std::fill_n(device.Bytes().begin() + static_cast<ptrdiff_t>(half * 512), 512, 0);
  NTFSRunList runs;
  runs.Append({whole.lcn, 0, 2 * x + 1});
  runs.Append({static_cast<int64_t>(moved), 2 * x + 1, 1});
  runs.Append({static_cast<int64_t>(half + 1), 2 * x + 2, whole.length - 2 * x - 2});

  auto names = [](const NTFSMFTRecordGroup* group) {
    std::map<uint64_t, std::string> out;
    for (const NTFSFileRecordInfo& i : group->infos)
      if (i.GetProperties()) out[i.GetRecordNumber()] = i.GetProperties()->GetName();
    return out;
  };
  CNTFSDirectoryTreeBuilder builder(0);
  builder.ReadFileRecords(runs, &device, 2, 1, 0, nullptr);
  auto found = names(builder.GetGroup());
  EXPECT_EQ(found[x], "x.bin");
  EXPECT_EQ(found[x + 1], "y.bin");

  // An MFT whose runs end inside a record: that half record is no record.
  NTFSRunList cut;
  cut.Append({whole.lcn, 0, 2 * x + 1});
  CNTFSDirectoryTreeBuilder other(0);
  other.ReadFileRecords(cut, &device, 2, 1, 0, nullptr);
  EXPECT_FALSE(names(other.GetGroup()).count(x));

  // A hole in the runs (a piece of the MFT nobody can place): the records after it keep
  // the numbers of their places, also when the piece after it starts inside a record.
  for (uint64_t resume : {2 * x + 2, 2 * x + 1}) {
    NTFSRunList holed;
    holed.Append({whole.lcn, 0, 2 * x});
    holed.Append({whole.lcn + static_cast<int64_t>(resume), resume, whole.length - resume});
    CNTFSDirectoryTreeBuilder third(0);
    third.ReadFileRecords(holed, &device, 2, 1, 0, nullptr);
    auto after = names(third.GetGroup());
    EXPECT_FALSE(after.count(x)) << resume;
    EXPECT_EQ(after[x + 1], "y.bin") << resume;
  }
}

// Damaged runs may name far more MFT than the device holds (here the whole device 64
// times over): the reading stops once it has read as many sectors as the device has.
TEST(NtfsTreeBuilder, DamagedRunsReadNoMoreThanTheDeviceHolds) {
  constexpr uint64_t kDeviceSectors = 512;
  testsupport::MemoryDevice device(kDeviceSectors);
  NTFSRunList runs;
  for (uint64_t i = 0; i < 64; ++i) runs.Append({0, i * kDeviceSectors, kDeviceSectors});
  CNTFSDirectoryTreeBuilder builder(0);
  builder.ReadFileRecords(runs, &device, 2, 1, 0, nullptr);
  uint64_t read = 0;
  for (const auto& [first, count] : device.Reads()) read += count;
  EXPECT_EQ(read, kDeviceSectors);
}

TEST(NtfsTreeBuilder, RootNamesAndMadeUpFolders) {
  struct Case {
    std::string label;
    const char* shown;  // null: the root keeps no display name
  };
  const std::string longest(64, 'L');
  const Case cases[] = {{"Data", "Data"},
                        {"", nullptr},
                        {std::string(65, 'L'), nullptr},
                        {longest, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"}};
  for (const Case& c : cases) {
    Tree root(CreateNTFSPartitionRootNode(63, 8, 0, c.label.c_str()));
    EXPECT_STREQ(root->GetProperties()->GetName(), "1 NTFS");
    EXPECT_EQ(root->GetProperties()->GetAttributes(), kFileAttributeDirectory);
    EXPECT_EQ(root->GetFileSystemType(), 3);
    if (c.shown)
      EXPECT_STREQ(root->GetName(), c.shown) << c.label;
    else
      EXPECT_EQ(root->GetName(), nullptr) << c.label;
  }
  ResetLostFilesCounter();
  Tree holder(CreateNTFSPartitionRootNode(0, 1, 1, nullptr));
  EXPECT_STREQ(holder->GetProperties()->GetName(), "2 NTFS");
  holder->AddChild(NewLostFilesFolderNode());
  holder->AddChild(NewLostFilesFolderNode());
  EXPECT_STREQ(holder->GetFirstChild()->GetProperties()->GetName(), "LostFiles2");
  EXPECT_EQ(holder->GetFirstChild()->GetProperties()->GetFileState(), kNTFSFileStateLostFolder);
}

TEST(NtfsTreeBuilder, RecordNumbersFromSectorsAndAncestors) {
  NTFSMFTFileInfo mft;
  mft.SetSectorsPerFileRecord(2);
  mft.GetRuns().Append({100, 0, 4});
  mft.GetRuns().Append({300, 4, 4});
  EXPECT_EQ(RecordNumberFromSector(1000 + 200, mft, 1000, 2), 0u);
  EXPECT_EQ(RecordNumberFromSector(1000 + 606, mft, 1000, 2), 7u);
  EXPECT_EQ(RecordNumberFromSector(1000 + 607, mft, 1000, 2), kNTFSNoRecord) << "inside a record";
  EXPECT_EQ(RecordNumberFromSector(1000 + 50, mft, 1000, 2), kNTFSNoRecord) << "outside the MFT";
  EXPECT_EQ(RecordNumberFromSector(10, mft, 1000, 2), kNTFSNoRecord) << "before the volume";

  CFileNode a, b, c;
  a.AddChild(&b);
  b.AddChild(&c);
  EXPECT_TRUE(IsAncestorOf(&a, &c));
  EXPECT_TRUE(IsAncestorOf(&c, &c));
  EXPECT_FALSE(IsAncestorOf(&c, &a));
  b.RemoveChild(&c);
  a.RemoveChild(&b);
}

// Which live files share a cluster, told from claims sorted by their first cluster: a claim
// can overlap one that started long before it and ends far after, or lie inside another
// owner's, and claims that only touch share nothing.
TEST(NtfsSpaceOfOthers, SharedClaimsAreFoundWhereverTheyOverlap) {
  struct Case {
    const char* name;
    std::vector<NTFSClusterClaim> claims;
    std::set<uint32_t> shared;  // owners
  };
  const Case cases[] = {
      {"touching", {{0, 10, 0}, {10, 20, 1}, {20, 30, 2}}, {}},
      {"one inside another", {{0, 100, 0}, {10, 20, 1}, {50, 60, 2}}, {0, 1, 2}},
      {"a chain and one apart", {{0, 10, 0}, {5, 15, 1}, {12, 20, 2}, {30, 40, 3}}, {0, 1, 2}},
      {"behind an owner's long claim", {{0, 1000, 0}, {2000, 2010, 1}, {500, 510, 2}, {1500, 1600, 3}}, {0, 2}},
      {"the same cluster", {{5, 6, 0}, {5, 6, 1}}, {0, 1}},
      {"an owner's runs around another's", {{0, 5, 0}, {50, 60, 0}, {5, 50, 1}, {59, 70, 2}}, {0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<NTFSClusterClaim> claims = c.claims;
    const std::vector<bool> shared = FindSharedClaims(claims);
    ASSERT_EQ(shared.size(), claims.size()) << c.name;
    std::set<uint32_t> owners;
    for (size_t i = 0; i < claims.size(); ++i)
      if (shared[i]) owners.insert(claims[i].owner);
    EXPECT_EQ(owners, c.shared) << c.name;
  }
}

}  // namespace
