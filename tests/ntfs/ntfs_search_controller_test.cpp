// The NTFS member of a whole-device scan over a real volume placed in a larger device:
// structures cut by chunk ends, scans one after the other, the boot-record switch; and
// the reading of FILE records for the rebuild of a lost volume.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "ntfs/ntfs_complete_recovery.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_tree_builder.h"
#include "ntfs_files_image.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "filetree/tree_deleter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::MemoryDevice;
constexpr uint64_t kSector = 512;
constexpr uint64_t kAt = 2048;

class SettingsGuard {
 public:
  SettingsGuard() : m_saved(*GetAdvanceSettings()) {}
  ~SettingsGuard() { *GetAdvanceSettings() = m_saved; }

 private:
  CAdvanceSettings m_saved;
};

Bytes Place(const Bytes& image, uint64_t at, uint64_t tail) {
  Bytes device((at + tail) * kSector + image.size(), 0);
  std::memcpy(device.data() + at * kSector, image.data(), image.size());
  return device;
}

struct Result {
  CSearchStatistics statistics;
  std::list<CSearchedPartitionInfo*> candidates;
  ~Result() {
    for (auto* c : candidates) DeleteSearchedPartitionInfo(c);
  }
  CSearchedNTFSPartitionInfo* At(uint64_t start, uint8_t spc) {
    for (auto* c : candidates)
      if (c->i64DataAreaStartSector == start && c->bySectorsPerCluster == spc)
        return static_cast<CSearchedNTFSPartitionInfo*>(c);
    return nullptr;
  }
};

// A scan of [from, device end) in chunks of `chunk` sectors.
void Scan(CNTFSSearchController& c, MemoryDevice& device, uint64_t chunk, Result& out, uint64_t from = 0) {
  c.SetDevice(&device);
  c.SetSectorsPerRead(static_cast<int>(chunk));
  c.BeginSearch();
  const uint64_t sectors = device.GetSectorCount();
  for (uint64_t first = from; first < sectors; first += chunk)
    c.AnalyzeSectors(first, std::min(chunk, sectors - first), &out.statistics);
  c.EndSearch();
  c.GetResults(out.candidates);
}

// The first index block of a folder other than the root.
uint64_t FirstFolderIndexBlock(const Bytes& disk) {
  for (uint64_t s = 0; s + 8 <= disk.size() / kSector; ++s) {
    const uint8_t* p = disk.data() + s * kSector;
    if (std::memcmp(p, "INDX", 4) != 0) continue;
    const uint64_t parent = GetFirstIndexEntryParent(p, 4096);
    if (parent != UINT64_MAX && (parent & 0xFFFFFFFF) != 5) return s;
  }
  return 0;
}

struct TreeDeleter {
  void operator()(CFileSystemNode* root) const { DeleteFileTree(root); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

CFileNode* FindByName(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetProperties() && c->GetProperties()->GetName() == name) return c;
    if (CFileNode* found = FindByName(c, name)) return found;
  }
  return nullptr;
}

std::vector<std::pair<uint64_t, uint64_t>> Extents(const CNTFSSearchController& c) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& e : c.GetExtentList()) out.emplace_back(e.GetFirst(), e.GetCount());
  return out;
}

