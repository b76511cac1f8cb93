// Lost NTFS volumes found by a whole-device scan and rebuilt from what the scan kept:
// real volumes written by ntfs-3g, placed in larger disks whose tables and boot sectors
// are gone, then every file (deleted ones too) recovered and compared with what the
// fixture program wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "ntfs/ntfs_complete_recovery.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/recovery_writer.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "recovery_test_util.h"
#include "map_gaps.h"
#include "ntfs_scan.h"
#include "torn_records.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "support/temp_dir.h"
#include "filetree/tree_deleter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::MemoryDevice;
constexpr uint64_t kSector = 512;

const char* kScript =
    "mkdir /docs\n"
    "write /docs/a.txt 300 1\n"
    "write /docs/big.bin 20000 2\n"
    "write /keep.bin 70000 3\n"
    "write /docs/big.bin 20000 4\n"
    "mkdir /many\n"
    "write /many/f1.dat 5000 31\nwrite /many/f2.dat 5000 32\nwrite /many/f3.dat 5000 33\n"
    "write /many/f4.dat 5000 34\nwrite /many/f5.dat 5000 35\nwrite /many/f6.dat 5000 36\n"
    "write /many/f7.dat 5000 37\nwrite /many/f8.dat 5000 38\nwrite /many/f9.dat 5000 39\n"
    "write /many/a_long_file_name_to_fill_the_index_1.dat 100 40\n"
    "write /many/a_long_file_name_to_fill_the_index_2.dat 100 41\n"
    "write /many/a_long_file_name_to_fill_the_index_3.dat 100 42\n"
    "write /many/a_long_file_name_to_fill_the_index_4.dat 100 43\n"
    "write /many/a_long_file_name_to_fill_the_index_5.dat 100 44\n"
    "write /many/a_long_file_name_to_fill_the_index_6.dat 100 45\n"
    "write /gone.bin 12288 9\n"
    "mkdir /olddir\n"
    "write /olddir/inner.bin 5000 10\n"
    "delete /gone.bin\n"
    "delete /olddir/inner.bin\n"
    "delete /olddir\n";

// A disk of zeros holding copies of images (or their first sectors) at given sectors.
struct Piece {
  const Bytes* bytes;
  uint64_t at;
  uint64_t sectors;  // of the image copied; 0 for all
};
Bytes MakeDisk(uint64_t sectors, const std::vector<Piece>& pieces) {
  Bytes disk(sectors * kSector, 0);
  for (const Piece& p : pieces) {
    const size_t n = p.sectors ? p.sectors * kSector : p.bytes->size();
    std::memcpy(disk.data() + p.at * kSector, p.bytes->data(), n);
  }
  return disk;
}

using ntfsscan::Scan;
using ntfsscan::Tree;

const Bytes* FindRecovered(const std::map<std::string, Bytes>& files, const std::string& path) {
  for (const auto& [rel, bytes] : files)
    if (rel.size() >= path.size() && rel.compare(rel.size() - path.size() + 1, path.size() - 1, path, 1) == 0)
      return &bytes;
  return nullptr;
}

// Recovers every file of the tree and checks each file of the manifest, deleted or
// not, against the bytes the fixture recorded.
void ExpectEveryFileBack(CFileSystemNode* root, IStorageDevice& device, const ntfstest::NtfsImage& image) {
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  testsupport::TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, root, dest.path().c_str(), nullptr, 0));
  EXPECT_EQ(task.GetResult(), kRecoverOK);
  EXPECT_EQ(task.GetFailedCount(), 0);
  const auto files = recoverytest::ReadTree(dest.path());
  int deleted = 0;
  for (const auto& e : image.Manifest()) {
    const Bytes* got = FindRecovered(files, e.path);
    ASSERT_NE(got, nullptr) << e.path;
    EXPECT_EQ(got->size(), e.size) << e.path;
    EXPECT_EQ(ntfstest::Sha256Hex(*got), e.sha256) << e.path;
    deleted += e.deleted;
  }
  EXPECT_EQ(deleted, 2);
}

