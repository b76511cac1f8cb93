// Recovery from real NTFS volumes written by ntfs-3g: plain, fragmented, resident,
// sparse and compressed files and files past their initialized size, deleted and then
// recovered; and encrypted files (crafted, as ntfs-3g cannot make them) recovered as
// their EFS backup streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_tree_builder.h"
#include "ntfs/ntfs_image.h"
#include "output/efs_stream.h"
#include "output/recovery_writer.h"
#include "platform/endian.h"
#include "recovery_test_util.h"
#include "map_gaps.h"
#include "torn_records.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"
#include "filetree/tree_deleter.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::MemoryDevice;
using testsupport::TempDir;

const char* kDeletedScript =
    "mkdir /del\n"
    "mkdir /del/zip\n"
    "compress /del/zip\n"
    "write /del/res.txt 300 1\n"
    "write /del/r600.bin 600 20\n"
    "write /del/big.bin 20000 2\n"
    "write /keep.bin 8192 3\n"
    "write /del/big.bin 20000 4\n"
    "text /del/zip/c.txt 100000 5\n"
    "write /del/zip/rand.bin 70000 21\n"
    "text /del/zip/short.txt 3000 22\n"
    "write /del/sparse.bin 4096 6\n"
    "hole /del/sparse.bin 100000\n"
    "write /del/sparse.bin 4096 7\n"
    "write /del/tail.bin 4096 12\n"
    "hole /del/tail.bin 8192\n"
    "write /del/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt 100 13\n"
    "write /del/Gr\xC3\xBC\xC3\x9F" "e.txt 5000 14\n"
    "delete /del/res.txt\n"
    "delete /del/r600.bin\n"
    "delete /del/big.bin\n"
    "delete /del/zip/c.txt\n"
    "delete /del/zip/rand.bin\n"
    "delete /del/zip/short.txt\n"
    "delete /del/sparse.bin\n"
    "delete /del/tail.bin\n"
    "delete /del/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt\n"
    "delete /del/Gr\xC3\xBC\xC3\x9F" "e.txt\n"
    "delete /del/zip\n"
    "delete /del\n";

// The recovered file whose path ends in the volume path `path`.
const Bytes* FindRecovered(const std::map<std::string, Bytes>& files, const std::string& path) {
  for (const auto& [rel, bytes] : files)
    if (rel.size() >= path.size() && rel.compare(rel.size() - path.size() + 1, path.size() - 1, path, 1) == 0)
      return &bytes;
  return nullptr;
}

CFileNode* FindNode(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetProperties() && name == c->GetProperties()->GetName()) return c;
    if (CFileNode* f = FindNode(c, name)) return f;
  }
  return nullptr;
}

class NtfsRecovery : public ::testing::TestWithParam<int> {};

TEST_P(NtfsRecovery, EveryDeletedFileComesBackByteForByte) {
  NTFS_IMAGE_OR_FAIL(image, 16, GetParam(), kDeletedScript);
  MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  int deleted = 0;
  for (const auto& e : image->Manifest()) deleted += e.deleted;
  ASSERT_EQ(deleted, 10);
  EXPECT_EQ(recoverytest::TickFiles(root, recoverytest::IsDeleted), deleted);
  // The compressed folder's three files really are compressed on the volume.
  EXPECT_EQ(recoverytest::TickFiles(root, [](IFileProperties* p) {
              return recoverytest::IsDeleted(p) && (p->GetAttributes() & kFileAttributeCompressed);
            }),
            3);

  TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, root, dest.path().c_str(), nullptr, 0));
  DeleteFileTree(root);
  EXPECT_EQ(task.GetResult(), kRecoverOK);
  EXPECT_EQ(task.GetRecoveredCount(), deleted);
  EXPECT_EQ(task.GetFailedCount(), 0);
  const auto files = recoverytest::ReadTree(dest.path());
  EXPECT_EQ(static_cast<int>(files.size()), deleted);
  for (const auto& e : image->Manifest()) {
    const Bytes* got = FindRecovered(files, e.path);
    if (!e.deleted) {
      EXPECT_EQ(got, nullptr) << e.path;
      continue;
    }
    ASSERT_NE(got, nullptr) << e.path;
    EXPECT_EQ(got->size(), e.size) << e.path;
    EXPECT_EQ(ntfstest::Sha256Hex(*got), e.sha256) << e.path;
  }
  // The source was only read.
  EXPECT_EQ(device.Bytes(), image->Bytes());
}

