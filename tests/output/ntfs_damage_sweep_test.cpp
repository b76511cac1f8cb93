// The damage sweep of NTFS: one volume written by mkntfs and ntfs-3g in two rounds, so that
// every file record the sweep tears has an older version, as an interrupted write leaves it.
// Each case damages a copy of the volume in one record (or a range of the MFT), builds its
// tree by the quick build or by the complete rebuild after a whole-device scan, recovers
// every file and holds what came back against the bytes each file was written with: a file
// counted whole has exactly its bytes; a file missing is covered by a count the build said.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_build_loss.h"
#include "filetree/tree_deleter.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_fixture_model.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/ntfs_scan.h"
#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "support/damage_sweep.h"
#include "support/memory_device.h"

namespace {

using damagesweep::Bytes;
using damagesweep::Original;
constexpr uint64_t kSector = 512;

// ---------------------------------------------------------------------------------------
// The volume: what the first round writes, and what the second changes. Every file whose
// record the sweep tears is changed by the second round, so its record has an older
// version; the deletions of the second round come last, so no deleted file's clusters
// are written again.

std::string FirstRound() {
  std::string s =
      "mkdir /docs\n"
      "write /docs/res.txt 300 1\n"    // resident; grows into the second sector
      "write /docs/grow.txt 100 2\n"   // resident, all in the first sector; then grows across
      "write /docs/big.bin 20000 3\n"  // non-resident
      "mkdir /zip\n"
      "compress /zip\n"
      "text /zip/c.txt 60000 6\n"
      "write /sparse.bin 4096 7\n"
      "hole /sparse.bin 50000\n"
      "write /sparse.bin 4096 8\n";
  // A file whose pieces interleave with small files: its pairs end in the first sector.
  for (int i = 0; i < 30; ++i)
    s += "write /frag.bin 1024 " + std::to_string(100 + i) + "\nwrite /fill" + std::to_string(i) + ".bin 1024 " +
         std::to_string(200 + i) + "\n";
  // Data and holes in turn: more runs than one record holds, so its $DATA goes on in
  // extension records named by an attribute list.
  for (int i = 0; i < 400; ++i) s += "write /ext.bin 1024 " + std::to_string(1000 + i) + "\nhole /ext.bin 1024\n";
  s +=
      "write /gone.bin 8192 9\n"
      "write /gone.txt 200 10\n"
      "mkdir /olddir\n"
      "write /olddir/inner.bin 5000 11\n";
  return s;
}

std::string SecondRound() {
  std::string s =
      "write /docs/res.txt 100 21\n"
      "write /docs/grow.txt 500 22\n"
      "write /docs/big.bin 20000 23\n"
      // The folder's index outgrows its record.
      "write /docs/keep.txt 50 4\n"
      "mkdir /docs/sub\n"
      "write /docs/sub/deep.bin 3000 5\n"
      "write /docs/late1.txt 10 24\n"
      "write /docs/late2.bin 2000 25\n"
      "text /zip/c.txt 20000 26\n"
      "hole /sparse.bin 30000\n"
      "write /sparse.bin 2048 27\n"
      "write /ext.bin 1024 28\n";
  // Its pairs now cross into the second sector.
  for (int i = 30; i < 70; ++i)
    s += "write /frag.bin 1024 " + std::to_string(100 + i) + "\nwrite /fill" + std::to_string(i) + ".bin 1024 " +
         std::to_string(200 + i) + "\n";
  s +=
      "write /gone.bin 4096 29\n"
      "write /gone.txt 100 30\n"
      "write /olddir/late.bin 700 31\n"
      "delete /gone.bin\n"
      "delete /gone.txt\n"
      "delete /olddir/inner.bin\n"
      "delete /olddir/late.bin\n"
      "delete /olddir\n";
  return s;
}

using Model = ntfstest::FixtureModel;

// The volume as the second round left it, what it held after the first, and every file.
struct Volume {
  std::unique_ptr<ntfstest::NtfsImage> image;
  Bytes before;
  std::vector<Original> originals;
  std::map<std::string, uint64_t> records;  // files and folders, by volume path
  std::string why;
};

const Volume& TheVolume() {
  static const Volume volume = [] {
    Volume v;
    v.image = ntfstest::NtfsImage::Make(4, 1024, FirstRound(), &v.why);
    if (!v.image) return v;
    v.before = v.image->Bytes();
    if (!v.image->Continue(SecondRound(), &v.why)) {
      v.image.reset();
      return v;
    }
    Model model;
    model.Run(FirstRound());
    model.Run(SecondRound());
    for (const auto& [path, bytes] : model.files) {
      const ntfstest::ManifestEntry* e = v.image->Find(path);
      if (!e) {
        v.why = "no manifest line for " + path;
        v.image.reset();
        return v;
      }
      if (ntfstest::Sha256Hex(bytes) != e->sha256 || e->size != bytes.size()) {
        v.why = "the bytes made for " + path + " are not those the fixture wrote";
        v.image.reset();
        return v;
      }
      v.records[path] = e->record;
      // Deleted files are judged: nothing is written after the deletions.
      v.originals.push_back({path.substr(1), bytes, model.deleted.count(path) != 0, true});
    }
    for (const std::string& folder : model.folders) {
      const std::string leaf = folder.substr(folder.rfind('/') + 1);
      const int64_t n = v.image->FindRecordByName(std::u16string(leaf.begin(), leaf.end()));
      if (n < 0) {
        v.why = "no record for the folder " + folder;
        v.image.reset();
        return v;
      }
      v.records[folder] = static_cast<uint64_t>(n);
    }
    return v;
  }();
  return volume;
}

// ---------------------------------------------------------------------------------------
// The damage.

enum class Shape {
  kFlippedTrailer,  // one byte of a sector's update-sequence trailer flipped
  kStale,           // the sector as the first round left it, with its older sequence number
  kZeroed,
  kForeign,         // the same sector of the next record: a write that landed one record off
  kUnreadable,      // the record's sectors fail to read
};

enum class Build { kQuick, kComplete };

struct Case {
  std::string name;
  Build build;
  // One record's sector ...
  std::string target;  // volume path; empty for an MFT range
  // An extension record of `target` holding a piece of its $DATA: 1 the first (the pieces
  // after it are still there: a gap), 2 the last (the map ends early); 0 the target's own.
  int extension = 0;
  Shape shape = Shape::kFlippedTrailer;
  int sector = 0;  // of the record's two; -1 for all of it
  // ... or a range of the MFT's user records made unreadable.
  enum class Range { kNone, kStart, kMiddle, kEnd } range = Range::kNone;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Target {
  const char* label;
  const char* path;
};
const Target kTargets[] = {
    {"LiveResidentFile", "/docs/res.txt"},
    {"LiveGrownResidentFile", "/docs/grow.txt"},
    {"LiveNonResidentFile", "/docs/big.bin"},
    {"LiveFragmentedFile", "/frag.bin"},
    {"LiveCompressedFile", "/zip/c.txt"},
    {"LiveSparseFile", "/sparse.bin"},
    {"LiveAttributeListFile", "/ext.bin"},
    {"DeletedFile", "/gone.bin"},
    {"DeletedResidentFile", "/gone.txt"},
    {"Folder", "/docs"},
    {"DeletedFolder", "/olddir"},
};

std::vector<Case> AllCases() {
  struct Torn {
    const char* label;
    Shape shape;
    int sector;
  };
  const Torn torn[] = {
      {"FlippedTrailer0", Shape::kFlippedTrailer, 0}, {"FlippedTrailer1", Shape::kFlippedTrailer, 1},
      {"StaleSector0", Shape::kStale, 0},             {"StaleSector1", Shape::kStale, 1},
      {"ZeroedSector0", Shape::kZeroed, 0},           {"ZeroedSector1", Shape::kZeroed, 1},
      {"ForeignSector0", Shape::kForeign, 0},         {"ForeignSector1", Shape::kForeign, 1},
  };
  std::vector<Case> cases;
  for (Build build : {Build::kQuick, Build::kComplete}) {
    const std::string suffix = build == Build::kQuick ? "_QuickBuild" : "_CompleteRebuild";
    for (const Target& t : kTargets)
      for (const Torn& s : torn) {
        Case c;
        c.name = std::string(s.label) + "_" + t.label + suffix;
        c.build = build;
        c.target = t.path;
        c.shape = s.shape;
        c.sector = s.sector;
        cases.push_back(c);
      }
    const Torn ext[] = {{"Unreadable", Shape::kUnreadable, 0},
                        {"Zeroed", Shape::kZeroed, -1},
                        {"TornSector0", Shape::kFlippedTrailer, 0},
                        {"TornSector1", Shape::kFlippedTrailer, 1}};
    for (int which : {1, 2})
      for (const Torn& s : ext) {
        Case c;
        c.name = std::string(which == 1 ? "FirstExtensionRecord" : "LastExtensionRecord") + s.label +
                 "_LiveAttributeListFile" + suffix;
        c.build = build;
        c.target = "/ext.bin";
        c.extension = which;
        c.shape = s.shape;
        c.sector = s.sector;
        cases.push_back(c);
      }
    for (auto [label, range] : {std::pair{"Start", Case::Range::kStart}, std::pair{"Middle", Case::Range::kMiddle},
                                std::pair{"End", Case::Range::kEnd}}) {
      Case c;
      c.name = std::string("UnreadableMftRange") + label + suffix;
      c.build = build;
      c.shape = Shape::kUnreadable;
      c.range = range;
      cases.push_back(c);
    }
  }
  return cases;
}

// The value of the attribute list of record `base` (ntfs-3g keeps it non-resident), read
// from the image; empty without one.
Bytes AttributeListOf(ntfstest::NtfsImage& image, uint64_t base) {
  Bytes r = image.Record(base);
  if (r.empty() || !ApplyUpdateSequence(r.data(), static_cast<int>(r.size()))) return {};
  const BYTE* list = FindNTFSAttribute(r.data(), kNTFSAttrAttributeList, 0, static_cast<int>(r.size()));
  if (!list) return {};
  const size_t at = static_cast<size_t>(list - r.data());
  if (IsAttributeResident(list)) {
    const size_t from = at + GetResidentValueOffset(list);
    const size_t to = std::min(r.size(), from + GetResidentValueLength(list));
    return from < to ? Bytes(r.begin() + static_cast<ptrdiff_t>(from), r.begin() + static_cast<ptrdiff_t>(to)) : Bytes{};
  }
  // Its mapping pairs, decoded here so that the sweep does not lean on the reader it tests.
  const uint64_t size = platform::LoadLE64(list + 0x30);
  const size_t attrEnd = std::min(r.size(), at + platform::LoadLE32(list + 4));
  const uint8_t* bytes = image.Bytes().data();
  const size_t total = image.Bytes().size();
  Bytes value;
  int64_t lcn = 0;
  for (size_t p = at + platform::LoadLE16(list + 0x20); p < attrEnd && r[p] != 0 && value.size() < size;) {
    const int lengthBytes = r[p] & 0x0F, offsetBytes = r[p] >> 4;
    if (p + 1 + lengthBytes + offsetBytes > attrEnd || lengthBytes > 8 || offsetBytes > 8) return {};
    uint64_t clusters = 0;
    for (int i = 0; i < lengthBytes; ++i) clusters |= uint64_t{r[p + 1 + i]} << (8 * i);
    int64_t delta = 0;
    for (int i = 0; i < offsetBytes; ++i) delta |= int64_t{r[p + 1 + lengthBytes + i]} << (8 * i);
    if (offsetBytes > 0 && (r[p + lengthBytes + offsetBytes] & 0x80)) delta -= int64_t{1} << (8 * offsetBytes);
    lcn += delta;
    const uint64_t from = static_cast<uint64_t>(lcn) * image.ClusterBytes();
    const uint64_t length = clusters * image.ClusterBytes();
    if (!platform::InBounds(total, from, length)) return {};
    value.insert(value.end(), bytes + from, bytes + from + length);
    p += 1 + lengthBytes + offsetBytes;
  }
  if (value.size() < size) return {};
  value.resize(size);
  return value;
}

// The numbers of the extension records that hold pieces of the unnamed $DATA of the record
// `base`, in the attribute list's order (by starting VCN).
std::vector<uint64_t> DataExtensionRecords(ntfstest::NtfsImage& image, uint64_t base) {
  const Bytes list = AttributeListOf(image, base);
  std::vector<uint64_t> out;
  for (size_t e = 0; e + 0x20 <= list.size();) {
    const uint16_t length = platform::LoadLE16(&list[e + 4]);
    const uint64_t number = platform::LoadLE64(&list[e + 0x10]) & 0xFFFFFFFFFFFFull;
    if (platform::LoadLE32(&list[e]) == kNTFSAttrData && number != base) out.push_back(number);
    if (length == 0) break;
    e += length;
  }
  return out;
}

// The records of the files and folders the volume was written with, lowest first.
std::vector<uint64_t> UserRecords(const Volume& v) {
  std::vector<uint64_t> out;
  for (const auto& [path, n] : v.records) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// Applies the case to `disk`, marking unreadable sectors in `bad`.
void Damage(const Case& c, const Volume& v, Bytes& disk, std::set<uint64_t>& bad) {
  ntfstest::NtfsImage& image = *v.image;
  const uint64_t spr = image.RecordBytes() / kSector;
  if (c.range != Case::Range::kNone) {
    // Eight records of the files and folders the volume was written with, never the
    // volume's own (records 0 to 15 are its system files, 16 to 23 reserved, and ntfs-3g
    // gives files numbers from 64 on): the first eight, eight from the middle of them,
    // and the last eight, up to the last record written (the MFT's records past it were
    // never used).
    const std::vector<uint64_t> users = UserRecords(v);
    ASSERT_GE(users.size(), 16u);
    ASSERT_GT(users.front(), 23u);
    const uint64_t first = c.range == Case::Range::kStart    ? users.front()
                           : c.range == Case::Range::kMiddle ? users[users.size() / 2]
                                                             : users.back() - 7;
    for (uint64_t n = first; n < first + 8; ++n)
      for (uint64_t s = 0; s < spr; ++s) bad.insert(image.RecordOffset(n) / kSector + s);
    return;
  }
  ASSERT_EQ(v.records.count(c.target), 1u) << c.target;
  uint64_t number = v.records.at(c.target);
  if (c.extension != 0) {
    const std::vector<uint64_t> ext = DataExtensionRecords(image, number);
    ASSERT_GE(ext.size(), 2u) << "the attribute list names too few extension records holding $DATA";
    number = c.extension == 1 ? ext.front() : ext.back();
  }
  const uint64_t offset = image.RecordOffset(number);
  ASSERT_LE(offset + image.RecordBytes(), disk.size());
  {
    // The record is where the sweep thinks it is.
    Bytes r = image.Record(number);
    ASSERT_EQ(std::memcmp(r.data(), "FILE", 4), 0);
    ASSERT_EQ(GetRecordNumberField(r.data()), number);
  }
  uint8_t* sector = disk.data() + offset + static_cast<size_t>(std::max(c.sector, 0)) * kSector;
  switch (c.shape) {
    case Shape::kFlippedTrailer:
      sector[kSector - 2] ^= 0x01;
      break;
    case Shape::kStale: {
      const uint8_t* old = v.before.data() + (sector - disk.data());
      ASSERT_NE(std::memcmp(old, sector, kSector), 0) << "the second round did not rewrite this sector";
      ASSERT_EQ(std::memcmp(v.before.data() + offset, "FILE", 4), 0) << "no older version of the record";
      // Its update sequence number is the older one: it differs from the current record's.
      ASSERT_NE(platform::LoadLE16(old + kSector - 2), platform::LoadLE16(sector + kSector - 2));
      std::memcpy(sector, old, kSector);
      break;
    }
    case Shape::kZeroed:
      if (c.sector < 0)
        std::memset(disk.data() + offset, 0, image.RecordBytes());
      else
        std::memset(sector, 0, kSector);
      break;
    case Shape::kForeign: {
      const uint8_t* next = disk.data() + offset + image.RecordBytes();
      ASSERT_EQ(std::memcmp(next, "FILE", 4), 0) << "the next record was never written";
      std::memcpy(sector, next + (sector - disk.data() - offset), kSector);
      break;
    }
    case Shape::kUnreadable:
      for (uint64_t s = 0; s < spr; ++s) bad.insert(offset / kSector + s);
      break;
  }
}

// ---------------------------------------------------------------------------------------
// The two builds.

using ntfsscan::Scan;
using ntfsscan::Tree;

class NtfsDamageSweep : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsDamageSweep, EveryFileIsItsBytesListedOrCounted) {
  const Case& c = GetParam();
  const Volume& v = TheVolume();
  if (!v.image) FAIL() << v.why;
  Bytes disk = v.image->Bytes();
  std::set<uint64_t> bad;
  Damage(c, v, disk, bad);
  if (HasFatalFailure()) return;
  // Unreadable sectors are so from the start: the scan of the complete rebuild meets them
  // too, as on a failing disk.
  testsupport::MemoryDevice device(std::move(disk));
  for (uint64_t s : bad) device.MarkBad(s);