struct Made {
  std::unique_ptr<ntfstest::NtfsImage> image;
  uint64_t sectors = 0;
  uint8_t spc = 0;
};
Made MakeImage(int megabytes, int cluster, std::string* why) {
  Made m;
  m.image = ntfstest::NtfsImage::Make(megabytes, cluster, kScript, why);
  if (!m.image) return m;
  CNTFSDBR dbr;
  EXPECT_TRUE(dbr.SetDBR(m.image->BootSector()));
  m.sectors = m.image->Bytes().size() / kSector;
  m.spc = dbr.GetSectorsPerCluster();
  return m;
}
#define MADE_OR_FAIL(var, mb, cluster)             \
  std::string var##_why;                           \
  Made var = MakeImage(mb, cluster, &var##_why);   \
  if (!var.image) FAIL() << var##_why

// The partition table and the volume's boot sector are gone; the scan finds the volume
// by its backup boot sector and its system files, at an odd sector.
TEST(NtfsCompleteRecovery, WipedBootSectorAndTableVolumeIsRebuiltWithItsDeletedFiles) {
  MADE_OR_FAIL(a, 16, 4096);
  const uint64_t at = 3001;
  Bytes disk = MakeDisk(at + a.sectors + 777, {{&a.image->Bytes(), at, 0}});
  std::memset(disk.data(), 0, kSector);                // the partition table
  std::memset(disk.data() + at * kSector, 0, kSector);  // the boot sector
  MemoryDevice device(disk);
  Scan scan(device);

  EXPECT_EQ(scan.statistics.i64NTFSBootRecords, 1u);  // the backup alone
  EXPECT_GT(scan.statistics.i64NTFSFileRecords, 30u);
  CSearchedNTFSPartitionInfo* c = scan.At(at, a.spc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dwFlags & (kNTFSFromFirstBootRecord | kNTFSFromLastBootRecord), kNTFSFromLastBootRecord);
  EXPECT_TRUE(c->dwFlags & kNTFSFromMFTPair) << c->dwFlags;
  EXPECT_GT(c->i64FoldersMatch, 0u);
  EXPECT_EQ(c->i64MFTSector, at + a.image->RecordOffset(0) / kSector);
  EXPECT_EQ(c->dwUseMFT, 1u);
  ASSERT_EQ(scan.Selected().size(), 1u);
  EXPECT_EQ(scan.Selected()[0], c);

  Tree root(static_cast<CFileSystemNode*>(
      BuildFileTreeWithControllers(scan.controllers, c, &device, 0, nullptr)));
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetProperties()->GetName(), "1 NTFS");
  ExpectEveryFileBack(root.get(), device, *a.image);
}

// Two volumes and a stale copy of the head of one of them, left where that volume lay
// before it was moved: all three are proposed, the two live volumes are pre-selected,
// and the copy, which overlaps the moved volume, is not.
TEST(NtfsCompleteRecovery, TwoVolumesAndAStaleCopyKeepTheLiveOnesSelected) {
  MADE_OR_FAIL(a, 16, 4096);
  MADE_OR_FAIL(b, 12, 2048);
  const uint64_t atB = 2048, atStale = atB + b.sectors + 100, atA = atStale + 20000;
  Bytes disk = MakeDisk(atA + a.sectors + 2048, {{&b.image->Bytes(), atB, 0},
                                                 {&a.image->Bytes(), atStale, 20000},
                                                 {&a.image->Bytes(), atA, 0}});
  MemoryDevice device(disk);
  Scan scan(device);

  CSearchedNTFSPartitionInfo* liveA = scan.At(atA, a.spc);
  CSearchedNTFSPartitionInfo* liveB = scan.At(atB, b.spc);
  CSearchedNTFSPartitionInfo* stale = scan.At(atStale, a.spc);
  ASSERT_NE(liveA, nullptr);
  ASSERT_NE(liveB, nullptr);
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(liveA->bSelected);
  EXPECT_TRUE(liveB->bSelected);
  EXPECT_FALSE(stale->bSelected);
  EXPECT_GT(liveA->i64Score, stale->i64Score);
  EXPECT_EQ(scan.Selected().size(), 2u);

  int index = 0;
  for (auto [candidate, made] : {std::pair{liveB, &b}, std::pair{liveA, &a}}) {
    SCOPED_TRACE(candidate->i64DataAreaStartSector);
    Tree root(scan.ntfs.BuildFileTree(candidate, &device, index++, nullptr));
    ASSERT_NE(root, nullptr);
    ExpectEveryFileBack(root.get(), device, *made->image);
  }
}