INSTANTIATE_TEST_SUITE_P(Clusters, NtfsRecovery, ::testing::Values(1024, 4096),
                         [](const auto& info) { return "cluster" + std::to_string(info.param); });

// Bytes the file system never wrote (past the initialized size) come back as zeros,
// whatever the clusters hold.
TEST(NtfsRecoveryInitialized, BytesPastTheInitializedSizeAreZeros) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096, "write /x.bin 20000 1\n");
  const uint64_t number = image->Find("/x.bin")->record;
  BYTE* rec = image->Bytes().data() + image->RecordOffset(number);
  const int length = static_cast<int>(image->RecordBytes());
  ASSERT_TRUE(ApplyUpdateSequence(rec, length));
  BYTE* data = const_cast<BYTE*>(FindNTFSAttribute(rec, 0x80, 0, length));
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(GetInitializedSize(data), 20000u);
  platform::StoreLE<uint64_t>(data + 0x38, 10000);
  UndoUpdateSequence(rec, length);

  MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  CFileNode* node = FindNode(root, "x.bin");
  ASSERT_NE(node, nullptr);
  std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
  ASSERT_TRUE(runs && runs->GetRunCount() == 1);
  const uint8_t* on = image->Bytes().data() + runs->RunAt(0).start * 4096;
  Bytes want(on, on + 10000);
  want.resize(20000, 0);
  ASSERT_FALSE(std::all_of(on + 10000, on + 20000, [](uint8_t b) { return b == 0; }));

  // The size was read with the record when the file was listed: saving it asks the disk for
  // the record no more.
  const uint64_t recordSector = image->RecordOffset(number) / kSectorSize;
  device.ClearReads();
  TempDir dest;
  const std::string path = dest / "x.bin";
  CRecoverFileTask task;
  EXPECT_TRUE(task.Run(nullptr, &device, node, path.c_str(), 1));
  EXPECT_EQ(task.GetResult(), kRecoverOK);
  EXPECT_EQ(recoverytest::ReadAll(path), want);
  for (const auto& [first, count] : device.Reads())
    EXPECT_FALSE(first <= recordSector && recordSector < first + count) << "the record read again at " << first;
  DeleteFileTree(root);
}

// A record torn by an interrupted write: what lies in a sector whose trailer still
// matches comes back byte for byte, and a file with anything in the other is listed.
TEST(NtfsRecoveryTorn, TornFilesComeBackExactOrAreListed) {
  NTFS_IMAGE_OR_FAIL(image, 16, 1024, torntest::Script());
  torntest::Tear(*image);
  if (HasFatalFailure()) return;
  MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  for (const torntest::Case& c : torntest::Cases()) {
    CFileNode* node = FindNode(root, c.path + 1);
    ASSERT_NE(node, nullptr) << c.path;
    EXPECT_EQ(node->GetProperties()->GetMetadataDamage(),
              c.whole ? MetadataDamage::kNone : MetadataDamage::kTornRecord)
        << c.path;
  }
  torntest::ExpectTornFilesListedOrExact(root, device, *image);
  DeleteFileTree(root);
  EXPECT_EQ(device.Bytes(), image->Bytes()) << "the source was only read";
}

// Records an interrupted write left with whole sectors of another write: a file comes back
// byte for byte only when none of its record's failed sectors held anything it uses; else
// it is listed with the reason, or, its name lost, counted.
TEST(NtfsRecoveryTorn, InterruptedWritesComeBackExactListedOrCounted) {
  NTFS_IMAGE_OR_FAIL(earlier, 16, 1024, torntest::EarlierScript());
  NTFS_IMAGE_OR_FAIL(image, 16, 1024, torntest::LaterScript());
  torntest::Interrupt(*image, *earlier);
  if (HasFatalFailure()) return;
  MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  torntest::ExpectInterruptedWritesJudged(root, device, *image, builder.GetUnreadableRecordCount());
  DeleteFileTree(root);
}

