// Scan results through their recovery-state sections: lost partitions that the FAT probe
// recognised on a mkfs.fat volume, found file systems, the RAW controller and the files
// it carved from real samples.
#include "output/scan_result_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ext2/ext2_search_controller.h"
#include "fat/fat_images.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/advance_settings.h"
#include "filetree/search_controller.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_searched_partition.h"
#include "partitions/partition_probes.h"
#include "platform/endian.h"
#include "filetree/file_node.h"
#include "output/file_tree_section.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "raw/raw_test_util.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "filetree/tree_deleter.h"

namespace {

using testsupport::MemoryRSData;

// Each test saves objects into an in-memory section, loads them from the resulting bytes and
// compares the two sides, then damages those bytes and expects the loader to throw kDataMissing.
// The loaders treat a list that already has entries differently: lost partitions replace them,
// while search controllers are added after them. A failed load leaves the three caller-supplied
// lists empty, old entries included. Objects built here for saving stay the test's own, so it
// frees the heap ones itself. The carved-file test also changes the process-wide type selection
// and has to put it back.
MemoryRSData ReaderOf(const GUID& id, const std::vector<uint8_t>& bytes) { return MemoryRSData::Reader({{id, bytes}}); }

TEST(ScanResultSections, LostPartitionsKeepOrderSelectionAndWindows) {
  fattest::FatImage img;
  ASSERT_TRUE(img.Make(16, 20480));
  ASSERT_TRUE(img.Label("RECOVERME"));
  testsupport::MemoryDevice disk(img.Bytes());
  CPartitionFATSearchController probe;
  probe.SetDevice(&disk);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(disk.ReadSectors(sector.data(), 0, 1));
  std::list<FoundPartitionInfo*> found;
  // The same boot sector is probed three times, so the records start out alike. The changes to the
  // last one below, and the choice of the second as selected, are what make a wrong order visible.
  for (int i = 0; i < 3; ++i) {
    auto* p = new FoundPartitionInfo();
    ASSERT_TRUE(probe.CheckSector(sector.data(), 0, p));
    found.push_back(p);
  }
  // The loader is expected to return the first 40 characters, so 99 of them come back as 40.
  std::memset(found.back()->label, 'L', 99);  // longer than what is kept
  // A window of 7 sectors from sector 5 has nothing to do with what the probe found, so getting it
  // back shows that the window itself is stored and not worked out again from the partition's
  // fields.
  found.back()->device = std::make_unique<CBasicPartitionDevice>(&disk, 5, 7);

  auto w = MemoryRSData::Writer();
  // The selection is stored as a zero-based position in the list, not as a pointer; choosing the
  // second entry stores 1.
  ASSERT_TRUE(SaveLostPartitionListSection(found, *std::next(found.begin()), &w));
  const auto bytes = w.Bytes(kLostPartitionsSectionId);
  // A 4-byte count, three records of 76 bytes and the 4-byte selected position make 236 bytes. The
  // edits below rely on this layout: the count is at offset 0 and the position in the last four
  // bytes.
  EXPECT_EQ(bytes.size(), 4 + 3 * 76 + 4u);

  std::list<FoundPartitionInfo*> loaded{new FoundPartitionInfo()};  // replaced, not kept
  FoundPartitionInfo* selected = nullptr;
  auto r = ReaderOf(kLostPartitionsSectionId, bytes);
  // The parent disk is passed in because a section can't hold a live device; each loaded window is
  // opened over this one.
  LoadLostPartitionListSection(loaded, &selected, &disk, &r);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(selected, *std::next(loaded.begin()));
  auto a = found.begin();
  // The size check above must stay an ASSERT: this loop steps through both lists together, and a
  // longer loaded list would run past the end of the saved one.
  for (FoundPartitionInfo* p : loaded) {
    EXPECT_EQ(p->startSector, (*a)->startSector);
    EXPECT_EQ(p->sectorCount, (*a)->sectorCount);
    EXPECT_EQ(p->fileSystemType, (*a)->fileSystemType);
    EXPECT_EQ(std::string(p->label), std::string((*a)->label).substr(0, 40));
    ASSERT_NE(p->device, nullptr);
    EXPECT_EQ(p->device->GetParentDevice(), &disk);
    ++a;
  }
  EXPECT_STREQ(loaded.front()->label, found.front()->label);
  EXPECT_NE(std::string(loaded.front()->label).find("RECOVERME"), std::string::npos);
  EXPECT_EQ(loaded.back()->device->GetStartSector(), 5u);
  EXPECT_EQ(loaded.back()->device->GetSectorCount(), 7u);

  // A stored position equal to the count, or -1, selects nothing; a count the section
  // cannot hold, or a cut record, leaves nothing.
  for (int32_t pos : {3, -1, 1000}) {
    auto sel = bytes;
    platform::StoreLE<uint32_t>(sel.data() + sel.size() - 4, static_cast<uint32_t>(pos));
    auto rr = ReaderOf(kLostPartitionsSectionId, sel);
    // On the first pass the selected pointer still refers to an entry of the previous load, so the
    // null check below also shows that the loader resets it.
    LoadLostPartitionListSection(loaded, &selected, &disk, &rr);
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(selected, nullptr);
  }
  // A count of 4 is the nearest wrong one: after three records only the 4 bytes of the position
  // are left, too few for a fourth. The other two are the largest signed 32-bit value and the one
  // that reads as -1 when signed.
  for (uint32_t count : {4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    auto bad = bytes;
    platform::StoreLE<uint32_t>(bad.data(), count);
    auto rr = ReaderOf(kLostPartitionsSectionId, bad);
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadLostPartitionListSection(loaded, &selected, &disk, &rr); }), CRSException::kDataMissing);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(selected, nullptr);
  }
  // Only the saved records need freeing here, as the last failed load left the loaded list empty.
  for (auto* p : found) delete p;

  // An empty list: count 0 and no selection.
  auto we = MemoryRSData::Writer();
  // No selection is written as -1, which gives the four 0xFF bytes after the zero count.
  SaveLostPartitionListSection({}, nullptr, &we);
  EXPECT_EQ(we.Bytes(kLostPartitionsSectionId), (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ScanResultSections, FoundFileSystemsRoundTripAndUnknownKindsThrow) {
  std::list<CSearchedPartitionInfo*> found;
  auto* fat = new CFATSearchedPartitionInfo();
  fat->AddFlags(kFATFlagBootFAT16 | kFATFlagUseFAT1);
  fat->dwFileSystemType = 2;
  fat->SetStartSector(63);
  fat->SetSectorCount(40960);
  fat->i64FilesMatch = 12;
  // The plain base class is a storable kind too, so it sits between the derived ones to show that
  // the kind is kept for each record.
  auto* base = new CSearchedPartitionInfo();
  base->dRank = 0.75;
  base->SetStartSector(2048);
  auto* ntfs = new CSearchedNTFSPartitionInfo();
  ntfs->SetSerialNumber(0x1234);
  ntfs->i64TotalClusters = 5000;
  auto* ext2 = new CExt2SearchedPartitionInfo();
  ext2->SetStartSector(4096);
  found = {fat, base, ntfs, ext2};

  auto w = MemoryRSData::Writer();
  ASSERT_TRUE(SaveSearchedPartitionsSection(found, &w));
  const auto bytes = w.Bytes(kSearchedPartitionsSectionId);
  std::list<CSearchedPartitionInfo*> loaded;
  auto r = ReaderOf(kSearchedPartitionsSectionId, bytes);
  ASSERT_TRUE(LoadSearchedPartitionsSection(loaded, &r));
  ASSERT_EQ(loaded.size(), 4u);
  std::vector<int> kinds;
  for (auto* p : loaded) kinds.push_back(p->GetKind());
  // The static casts below pick entries by position and are valid only if the kinds came back in
  // this order.
  EXPECT_EQ(kinds, (std::vector<int>{CSearchedPartitionInfo::kKindFAT, CSearchedPartitionInfo::kKindBase,
                                     CSearchedPartitionInfo::kKindNTFS, CSearchedPartitionInfo::kKindExt2}));
  EXPECT_EQ(loaded.front()->i64PartitionStartSector, 63u);
  EXPECT_EQ(static_cast<CFATSearchedPartitionInfo*>(loaded.front())->dwFlags, fat->dwFlags);
  EXPECT_EQ((*std::next(loaded.begin()))->dRank, 0.75);
  EXPECT_EQ(static_cast<CSearchedNTFSPartitionInfo*>(*std::next(loaded.begin(), 2))->GetSerialNumber(), 0x1234u);
  EXPECT_EQ(loaded.back()->i64PartitionStartSector, 4096u);
  // Saving the loaded list again and comparing bytes covers stored fields that have no check of
  // their own above.
  auto again = MemoryRSData::Writer();
  SaveSearchedPartitionsSection(loaded, &again);
  EXPECT_EQ(again.Bytes(kSearchedPartitionsSectionId), bytes);

  // A kind that cannot be made, a count past the section, or a cut: nothing is kept.
  for (const auto& craft : std::vector<std::function<void(std::vector<uint8_t>&)>>{
           [](auto& b) { platform::StoreLE<uint32_t>(b.data() + 8, 7); },
           [](auto& b) { platform::StoreLE<uint64_t>(b.data(), 1ull << 40); },
           [](auto& b) { b.resize(b.size() - 1); }}) {
    auto bad = bytes;
    craft(bad);
    auto rr = ReaderOf(kSearchedPartitionsSectionId, bad);
    EXPECT_EQ(testsupport::RSErrorCode([&] { LoadSearchedPartitionsSection(loaded, &rr); }), CRSException::kDataMissing);
    EXPECT_TRUE(loaded.empty());
  }
  for (auto* p : found) delete p;
}

TEST(ScanResultSections, ControllersAppendAndUnknownTypesThrow) {
  CRAWSearchController raw;
  // One controller may be listed twice because saving writes only its type. These are stack
  // objects, so this list must never be freed entry by entry.
  std::list<IFileSystemSearchController*> saved{&raw, &raw};
  auto w = MemoryRSData::Writer();
  ASSERT_TRUE(SaveSearchControllersSection(saved, &w));
  const auto bytes = w.Bytes(kSearchControllersSectionId);
  // An 8-byte count and a 4-byte type for each controller: 16 bytes for two.
  EXPECT_EQ(bytes.size(), 8 + 2 * 4u);

  // Every kind of controller comes back as its own kind, in order.
  {
    CNTFSSearchController ntfs;
    CFATSearchController fat;
    CEXT2SearchController ext2;
    std::list<IFileSystemSearchController*> all{&ntfs, &fat, &raw, &ext2};
    auto wa = MemoryRSData::Writer();
    ASSERT_TRUE(SaveSearchControllersSection(all, &wa));
    std::list<IFileSystemSearchController*> back;
    auto ra = ReaderOf(kSearchControllersSectionId, wa.Bytes(kSearchControllersSectionId));
    ASSERT_TRUE(LoadSearchControllersSection(back, &ra));
    std::vector<int> types;
    for (auto* c : back) types.push_back(c->GetControllerType());
    EXPECT_EQ(types, (std::vector<int>{IFileSystemSearchController::kNTFS, IFileSystemSearchController::kFAT,
                                       IFileSystemSearchController::kRAW, IFileSystemSearchController::kEXT2}));
    // Loaded controllers are new heap objects that belong to the caller.
    for (auto* c : back) delete c;
  }

  std::list<IFileSystemSearchController*> loaded{new CRAWSearchController()};
  IFileSystemSearchController* old = loaded.front();
  auto r = ReaderOf(kSearchControllersSectionId, bytes);
  ASSERT_TRUE(LoadSearchControllersSection(loaded, &r));
  // One controller already present plus two from the section makes three, with the old one still
  // in front.
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.front(), old);
  for (auto* c : loaded) EXPECT_EQ(c->GetControllerType(), IFileSystemSearchController::kRAW);

  auto bad = bytes;
  // Offset 12 is past the 8-byte count and the first 4-byte type, so the second controller is the
  // bad one. The first is readable, yet nothing may remain in the list after the throw.
  platform::StoreLE<uint32_t>(bad.data() + 12, 9);
  auto rr = ReaderOf(kSearchControllersSectionId, bad);
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadSearchControllersSection(loaded, &rr); }), CRSException::kDataMissing);
  EXPECT_TRUE(loaded.empty());
}