// The saved search state alone (as a recovery-state file keeps it) rebuilds the same
// tree; a build cancelled at once gives none; a candidate of another kind gives none.
TEST(NtfsCompleteRecovery, SavedStateRebuildsTheTreeAndCancelGivesNone) {
  MADE_OR_FAIL(a, 16, 4096);
  const uint64_t at = 2048;
  Bytes disk = MakeDisk(at + a.sectors + 64, {{&a.image->Bytes(), at, 0}});
  MemoryDevice device(disk);
  Scan scan(device);
  CSearchedNTFSPartitionInfo* c = scan.At(at, a.spc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dwFlags & 3u, 3u);

  testsupport::SectionBytes state;
  scan.ntfs.SaveState(&state);
  CNTFSSearchController loaded;
  loaded.LoadState(&state);
  EXPECT_EQ(loaded.GetMFTList().size(), scan.ntfs.GetMFTList().size());
  EXPECT_EQ(loaded.GetExtentList().size(), scan.ntfs.GetExtentList().size());
  Tree root(loaded.BuildFileTree(c, &device, 0, nullptr));
  ASSERT_NE(root, nullptr);
  ExpectEveryFileBack(root.get(), device, *a.image);

  // A cluster count that no disk holds, as a damaged saved record gives it: the bitmap
  // that keeps carved files out of used clusters ends at the disk's end, and every file
  // is still there.
  c->i64TotalClusters = uint64_t{1} << 60;
  Tree huge(scan.ntfs.BuildFileTree(c, &device, 0, nullptr));
  ASSERT_NE(huge, nullptr);
  ExpectEveryFileBack(huge.get(), device, *a.image);

  class CancelAll : public IDIRBuildCallback {
   public:
    int Begin(const char*, int) override { return -1; }
    int Step(int) override { return -1; }
    int SetPos(int) override { return -1; }
    int End() override { return -1; }
    int IsCancelled() override { return -1; }
  } cancel;
  EXPECT_EQ(loaded.BuildFileTree(c, &device, 0, &cancel), nullptr);
  CSearchedPartitionInfo other;
  other.dwFileSystemType = 3;
  EXPECT_EQ(loaded.BuildFileTree(&other, &device, 0, nullptr), nullptr);
}

// The rebuilt volume's records were torn by an interrupted write: its files come back
// exactly or are listed, as from a volume that is still there.
TEST(NtfsCompleteRecovery, TornFilesComeBackExactOrAreListed) {
  std::string why;
  auto image = ntfstest::NtfsImage::Make(16, 1024, torntest::Script(), &why);
  ASSERT_NE(image, nullptr) << why;
  torntest::Tear(*image);
  if (HasFatalFailure()) return;
  const uint64_t at = 2048;
  Bytes disk = MakeDisk(at + image->Bytes().size() / kSector + 64, {{&image->Bytes(), at, 0}});
  MemoryDevice device(disk);
  Scan scan(device);
  CSearchedNTFSPartitionInfo* c = scan.At(at, 2);
  ASSERT_NE(c, nullptr);
  Tree root(scan.ntfs.BuildFileTree(c, &device, 0, nullptr));
  ASSERT_NE(root, nullptr);
  torntest::ExpectTornFilesListedOrExact(root.get(), device, *image);
}

// Records an interrupted write left with whole sectors of another write, rebuilt from a
// scan: judged as from a volume that is still there.
TEST(NtfsCompleteRecovery, InterruptedWritesComeBackExactListedOrCounted) {
  std::string why;
  auto earlier = ntfstest::NtfsImage::Make(16, 1024, torntest::EarlierScript(), &why);
  ASSERT_NE(earlier, nullptr) << why;
  auto image = ntfstest::NtfsImage::Make(16, 1024, torntest::LaterScript(), &why);
  ASSERT_NE(image, nullptr) << why;
  torntest::Interrupt(*image, *earlier);
  if (HasFatalFailure()) return;
  const uint64_t at = 2048;
  Bytes disk = MakeDisk(at + image->Bytes().size() / kSector + 64, {{&image->Bytes(), at, 0}});
  MemoryDevice device(disk);
  Scan scan(device);
  CSearchedNTFSPartitionInfo* c = scan.At(at, 2);
  ASSERT_NE(c, nullptr);
  Tree root(scan.ntfs.BuildFileTree(c, &device, 0, nullptr));
  ASSERT_NE(root, nullptr);
  torntest::ExpectInterruptedWritesJudged(root.get(), device, *image, scan.ntfs.GetLastBuildLoss().mftRecords);
}