// Chunks of 7 sectors cut every index block and every other FILE record: the carries
// must make the scan see exactly what a scan in chunks of 1000 sees.
TEST(NtfsSearchController, ChunkEndsCutNothingTheScanFinds) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  Bytes disk = Place(image->Bytes(), kAt, 300);
  MemoryDevice device(disk);
  const uint8_t spc = image->BootSector()[0x0D];

  CNTFSSearchController whole, cut;
  Result a, b;
  Scan(whole, device, 1000, a);
  Scan(cut, device, 7, b);

  EXPECT_EQ(a.statistics.i64NTFSBootRecords, 2u);
  EXPECT_GT(a.statistics.i64NTFSFileRecords, 100u);
  EXPECT_EQ(b.statistics.i64NTFSFileRecords, a.statistics.i64NTFSFileRecords);
  EXPECT_EQ(b.statistics.i64TotalFilesFound, a.statistics.i64NTFSFileRecords);
  EXPECT_EQ(Extents(cut), Extents(whole));
  ASSERT_EQ(cut.GetMFTList().size(), whole.GetMFTList().size());
  ASSERT_GE(whole.GetMFTList().size(), 1u);
  EXPECT_EQ(cut.GetMFTList()[0]->GetRecordSector(), kAt + image->RecordOffset(0) / kSector);

  CSearchedNTFSPartitionInfo* ca = a.At(kAt, spc);
  CSearchedNTFSPartitionInfo* cb = b.At(kAt, spc);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_GT(ca->i64FoldersMatch, 0u);
  EXPECT_EQ(cb->i64FoldersMatch, ca->i64FoldersMatch);
  EXPECT_EQ(ca->dwFlags & 0x1F, kNTFSFromFirstBootRecord | kNTFSFromLastBootRecord | kNTFSFromMFTPair);
  EXPECT_EQ(ca->i64PartitionStartSector, kAt);
  // Whole clusters of the boot sector's size; the backup lies past them.
  const uint64_t total = image->Bytes().size() / kSector - 1;
  EXPECT_EQ(ca->dwSectorsCount, total / spc * spc);
}

// Records of 4,096 bytes on 512-byte sectors: the scan takes each record's size from its
// header, so chunk ends anywhere in a record cut nothing, the extents step 8 sectors a
// record, and the $MFT keeps its record size for the rebuild, which finds every file.
TEST(NtfsSearchController, LargeRecordsAreFoundWholeWhereverChunksEnd) {
  std::string script = "mkdir /d\n";
  for (int i = 0; i < 40; ++i) script += "write /d/f" + std::to_string(i) + ".bin 3000 " + std::to_string(i + 1) + "\n";
  std::string why;
  auto image = ntfstest::NtfsImage::Make(8, 4096, script, &why, 4096);
  ASSERT_NE(image, nullptr) << why;
  ASSERT_TRUE(image->UseSmallSectors(&why)) << why;
  ASSERT_EQ(image->RecordBytes(), 4096u);
  Bytes disk = Place(image->Bytes(), kAt, 300);
  MemoryDevice device(disk);

  CNTFSSearchController whole;
  Result a;
  Scan(whole, device, 1000, a);
  EXPECT_GT(a.statistics.i64NTFSFileRecords, 60u);
  ASSERT_GE(whole.GetMFTList().size(), 1u);
  EXPECT_EQ(whole.GetMFTList()[0]->GetSectorsPerFileRecord(), 8u);
  for (const NTFSFileRecordExtent& e : whole.GetExtentList()) EXPECT_EQ(e.GetSectorsPerRecord(), 8u);
  CSearchedNTFSPartitionInfo* c = a.At(kAt, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->dwFlags & kNTFSFromMFTPair, 0u) << "the $MFT and its mirror pair up in records of 8 sectors";
  // Chunk sizes that end inside records at every one of their sectors.
  for (uint64_t chunk : {7u, 9u, 13u}) {
    SCOPED_TRACE(chunk);
    CNTFSSearchController cut;
    Result b;
    Scan(cut, device, chunk, b);
    EXPECT_EQ(b.statistics.i64NTFSFileRecords, a.statistics.i64NTFSFileRecords);
    EXPECT_EQ(Extents(cut), Extents(whole));
    ASSERT_EQ(cut.GetMFTList().size(), whole.GetMFTList().size());
  }

  Tree root(whole.BuildFileTree(c, &device, 0, nullptr));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(whole.GetLastBuildLoss().mftRecords, 0u);
  for (int i = 0; i < 40; ++i) EXPECT_NE(FindByName(root.get(), "f" + std::to_string(i) + ".bin"), nullptr) << i;
}

