// The NTFS sweep of damage that reads: records that pass their check but whose contents do
// not add up, attribute lists whose sectors are gone, images cut inside the MFT, and a
// volume of 4,096-byte file records on 512-byte sectors. Volumes are written by mkntfs and
// ntfs-3g once per process; each case damages a copy, builds the tree by the quick build or
// by the complete rebuild after a whole-device scan, recovers every file and holds what came
// back against the bytes each file was written with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filetree/intelligent_search.h"
#include "filetree/tree_build_loss.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_fixture_model.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/ntfs_builds.h"
#include "output/ntfs_scan.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/memory_device.h"

namespace {

using damagesweep::Bytes;
using damagesweep::Original;
constexpr uint64_t kSector = 512;

// ---------------------------------------------------------------------------------------
// The volumes.

using Model = ntfstest::FixtureModel;

// A file whose only name lies in an extension record: so many runs (data and holes in
// turn) that its record gives its name away; the attribute list is non-resident.
std::string ManyRuns(const std::string& path, int pieces, int pieceBytes) {
  std::string s;
  for (int i = 0; i < pieces; ++i)
    s += "write " + path + " " + std::to_string(pieceBytes) + " " + std::to_string(1000 + i) + "\nhole " + path + " " +
         std::to_string(pieceBytes) + "\n";
  return s;
}

std::string Script(int clusterBytes, int extPieces) {
  std::string s =
      "mkdir /docs\n"
      "write /docs/a.txt 300 1\n"    // resident
      "write /docs/b.bin 20000 2\n"  // non-resident
      "mkdir /docs/sub\n"
      "write /docs/sub/c.bin 5000 3\n"
      "write /names.bin 3000 4\n";
  // Hard links: a file named many times, its names spread over extension records.
  for (int i = 1; i <= 30; ++i) s += "link /names.bin /a_rather_long_hard_link_name_number_" + std::to_string(i) + ".bin\n";
  s += ManyRuns("/ext.bin", extPieces, clusterBytes);
  s +=
      "write /gone.bin 8192 9\n"
      "write /late1.bin 3000 10\n"
      "write /late2.txt 200 11\n"
      "mkdir /last\n"
      "write /last/z.bin 7000 12\n"
      "delete /gone.bin\n";
  return s;
}

struct Volume {
  std::unique_ptr<ntfstest::NtfsImage> image;
  std::vector<Original> originals;
  std::map<std::string, std::vector<std::string>> links;  // by original path
  std::map<std::string, uint64_t> records;  // files by volume path
  std::string why;
  // A file's record by the manifest; a folder's by its name.
  uint64_t RecordOf(const std::string& path) const {
    if (records.count(path) != 0) return records.at(path);
    const std::string leaf = path.substr(path.rfind('/') + 1);
    const int64_t n = image->FindRecordByName(std::u16string(leaf.begin(), leaf.end()));
    EXPECT_GE(n, 0) << "no record for " << path;
    return n < 0 ? 0 : static_cast<uint64_t>(n);
  }
};

std::unique_ptr<Volume> MakeVolume(bool largeRecords) {
  auto v = std::make_unique<Volume>();
  const int cluster = largeRecords ? 4096 : 1024;
  // A record of 4,096 bytes holds four times the runs: the many-runs file needs as many more.
  const std::string script = Script(cluster, largeRecords ? 1200 : 400);
  v->image = ntfstest::NtfsImage::Make(largeRecords ? 24 : 4, cluster, script, &v->why, largeRecords ? 4096 : 512);
  if (!v->image) return v;
  if (largeRecords && !v->image->UseSmallSectors(&v->why)) {
    v->image.reset();
    return v;
  }
  Model model;
  model.Run(script);
  for (const auto& [path, bytes] : model.files) {
    const ntfstest::ManifestEntry* e = v->image->Find(path);
    if (!e || ntfstest::Sha256Hex(bytes) != e->sha256 || e->size != bytes.size()) {
      v->why = "the bytes made for " + path + " are not those the fixture wrote";
      v->image.reset();
      return v;
    }
    v->records[path] = e->record;
    v->originals.push_back({path.substr(1), bytes, model.deleted.count(path) != 0, true});
    if (model.links.count(path) != 0)
      for (const std::string& link : model.links.at(path)) v->links[path.substr(1)].push_back(link.substr(1));
  }
  return v;
}

const Volume& TheVolume(bool largeRecords) {
  static const std::unique_ptr<Volume> small = MakeVolume(false);
  if (!largeRecords) return *small;
  static const std::unique_ptr<Volume> large = MakeVolume(true);
  return *large;
}

// ---------------------------------------------------------------------------------------
// The damage. Every edit of a record's contents is made in its fixed-up form and then put
// back on disk with its trailers, so that the record passes its check.

enum class Kind {
  kFirstAttributeAtData,     // the header's first-attribute offset points at the $DATA
  kFirstAttributePastUsed,   // ... past the bytes in use
  kFileNameRetyped,          // every $FILE_NAME of the record another type
  kNameExtensionTorn,        // the extension record holding the only $FILE_NAME: torn, garbled
  kNameExtensionZeroed,
  kNameExtensionUnreadable,
  kAttributeListUnreadable,  // the first sector of a non-resident $ATTRIBUTE_LIST
  kAttributeListZeroed,
  kCut,                      // the image ends inside the MFT
  kMftRecordUnreadable,      // the $MFT's own record: the rebuild knows no MFT position
};

using ntfsscan::Build;

struct Case {
  std::string name;
  bool large = false;
  Build build = Build::kQuick;
  Kind kind = Kind::kFirstAttributeAtData;
  std::string target;  // volume path
  // For a cut: the record of `target` (or the MFT's last record in use when empty) where the
  // image ends, and the sectors of it kept.
  uint64_t keep = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> AllCases() {
  struct Row {
    const char* label;
    Kind kind;
    const char* target;
    uint64_t keep;
  };
  const Row rows[] = {
      {"FirstAttributeAtData_Resident", Kind::kFirstAttributeAtData, "/docs/a.txt", 0},
      {"FirstAttributeAtData_NonResident", Kind::kFirstAttributeAtData, "/docs/b.bin", 0},
      {"FirstAttributePastUsed_Resident", Kind::kFirstAttributePastUsed, "/docs/a.txt", 0},
      {"FirstAttributePastUsed_InFolder", Kind::kFirstAttributePastUsed, "/docs/sub/c.bin", 0},
      {"FileNameRetyped_NonResident", Kind::kFileNameRetyped, "/docs/b.bin", 0},
      {"FileNameRetyped_Folder", Kind::kFileNameRetyped, "/docs/sub", 0},
      {"FileNameRetyped_HardLinks", Kind::kFileNameRetyped, "/names.bin", 0},
      {"NameExtensionTorn", Kind::kNameExtensionTorn, "/ext.bin", 0},
      {"NameExtensionZeroed", Kind::kNameExtensionZeroed, "/ext.bin", 0},
      {"NameExtensionUnreadable", Kind::kNameExtensionUnreadable, "/ext.bin", 0},
      {"AttributeListFirstSectorUnreadable", Kind::kAttributeListUnreadable, "/ext.bin", 0},
      {"AttributeListFirstSectorZeroed", Kind::kAttributeListZeroed, "/ext.bin", 0},
      {"CutAtFirstUserRecord", Kind::kCut, "/docs/a.txt", 0},
      {"CutInsideFirstUserRecord", Kind::kCut, "/docs/a.txt", 1},
      {"CutAtMiddleRecord", Kind::kCut, "/ext.bin", 0},
      {"CutInsideLastRecord", Kind::kCut, "", 1},
      {"MftRecordUnreadable", Kind::kMftRecordUnreadable, "", 0},
  };
  std::vector<Case> cases;
  for (bool large : {false, true})
    for (Build build : {Build::kQuick, Build::kComplete})
      for (const Row& r : rows) {
        Case c;
        c.large = large;
        c.build = build;
        c.kind = r.kind;
        c.target = r.target;
        c.keep = r.keep;
        c.name = std::string(r.label) + (large ? "_LargeRecords" : "_SmallRecords") +
                 (build == Build::kQuick ? "_QuickBuild" : "_CompleteRebuild");
        cases.push_back(c);
      }
  return cases;
}

// The attribute at `type`/`index` of a fixed-up record, as an offset; 0 when none.
size_t AttributeAt(Bytes& r, uint32_t type, int index = 0) {
  const BYTE* a = FindNTFSAttribute(r.data(), type, index, static_cast<int>(r.size()));
  return a ? static_cast<size_t>(a - r.data()) : 0;
}

// Runs `edit` on record `number` of `disk` in its fixed-up form and puts it back.
template <typename Edit>
void EditRecord(const ntfstest::NtfsImage& image, Bytes& disk, uint64_t number, Edit edit) {
  const uint64_t offset = image.RecordOffset(number);
  const size_t length = image.RecordBytes();
  ASSERT_LE(offset + length, disk.size());
  Bytes r(disk.begin() + static_cast<ptrdiff_t>(offset), disk.begin() + static_cast<ptrdiff_t>(offset + length));
  ASSERT_EQ(GetRecordNumberField(r.data()), number) << "the record is not where the sweep thinks";
  ASSERT_TRUE(ApplyUpdateSequence(r.data(), static_cast<int>(length)));
  edit(r);
  UndoUpdateSequence(r.data(), static_cast<int>(length));
  std::copy(r.begin(), r.end(), disk.begin() + static_cast<ptrdiff_t>(offset));
}

// The extension record that holds the first $FILE_NAME of record `base`, from its list.
uint64_t NameExtensionRecord(const ntfstest::NtfsImage& image, const Bytes& disk, uint64_t base, uint64_t* listSector) {
  Bytes r(disk.begin() + static_cast<ptrdiff_t>(image.RecordOffset(base)),
          disk.begin() + static_cast<ptrdiff_t>(image.RecordOffset(base) + image.RecordBytes()));
  if (!ApplyUpdateSequence(r.data(), static_cast<int>(r.size()))) return 0;
  const size_t at = AttributeAt(r, kNTFSAttrAttributeList);
  if (at == 0 || r[at + 8] == 0) return 0;  // the sweep wants a non-resident list
  // The first run's cluster; one run is all ntfs-3g gives a list this short.
  const size_t pairs = at + platform::LoadLE16(&r[at + 0x20]);
  const int lengthBytes = r[pairs] & 0x0F, offsetBytes = r[pairs] >> 4;
  int64_t lcn = 0;
  for (int i = 0; i < offsetBytes; ++i) lcn |= int64_t{r[pairs + 1 + lengthBytes + i]} << (8 * i);
  *listSector = static_cast<uint64_t>(lcn) * image.ClusterBytes() / kSector;
  const uint64_t size = platform::LoadLE64(&r[at + 0x30]);
  const uint8_t* list = disk.data() + *listSector * kSector;
  for (uint64_t e = 0; e + 0x20 <= size;) {
    const uint16_t length = platform::LoadLE16(list + e + 4);
    if (platform::LoadLE32(list + e) == kNTFSAttrFileName) return platform::LoadLE64(list + e + 0x10) & 0xFFFFFFFFFFFFull;
    if (length == 0) break;
    e += length;
  }
  return 0;
}

// The number of the MFT's last record in use, by the $MFT's $DATA size.
uint64_t MftRecordsInUse(const ntfstest::NtfsImage& image) {
  Bytes r = image.Record(0);
  if (!ApplyUpdateSequence(r.data(), static_cast<int>(r.size()))) return 0;
  const size_t at = AttributeAt(r, kNTFSAttrData);
  return at ? platform::LoadLE64(&r[at + 0x30]) / image.RecordBytes() : 0;
}

// Applies the case to `disk`, marking unreadable sectors in `bad`.
void Damage(const Case& c, const Volume& v, Bytes& disk, std::set<uint64_t>& bad) {
  ntfstest::NtfsImage& image = *v.image;
  const uint64_t number = c.target.empty() ? MftRecordsInUse(image) - 1 : v.RecordOf(c.target);
  switch (c.kind) {
    case Kind::kMftRecordUnreadable:
      for (uint64_t s = 0; s < image.RecordBytes() / kSector; ++s) bad.insert(image.RecordOffset(0) / kSector + s);
      return;
    case Kind::kFirstAttributeAtData:
      EditRecord(image, disk, number, [](Bytes& r) {
        const size_t data = AttributeAt(r, kNTFSAttrData);
        ASSERT_GT(data, AttributeAt(r, kNTFSAttrFileName));
        platform::StoreLE<uint16_t>(&r[0x14], static_cast<uint16_t>(data));
      });
      return;
    case Kind::kFirstAttributePastUsed:
      EditRecord(image, disk, number, [](Bytes& r) {
        const uint32_t used = platform::LoadLE32(&r[0x18]);
        platform::StoreLE<uint16_t>(&r[0x14], static_cast<uint16_t>((used + 8 + 7) & ~7u));
      });
      return;
    case Kind::kFileNameRetyped:
      EditRecord(image, disk, number, [](Bytes& r) {
        size_t at = 0;
        int retyped = 0;
        while ((at = AttributeAt(r, kNTFSAttrFileName)) != 0) {
          platform::StoreLE<uint32_t>(&r[at], 0x40);  // an object id
          ++retyped;
        }
        ASSERT_GT(retyped, 0);
      });
      return;
    case Kind::kNameExtensionTorn:
    case Kind::kNameExtensionZeroed:
    case Kind::kNameExtensionUnreadable: {
      uint64_t listSector = 0;
      const uint64_t ext = NameExtensionRecord(image, disk, number, &listSector);
      ASSERT_NE(ext, 0u) << "the file's name does not lie in an extension record";
      {
        Bytes base = image.Record(number);
        ASSERT_TRUE(ApplyUpdateSequence(base.data(), static_cast<int>(base.size())));
        ASSERT_EQ(AttributeAt(base, kNTFSAttrFileName), 0u) << "the base record keeps a name";
      }
      const uint64_t offset = image.RecordOffset(ext);
      if (c.kind == Kind::kNameExtensionTorn) {
        // A write that reached the record's first sector only: its attribute garbled, the
        // sector's trailer no longer the record's sequence number.
        EditRecord(image, disk, ext, [](Bytes& r) {
          const size_t at = AttributeAt(r, kNTFSAttrFileName);
          ASSERT_NE(at, 0u);
          for (size_t i = 0x18; i < 0x40; ++i) r[at + i] ^= 0x5A;
        });
        disk[offset + kSector - 2] ^= 0x01;
      } else if (c.kind == Kind::kNameExtensionZeroed) {
        std::memset(disk.data() + offset, 0, image.RecordBytes());
      } else {
        for (uint64_t s = 0; s < image.RecordBytes() / kSector; ++s) bad.insert(offset / kSector + s);
      }
      return;
    }
    case Kind::kAttributeListUnreadable:
    case Kind::kAttributeListZeroed: {
      uint64_t listSector = 0;
      ASSERT_NE(NameExtensionRecord(image, disk, number, &listSector), 0u);
      if (c.kind == Kind::kAttributeListZeroed)
        std::memset(disk.data() + listSector * kSector, 0, kSector);
      else
        bad.insert(listSector);
      return;
    }
    case Kind::kCut: {
      const uint64_t end = image.RecordOffset(number) + c.keep * kSector;
      ASSERT_LT(end, disk.size());
      disk.resize(end);
      return;
    }
  }
}

// How many MFT records a cut took: every record within the MFT's data size (its runs may
// reach further, over no records of its own) that does not lie wholly before the end of
// the image.
uint64_t RecordsCut(const Volume& v, uint64_t diskBytes) {
  ntfstest::NtfsImage& image = *v.image;
  Bytes r = image.Record(0);
  if (!ApplyUpdateSequence(r.data(), static_cast<int>(r.size()))) return 0;
  const size_t at = AttributeAt(r, kNTFSAttrData);
  const uint64_t dataSize = platform::LoadLE64(&r[at + 0x30]);
  const uint64_t first = image.RecordOffset(0);
  const uint64_t records = dataSize / image.RecordBytes();
  const uint64_t kept = (diskBytes - first) / image.RecordBytes();  // whole records left
  return records > kept ? records - kept : 0;
}

using ntfsscan::Scan;
using ntfsscan::Tree;

// The originals as the tree may show them: a file with hard links is shown under the name
// its record puts first for display, which may be one of its links.
std::vector<Original> AsShown(const Volume& v, const damagesweep::Outcome& out) {
  std::vector<Original> originals = v.originals;
  for (Original& o : originals) {
    if (v.links.count(o.path) == 0 || out.files.count(o.path) != 0) continue;
    for (const std::string& link : v.links.at(o.path))
      if (out.files.count(link) != 0) {
        o.path = link;
        break;
      }
  }
  return originals;
}

using ntfsscan::Built;
using ntfsscan::BuildTree;

class NtfsRecordDamageSweep : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsRecordDamageSweep, EveryFileIsItsBytesListedOrCounted) {
  const Case& c = GetParam();
  const Volume& v = TheVolume(c.large);
  if (!v.image) FAIL() << v.why;
  Bytes disk = v.image->Bytes();
  std::set<uint64_t> bad;
  Damage(c, v, disk, bad);
  if (HasFatalFailure()) return;
  const uint64_t diskBytes = disk.size();
  testsupport::MemoryDevice device(std::move(disk));
  for (uint64_t s : bad) device.MarkBad(s);
  Built b = BuildTree(c.build, device);
  const std::string label = c.name + " (loss said: " + damagesweep::Describe(b.loss) + ")";
  const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
  damagesweep::ExpectRuleHolds(AsShown(v, out), out, label);
  if (c.kind == Kind::kCut) {
    // The count says what the cut took: the records past the end, not some other number.
    const uint64_t cut = RecordsCut(v, diskBytes);
    EXPECT_EQ(b.loss.mftRecords, cut) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsRecordDamageSweep, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

// Both volumes come back whole and quiet by both builds: every file its bytes at its own
// path, nothing listed, nothing counted. The large-record volume is what a volume formatted
// with large file records on an ordinary disk looks like.
struct Healthy {
  bool large;
  Build build;
};

class NtfsRecordSweepHealthy : public ::testing::TestWithParam<Healthy> {};

TEST_P(NtfsRecordSweepHealthy, ComesBackWholeAndQuiet) {
  const Healthy& h = GetParam();
  const Volume& v = TheVolume(h.large);
  if (!v.image) FAIL() << v.why;
  if (h.large) {
    ASSERT_EQ(v.image->RecordBytes(), 4096u);
    ASSERT_EQ(platform::LoadLE16(v.image->BootSector() + 0x0B), kSector);
  }
  testsupport::MemoryDevice device(v.image->Bytes());
  Built b = BuildTree(h.build, device);
  ASSERT_NE(b.root, nullptr);
  const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
  EXPECT_EQ(damagesweep::ExpectQuiet(AsShown(v, out), out, "healthy"), 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsRecordSweepHealthy,
                         ::testing::Values(Healthy{false, Build::kQuick}, Healthy{false, Build::kComplete},
                                           Healthy{true, Build::kQuick}, Healthy{true, Build::kComplete}),
                         [](const auto& info) {
                           return std::string(info.param.large ? "LargeRecords" : "SmallRecords") +
                                  (info.param.build == Build::kQuick ? "_QuickBuild" : "_CompleteRebuild");
                         });

}  // namespace