CFileNode* FindByName(CFileNode* node, const char* name) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetProperties() && std::strcmp(c->GetProperties()->GetName(), name) == 0) return c;
    if (CFileNode* f = FindByName(c, name)) return f;
  }
  return nullptr;
}

// A file whose $DATA continues in extension records, one of which the rebuild finds lost
// (unreadable, zeros, torn, or another file's): written with what its runs hold and listed
// for the gap, never counted whole, as the quick build does.
TEST(NtfsCompleteRecovery, AFileWithALostPieceOfItsMapIsListed) {
  std::string why;
  auto image = ntfstest::NtfsImage::Make(16, 4096, gaptest::Script(), &why);
  ASSERT_NE(image, nullptr) << why;
  const uint64_t at = 2048;
  const Bytes disk = MakeDisk(at + image->Bytes().size() / kSector + 64, {{&image->Bytes(), at, 0}});
  MemoryDevice intact(disk);
  Scan scan(intact);
  CSearchedNTFSPartitionInfo* c = scan.At(at, 8);
  ASSERT_NE(c, nullptr);
  Bytes whole;
  {
    Tree root(scan.ntfs.BuildFileTree(c, &intact, 0, nullptr));
    ASSERT_NE(root, nullptr);
    CFileNode* node = FindByName(root.get(), gaptest::kSplit + 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetProperties()->GetMetadataDamage(), MetadataDamage::kNone);
    whole = gaptest::ExpectAllWhole(root.get(), intact, *image);
  }
  ASSERT_EQ(whole.size(), image->Find(gaptest::kSplit)->size);
  for (const gaptest::Case& k : gaptest::Cases()) {
    SCOPED_TRACE(k.name);
    gaptest::Damaged d = gaptest::Damage(*image, disk, at, k);
    ASSERT_NE(d.device, nullptr);
    Tree root(scan.ntfs.BuildFileTree(c, d.device.get(), 0, nullptr));
    ASSERT_NE(root, nullptr);
    CFileNode* node = FindByName(root.get(), gaptest::kSplit + 1);
    ASSERT_NE(node, nullptr);
    if (!k.torn) {
      EXPECT_EQ(node->GetProperties()->GetMetadataDamage(), MetadataDamage::kMapGap);
    }
    EXPECT_NE(node->GetProperties()->GetMetadataDamage(), MetadataDamage::kNone);
    gaptest::ExpectGapListed(root.get(), *d.device, *image, d, k, whole);
  }
}