// A scan whose last chunk ends 3 sectors into an index block leaves nothing to the next
// scan of the same controller, which would otherwise skip every index block below it.
TEST(NtfsSearchController, NextScanStartsWithoutCarries) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  Bytes disk = Place(image->Bytes(), kAt, 300);
  MemoryDevice device(disk);
  const uint8_t spc = image->BootSector()[0x0D];
  const uint64_t indx = FirstFolderIndexBlock(disk);
  ASSERT_GT(indx, kAt);
  Bytes other(disk.size(), 0);
  std::memcpy(other.data() + other.size() - 3 * kSector, disk.data() + indx * kSector, 3 * kSector);
  MemoryDevice otherDevice(other);

  CNTFSSearchController fresh, reused;
  Result expected, first, second;
  Scan(fresh, device, 1000, expected);
  Scan(reused, otherDevice, 1000, first);
  Scan(reused, device, 1000, second);

  ASSERT_NE(expected.At(kAt, spc), nullptr);
  ASSERT_NE(second.At(kAt, spc), nullptr);
  EXPECT_GT(expected.At(kAt, spc)->i64FoldersMatch, 0u);
  EXPECT_EQ(second.At(kAt, spc)->i64FoldersMatch, expected.At(kAt, spc)->i64FoldersMatch);
}

TEST(NtfsSearchController, BootRecordsOffAreNeitherCountedNorEvidence) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  SettingsGuard guard;
  GetAdvanceSettings()->bUseBootRecords = FALSE;
  Bytes disk = Place(image->Bytes(), kAt, 300);
  MemoryDevice device(disk);
  CNTFSSearchController c;
  Result r;
  Scan(c, device, 1000, r);
  EXPECT_EQ(r.statistics.i64NTFSBootRecords, 0u);
  for (auto* p : r.candidates)
    EXPECT_EQ(static_cast<CSearchedNTFSPartitionInfo*>(p)->dwFlags & 3u, 0u) << p->i64DataAreaStartSector;
  // The volume is still found through its system files.
  CSearchedNTFSPartitionInfo* v = r.At(kAt, image->BootSector()[0x0D]);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->dwFlags & kNTFSFromMFTPair);
}

TEST(NtfsSearchController, IsTheNtfsController) {
  CNTFSSearchController c;
  EXPECT_EQ(c.GetControllerType(), 0);
  for (int type = -1; type <= 8; ++type) EXPECT_EQ(c.SupportsFileSystemType(type) != 0, type == 3) << type;
}

// --- reading FILE records for the rebuild ---

// A device dense in copies of a real folder's index block, its FILE record and the
// record of a named picture: each evidence list keeps its first entries up to its bound
// and the scan goes on past it.
TEST(NtfsSearchController, EvidenceListsStopAtTheirBounds) {
  std::string script = "write /p.jpg 8192 1\nmkdir /big\n";
  for (int i = 1; i <= 60; ++i) script += "write /big/file_" + std::to_string(i) + ".dat 10 " + std::to_string(i) + "\n";
  NTFS_IMAGE_OR_FAIL(image, 8, 4096, script);
  const Bytes& disk = image->Bytes();
  const uint64_t indx = FirstFolderIndexBlock(disk);
  ASSERT_NE(indx, 0u);
  const uint64_t folder = GetFirstIndexEntryParent(disk.data() + indx * kSector, 4096) & 0xFFFFFFFFFFFFull;
  const int64_t picture = image->FindRecordByName(u"p.jpg");
  ASSERT_GE(picture, 0);
  const Bytes folderRecord = image->Record(folder), pictureRecord = image->Record(static_cast<uint64_t>(picture));

  // Groups of 16 sectors: the index block, the folder's record, the picture's record.
  constexpr uint64_t kGroups = 60;
  MemoryDevice device(kGroups * 16);
  for (uint64_t g = 0; g < kGroups; ++g) {
    uint8_t* at = device.Bytes().data() + g * 16 * kSector;
    std::memcpy(at, disk.data() + indx * kSector, 8 * kSector);
    std::memcpy(at + 8 * kSector, folderRecord.data(), 2 * kSector);
    std::memcpy(at + 10 * kSector, pictureRecord.data(), 2 * kSector);
  }

  // Copies of one folder are kept a few times only: each of its records pairs with each
  // of its index blocks.
  // Each group's two records are one run of sectors: one extent a group.
  struct Case {
    CNTFSSearchController::ListLimits limits;
    size_t indexRecords, folderRecords, evidence, extents;
  } cases[] = {
      {{.indexRecords = 10, .folderRecords = 20, .indexRecordsPerFolder = 100, .folderRecordsPerFolder = 100,
        .evidence = 30, .extents = 25},
       10, 20, 30, 25},
      {{.indexRecordsPerFolder = 5, .folderRecordsPerFolder = 3}, 5, 3, kGroups, kGroups},
      {{}, kGroups, 16, kGroups, kGroups},
  };
  for (const Case& c : cases) {
    CNTFSSearchController controller;
    controller.SetListLimits(c.limits);
    controller.SetDevice(&device);
    controller.SetSectorsPerRead(1000);
    controller.BeginSearch();
    CSearchStatistics stats;
    for (uint64_t first = 0; first < kGroups * 16; first += 1000)
      controller.AnalyzeSectors(first, std::min<uint64_t>(1000, kGroups * 16 - first), &stats);
    EXPECT_EQ(controller.GetIndexRecordCount(), c.indexRecords);
    EXPECT_EQ(controller.GetFolderRecordCount(), c.folderRecords);
    EXPECT_EQ(controller.GetEvidenceCount(), c.evidence);
    EXPECT_EQ(controller.GetExtentList().size(), c.extents);
    EXPECT_EQ((stats.dwResultsCut & CSearchStatistics::kCutNTFSRecords) != 0, c.extents < kGroups)
        << "a cut extent list is reported";
    EXPECT_EQ(stats.i64NTFSFileRecords, 2 * kGroups) << "the scan went on";
    controller.EndSearch();
    std::list<CSearchedPartitionInfo*> found;
    controller.GetResults(found);
    for (auto* p : found) DeleteSearchedPartitionInfo(p);
  }
}