// A file whose $DATA continues in extension records, one of them lost: it is written with
// what its runs hold and the gap left a hole, and listed for the gap, never counted whole.
// The same file on the intact volume comes back whole and unmarked, holes and all.
TEST(NtfsRecoveryMapGap, AFileWithALostPieceOfItsMapIsListed) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096, gaptest::Script());
  Bytes whole;
  {
    MemoryDevice device(image->Bytes());
    CNTFSDirectoryTreeBuilder builder(0);
    std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> root(builder.Run(0, &device, nullptr),
                                                                       [](CFileSystemNode* r) { DeleteFileTree(r); });
    ASSERT_NE(root, nullptr);
    CFileNode* node = FindNode(root.get(), gaptest::kSplit + 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetProperties()->GetMetadataDamage(), MetadataDamage::kNone);
    whole = gaptest::ExpectAllWhole(root.get(), device, *image);
  }
  ASSERT_EQ(whole.size(), image->Find(gaptest::kSplit)->size);
  for (const gaptest::Case& k : gaptest::Cases()) {
    SCOPED_TRACE(k.name);
    gaptest::Damaged d = gaptest::Damage(*image, image->Bytes(), 0, k);
    ASSERT_NE(d.device, nullptr);
    CNTFSDirectoryTreeBuilder builder(0);
    std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> root(builder.Run(0, d.device.get(), nullptr),
                                                                       [](CFileSystemNode* r) { DeleteFileTree(r); });
    ASSERT_NE(root, nullptr);
    CFileNode* node = FindNode(root.get(), gaptest::kSplit + 1);
    ASSERT_NE(node, nullptr);
    if (!k.torn) {
      EXPECT_EQ(node->GetProperties()->GetMetadataDamage(), MetadataDamage::kMapGap);
    }
    EXPECT_NE(node->GetProperties()->GetMetadataDamage(), MetadataDamage::kNone);
    gaptest::ExpectGapListed(root.get(), *d.device, *image, d, k, whole);
  }
}

// --- encrypted files ---

void PutU16s(Bytes& out, size_t at, const char* ascii) {
  for (; *ascii; ++ascii, at += 2) platform::StoreLE<uint16_t>(&out[at], static_cast<uint16_t>(*ascii));
}

// The backup stream as its layout tables give it, built here field by field.
Bytes ExpectedStream(const Bytes& efs, const Bytes& raw, uint64_t size) {
  Bytes s(66, 0);
  platform::StoreLE<uint32_t>(&s[0], 0x100);
  PutU16s(s, 4, "ROBS");
  platform::StoreLE<uint32_t>(&s[20], 30);
  PutU16s(s, 24, "NTFS");
  platform::StoreLE<uint32_t>(&s[44], 2);
  platform::StoreLE<uint16_t>(&s[48], 0x1910);
  platform::StoreLE<uint32_t>(&s[50], static_cast<uint32_t>(efs.size() + 16));
  PutU16s(s, 54, "GURE");
  s.insert(s.end(), efs.begin(), efs.end());
  Bytes d(42, 0);
  platform::StoreLE<uint32_t>(&d[0], 42);
  PutU16s(d, 4, "NTFS");
  platform::StoreLE<uint32_t>(&d[24], 14);
  PutU16s(d, 28, "::$DATA");
  s.insert(s.end(), d.begin(), d.end());
  uint64_t left = size;
  for (size_t at = 0, n = 0; at < raw.size(); at += 65536, ++n) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(65536, raw.size() - at));
    const auto valid = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    Bytes h(512, 0);
    platform::StoreLE<uint32_t>(&h[0], count + 512);
    PutU16s(h, 4, "GURE");
    platform::StoreLE<uint16_t>(&h[18], static_cast<uint16_t>(n));
    platform::StoreLE<uint32_t>(&h[24], 496);
    platform::StoreLE<uint32_t>(&h[28], valid);
    platform::StoreLE<uint32_t>(&h[32], valid);
    platform::StoreLE<uint32_t>(&h[36], 0x10100000);
    platform::StoreLE<uint32_t>(&h[40], 0x0001010B);
    platform::StoreLE<uint32_t>(&h[44], count);
    s.insert(s.end(), h.begin(), h.end());
    s.insert(s.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + count));
    left -= valid;
  }
  return s;
}