// A volume of 4,096-byte sectors keeps records of 4,096 bytes. A sector of one that the
// rebuild cannot read again is looked at wherever in the record it lies: a lost first
// sector costs the record, counted; a lost later sector that held attributes the record
// uses leaves it torn, shown with what its sound sectors hold and never counted whole; a
// lost sector past its attributes costs nothing.
TEST(NtfsCompleteRecovery, ALostSectorAnywhereInALargeRecordIsTornOrCounted) {
  std::string script = "write /names.bin 100 1\n";
  for (int i = 1; i <= 17; ++i)
    script += "link /names.bin /a_rather_long_hard_link_name_number_" + std::to_string(i) + ".bin\n";
  std::string why;
  auto image = ntfstest::NtfsImage::Make(8, 4096, script, &why, 4096);
  ASSERT_NE(image, nullptr) << why;
  ASSERT_EQ(image->RecordBytes(), 4096u);
  const uint64_t number = image->Find("/names.bin")->record;
  Bytes record = image->Record(number);
  ASSERT_TRUE(ApplyUpdateSequence(record.data(), static_cast<int>(record.size())));
  ASSERT_FALSE(HasAttributeList(record.data(), static_cast<int>(record.size())));
  const uint32_t used = GetUsedRecordSize(record.data());
  ASSERT_GT(used, 6 * kSector) << "the names should reach past the sixth sector";
  ASSERT_LE(used, 7 * kSector) << "the last sector should hold nothing the record uses";

  // The job as a scan would keep it: the record's place; no MFT, so it is read on its own.
  const uint64_t sector = image->RecordOffset(number) / kSector;
  const NTFSFileRecordExtentList extents{NTFSFileRecordExtent(sector)};
  const NTFSMFTFileInfoList mfts;
  const NTFSCompleteRecoveryJob job{&mfts, &extents};
  CSearchedNTFSPartitionInfo partition;
  partition.i64DataAreaStartSector = 0;
  partition.bySectorsPerCluster = 8;
  partition.i64TotalClusters = image->Bytes().size() / 4096;
  partition.dwSectorsCount = image->Bytes().size() / kSector;
  struct Case {
    int lost;  // the record's sector that cannot be read, -1 for none
    uint64_t records;
    MetadataDamage damage;  // of the file, when it is shown
  };
  for (const Case& k : {Case{-1, 0, MetadataDamage::kNone}, Case{0, 1, MetadataDamage::kNone},
                        Case{1, 0, MetadataDamage::kTornRecord}, Case{5, 0, MetadataDamage::kTornRecord},
                        Case{6, 0, MetadataDamage::kTornRecord}, Case{7, 0, MetadataDamage::kNone}}) {
    SCOPED_TRACE(k.lost);
    MemoryDevice device(image->Bytes());
    if (k.lost >= 0) device.MarkBad(sector + static_cast<uint64_t>(k.lost));
    CNTFSCompleteRecoveryTreeBuilder builder(0);
    Tree root(builder.Run(&job, &partition, nullptr, &device, 0, nullptr));
    EXPECT_EQ(builder.GetUnreadableRecordCount(), k.records);
    CFileNode* file = root ? FindByName(root.get(), "names.bin") : nullptr;
    EXPECT_EQ(file != nullptr, k.records == 0) << "shown exactly when not lost";
    if (file != nullptr) {
      EXPECT_EQ(file->GetProperties()->GetMetadataDamage(), k.damage);
    }
  }
}

// The names of every node below `node`, by their path.
void CollectPaths(CFileNode* node, const std::string& path, std::set<std::string>* out) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::string p = path + "/" + (c->GetProperties() ? c->GetProperties()->GetName() : "");
    out->insert(p);
    CollectPaths(c, p, out);
  }
}

const char* kNamesScript =
    "mkdir /odd\n"
    "write /odd/back\\slash.txt 100 1\n"
    "write /odd/co:lon.txt 200 2\n"
    "write /odd/st*ar.txt 300 3\n"
    "write /odd/ques?tion.txt 400 4\n"
    "write /odd/quo\"te.txt 500 5\n"
    "write /odd/le<ss.txt 600 6\n"
    "write /odd/gr>eater.txt 700 7\n"
    "write /odd/pi|pe.txt 800 8\n"
    "write /odd/\x1b[31mred\x07.txt 900 9\n"
    "write /odd/gone:too.txt 1000 10\n"
    "write /odd/\x1b" "bell\x07gone.txt 1100 11\n"
    "write /plain.txt 1200 12\n"
    "delete /odd/gone:too.txt\n"
    "delete /odd/\x1b" "bell\x07gone.txt\n";

// Names with the characters Windows forbids (ntfs-3g writes them) and with control
// characters are listed by the tree build and by the full scan alike, and come back
// with only the control characters replaced.
TEST(NtfsNames, EveryStrangeNameIsListedAndRecoveredOnBothRoads) {
  std::string why;
  auto image = ntfstest::NtfsImage::Make(16, 4096, kNamesScript, &why);
  if (!image) GTEST_SKIP() << why;
  MemoryDevice device(image->Bytes());
  ASSERT_EQ(image->Manifest().size(), 12u);

  CNTFSDirectoryTreeBuilder builder(0);
  Tree tree(builder.Run(0, &device, nullptr));
  ASSERT_NE(tree, nullptr);
  Scan scan(device);
  ASSERT_EQ(scan.Selected().size(), 1u);
  Tree scanned(static_cast<CFileSystemNode*>(
      BuildFileTreeWithControllers(scan.controllers, scan.Selected()[0], &device, 0, nullptr)));
  ASSERT_NE(scanned, nullptr);

  for (CFileSystemNode* root : {tree.get(), scanned.get()}) {
    std::set<std::string> listed;
    CollectPaths(root, "", &listed);
    for (const auto& e : image->Manifest()) {
      const bool found = std::any_of(listed.begin(), listed.end(), [&](const std::string& p) {
        return p.size() >= e.path.size() && p.compare(p.size() - e.path.size(), e.path.size(), e.path) == 0;
      });
      EXPECT_TRUE(found) << e.path;
    }

    recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
    testsupport::TempDir dest;
    CRecoverFolderTask task;
    ASSERT_TRUE(task.Run(nullptr, &device, root, dest.path().c_str(), nullptr, 0));
    EXPECT_EQ(task.GetFailedCount(), 0);
    const auto files = recoverytest::ReadTree(dest.path());
    for (const auto& e : image->Manifest()) {
      std::string written = e.path;
      for (char& c : written)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
      const Bytes* got = FindRecovered(files, written);
      ASSERT_NE(got, nullptr) << written;
      EXPECT_EQ(ntfstest::Sha256Hex(*got), e.sha256) << written;
    }
  }
}