TEST(NtfsCompleteRecoveryWindows, ExtentsFallIntoWindowsOfAtMost128Sectors) {
  struct Case {
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    uint64_t start, sectors, device;
    std::vector<std::pair<uint64_t, uint64_t>> windows;
  };
  const Case cases[] = {
      {{{1000, 1}, {1100, 1}}, 0, 5000, 5000, {{1000, 128}}},
      {{{1000, 1}, {1200, 1}}, 0, 5000, 5000, {{1000, 128}, {1200, 128}}},
      {{{1000, 100}}, 0, 5000, 5000, {{1000, 128}, {1128, 128}}},
      {{{10, 3}, {1000, 30}}, 500, 550, 5000, {{1000, 50}}},  // before the volume; its end cuts
      {{{1000, 30}}, 0, 5000, 1010, {{1000, 10}}},           // the device end cuts
      {{{6000, 1}}, 0, 5000, 9000, {}},
      {{}, 0, 5000, 5000, {}},
      // Counts and sizes from a damaged saved state: the walk ends at the device's end.
      {{{1000, uint64_t{1} << 55}}, 0, UINT64_MAX, 1200, {{1000, 128}, {1128, 72}}},
      {{{UINT64_MAX - 10, uint64_t{1} << 55}, {1000, 1}}, 0, UINT64_MAX, 5000, {{1000, 128}}},
      // The count's top byte is the record's sectors: this one reads as no record of 64.
      {{{1000, uint64_t{1} << 62}}, 0, UINT64_MAX, 1200, {}},
      // Records of 8 sectors, as a volume of 4,096-byte records has them.
      {{{1000, (uint64_t{8} << 56) | 20}}, 0, 5000, 5000, {{1000, 128}, {1128, 128}}},
      {{{1000, 1}}, 0, 5000, 0, {}},
  };
  for (const Case& c : cases) {
    NTFSFileRecordExtentList list;
    for (auto [first, count] : c.extents) {
      testsupport::SectionBytes stored;  // as a saved state holds it
      rs::WriteU64(stored, first);
      rs::WriteU64(stored, count);
      NTFSFileRecordExtent e;
      e.LoadFromStream(&stored);
      list.push_back(e);
    }
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const NTFSRecordWindow& w : ListRecordWindows(list, c.start, c.sectors, c.device))
      got.emplace_back(w.first, w.length);
    EXPECT_EQ(got, c.windows) << c.extents.size() << " extents from " << c.start;
  }
}

