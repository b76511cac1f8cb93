/*
 * Gathers signs of NTFS volumes, turns them into candidates, and checks how these are merged,
 * scored, pruned and saved. Most of the data comes from one small real volume, placed in a larger
 * zeroed device in memory. In Scan, boot sectors and the $MFT and $LogFile trackers reach one
 * candidate set through a shared merger, while the $AttrDef and $UpCase trackers only collect
 * sectors until Finish matches them to the candidates. The walk must therefore be over before
 * Finish runs. The volume is shared between tests, so they alter copies of its bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_candidates.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_metafile_trackers.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_searched_partition.h"
#include "ntfs_image.h"
#include "platform/endian.h"
#include "support/memory_rs_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Candidate = CSearchedNTFSPartitionInfo;
constexpr uint64_t kSector = 512;
constexpr uint64_t kUnknown = UINT64_MAX;

// One small fresh volume for every test here: 8 MiB, clusters of 8 sectors.
ntfstest::NtfsImage* FreshImage(std::string* why) {
  // Both statics are set on the first call, so the volume is built once. A failed build is
  // remembered too: every later caller gets the same reason instead of a second attempt.
  static std::string reason;
  static const std::unique_ptr<ntfstest::NtfsImage> image = ntfstest::NtfsImage::Make(8, 4096, "", &reason);
  if (!image) *why = reason;
  return image.get();
}
// This has to be a macro: FAIL() returns from the function it stands in, so it must expand in the
// test body itself. Naming the string after the variable lets one test use it more than once.
#define FRESH_IMAGE_OR_FAIL(var)                       \
  std::string var##_why;                               \
  ntfstest::NtfsImage* var = FreshImage(&var##_why);   \
  if (!var) FAIL() << var##_why

// What the tests read of the image's own fields.
struct Geometry {
  uint64_t total = 0;  // sectors the boot sector gives; its backup lies there
  uint8_t spc = 0;
  uint64_t mftLcn = 0, mirrLcn = 0;
  // A fatal gtest assertion cannot be used in a constructor, so a refused boot sector is only
  // recorded as a failure and the fields are still filled from whatever the object holds.
  explicit Geometry(const ntfstest::NtfsImage& image) {
    CNTFSDBR dbr;
    EXPECT_TRUE(dbr.SetDBR(image.BootSector()));
    total = dbr.GetTotalSectors();
    spc = dbr.GetSectorsPerCluster();
    mftLcn = dbr.GetMFTCluster();
    mirrLcn = dbr.GetMFTMirrCluster();
  }
};

// A device of zero sectors with the image copied in at sector `at`.
Bytes Place(const Bytes& image, uint64_t at, uint64_t sectors) {
  // Nothing checks the fit: the device must have at least at + image sectors, which for these
  // volumes is at + total + 1, the last one being the backup boot sector.
  Bytes device(sectors * kSector, 0);
  std::memcpy(device.data() + at * kSector, image.data(), image.size());
  return device;
}

// Everything one scan gathers, fed sector by sector as the scan walks the device.
struct Scan {
  // Members are initialised in the order they are declared. The set must stay above the merger
  // that works on it, and the lists and the merger above the trackers that are built with them.
  NTFSCandidateSet set;
  NTFSCandidateMerger merger{set};
  NTFSMFTFileInfoList mfts;
  NTFSMetafileRecordList mirrors;
  NTFSMFTPairList pairs;
  NTFSMFTPairTracker mft{mfts, mirrors, merger, pairs};
  NTFSLogFileTracker log{merger};
  NTFSAttrDefTracker attrDef;
  NTFSUpCaseTracker upCase;

  // To be told before anything is fed: volumes whose end is not known are taken to reach the
  // device's end, and a start too close to that end gives no candidate.
  explicit Scan(uint64_t deviceSectors) {
    merger.SetDeviceSectors(deviceSectors);
    mft.SetDeviceSectors(deviceSectors);
    log.SetDeviceSectors(deviceSectors);
  }

  // FILE records at every sector of [from, to), each seen through a view of 1024 bytes.
  void FeedRecords(const Bytes& device, uint64_t from, uint64_t to) {
    // Two copies of the same bytes: the view works on rec, while the trackers for $LogFile,
    // $AttrDef and $UpCase get raw, which holds the sectors exactly as they lie on the device.
    BYTE rec[1024], raw[1024];
    for (uint64_t k = from; k < to; ++k) {
      const size_t at = k * kSector;
      // At the last sector only 512 bytes are left and the rest of the view stays zero. The range
      // must not go past the device, as this subtraction is unsigned and would wrap to a huge
      // size.
      const size_t n = std::min<size_t>(sizeof rec, device.size() - at);
      std::memset(rec, 0, sizeof rec);
      std::memcpy(rec, device.data() + at, n);
      std::memcpy(raw, rec, sizeof raw);
      CNTFSFileRecord view(rec, sizeof rec, false);
      // Called before the validity check, so the tracker gets every sector of the range in order,
      // also those that hold no record. It groups records into runs, and a run gives its evidence
      // only when it has ended.
      mft.AnalyzeFileRecord(k, view);
      if (!view.IsValid()) continue;
      if (IsLogFileFileRecord(view)) log.AddLogFileRecord(k, raw, sizeof raw);
      else if (IsNamedMetafileRecord(view, u"$AttrDef")) attrDef.AddAttrDefRecord(k, raw, sizeof raw);
      else if (IsNamedMetafileRecord(view, u"$UpCase")) upCase.AddUpCaseRecord(k, raw, sizeof raw);
    }
  }

  // The whole device in chunks of 1000 sectors: boot sectors, FILE records, content.
  void Walk(const Bytes& device) {
    // FILE records are read straight from the device buffer, so one that starts in a chunk's last
    // sector is still seen whole. Log pages are handed over chunk by chunk, and a page that
    // crosses a chunk end has to be completed by the tracker.
    const uint64_t sectors = device.size() / kSector;
    for (uint64_t first = 0; first < sectors; first += 1000) {
      const uint64_t count = std::min<uint64_t>(1000, sectors - first);
      for (uint64_t k = first; k < first + count; ++k) {
        const BYTE* s = device.data() + k * kSector;
        if (IsValidNTFSDBR(s)) AnalyzeNTFSDBRSector(merger, k, s);
        attrDef.TestSector(k, s);
        upCase.TestSector(k, s);
      }
      FeedRecords(device, first, first + count);
      log.ScanLogPages({device.data() + first * kSector, count * kSector}, first);
    }
  }

  // The first callback runs on the candidates before they are scored, which is why the matching is
  // done there: the sector counts it stores in a candidate are part of the score. The empty second
  // one is the hook for candidates that are kept.
  void Finish() {
    ScoreAndPruneCandidates(
        set,
        [&](Candidate& c) {
          attrDef.MatchCandidate(c);
          upCase.MatchCandidate(c);
          log.MatchCandidate(c);
        },
        {});
  }

  // The pointers still belong to the set and dangle once a merge or the pruning removes their
  // candidate, so take a new list after each step. They come in ascending order of start sector,
  // on which the tests' indexes rely.
  std::vector<Candidate*> All() {
    std::vector<Candidate*> out;
    for (auto& [key, c] : set) out.push_back(c.get());
    return out;
  }
};

// The image's bytes with its $UpCase holding the table a fresh volume of the older kind
// has (mkntfs writes a later one).
Bytes WithTemplateUpCase(ntfstest::NtfsImage& image, uint64_t* upcaseSectors) {
  Bytes bytes = image.Bytes();
  Bytes rec = image.Record(10);
  CNTFSMetafileRecordInfo info;
  EXPECT_TRUE(info.ParseFileRecord(rec.data(), 1024, 0));
  // Only the first run is overwritten, so it must hold the whole table: 65536 entries of 2 bytes
  // are 131072 bytes, which is 256 sectors or 32 clusters of 4096 bytes. The run's cluster number
  // counts from the start of the volume, hence also from the start of these bytes.
  const auto& run = info.GetDataRuns()[0];
  const auto table = GetNTFSUpCaseTemplate();
  const uint64_t at = static_cast<uint64_t>(run.lcn) * image.ClusterBytes();
  EXPECT_GE(run.length * image.ClusterBytes(), table.size());
  std::copy(table.begin(), table.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
  *upcaseSectors = table.size() / kSector;
  return bytes;
}

// --- The found-partition record and the saved search state ---

TEST(NtfsSearchEvidence, RecordSavesEveryFieldInItsWidth) {
  Candidate fresh;
  EXPECT_EQ(fresh.GetKind(), CSearchedPartitionInfo::kKindNTFS);
  testsupport::SectionBytes stream;
  fresh.SaveToStream(&stream);
  ASSERT_EQ(stream.bytes.size(), Candidate::kStoredSize);
  ASSERT_EQ(Candidate::kStoredSize, 161u);
  EXPECT_EQ(platform::LoadLE32(stream.bytes.data() + 73), 2u);  // sectors per file record
  EXPECT_EQ(platform::LoadLE32(stream.bytes.data() + 77), 0u);  // flags
  // Nine 64-bit fields, the last of which ends at 153 + 8 = 161, the end of the record. Their
  // default is all ones, because 0 is a real sector number and a real count.
  for (size_t off = 89; off <= 153; off += 8) EXPECT_EQ(platform::LoadLE64(stream.bytes.data() + off), kUnknown) << off;

  Candidate c;
  c.bySectorsPerCluster = 8;
  c.i64DataAreaStartSector = 2048;
  c.i64SerialNumber = 0x1122334455667788;
  c.dwFlags = kNTFSFromFirstBootRecord | kNTFSFromMFTPair;
  c.dwUseMFT = 1;
  c.i64TotalClusters = 1000;
  c.dwSectorsCount = 8000;
  c.i64AttrDefMatch = 5;
  c.i64UpcaseSector = 77;
  c.i64SectorsCountFromSystemFiles = 8192;
  testsupport::SectionBytes out;
  c.SaveToStream(&out);
  // Checked at raw offsets and not only by loading back: if saving and loading both moved a field,
  // the round trip would still pass, but states saved earlier would be misread.
  EXPECT_EQ(platform::LoadLE64(out.bytes.data() + 65), c.i64SerialNumber);
  EXPECT_EQ(platform::LoadLE32(out.bytes.data() + 81), 1u);
  EXPECT_EQ(platform::LoadLE64(out.bytes.data() + 105), 5u);
  EXPECT_EQ(platform::LoadLE64(out.bytes.data() + 145), 77u);
  Candidate back;
  back.LoadFromStream(&out);
  EXPECT_EQ(out.pos, out.bytes.size());
  EXPECT_EQ(back.i64SerialNumber, c.i64SerialNumber);
  EXPECT_EQ(back.dwFlags, c.dwFlags);
  EXPECT_EQ(back.dwUseMFT, 1u);
  EXPECT_EQ(back.dwProcessFilesFromMFTOnly, 0u);
  EXPECT_EQ(back.i64TotalClusters, 1000u);
  EXPECT_EQ(back.dwSectorsCount, 8000u);
  EXPECT_EQ(back.i64AttrDefMatch, 5u);
  EXPECT_EQ(back.i64UpcaseSector, 77u);
  EXPECT_EQ(back.i64LogFileSector, kUnknown);
  EXPECT_EQ(back.i64SectorsCountFromSystemFiles, 8192u);
}

TEST(NtfsSearchEvidence, VolumeBeyondThirtyTwoBitsKeepsItsSizeThroughTheStream) {
  Candidate c;
  c.bySectorsPerCluster = 8;
  c.i64TotalClusters = 0x30000000;  // 6 TiB
  // 0x30000000 * 8 = 0x180000000, which needs 33 bits. The field holds it in memory, whatever its
  // prefix suggests.
  c.dwSectorsCount = c.i64TotalClusters * 8;
  testsupport::SectionBytes out;
  c.SaveToStream(&out);
  // The stored field has four bytes and is capped at its largest value instead of losing its top
  // bits. On loading, that value means the size is to be taken from clusters times sectors per
  // cluster.
  EXPECT_EQ(platform::LoadLE32(out.bytes.data() + 41), 0xFFFFFFFFu);
  Candidate back;
  back.LoadFromStream(&out);
  EXPECT_EQ(back.dwSectorsCount, 0x180000000u);

  // A stored size that is a real 32-bit value stays as it was.
  Candidate small;
  small.bySectorsPerCluster = 1;
  small.i64TotalClusters = 5000;
  // Chosen to differ from 5000 * 1, so the test would fail if loading recomputed the size for each
  // record and not just for a capped one.
  small.dwSectorsCount = 4000;
  testsupport::SectionBytes s2;
  small.SaveToStream(&s2);
  Candidate back2;
  back2.LoadFromStream(&s2);
  EXPECT_EQ(back2.dwSectorsCount, 4000u);
}

TEST(NtfsSearchEvidence, SearchStateRoundTripAppendsAndRefusesImpossibleCounts) {
  NTFSMFTFileInfoList mfts;
  NTFSFileRecordExtentList extents;
  testsupport::SectionBytes empty;
  SaveMFTList(mfts, &empty);
  SaveExtentList(extents, &empty);
  // An empty list is stored as its 8-byte count alone, so two of them take 16 bytes.
  EXPECT_EQ(empty.bytes.size(), 16u);
  LoadMFTList(mfts, &empty);
  LoadExtentList(extents, &empty);
  EXPECT_TRUE(mfts.empty());
  EXPECT_TRUE(extents.empty());

  auto m = std::make_unique<NTFSMFTFileInfo>();
  m->SetRecordSector(4096);
  m->SetSectorsPerCluster(8);
  m->GetRuns().Append({512, 0, 64});
  m->GetRuns().Append({9000, 64, 16});
  mfts.push_back(std::move(m));
  NTFSFileRecordExtent e(100);
  // A record is 2 sectors here, so the one after sector 100 starts at 102 and joins the extent,
  // whose count becomes 2.
  ASSERT_TRUE(e.TryExtend(102));
  extents.push_back(e);
  extents.push_back(NTFSFileRecordExtent(5000));

  testsupport::SectionBytes state;
  SaveMFTList(mfts, &state);
  SaveExtentList(extents, &state);
  // Each list is an 8-byte count followed by its entries: one $MFT entry with two runs takes 66
  // bytes, and an extent takes 16, its first sector and its count.
  EXPECT_EQ(state.bytes.size(), 8 + 66 + 8 + 2 * 16u);
  // Loading appends behind what the lists already hold.
  LoadMFTList(mfts, &state);
  LoadExtentList(extents, &state);
  ASSERT_EQ(mfts.size(), 2u);
  EXPECT_EQ(mfts[1]->GetRecordSector(), 4096u);
  EXPECT_EQ(mfts[1]->GetSectorsPerCluster(), 8u);
  EXPECT_TRUE(NTFSRunListsEqual(mfts[0]->GetRuns(), mfts[1]->GetRuns()));
  ASSERT_EQ(extents.size(), 4u);
  EXPECT_EQ(extents[2].GetFirst(), 100u);
  EXPECT_EQ(extents[2].GetCount(), 2u);
  EXPECT_EQ(extents[3].GetFirst(), 5000u);

  // A damaged count is an error before anything is made.
  testsupport::SectionBytes bad;
  // Room for a single extent of 16 bytes behind a count that claims 2^40 of them. The loader has
  // to compare the count with the data that is left before it makes entries, so the list is still
  // empty after the error.
  bad.bytes.assign(8 + 16, 0);
  platform::StoreLE<uint64_t>(bad.bytes.data(), 1ull << 40);
  NTFSFileRecordExtentList none;
  try {
    LoadExtentList(none, &bad);
    FAIL() << "an impossible count was accepted";
  } catch (const CRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
  }
  EXPECT_TRUE(none.empty());
}

// --- Candidates from boot sectors of a real volume ---

struct BootCase {
  const char* name;
  uint64_t at;           // where the volume starts
  bool primary, backup;  // which boot sectors survive
};

TEST(NtfsSearchEvidence, BootSectorsOfARealVolume) {
  FRESH_IMAGE_OR_FAIL(image);
  const Geometry g(*image);
  const uint64_t clusters = g.total / g.spc;
  const BootCase cases[] = {
      {"both, volume before it fits", 2048, true, true},
      {"both, a volume length in", g.total + 1000, true, true},
      {"only the backup", g.total + 1000, false, true},
      {"only the primary", 100, true, false},
  };
  for (const BootCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    // The volume, one sector for its backup boot sector, and 100 more. From the backup to the
    // device's end there are thus 101 sectors, a number the check of the second candidate below
    // uses.
    const uint64_t deviceSectors = bc.at + g.total + 1 + 100;
    Bytes device = Place(image->Bytes(), bc.at, deviceSectors);
    if (!bc.primary) std::fill_n(device.begin() + static_cast<ptrdiff_t>(bc.at * kSector), kSector, 0);
    if (!bc.backup) std::fill_n(device.begin() + static_cast<ptrdiff_t>((bc.at + g.total) * kSector), kSector, 0);
    NTFSCandidateSet set;
    NTFSCandidateMerger merger(set);
    merger.SetDeviceSectors(deviceSectors);
    for (uint64_t k : {bc.at, bc.at + g.total})
      if (IsValidNTFSDBR(device.data() + k * kSector)) AnalyzeNTFSDBRSector(merger, k, device.data() + k * kSector);

    std::vector<Candidate*> all;
    for (auto& [key, c] : set) all.push_back(c.get());
    const uint32_t expected = (bc.primary ? 1u : 0u) | (bc.backup ? 2u : 0u);
    ASSERT_FALSE(all.empty());
    // The set is sorted by start sector, so the real volume comes before the one that would start
    // at its backup.
    Candidate& v = *all[0];
    EXPECT_EQ(v.i64DataAreaStartSector, bc.at);
    EXPECT_EQ(v.bySectorsPerCluster, g.spc);
    EXPECT_EQ(v.dwFlags, expected);
    EXPECT_EQ(v.i64TotalClusters, clusters);
    // Only whole clusters count: a total of 16383 sectors at 8 a cluster gives 2047 clusters and
    // 16376 sectors.
    EXPECT_EQ(v.dwSectorsCount, clusters * g.spc);
    EXPECT_EQ(v.dwFileSystemType, 3u);
    EXPECT_EQ(v.i64SerialNumber, platform::LoadLE64(image->BootSector() + 0x48));
    ScoreCandidate(v);
    // Each boot sector is worth 10 points.
    EXPECT_EQ(v.i64Score, bc.primary && bc.backup ? 20u : 10u);
    if (bc.primary && bc.backup) {
      // Any boot sector may be a primary or a backup. In the second case the primary at total +
      // 1000 could also be the backup of a volume that starts at 1000, and that guess must be gone
      // once the real backup has been met. In the first case the same guess would start below
      // sector 0.
      EXPECT_EQ(all.size(), 1u) << "the hypothesis that the first sector was a backup stays";
    } else if (bc.backup) {
      // The backup also reads as the first sector of a volume that the device end cuts.
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(all[1]->i64DataAreaStartSector, bc.at + g.total);
      EXPECT_EQ(all[1]->dwFlags, kNTFSFromFirstBootRecord);
      // 101 sectors are left from here to the device's end; with clusters of 8 that is 12
      // clusters, or 96 sectors.
      EXPECT_EQ(all[1]->dwSectorsCount, 101 / g.spc * g.spc);
    } else {
      EXPECT_EQ(all.size(), 1u);  // a backup hypothesis would start before sector 0
    }
  }

  // Five sectors before the device end there is no room for a volume.
  Bytes device = Place(image->Bytes(), 0, g.total + 1);
  NTFSCandidateSet set;
  NTFSCandidateMerger merger(set);
  // The boot sector is reported at total + 1 on a device of total + 6 sectors. The 5 that are left
  // are fewer than one cluster of 8, so it cannot open a volume; as a backup it closes one that
  // starts at sector 1.
  merger.SetDeviceSectors(g.total + 6);
  AnalyzeNTFSDBRSector(merger, g.total + 1, device.data());
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.begin()->second->dwFlags, kNTFSFromLastBootRecord);
}

TEST(NtfsSearchEvidence, CandidatesFromClusterNumbers) {
  // The structure at sector 1000 lies at cluster 100 of a volume of 8-sector clusters.
  auto c = NewCandidateFromLCN(1000, 100, 8, kNTFSFromIndexFolder, 5000);
  ASSERT_NE(c, nullptr);
  // 1000 - 100 * 8 = 200. With no size known, the volume is taken to reach the device's end: 4800
  // sectors, which is 600 clusters.
  EXPECT_EQ(c->i64DataAreaStartSector, 200u);
  EXPECT_EQ(c->i64TotalClusters, (5000u - 200) / 8);
  EXPECT_EQ(c->dwSectorsCount, (5000u - 200) / 8 * 8);
  EXPECT_EQ(c->i64SerialNumber, 0u);
  // 126 * 8 = 1008, more than the 1000 sectors before the structure.
  EXPECT_EQ(NewCandidateFromLCN(1000, 126, 8, 32, 5000), nullptr);           // would start before 0
  EXPECT_EQ(NewCandidateFromLCN(1000, 0, 8, 32, 5000), nullptr);             // in the volume's head
  EXPECT_EQ(NewCandidateFromLCN(1000, 1, 4, 32, 5000), nullptr);             // 4 sectors in
  EXPECT_NE(NewCandidateFromLCN(1000, 1, 8, 32, 5000), nullptr);             // 8 sectors in
  EXPECT_EQ(NewCandidateFromLCN(1000, UINT64_MAX, 8, 32, 5000), nullptr);    // no cluster
  EXPECT_EQ(NewCandidateFromLCN(1000, 1ull << 61, 8, 32, 5000), nullptr);    // product beyond 64 bits
  // A cluster size of 0 has to be refused before the sectors are divided by it.
  EXPECT_EQ(NewCandidateFromLCN(1000, 10, 0, 32, 5000), nullptr);

  std::list<std::unique_ptr<Candidate>> sizes;
  // Used when the cluster size is unknown: each power of two is tried, and those that give an
  // impossible start are left out. Cluster 10 lies 10 sectors in at size 1 and 640 at size 64, but
  // 1280 at size 128, which is past sector 1000.
  NewCandidatesForAllClusterSizes(1000, 10, 16, 5000, sizes);
  std::vector<unsigned> spcs;
  for (auto& s : sizes) spcs.push_back(s->bySectorsPerCluster);
  EXPECT_EQ(spcs, (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 64}));  // 128 would start before 0
}

TEST(NtfsSearchEvidence, MergingEvidenceIntoEqualCandidates) {
  NTFSCandidateSet set;
  NTFSCandidateMerger merger(set);
  auto make = [](uint64_t start, uint8_t spc, uint32_t flags) {
    auto c = std::make_unique<Candidate>();
    c->i64DataAreaStartSector = start;
    c->bySectorsPerCluster = spc;
    c->dwFlags = flags;
    return c;
  };
  set.Insert(make(100, 8, kNTFSFromFirstRestartPage));
  set.Insert(make(100, 8, kNTFSFromFirstRestartPage | kNTFSFromSingleMFT));
  set.Insert(make(100, 4, kNTFSFromFirstRestartPage));
  set.Insert(make(50, 8, kNTFSFromIndexFolder));

  // Only the start and the cluster size decide which candidates are equal, so the probe needs no
  // flags of its own.
  auto probe = make(100, 8, 0);
  // After the probe come the flags to set and then the flags to clear, and both changes reach
  // every equal candidate. The order of these two calls matters: the first candidate has only the
  // first-restart-page flag, and a candidate whose last flag is cleared is removed from the set.
  EXPECT_TRUE(merger.MergeEvidence(*probe, kNTFSFromSecondRestartPage, 0));
  EXPECT_TRUE(merger.MergeEvidence(*probe, 0, kNTFSFromFirstRestartPage));
  // The one left without evidence is gone; the other keeps what it had.
  auto [it, last] = set.EqualRange(*probe);
  ASSERT_EQ(std::distance(it, last), 2);
  EXPECT_EQ(it->second->dwFlags, kNTFSFromSecondRestartPage);
  EXPECT_EQ(std::next(it)->second->dwFlags, kNTFSFromSecondRestartPage | kNTFSFromSingleMFT);
  EXPECT_EQ(set.size(), 4u);
  EXPECT_TRUE(merger.MergeEvidence(*make(100, 4, 0), 0, kNTFSFromFirstRestartPage));
  EXPECT_EQ(set.size(), 3u);
  // With no equal candidate the result is false and nothing is inserted; making a new one is left
  // to the caller.
  EXPECT_FALSE(merger.MergeEvidence(*make(100, 16, 0), 1, 0));

  // Each successful merge adds 1 to the folder matches, so two calls leave 2. The candidate at 50
  // is the first in the set's order.
  EXPECT_TRUE(MergeIndexCandidate(set, *make(50, 8, 0)));
  EXPECT_TRUE(MergeIndexCandidate(set, *make(50, 8, 0)));
  EXPECT_EQ(set.begin()->second->i64FoldersMatch, 2u);
  EXPECT_FALSE(MergeIndexCandidate(set, *make(51, 8, 0)));

  std::list<CSearchedPartitionInfo*> out;
  // The candidates now belong to the list and no longer to the set, so the test has to delete
  // them.
  set.ReleaseAll(out);
  EXPECT_TRUE(set.empty());
  std::vector<uint64_t> starts;
  for (CSearchedPartitionInfo* p : out) starts.push_back(p->i64DataAreaStartSector), delete p;
  EXPECT_EQ(starts, (std::vector<uint64_t>{50, 100, 100}));
}

// A first boot record gives 10 points and an $MFT pair 30. Matches give 10 each from 256 $UpCase
// sectors, 10000 $LogFile sectors and 5 $AttrDef sectors on, and the rows stand on both sides of
// these limits. The unknown value is above every limit as a number but must earn nothing, as the
// first row shows. In the last row the nine flags give 90 and the three matches 30.
TEST(NtfsSearchEvidence, Scores) {
  struct Row {
    uint32_t flags;
    uint64_t upcase, log, attrdef;
    uint64_t score;
  } rows[] = {
      {kNTFSFromFirstBootRecord | kNTFSFromMFTPair, kUnknown, kUnknown, kUnknown, 40},
      {kNTFSFromFirstBootRecord | kNTFSFromMFTPair, 255, 0, 0, 40},
      {kNTFSFromFirstBootRecord | kNTFSFromMFTPair, 256, 0, 0, 50},
      {kNTFSFromIndexFolder | kNTFSFromFilesAnalysis, 0, 9999, 4, 0},
      {0, 0, 10000, 5, 20},
      {0x1FF, 1u << 20, 1u << 20, 1u << 20, 120},
  };
  for (const Row& r : rows) {
    Candidate c;
    c.dwFlags = r.flags;
    c.i64UpcaseMatch = r.upcase;
    c.i64LogFileMatch = r.log;
    c.i64AttrDefMatch = r.attrdef;
    ScoreCandidate(c);
    EXPECT_EQ(c.i64Score, r.score) << std::hex << r.flags;
  }
  EXPECT_STREQ(GetNTFSEvidenceFlagCaption(kNTFSFromMFTPair), "From mft files pair");
  EXPECT_STREQ(GetNTFSEvidenceFlagCaption(kNTFSFromIndexFolder), "From index/folder comparision");
  // A caption belongs to a single flag; a combination has none, and callers must expect null.
  EXPECT_EQ(GetNTFSEvidenceFlagCaption(kNTFSFromFirstBootRecord | kNTFSFromLastBootRecord), nullptr);
}

TEST(NtfsSearchEvidence, PruningKeepsTheFirstThousandAndStrongOnes) {
  // Starts run upwards from 1000, so the place of a candidate in the set is its start less 1000.
  auto fill = [](NTFSCandidateSet& set, size_t n, uint32_t flags) {
    for (size_t i = 0; i < n; ++i) {
      auto c = std::make_unique<Candidate>();
      c->i64DataAreaStartSector = 1000 + i;
      c->bySectorsPerCluster = 8;
      c->dwFlags = flags;
      set.Insert(std::move(c));
    }
  };
  {
    NTFSCandidateSet set;
    // All 1001 score 10, too little for the one beyond the first thousand. Starts 1000 to 1999
    // stay and 2000 goes, and the second callback runs only for those that stay.
    fill(set, 1001, kNTFSFromFirstBootRecord);
    size_t kept = 0;
    ScoreAndPruneCandidates(set, {}, [&](Candidate& c) {
      ++kept;
      // The partition start must already be filled in when the callback runs, as the callback may
      // need it.
      EXPECT_EQ(c.i64PartitionStartSector, c.i64DataAreaStartSector);
    });
    EXPECT_EQ(kept, 1000u);
    EXPECT_EQ(set.size(), 1000u);
    EXPECT_EQ(std::prev(set.end())->second->i64DataAreaStartSector, 1999u);
  }
  {
    NTFSCandidateSet set;
    fill(set, 1001, kNTFSFromFirstBootRecord);
    // 11 is enough for the one beyond the first thousand.
    ScoreAndPruneCandidates(set, [](Candidate& c) {
      // Start 2000 is the 1001st candidate. The match lifts it from 10 points to 20, which shows
      // that the first callback runs before the score is used.
      if (c.i64DataAreaStartSector == 2000) c.i64AttrDefMatch = 5;
    }, {});
    EXPECT_EQ(set.size(), 1001u);
  }
  {
    NTFSCandidateSet set;
    // 1000 candidates are not too many for the first rule, although each scores 0. What removes
    // them is the rule for lone index blocks, and it must run after the callback, because that is
    // where the ten with starts 1000 to 1009 get the file match that saves them.
    fill(set, 1000, kNTFSFromIndexFolder);
    ScoreAndPruneCandidates(set, {}, [](Candidate& c) {
      if (c.i64DataAreaStartSector < 1010) c.i64FilesMatch = 1;
    });
    EXPECT_EQ(set.size(), 10u) << "single index blocks without matches go once there are 50";
  }
  for (size_t n : {49u, 50u}) {
    NTFSCandidateSet set;
    // With the two candidates added below there are n in all, only one of which rests on an index
    // block alone. The limit of 50 therefore counts every candidate and not just those. Both
    // rounds end with 49: at 49 nothing is removed, at 50 the lone one is.
    fill(set, n - 2, kNTFSFromFirstBootRecord);
    auto lone = std::make_unique<Candidate>();
    lone->bySectorsPerCluster = 8;
    lone->dwFlags = kNTFSFromIndexFolder;
    set.Insert(std::move(lone));
    auto withBoot = std::make_unique<Candidate>();
    withBoot->bySectorsPerCluster = 4;
    withBoot->dwFlags = kNTFSFromIndexFolder | kNTFSFromFirstBootRecord;
    set.Insert(std::move(withBoot));
    ScoreAndPruneCandidates(set, {}, {});
    const auto indexOnly = std::count_if(set.begin(), set.end(), [](auto& e) { return e.second->dwFlags == kNTFSFromIndexFolder; });
    EXPECT_EQ(indexOnly, n == 49 ? 1 : 0) << n;
    EXPECT_EQ(set.size(), 49u) << "the one with a boot sector stays";
  }
}

// --- The system-file trackers ---

TEST(NtfsSearchEvidence, MatchedSectorRunsAndCounts) {
  NTFSMatchedSectorList list;
  for (uint64_t s = 100; s < 110; ++s) list.AddSector(s);
  for (uint64_t s = 200; s < 205; ++s) list.AddSector(s);
  ASSERT_EQ(list.Ranges().size(), 2u);
  EXPECT_EQ(list.Ranges()[0].count, 10u);
  struct Span {
    uint64_t first, last, count;
  } spans[] = {{95, 204, 15}, {102, 105, 4}, {95, 104, 5}, {105, 150, 5}, {0, 99, 0}, {110, 199, 0}, {204, 300, 1}};
  // Both ends of a span are included: 102 to 105 has 4 matched sectors, and 204 to 300 still has
  // the one at 204.
  for (const Span& s : spans) EXPECT_EQ(list.CountInSpan(s.first, s.last), s.count) << s.first << ".." << s.last;

  // Clusters 12..13 and 25 of a volume at sector 4 with 8-sector clusters, and a sparse run.
  NTFSRunList runs;
  runs.Append({12, 0, 2});
  // Cluster -1 marks a sparse run, which has no place on the device. It must be skipped and not
  // turned into a sector number.
  runs.Append({-1, 2, 5});
  runs.Append({25, 7, 1});
  // The first run covers all ten sectors from 100 to 109. Of the sectors from 200 to 204 only 204
  // lies in the last run.
  EXPECT_EQ(list.CountInRuns(runs, 4, 8), 10u + 1);  // [100, 115] and [204, 211]

  // Full: new runs are refused, the ones there still grow.
  EXPECT_EQ(kNTFSTrackerListLimit, 500000u);
  NTFSMatchedSectorList full(3);
  // Sectors 0, 2 and 4 fill the list, 100 would need a fourth run and is dropped, and 1 extends
  // the run at 0. That run now touches the one at 2, yet the two are not joined, so there are
  // still three.
  for (uint64_t s : {0, 2, 4, 100, 1}) full.AddSector(s);
  ASSERT_EQ(full.Ranges().size(), 3u);
  EXPECT_EQ(full.Ranges()[0].count, 2u);
  EXPECT_EQ(full.Ranges()[2].first, 4u);
}

TEST(NtfsSearchEvidence, TemplatesOfAFreshVolume) {
  FRESH_IMAGE_OR_FAIL(image);
  const auto upcase = GetNTFSUpCaseTemplate();
  size_t folded = 0;
  // The entry at byte 2 * u is the upper case of code unit u, little-endian. Units without another
  // upper case map to themselves and are not counted.
  for (size_t u = 0; u < 65536; ++u) folded += platform::LoadLE16(upcase.data() + 2 * u) != u;
  EXPECT_EQ(folded, 636u);
  for (auto [lower, upper] : {std::pair{0x61, 0x41}, {0xE0, 0xC0}, {0xFF, 0x178}, {0x3C2, 0x3A3}, {0x41, 0x41}})
    EXPECT_EQ(platform::LoadLE16(upcase.data() + 2 * lower), upper) << std::hex << lower;

  // The $AttrDef that mkntfs writes begins with the template's five sectors.
  Bytes rec = image->Record(4);
  CNTFSMetafileRecordInfo info;
  ASSERT_TRUE(info.ParseFileRecord(rec.data(), 1024, 0));
  const uint64_t at = static_cast<uint64_t>(info.GetDataRuns()[0].lcn) * image->ClusterBytes();
  const auto attrdef = GetNTFSAttrDefTemplate();
  // Only the template's own length is compared, so whatever follows it in the file does not
  // matter.
  EXPECT_TRUE(std::equal(attrdef.begin(), attrdef.end(), image->Bytes().begin() + static_cast<ptrdiff_t>(at)));
}

TEST(NtfsSearchEvidence, AttrDefAndUpCaseContentInsideTheirFiles) {
  FRESH_IMAGE_OR_FAIL(image);
  const Geometry g(*image);
  uint64_t upcaseSectors = 0;
  const Bytes bytes = WithTemplateUpCase(*image, &upcaseSectors);
  const uint64_t at = 64;
  Bytes device = Place(bytes, at, at + g.total + 1);
  // Where the $MFT starts on the device. Its records take 2 sectors each, so record 4 ($AttrDef)
  // is at m + 8 and record 10 ($UpCase) at m + 20.
  const uint64_t m = at + g.mftLcn * g.spc;

  for (bool tornUpCaseSector : {false, true}) {
    SCOPED_TRACE(tornUpCaseSector ? "one $UpCase sector differs" : "whole tables");
    Bytes d = device;
    Bytes upRec = image->Record(10);
    CNTFSMetafileRecordInfo up;
    ASSERT_TRUE(up.ParseFileRecord(upRec.data(), 1024, 0));
    const uint64_t upFirst = at + static_cast<uint64_t>(up.GetDataRuns()[0].lcn) * g.spc;
    // One flipped bit in the table's sector 100. Sectors are compared with the template one by
    // one, so only this one is lost and 255 of 256 match, just below the number that earns points.
    if (tornUpCaseSector) d[(upFirst + 100) * kSector + 7] ^= 1;

    Scan scan(d.size() / kSector);
    // The content is tested before any record is known. The trackers can take it in this order
    // because sectors and records are only brought together in MatchCandidate.
    for (uint64_t k = 0; k < d.size() / kSector; ++k) {
      scan.attrDef.TestSector(k, d.data() + k * kSector);
      scan.upCase.TestSector(k, d.data() + k * kSector);
    }
    scan.FeedRecords(d, m, m + 24);
    Candidate c;
    c.i64DataAreaStartSector = at;
    c.bySectorsPerCluster = g.spc;
    c.dwSectorsCount = g.total;
    c.i64MFTSector = m;
    scan.attrDef.MatchCandidate(c);
    scan.upCase.MatchCandidate(c);
    EXPECT_EQ(c.i64AttrDefSector, m + 8);
    EXPECT_EQ(c.i64AttrDefMatch, 5u);
    EXPECT_EQ(c.i64UpcaseSector, m + 20);
    EXPECT_EQ(c.i64UpcaseMatch, upcaseSectors - (tornUpCaseSector ? 1 : 0));
    ScoreCandidate(c);
    EXPECT_EQ(c.i64Score, tornUpCaseSector ? 10u : 20u);

    // Without a $MFT the first record inside the volume is taken; outside it, none.
    Candidate noMft;
    noMft.i64DataAreaStartSector = at;
    noMft.bySectorsPerCluster = g.spc;
    noMft.dwSectorsCount = g.total;
    scan.attrDef.MatchCandidate(noMft);
    EXPECT_EQ(noMft.i64AttrDefSector, m + 8);
    Candidate after;
    // The volume starts one sector after the $AttrDef record at m + 8, so that record is outside
    // it.
    after.i64DataAreaStartSector = m + 9;
    after.bySectorsPerCluster = g.spc;
    after.dwSectorsCount = 1000;
    // A leftover count that matching must set back to 0; otherwise a candidate without the file
    // would keep points it has not earned.
    after.i64AttrDefMatch = 99;
    scan.attrDef.MatchCandidate(after);
    EXPECT_EQ(after.i64AttrDefSector, kUnknown);
    EXPECT_EQ(after.i64AttrDefMatch, 0u);
  }
}

TEST(NtfsSearchEvidence, MFTRunsBecomeSinglesAndPairs) {
  FRESH_IMAGE_OR_FAIL(image);
  const Geometry g(*image);
  // The two scans below are named after the order in which a walk meets the two files, which rests
  // on this.
  ASSERT_LT(g.mftLcn, g.mirrLcn) << "mkntfs puts the mirror behind the MFT";
  const uint64_t at = 4096;
  const uint64_t deviceSectors = at + g.total + 1 + 4096;
  const Bytes device = Place(image->Bytes(), at, deviceSectors);
  const uint64_t m = at + g.mftLcn * g.spc;
  const uint64_t x = at + g.mirrLcn * g.spc;

  {
    SCOPED_TRACE("MFT first");
    Scan scan(deviceSectors);
    // Ends at sector m + 16, the start of record 8, so the run is still open: the $MFT record is
    // already listed but there is no candidate yet.
    scan.FeedRecords(device, m - 4, m + 17);
    EXPECT_TRUE(scan.set.empty()) << "a run gives evidence only once it ends";
    EXPECT_EQ(scan.mfts.size(), 1u);
    scan.FeedRecords(device, m + 17, m + 40);
    auto all = scan.All();
    ASSERT_EQ(all.size(), 1u);
    Candidate& v = *all[0];
    EXPECT_EQ(v.i64DataAreaStartSector, at);
    EXPECT_EQ(v.dwFlags, kNTFSFromSingleMFT);
    EXPECT_EQ(v.i64MFTSector, m);
    // $Bitmap bounds the volume: 8 clusters per byte of it.
    Bytes bitmapRec = image->Record(6);
    CNTFSFileRecord bview(bitmapRec.data(), 1024, false);
    NTFSBitmapFileInfo bitmap;
    ASSERT_TRUE(bitmap.Parse(bview, 0));
    // The size is in whole bytes, so this can be more than the boot sector's count: 2047 clusters
    // need 256 bytes, which stand for 2048.
    const uint64_t bitmapClusters = 8 * bitmap.GetDataSize();
    EXPECT_EQ(v.i64TotalClusters, std::min(bitmapClusters, (deviceSectors - at) / g.spc));
    EXPECT_EQ(v.dwSectorsCount, v.i64TotalClusters * g.spc);
    // Unlike the cluster count above, this value is not cut at the device's end.
    EXPECT_EQ(v.i64SectorsCountFromSystemFiles, bitmapClusters * g.spc);

    scan.FeedRecords(device, x - 2, x + 12);
    // The mirror has its own copies of the first records, so both lists below hold a second entry.
    // The pair replaces the single flag on the candidate that is already there and adds no other.
    ASSERT_EQ(scan.pairs.size(), 2u);
    all = scan.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->dwFlags, kNTFSFromMFTPair);
    EXPECT_EQ(scan.mfts.size(), 2u);
    EXPECT_EQ(scan.mirrors.size(), 2u);
  }
  {
    SCOPED_TRACE("mirror first");
    Scan scan(deviceSectors);
    scan.mft.SetUseBitmapForVolumeSize(false);
    scan.FeedRecords(device, x - 2, x + 12);
    scan.FeedRecords(device, m - 2, m + 40);
    auto all = scan.All();
    // The copy of record 0 in the mirror reads as a $MFT at the wrong place.
    ASSERT_EQ(all.size(), 2u);
    // The mirror lies behind the $MFT, so the start worked out from it is higher than the real
    // one. The test accepts either order and tells the two apart by their start.
    Candidate* v = all[0]->i64DataAreaStartSector == at ? all[0] : all[1];
    Candidate* wrong = v == all[0] ? all[1] : all[0];
    EXPECT_EQ(v->dwFlags, kNTFSFromSingleMFT);
    EXPECT_EQ(wrong->dwFlags, kNTFSFromSingleMFT);
    EXPECT_EQ(wrong->i64DataAreaStartSector, x - g.mftLcn * g.spc);
    EXPECT_EQ(v->i64TotalClusters, (deviceSectors - at) / g.spc) << "not bounded by $Bitmap";
    // Without $Bitmap the cluster count stays unknown, all ones, and multiplied by the cluster
    // size it wraps to 2^64 less that size.
    EXPECT_EQ(v->i64SectorsCountFromSystemFiles, static_cast<uint64_t>(-static_cast<int64_t>(g.spc)));
  }
}

// A $LogFile record page built from its layout: 8 sectors, update sequence at 40 with
// 9 words, every sector's last word the sequence number.
Bytes LogRecordPage(uint16_t usn) {
  Bytes page(kNTFSLogPageSize, 0x5A);
  std::memcpy(page.data(), "RCRD", 4);
  platform::StoreLE<uint16_t>(page.data() + 4, 40);
  platform::StoreLE<uint16_t>(page.data() + 6, 9);
  platform::StoreLE<uint16_t>(page.data() + 40, usn);
  // The check words sit in the last two bytes of each sector, at offsets 510, 1022 and so on up to
  // 4094. The page is whole only if all eight equal the word at offset 40; the ninth word of the
  // nine is that number itself.
  for (size_t s = 1; s <= 8; ++s) platform::StoreLE<uint16_t>(page.data() + s * kSector - 2, usn);
  return page;
}

TEST(NtfsSearchEvidence, RestartPagesAndTheLogFileRecord) {
  FRESH_IMAGE_OR_FAIL(image);
  const Geometry g(*image);
  Bytes rec = image->Record(2);
  CNTFSMetafileRecordInfo info;
  ASSERT_TRUE(info.ParseWithGeometry(rec.data(), 1024, 0));
  const uint64_t at = 64;
  const uint64_t first = at + info.GetFirstLCN() * g.spc;  // the first restart page
  const uint64_t dev = at + g.total + 1;
  // The pages are passed without content: the tracker has to work from their sector numbers and
  // the runs of the $LogFile record.
  const BYTE* none = nullptr;

  auto flagsAt = [](Scan& scan) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (Candidate* c : scan.All()) out.push_back({c->i64DataAreaStartSector, c->dwFlags});
    return out;
  };
  using Flags = std::vector<std::pair<uint64_t, uint32_t>>;
  {
    SCOPED_TRACE("record before both pages");
    Scan scan(dev);
    scan.log.AddLogFileRecord(at + 40, rec.data(), 1024);
    scan.log.AnalyzeRSTRRecord(first, none, 0);
    scan.log.AnalyzeRSTRRecord(first + 8, none, 0);
    // The page at the file's first cluster is the first restart page if the volume starts at at
    // (flag 64), or the second one if it starts 8 sectors earlier (flag 128). The next page, 8
    // sectors on, completes the first reading to 64 + 128 = 192, and the other guess remains
    // beside it.
    EXPECT_EQ(flagsAt(scan), (Flags{{at - 8, 128}, {at, 192}}));
  }
  {
    SCOPED_TRACE("record after both pages");
    Scan scan(dev);
    scan.log.AnalyzeRSTRRecord(first, none, 0);
    scan.log.AnalyzeRSTRRecord(first + 8, none, 0);
    // Without the runs of the $LogFile record a page says nothing about the start of a volume, so
    // it is only remembered. When the record comes, both pages are known at once and no guess at 8
    // sectors earlier is made.
    EXPECT_TRUE(scan.set.empty());
    scan.log.AddLogFileRecord(at + 40, rec.data(), 1024);
    EXPECT_EQ(flagsAt(scan), (Flags{{at, 192}}));
  }
  {
    SCOPED_TRACE("one page");
    Scan scan(dev);
    scan.log.AddLogFileRecord(at + 40, rec.data(), 1024);
    scan.log.AnalyzeRSTRRecord(first, none, 0);
    EXPECT_EQ(flagsAt(scan), (Flags{{at - 8, 128}, {at, 64}}));
  }

  // Record pages inside the $LogFile count for the candidate whose $MFT places it.
  Scan scan(dev);
  // Record 2 of the $MFT, hence 4 sectors in. The position matters here, as matching looks for the
  // record at that distance from the candidate's $MFT.
  scan.log.AddLogFileRecord(at + g.mftLcn * g.spc + 4, rec.data(), 1024);
  const uint64_t chunkFirst = first + 16 - 3;  // a page 3 sectors before the chunk end
  Bytes chunk1(3 * kSector), chunk2(40 * kSector, 0);
  const Bytes page = LogRecordPage(0x1234);
  std::copy(page.begin(), page.begin() + 3 * kSector, chunk1.begin());
  std::copy(page.begin() + 3 * kSector, page.end(), chunk2.begin());
  // The second chunk holds the last 5 sectors of the cut page at 0, a whole page at 10 and the
  // torn one at 20. The gaps keep their runs apart.
  std::copy(page.begin(), page.end(), chunk2.begin() + 10 * kSector);  // whole, at first + 8 + 13 - 3
  Bytes torn = page;
  // Changes the check word of the page's second sector. One wrong word makes the whole page
  // invalid, so none of its 8 sectors is counted.
  torn[2 * kSector - 2] ^= 1;
  std::copy(torn.begin(), torn.end(), chunk2.begin() + 20 * kSector);
  scan.log.ScanLogPages(chunk1, chunkFirst);
  scan.log.ScanLogPages(chunk2, chunkFirst + 3);
  const auto& ranges = scan.log.MatchedSectors().Ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, chunkFirst);
  // The 3 sectors from the first chunk and the 5 from the second form one run that starts in the
  // first chunk.
  EXPECT_EQ(ranges[0].count, 8u);
  EXPECT_EQ(ranges[1].first, chunkFirst + 3 + 10);
  Candidate c;
  c.i64DataAreaStartSector = at;
  c.bySectorsPerCluster = g.spc;
  c.dwSectorsCount = g.total;
  c.i64MFTSector = at + g.mftLcn * g.spc;
  scan.log.MatchCandidate(c);
  EXPECT_EQ(c.i64LogFileSector, c.i64MFTSector + 4);
  // Two whole pages of 8 sectors, both inside the file's runs.
  EXPECT_EQ(c.i64LogFileMatch, 16u);

  // A new scan never completes the page that the last one's end cut.
  Scan next(dev);
  // The start of a cut page is kept in the tracker that saw it. The fresh one gets only the last 5
  // sectors, drops them, and finds just the whole page at 10.
  next.log.ScanLogPages(chunk1, chunkFirst);
  Scan fresh(dev);
  fresh.log.ScanLogPages(chunk2, chunkFirst + 3);
  EXPECT_EQ(fresh.log.MatchedSectors().Ranges().size(), 1u);
}

// The whole road over real volumes placed in a larger device.
TEST(NtfsSearchEvidence, ScanOfAPlacedVolume) {
  FRESH_IMAGE_OR_FAIL(image);
  const Geometry g(*image);
  uint64_t upcaseSectors = 0;
  const Bytes bytes = WithTemplateUpCase(*image, &upcaseSectors);
  const uint64_t at = 3000;
  const uint64_t dev = at + g.total + 1 + 100;
  const uint64_t m = at + g.mftLcn * g.spc;
  const uint64_t clusters = g.total / g.spc;

  {
    SCOPED_TRACE("both boot sectors");
    Scan scan(dev);
    scan.Walk(Place(bytes, at, dev));
    scan.Finish();
    auto all = scan.All();
    ASSERT_EQ(all.size(), 1u);
    Candidate& v = *all[0];
    EXPECT_EQ(v.i64PartitionStartSector, at);
    EXPECT_EQ(v.dwFlags, kNTFSFromFirstBootRecord | kNTFSFromLastBootRecord | kNTFSFromMFTPair);
    // The boot sector is met before the $MFT, so its size is already set and the one from $Bitmap
    // does not replace it.
    EXPECT_EQ(v.dwSectorsCount, clusters * g.spc) << "the boot sector's size stands";
    EXPECT_EQ(v.i64MFTSector, m);
    EXPECT_EQ(v.i64LogFileSector, m + 4);
    EXPECT_EQ(v.i64LogFileMatch, 0u);
    EXPECT_EQ(v.i64AttrDefMatch, 5u);
    EXPECT_EQ(v.i64UpcaseMatch, upcaseSectors);
    // Two boot sectors give 20, the $MFT pair 30, and $AttrDef and $UpCase 10 each. The log has no
    // matching pages and adds nothing.
    EXPECT_EQ(v.i64Score, 20u + 30 + 10 + 10);
  }
  {
    SCOPED_TRACE("only the backup boot sector");
    Bytes device = Place(bytes, at, dev);
    std::fill_n(device.begin() + static_cast<ptrdiff_t>(at * kSector), kSector, 0);
    Scan scan(dev);
    scan.Walk(device);
    scan.Finish();
    auto all = scan.All();
    ASSERT_EQ(all.size(), 3u);
    // The MFT pair came first and took its size from $Bitmap; the backup's hypothesis
    // is another volume of the same start, as its size differs.
    EXPECT_EQ(all[0]->i64DataAreaStartSector, at);
    // The backup adds its flag to the pair's candidate even though the sizes differ, and it also
    // stands as a candidate of its own with the boot sector's size.
    EXPECT_EQ(all[0]->dwFlags, kNTFSFromMFTPair | kNTFSFromLastBootRecord);
    EXPECT_EQ(all[0]->i64Score, 30u + 10 + 10 + 10);
    EXPECT_EQ(all[1]->i64DataAreaStartSector, at);
    EXPECT_EQ(all[1]->dwFlags, kNTFSFromLastBootRecord);
    EXPECT_EQ(all[1]->dwSectorsCount, clusters * g.spc);
    EXPECT_EQ(all[1]->i64Score, 10u + 10 + 10);
    // The backup read as a first boot sector. The system files lie before this start, so only the
    // boot sector's 10 points count.
    EXPECT_EQ(all[2]->i64DataAreaStartSector, at + g.total);
    EXPECT_EQ(all[2]->dwFlags, kNTFSFromFirstBootRecord);
    EXPECT_EQ(all[2]->i64Score, 10u);
  }
}

}  // namespace