// One unreadable sector among the user records costs the full scan that record, not
// the volume: the scan reads through an image-file device whose reads fail there.
TEST(NtfsCompleteRecovery, AnUnreadableRecordCostsOnlyItself) {
  MADE_OR_FAIL(a, 16, 4096);
  testsupport::TempDir dir;
  const std::string path = dir / "disk.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(a.image->Bytes().data()), static_cast<std::streamsize>(a.image->Bytes().size()));
  const ntfstest::ManifestEntry* lost = a.image->Find("/many/f5.dat");
  ASSERT_NE(lost, nullptr);
  ASSERT_TRUE(platform::SetReadFaults(path, {{a.image->RecordOffset(lost->record), 512}}));
  struct Clear {
    ~Clear() { platform::ClearReadFaults(); }
  } clear;
  CImageFileDevice device(path.c_str());
  Scan scan(device);
  ASSERT_EQ(scan.Selected().size(), 1u);
  Tree root(static_cast<CFileSystemNode*>(
      BuildFileTreeWithControllers(scan.controllers, scan.Selected()[0], &device, 0, nullptr)));
  ASSERT_NE(root, nullptr);
  std::set<std::string> listed;
  CollectPaths(root.get(), "", &listed);
  for (const auto& e : a.image->Manifest()) {
    const bool found = std::any_of(listed.begin(), listed.end(), [&](const std::string& p) {
      return p.size() >= e.path.size() && p.compare(p.size() - e.path.size(), e.path.size(), e.path) == 0;
    });
    EXPECT_EQ(found, &e != lost) << e.path;
  }
}