// Volumes of 2^32 sectors and more keep their size from their cluster count.
TEST(NtfsCompleteRecoveryWindows, MFTInsideTellsLargeVolumesByTheirClusterCount) {
  CSearchedNTFSPartitionInfo p;
  p.i64DataAreaStartSector = 2048;
  p.bySectorsPerCluster = 8;
  p.i64TotalClusters = uint64_t{1} << 30;  // 4 TiB
  p.dwSectorsCount = 0xFFFFFFFF;            // what the stored 32-bit count keeps
  NTFSMFTFileInfo mft;
  const uint64_t lcn = uint64_t{3} << 28;
  mft.SetSectorsPerCluster(8);
  mft.SetRecordSector(2048 + lcn * 8);
  mft.GetRuns().Append({static_cast<int64_t>(lcn), 0, 64});
  EXPECT_TRUE(IsMFTInsideNTFSPartition(mft, p));
  mft.GetRuns().Append({static_cast<int64_t>(p.i64TotalClusters - 10), 64, 20});  // past the end
  EXPECT_FALSE(IsMFTInsideNTFSPartition(mft, p));
  // A volume that reaches the end of the device that cut it keeps its MFT, whose records past
  // that end are counted; one that ends before the device does not.
  const uint64_t deviceEnd = 2048 + p.i64TotalClusters * 8;
  EXPECT_TRUE(IsMFTInsideNTFSPartition(mft, p, deviceEnd));
  EXPECT_TRUE(IsMFTInsideNTFSPartition(mft, p, deviceEnd + 7)) << "a last cluster the device cut short";
  EXPECT_FALSE(IsMFTInsideNTFSPartition(mft, p, deviceEnd + 8));

  NTFSMFTFileInfo mirror;  // the copy of record 0 in $MFTMirr: not where its runs put it
  mirror.SetRecordSector(2048 + 100 * 8);
  mirror.GetRuns().Append({4, 0, 64});
  EXPECT_FALSE(IsMFTInsideNTFSPartition(mirror, p));
}

// A record in a window's last sector is read whole, not judged on its first 512 bytes.
TEST(NtfsCompleteRecoveryWindows, RecordInTheLastSectorOfAWindowIsReadWhole) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  const int64_t a = image->FindRecordByName(u"a.txt");
  const int64_t other = image->FindRecordByName(u"other.bin");
  ASSERT_GT(a, 0);
  ASSERT_GT(other, 0);
  Bytes disk(400 * kSector, 0);
  const Bytes ra = image->Record(static_cast<uint64_t>(a)), ro = image->Record(static_cast<uint64_t>(other));
  std::memcpy(disk.data() + 10 * kSector, ra.data(), ra.size());
  std::memcpy(disk.data() + 137 * kSector, ro.data(), ro.size());
  MemoryDevice device(disk);

  NTFSMFTFileInfoList mfts;
  NTFSFileRecordExtentList extents{NTFSFileRecordExtent(10), NTFSFileRecordExtent(137)};
  NTFSCompleteRecoveryJob job{&mfts, &extents};
  CSearchedNTFSPartitionInfo p;
  p.bySectorsPerCluster = 8;
  p.i64TotalClusters = 50;
  p.dwSectorsCount = 400;
  CNTFSCompleteRecoveryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(&job, &p, nullptr, &device, 1, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetProperties()->GetName(), "2 NTFS");
  CFileNode* lost = root->GetFirstChild();
  ASSERT_NE(lost, nullptr);
  EXPECT_STREQ(lost->GetProperties()->GetName(), "LostFiles1");
  std::vector<std::string> names;
  for (CFileNode* n = lost->GetFirstChild(); n; n = n->GetNextSibling()) names.push_back(n->GetProperties()->GetName());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "other.bin"}));
  DeleteFileTree(root);

  // Only records inside an MFT: none here, so no tree.
  p.dwProcessFilesFromMFTOnly = 1;
  CNTFSCompleteRecoveryTreeBuilder strict(0);
  EXPECT_EQ(strict.Run(&job, &p, nullptr, &device, 0, nullptr), nullptr);
}

}  // namespace