TEST(ScanResultSections, CarvedFilesFromRealSamplesRoundTrip) {
  // This is a reference into the process-wide settings, so each change to it affects later tests
  // until the saved copy is put back.
  auto& ids = GetAdvanceSettings()->vecRawTypeIds;
  const auto oldIds = ids;
  ids.clear();
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  testsupport::MemoryDevice dev(400);
  rawtest::FillRandom(dev.Bytes().data(), dev.Bytes().size(), 3);
  uint64_t sector = 10;
  for (const char* name : {"bmp_info40.bmp", "cab_two.cab", "au_mulaw.au"}) {
    const auto sample = rawtest::LoadSample(name);
    ASSERT_LT(sector * 512 + sample.size(), dev.Bytes().size());
    std::copy(sample.begin(), sample.end(), dev.Bytes().begin() + static_cast<long>(sector * 512));
    // The size is rounded up to whole sectors and a gap of 20 is added: a 1000-byte sample takes 2
    // sectors, so the next would start 22 sectors further on.
    sector += (sample.size() + 511) / 512 + 20;
  }
  CRawFileInfoList found;
  CRAWSearchController controller;
  controller.SetResultSink(&found);
  controller.SetDevice(&dev);
  controller.SetSectorsPerRead(100);
  controller.BeginSearch();
  CSearchStatistics stats;
  // Four calls of 100 sectors cover the 400-sector device, in step with the read size set above.
  for (uint64_t s = 0; s < 400; s += 100) controller.AnalyzeSectors(s, 100, &stats);
  controller.EndSearch();
  // Restored before the ASSERT below, which would leave the test at once on failure.
  ids = oldIds;
  ASSERT_GE(found.GetCount(), 3u);

  auto w = MemoryRSData::Writer();
  ASSERT_TRUE(SaveRawFileInfoListSection(&found, &w));
  auto r = w.ReaderOver();
  // The loader hands back a new list that the caller must delete, hence the unique_ptr.
  std::unique_ptr<CRawFileInfoList> loaded(LoadRawFileInfoListSection(&r));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->GetCount(), found.GetCount());
  auto* a = found.GetIterator();
  std::vector<std::tuple<uint64_t, uint64_t, int, int>> want, got;
  for (a->First(); !a->IsDone(); a->Next())
    want.emplace_back(a->CurrentItem()->GetStartPosition(), a->CurrentItem()->GetFileSize(), a->CurrentItem()->GetFileTypeId(),
                      a->CurrentItem()->GetAnalyserId());
  auto* b = loaded->GetIterator();
  for (b->First(); !b->IsDone(); b->Next())
    got.emplace_back(b->CurrentItem()->GetStartPosition(), b->CurrentItem()->GetFileSize(), b->CurrentItem()->GetFileTypeId(),
                     b->CurrentItem()->GetAnalyserId());
  EXPECT_EQ(got, want);

  // The restored list rebuilds the same tree of carved files, and that tree goes
  // through its own section unchanged.
  auto treeBytes = [&](CFileSystemNode* root) {
    auto tw = MemoryRSData::Writer();
    EXPECT_TRUE(SaveFileTreeSection(root, &tw, nullptr));
    return tw.Bytes(kFileTreeSectionId);
  };
  // The type selection was put back after the scan, so the same types are switched on again while
  // both trees are built.
  ids.clear();
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  CRAWFileTreeBuilder scanBuilder, stateBuilder;
  CFileSystemNode* fromScan = scanBuilder.Build(&dev, found.GetIterator(), nullptr, nullptr);
  CFileSystemNode* fromState = stateBuilder.Build(&dev, loaded->GetIterator(), nullptr, nullptr);
  ids = oldIds;
  ASSERT_NE(fromScan, nullptr);
  ASSERT_NE(fromState, nullptr);
  const auto scanned = treeBytes(fromScan);
  EXPECT_EQ(treeBytes(fromState), scanned);
  auto tr = MemoryRSData::Reader({{kFileTreeSectionId, scanned}});
  CFileSystemNode* reloaded = LoadFileTreeSection(&tr, nullptr);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(treeBytes(reloaded), scanned);
  // A tree loaded from a section and a tree made by a builder have different release functions;
  // keep each with its own kind.
  FreeLoadedFileTree(reloaded);
  DeleteFileTree(fromScan);
  DeleteFileTree(fromState);

  // A missing section is an error of the stream, not an empty result.
  auto none = MemoryRSData::Reader({});
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadRawFileInfoListSection(&none); }), CRSException::kSectionNotFound);
  auto cut = w.Bytes(kRawFileInfoListSectionId);
  // Dropping three bytes leaves the section present but incomplete, which has to be reported
  // differently from a section that isn't there.
  cut.resize(cut.size() - 3);
  auto rc = ReaderOf(kRawFileInfoListSectionId, cut);
  EXPECT_EQ(testsupport::RSErrorCode([&] { LoadRawFileInfoListSection(&rc); }), CRSException::kDataMissing);
}

}  // namespace