// Sectors that go bad between the scan and the rebuild (a failing disk, or a state saved in an
// earlier run): the rebuild counts and logs each record the scan found that it cannot read
// again, once however many of its sectors are lost, and only those that are no records
// without them; the search controller answers that count after its rebuild.
TEST(NtfsCompleteRecovery, TheRebuildCountsTheRecordsItCannotReadAgain) {
  MADE_OR_FAIL(a, 16, 4096);
  testsupport::TempDir dir;
  const std::string path = dir / "disk.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(a.image->Bytes().data()), static_cast<std::streamsize>(a.image->Bytes().size()));
  CImageFileDevice scanned(path.c_str());
  Scan scan(scanned);
  ASSERT_EQ(scan.Selected().size(), 1u);
  const NTFSCompleteRecoveryJob job{&scan.ntfs.GetMFTList(), &scan.ntfs.GetExtentList()};
  const std::string log = dir / "Vemorant.log";
  ASSERT_TRUE(InitLog(log.c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  struct Clear {
    ~Clear() {
      platform::ClearReadFaults();
      CloseLog();
    }
  } clear;
  const uint64_t f5 = a.image->RecordOffset(a.image->Find("/many/f5.dat")->record);
  const uint64_t f6 = a.image->RecordOffset(a.image->Find("/many/f6.dat")->record);
  struct Case {
    std::vector<platform::ReadFault> faults;
    uint64_t records;
  };
  const Case cases[] = {
      {{}, 0},
      {{{f5, 512}}, 1},
      {{{f5 + 512, 512}}, 0},  // a second sector the record does not use: read all the same
      {{{f5, 512}, {f6, 1024}}, 2},
  };
  for (const Case& c : cases) {
    platform::ClearReadFaults();
    if (!c.faults.empty()) {
      ASSERT_TRUE(platform::SetReadFaults(path, c.faults));
    }
    CImageFileDevice device(path.c_str());
    CNTFSCompleteRecoveryTreeBuilder builder(0);
    Tree root(builder.Run(&job, scan.Selected()[0], nullptr, &device, 0, nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(builder.GetUnreadableRecordCount(), c.records);
    // The search controller's rebuild answers the same count for the file page, the count of
    // its last build only.
    TreeBuildLoss loss;
    Tree rebuilt(BuildFileTreeWithControllers(scan.controllers, scan.Selected()[0], &device, 0, nullptr, &loss));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(loss.mftRecords, c.records);
    EXPECT_EQ(scan.ntfs.GetLastBuildLoss().mftRecords, c.records);
    std::set<std::string> listed;
    CollectPaths(root.get(), "", &listed);
    size_t missing = 0;
    for (const auto& e : a.image->Manifest()) {
      const bool found = std::any_of(listed.begin(), listed.end(), [&](const std::string& p) {
        return p.size() >= e.path.size() && p.compare(p.size() - e.path.size(), e.path.size(), e.path) == 0;
      });
      missing += found ? 0 : 1;
    }
    EXPECT_EQ(missing, c.records) << "the files of the unreadable records, no others";
  }
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("NTFS: 2 FILE record(s) the scan found could not be read again or were torn; the files "
                        "they held are missing from the tree"),
            std::string::npos)
      << logged;
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<size_t>(std::max<std::streamoff>(f.tellg(), 0)));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// An older volume's FILE record, of clusters of another size, copied into every free cluster
// of a volume quick-formatted over it (thousands of copies of one record): the rebuild keeps
// it once, and its runs make the claims of one record, not of every copy.
TEST(NtfsCompleteRecovery, CopiesOfAnotherVolumesRecordAreKeptOnce) {
  testsupport::TempDir dir;
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  const std::string older = dir / "older.img", image = dir / "v.img", file = dir / "other.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const Bytes bytes(100000, 0x5A);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_TRUE(run("truncate -s 8M " + older) && run("mkntfs -Q -F -c 1024 " + older) &&
              run("ntfscp -f " + older + " " + file + " other.bin"));
  Bytes record;
  {
    const Bytes bytes = ReadWhole(older);
    const std::u16string name = u"other.bin";
    const auto* utf16 = reinterpret_cast<const uint8_t*>(name.data());
    for (size_t at = 0; at + 1024 <= bytes.size() && record.empty(); at += 1024)
      if (std::memcmp(bytes.data() + at, "FILE", 4) == 0 &&
          std::search(bytes.begin() + at, bytes.begin() + at + 1024, utf16, utf16 + name.size() * 2) !=
              bytes.begin() + at + 1024)
        record.assign(bytes.begin() + at, bytes.begin() + at + 1024);
  }
  ASSERT_EQ(record.size(), 1024u) << "the file's record was not found";
  {
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < 16 * 1024; ++i)
      out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  }
  ASSERT_TRUE(run("mkntfs -Q -F -c 4096 " + image) && run("ntfscp -f " + image + " " + file + " new.bin"));
  const Bytes bytes = ReadWhole(image);
  size_t copies = 0;
  for (size_t at = 0; at + 1024 <= bytes.size(); at += 1024)
    copies += std::equal(record.begin(), record.end(), bytes.begin() + at);
  ASSERT_GT(copies, 10000u);

  MemoryDevice device(bytes);
  Scan scan(device);
  CSearchedNTFSPartitionInfo* volume = scan.At(0, 8);
  ASSERT_NE(volume, nullptr);
  NTFSCompleteRecoveryJob job{&scan.ntfs.GetMFTList(), &scan.ntfs.GetExtentList()};
  CNTFSCompleteRecoveryTreeBuilder builder(0);
  Tree root(builder.Run(&job, volume, nullptr, &device, 0, nullptr));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(builder.GetOtherVolumeRecordsKept(), 1u) << copies << " copies";
  EXPECT_LE(builder.GetOtherVolumeClaimsMade(), 4u);
}

}  // namespace