  TreeBuildLoss loss;
  Tree root;
  if (c.build == Build::kQuick) {
    CNTFSDirectoryTreeBuilder builder(0);
    root.reset(builder.Run(0, &device, nullptr));
    loss.mftRecords = builder.GetUnreadableRecordCount();
  } else {
    Scan scan(device);
    CSearchedPartitionInfo* volume = scan.At(0);
    ASSERT_NE(volume, nullptr) << "the scan proposed no volume where it lies";
    root.reset(BuildFileTreeWithControllers(scan.controllers, volume, &device, 0, nullptr, &loss));
  }
  std::vector<Original> originals = v.originals;
  for (Original& o : originals)
    // A deleted file whose record lost its first sector has nothing left that names it: the
    // MFT bitmap says free and no folder lists it, so it is a never-used record to any build.
    if (o.deleted && c.shape == Shape::kZeroed && c.sector == 0 && c.extension == 0 && "/" + o.path == c.target)
      o.judged = false;
  const damagesweep::Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  damagesweep::ExpectRuleHolds(originals, out, c.name + " (loss said: " + damagesweep::Describe(loss) + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsDamageSweep, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

// The volume is what the cases need: the undamaged volume gives every file back exactly by
// both builds, and the records the cases tear lie as the case names say.
TEST(NtfsDamageSweepVolume, TheUndamagedVolumeComesBackWholeAndHasTheShapesTheCasesNeed) {
  const Volume& v = TheVolume();
  if (!v.image) FAIL() << v.why;
  ntfstest::NtfsImage& image = *v.image;
  EXPECT_GE(DataExtensionRecords(image, v.records.at("/ext.bin")).size(), 2u);
  // The grown record's first round ended in its first sector; the second crosses into the
  // next (the fixed-up bytes in use, at 0x18).
  for (const char* grown : {"/docs/grow.txt", "/frag.bin"}) {
    const uint64_t offset = image.RecordOffset(v.records.at(grown));
    EXPECT_LE(platform::LoadLE32(v.before.data() + offset + 0x18), 510u) << grown;
    EXPECT_GT(platform::LoadLE32(image.Bytes().data() + offset + 0x18), 512u) << grown;
  }
  for (Build build : {Build::kQuick, Build::kComplete}) {
    testsupport::MemoryDevice device(image.Bytes());
    TreeBuildLoss loss;
    Tree root;
    if (build == Build::kQuick) {
      CNTFSDirectoryTreeBuilder builder(0);
      root.reset(builder.Run(0, &device, nullptr));
      loss.mftRecords = builder.GetUnreadableRecordCount();
    } else {
      Scan scan(device);
      CSearchedPartitionInfo* volume = scan.At(0);
      ASSERT_NE(volume, nullptr);
      root.reset(BuildFileTreeWithControllers(scan.controllers, volume, &device, 0, nullptr, &loss));
    }
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(loss.Any());
    const damagesweep::Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
    EXPECT_TRUE(out.listed.empty());
    for (const Original& o : v.originals) {
      ASSERT_EQ(out.files.count(o.path), 1u) << o.path;
      EXPECT_TRUE(out.files.at(o.path) == o.bytes) << o.path;
    }
  }
}

}  // namespace