TEST(NtfsEncryptedRecovery, BecomesItsEfsBackupStream) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096,
                     "mkdir /enc\n"
                     "write /enc/e0.bin 0 1\n"
                     "write /enc/e1000.bin 1000 2\n"
                     "write /enc/e131072.bin 131072 3\n");
  struct Case {
    std::string name;
    uint64_t size;
    Bytes efs;
  };
  std::vector<Case> cases = {
      {"e0.bin", 0, ntfstest::EfsValue(0x1A0, 1)}, {"e1000.bin", 1000, ntfstest::EfsValue(0x1A0, 2)}, {"e131072.bin", 131072, ntfstest::EfsValue(0x200, 3)}};
  for (const Case& c : cases) {
    const ntfstest::ManifestEntry* e = image->Find("/enc/" + c.name);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ntfstest::AddEfsStream(*image, e->record, c.efs)) << c.name;
  }
  MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  TempDir dest;
  for (const Case& c : cases) {
    CFileNode* node = FindNode(root, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    ASSERT_TRUE(node->GetProperties()->GetAttributes() & kFileAttributeEncrypted) << c.name;
    // The raw data as it lies on the volume, rounded up to whole sectors.
    Bytes raw;
    std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
    if (runs && !runs->IsResident())
      for (size_t i = 0; i < runs->GetRunCount(); ++i) {
        const DataRun& r = runs->RunAt(i);
        const auto* from = image->Bytes().data() + r.start * 4096;
        raw.insert(raw.end(), from, from + r.length * 4096);
      }
    raw.resize((c.size + 511) / 512 * 512);

    const std::string path = dest / c.name;
    std::string made;
    ASSERT_TRUE(CreateTargetFile(dest.path().string(), dest.path().string(), c.name, &made));
    CFileRecoverWriter writer(nullptr, &device);
    // No EFS import exists here: the file is not restored, its stream stays.
    EXPECT_EQ(writer.WriteFile(node, path.c_str()), kRecoverFailed) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
    EXPECT_EQ(recoverytest::ReadAll(path + ".EFS"), ExpectedStream(c.efs, raw, c.size)) << c.name;
  }
  DeleteFileTree(root);
}

// The conversion alone, on staging files made here: no block for an empty file, one
// short block, and exactly two full blocks.
TEST(EfsStream, ConvertsStagingFilesOfTheLaidDownSizes) {
  TempDir dir;
  for (uint64_t size : {uint64_t{0}, uint64_t{1000}, uint64_t{131072}}) {
    const Bytes efs = ntfstest::EfsValue(0x1A0, 7);
    Bytes raw((size + 511) / 512 * 512);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 31 + 5);
    Bytes staging = ExpectedStream(efs, {}, 0);
    staging.resize(66 + efs.size());
    staging.insert(staging.end(), raw.begin(), raw.end());
    const std::string sp = dir / ("s" + std::to_string(size)), op = dir / ("o" + std::to_string(size));
    { std::ofstream(sp, std::ios::binary).write(reinterpret_cast<const char*>(staging.data()), staging.size()); }
    const int in = ::open(sp.c_str(), O_RDONLY), out = ::open(op.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ConvertEfsStagingFile(in, out, size, nullptr), kEfsConverted);
    ::close(in);
    ::close(out);
    const Bytes got = recoverytest::ReadAll(op);
    EXPECT_EQ(got, ExpectedStream(efs, raw, size)) << size;
    if (size == 1000) {
      EXPECT_EQ(platform::LoadLE32(&got[66 + efs.size() + 42]), 1536u);
      EXPECT_EQ(platform::LoadLE32(&got[66 + efs.size() + 42 + 28]), 1000u);
      EXPECT_EQ(platform::LoadLE32(&got[66 + efs.size() + 42 + 44]), 1024u);
    }
  }
}

}  // namespace
