// The NTFS sweep of damage that reads: records whose every sector passes its check but
// whose contents do not add up (runs to cluster 0, before it, into $MFT, past the volume,
// holes where the attribute allows none, a $DATA that is not one). Each case damages a
// copy of one volume written by mkntfs and ntfs-3g, builds its tree by the quick build or
// by the complete rebuild, recovers every file and holds what came back against the bytes
// each file was written with; the damaged file must be listed with the reason the damage
// is. The other half: healthy volumes of every cluster size and of the shapes real volumes
// have come back whole by both builds, nothing listed, nothing counted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filetree/file_node.h"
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
#include "support/temp_dir.h"

namespace {

using damagesweep::Bytes;
using damagesweep::Original;
using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;
using platform::StoreLE;
constexpr uint64_t kSector = 512;

using ntfstest::Pattern;
using Model = ntfstest::FixtureModel;

struct Volume {
  std::unique_ptr<ntfstest::NtfsImage> image;
  std::vector<Original> originals;
  std::string why;
};

// Formats a volume and runs the rounds through the fixture; every file of the manifest is
// checked against the model, so the originals are the bytes the fixture wrote. A file
// deleted in a round before the last may have lost its record to a later file: it is not
// judged. `amend`, when given, adds to each round after the first what the volume as the
// rounds before left it calls for; `earlier`, when given, gets the volume's bytes as each
// round before the last left them.
using AmendRound = std::function<void(ntfstest::NtfsImage&, size_t, std::string&)>;
Volume MakeVolume(int megabytes, int clusterBytes, std::vector<std::string> rounds, const AmendRound& amend = {},
                  std::vector<Bytes>* earlier = nullptr) {
  Volume v;
  v.image = ntfstest::NtfsImage::Make(megabytes, clusterBytes, rounds.front(), &v.why);
  for (size_t i = 1; v.image && i < rounds.size(); ++i) {
    if (earlier) earlier->push_back(v.image->Bytes());
    if (amend) amend(*v.image, i, rounds[i]);
    if (!v.image->Continue(rounds[i], &v.why)) v.image.reset();
  }
  if (!v.image) return v;
  Model model;
  std::set<std::string> deletedEarly;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const std::set<std::string> before = model.deleted;
    model.Run(rounds[i]);
    if (i + 1 < rounds.size())
      for (const std::string& d : model.deleted)
        if (before.count(d) == 0) deletedEarly.insert(d);
  }
  // Each name of a file with hard links is judged as a file of its own.
  for (const auto& [path, names] : model.links)
    for (const std::string& name : names) model.files[name] = model.files[path];
  for (const auto& [path, bytes] : model.files) {
    const ntfstest::ManifestEntry* e = v.image->Find(path);
    if (!e || ntfstest::Sha256Hex(bytes) != e->sha256 || e->size != bytes.size()) {
      v.why = "the bytes made for " + path + " are not those the fixture wrote";
      v.image.reset();
      return v;
    }
    Original o{path.substr(1), bytes, model.deleted.count(path) != 0, deletedEarly.count(path) == 0};
    v.originals.push_back(o);
  }
  return v;
}

// ---------------------------------------------------------------------------------------
// Reading and editing records and their runs with decoders of the test's own.

struct MapRun {
  int64_t lcn;  // -1 for a hole
  uint64_t length;
};

std::vector<MapRun> DecodePairs(const uint8_t* p, size_t available) {
  std::vector<MapRun> runs;
  int64_t lcn = 0;
  for (size_t at = 0; at < available && p[at] != 0;) {
    const int lengthBytes = p[at] & 0x0F, offsetBytes = p[at] >> 4;
    if (at + 1 + lengthBytes + offsetBytes > available) break;
    uint64_t length = 0;
    for (int i = 0; i < lengthBytes; ++i) length |= uint64_t{p[at + 1 + i]} << (8 * i);
    if (offsetBytes == 0) {
      runs.push_back({-1, length});
    } else {
      int64_t delta = 0;
      for (int i = 0; i < offsetBytes; ++i) delta |= int64_t{p[at + 1 + lengthBytes + i]} << (8 * i);
      if (p[at + lengthBytes + offsetBytes] & 0x80) delta -= int64_t{1} << (8 * offsetBytes);
      lcn += delta;
      runs.push_back({lcn, length});
    }
    at += 1 + static_cast<size_t>(lengthBytes + offsetBytes);
  }
  return runs;
}

int SignedBytes(int64_t v) {
  for (int k = 1; k < 8; ++k)
    if (v >= -(int64_t{1} << (8 * k - 1)) && v < (int64_t{1} << (8 * k - 1))) return k;
  return 8;
}

Bytes EncodePairs(const std::vector<MapRun>& runs) {
  Bytes out;
  int64_t last = 0;
  for (const MapRun& r : runs) {
    const int lengthBytes = SignedBytes(static_cast<int64_t>(r.length));
    const int64_t delta = r.lcn - last;
    const int offsetBytes = r.lcn < 0 && r.lcn == -1 ? 0 : SignedBytes(delta);
    out.push_back(static_cast<uint8_t>(offsetBytes << 4 | lengthBytes));
    for (int i = 0; i < lengthBytes; ++i) out.push_back(static_cast<uint8_t>(r.length >> (8 * i)));
    for (int i = 0; i < offsetBytes; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * i)));
    if (offsetBytes) last = r.lcn;
  }
  out.push_back(0);
  return out;
}

// The offset of the first unnamed $DATA in the fixed-up record; -1 without.
int UnnamedDataAt(const Bytes& fixed) {
  for (uint32_t at = LoadLE16(fixed.data() + 0x14); at + 8 <= fixed.size();) {
    const uint32_t type = LoadLE32(fixed.data() + at), length = LoadLE32(fixed.data() + at + 4);
    if (type == 0xFFFFFFFF || length == 0 || at + length > fixed.size()) break;
    if (type == kNTFSAttrData && fixed[at + 9] == 0) return static_cast<int>(at);
    at += length;
  }
  return -1;
}

// Edits record `number` of the volume in `disk` in its fixed-up form and puts it back in
// its on-disk form, every sector's check still passing.
void EditRecord(const ntfstest::NtfsImage& image, Bytes& disk, uint64_t number, const std::function<void(Bytes&)>& edit) {
  const uint64_t offset = image.RecordOffset(number);
  ASSERT_LE(offset + image.RecordBytes(), disk.size());
  Bytes r(disk.begin() + static_cast<ptrdiff_t>(offset), disk.begin() + static_cast<ptrdiff_t>(offset + image.RecordBytes()));
  ASSERT_EQ(std::memcmp(r.data(), "FILE", 4), 0);
  ASSERT_EQ(LoadLE32(r.data() + 0x2C), number) << "the record is not where the sweep thinks it is";
  const uint16_t usa = LoadLE16(r.data() + 4), count = LoadLE16(r.data() + 6);
  ASSERT_EQ(count, r.size() / kSector + 1);
  const uint16_t usn = LoadLE16(r.data() + usa);
  for (uint16_t i = 1; i < count; ++i) {
    ASSERT_EQ(LoadLE16(r.data() + i * kSector - 2), usn);
    StoreLE<uint16_t>(r.data() + i * kSector - 2, LoadLE16(r.data() + usa + 2 * i));
  }
  edit(r);
  for (uint16_t i = 1; i < count; ++i) {
    StoreLE<uint16_t>(r.data() + usa + 2 * i, LoadLE16(r.data() + i * kSector - 2));
    StoreLE<uint16_t>(r.data() + i * kSector - 2, usn);
  }
  std::copy(r.begin(), r.end(), disk.begin() + static_cast<ptrdiff_t>(offset));
}

// Rewrites the runs of the record's first unnamed $DATA through `change`, keeping the
// VCNs they cover.
void EditRuns(const ntfstest::NtfsImage& image, Bytes& disk, uint64_t number,
              const std::function<void(std::vector<MapRun>&)>& change) {
  EditRecord(image, disk, number, [&](Bytes& r) {
    const int at = UnnamedDataAt(r);
    ASSERT_GT(at, 0);
    uint8_t* attr = r.data() + at;
    ASSERT_EQ(attr[8], 1) << "the $DATA is resident";
    const uint32_t length = LoadLE32(attr + 4), pairsAt = LoadLE16(attr + 0x20);
    std::vector<MapRun> runs = DecodePairs(attr + pairsAt, length - pairsAt);
    ASSERT_FALSE(runs.empty());
    uint64_t before = 0;
    for (const MapRun& run : runs) before += run.length;
    change(runs);
    uint64_t after = 0;
    for (const MapRun& run : runs) after += run.length;
    ASSERT_EQ(after, before);
    const Bytes pairs = EncodePairs(runs);
    ASSERT_LE(pairs.size(), length - pairsAt) << "the changed runs do not fit the attribute";
    std::fill(attr + pairsAt, attr + length, 0);
    std::copy(pairs.begin(), pairs.end(), attr + pairsAt);
  });
}

// The runs of the record's first unnamed $DATA as the volume holds them.
std::vector<MapRun> RunsOf(ntfstest::NtfsImage& image, uint64_t number) {
  Bytes copy = image.Bytes();
  std::vector<MapRun> runs;
  EditRuns(image, copy, number, [&](std::vector<MapRun>& r) { runs = r; });
  return runs;
}

// ---------------------------------------------------------------------------------------
// The builds.

using ntfsscan::Build;
using ntfsscan::Built;
using ntfsscan::BuildTree;

const char* BuildName(Build b) { return b == Build::kQuick ? "QuickBuild" : "CompleteRebuild"; }

// ---------------------------------------------------------------------------------------
// The damage sweep's volume.

std::string DamageRound() {
  std::string s =
      "mkdir /d\n"
      "write /d/res.txt 300 1\n"     // resident, 328-byte attribute
      "write /d/big.bin 20000 2\n"   // non-resident, plain
      "mkdir /z\n"
      "compress /z\n"
      "text /z/c.txt 60000 3\n"      // compressed, units stored compressed in their first clusters
      "write /sparse.bin 4096 4\n"
      "hole /sparse.bin 50000\n"
      "write /sparse.bin 4096 5\n";
  s +=
      "write /gone.bin 8192 6\n"
      "delete /gone.bin\n";
  return s;
}

struct DamageVolume {
  Volume v;
  std::map<std::string, uint64_t> records;
};

const DamageVolume& TheDamageVolume() {
  static const DamageVolume volume = [] {
    DamageVolume d;
    d.v = MakeVolume(4, 1024, {DamageRound()});
    if (!d.v.image) return d;
    for (const auto& e : d.v.image->Manifest()) d.records[e.path] = e.record;
    return d;
  }();
  return volume;
}

enum class Damage {
  kRunToClusterZero,
  kRunNegative,
  kRunIntoMft,
  kRunPastVolume,  // the device goes on after the volume
  kRunPastDevice,
  kHoleInPlainFile,
  kUnitStartsWithHole,
  kPairsGarbled,
  kMapCutShort,
  kDataNamed,
  kDataRetyped,
  kResidentFlagFlipped,
  kValueShortened,
  kValueShortenedPastAlignment,
  kValueLengthened,
};

struct Case {
  std::string name;
  Build build;
  std::string target;
  Damage damage;
  // The reason the damaged file must be listed with when it comes back; none where the
  // judge alone decides.
  std::optional<RecoverFailure> reason;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> AllCases() {
  struct Row {
    const char* label;
    const char* target;
    Damage damage;
    std::optional<RecoverFailure> reason;
  };
  const std::optional<RecoverFailure> none;
  const Row rows[] = {
      {"RunToClusterZero_LiveFile", "/d/big.bin", Damage::kRunToClusterZero, RecoverFailure::kOutsideVolume},
      {"RunNegative_LiveFile", "/d/big.bin", Damage::kRunNegative, RecoverFailure::kOutsideVolume},
      {"RunIntoMft_LiveFile", "/d/big.bin", Damage::kRunIntoMft, RecoverFailure::kOutsideVolume},
      {"RunPastVolume_LiveFile", "/d/big.bin", Damage::kRunPastVolume, RecoverFailure::kOutsideVolume},
      {"RunPastDevice_LiveFile", "/d/big.bin", Damage::kRunPastDevice, none},
      {"RunToClusterZero_DeletedFile", "/gone.bin", Damage::kRunToClusterZero, RecoverFailure::kOutsideVolume},
      {"RunNegative_DeletedFile", "/gone.bin", Damage::kRunNegative, RecoverFailure::kOutsideVolume},
      // Where a deleted file's runs lie on the MFT's clusters (which it may have taken since)
      // they are left empty: no other file's bytes are written for them.
      {"RunIntoMft_DeletedFile", "/gone.bin", Damage::kRunIntoMft, RecoverFailure::kOutsideVolume},
      {"RunPastVolume_DeletedFile", "/gone.bin", Damage::kRunPastVolume, RecoverFailure::kOutsideVolume},
      {"RunPastVolume_SparseFile", "/sparse.bin", Damage::kRunPastVolume, RecoverFailure::kOutsideVolume},
      {"HoleInPlainFile", "/d/big.bin", Damage::kHoleInPlainFile, RecoverFailure::kMapDamaged},
      {"CompressionUnitStartsWithHole", "/z/c.txt", Damage::kUnitStartsWithHole, RecoverFailure::kMapDamaged},
      {"PairsGarbled_LiveFile", "/d/big.bin", Damage::kPairsGarbled, RecoverFailure::kMapDamaged},
      {"MapCutShort_SparseFile", "/sparse.bin", Damage::kMapCutShort, RecoverFailure::kMapDamaged},
      {"DataNamed_ResidentFile", "/d/res.txt", Damage::kDataNamed, RecoverFailure::kNoDataAttribute},
      {"DataNamed_NonResidentFile", "/d/big.bin", Damage::kDataNamed, RecoverFailure::kNoDataAttribute},
      {"DataRetyped_ResidentFile", "/d/res.txt", Damage::kDataRetyped, RecoverFailure::kNoDataAttribute},
      {"DataRetyped_NonResidentFile", "/d/big.bin", Damage::kDataRetyped, RecoverFailure::kNoDataAttribute},
      {"DataRetyped_CompressedFile", "/z/c.txt", Damage::kDataRetyped, RecoverFailure::kNoDataAttribute},
      {"ResidentFlagFlipped_ResidentFile", "/d/res.txt", Damage::kResidentFlagFlipped, RecoverFailure::kNoDataAttribute},
      {"ResidentFlagFlipped_NonResidentFile", "/d/big.bin", Damage::kResidentFlagFlipped,
       RecoverFailure::kNoDataAttribute},
      {"ValueShortened", "/d/res.txt", Damage::kValueShortened, RecoverFailure::kNoDataAttribute},
      {"ValueShortenedPastAlignment", "/d/res.txt", Damage::kValueShortenedPastAlignment,
       RecoverFailure::kNoDataAttribute},
      {"ValueLengthened", "/d/res.txt", Damage::kValueLengthened, RecoverFailure::kNoDataAttribute},
  };
  std::vector<Case> cases;
  for (Build build : {Build::kQuick, Build::kComplete})
    for (const Row& r : rows) cases.push_back({std::string(r.label) + "_" + BuildName(build), build, r.target, r.damage, r.reason});
  return cases;
}

// Applies the damage to `disk`, which may grow (a device that goes on after the volume).
void Apply(const Case& c, const DamageVolume& d, Bytes& disk) {
  ntfstest::NtfsImage& image = *d.v.image;
  ASSERT_EQ(d.records.count(c.target), 1u) << c.target;
  const uint64_t number = d.records.at(c.target);
  const uint64_t cluster = image.ClusterBytes();
  const uint64_t volumeClusters = LoadLE64(image.BootSector() + 0x28) * kSector / cluster;
  const int64_t mftLcn = static_cast<int64_t>(LoadLE64(image.BootSector() + 0x30));
  auto firstStored = [](std::vector<MapRun>& runs) -> MapRun& {
    for (MapRun& r : runs)
      if (r.lcn >= 0) return r;
    ADD_FAILURE() << "no stored run";
    return runs.front();
  };
  switch (c.damage) {
    case Damage::kRunToClusterZero:
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) { firstStored(runs).lcn = 0; });
      break;
    case Damage::kRunNegative:
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) { firstStored(runs).lcn = -40; });
      break;
    case Damage::kRunIntoMft: {
      const std::vector<MapRun> mft = RunsOf(image, 0);
      ASSERT_FALSE(mft.empty());
      ASSERT_GE(mft.front().length, 4u);
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) { firstStored(runs).lcn = mftLcn + 2; });
      break;
    }
    case Damage::kRunPastVolume: {
      uint64_t length = 0;
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) {
        MapRun& r = firstStored(runs);
        r.lcn = static_cast<int64_t>(volumeClusters) + 2;
        length = r.length;
      });
      // Another partition's data after the volume, as on a disk that goes on.
      const Bytes more = Pattern((length + 8) * cluster, 77, 0);
      disk.insert(disk.end(), more.begin(), more.end());
      break;
    }
    case Damage::kRunPastDevice:
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) {
        firstStored(runs).lcn = static_cast<int64_t>(disk.size() / cluster) + 100;
      });
      break;
    case Damage::kHoleInPlainFile:
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) {
        for (size_t i = 0; i < runs.size(); ++i) {
          if (runs[i].lcn < 0 || runs[i].length < 3) continue;
          const MapRun hole{-1, 1};
          const MapRun rest{runs[i].lcn + 1, runs[i].length - 1};
          runs[i] = hole;
          runs.insert(runs.begin() + static_cast<ptrdiff_t>(i) + 1, rest);
          return;
        }
        ADD_FAILURE() << "no run of three clusters";
      });
      break;
    case Damage::kUnitStartsWithHole:
      // The first unit's stored clusters one VCN later: the unit starts with a hole.
      EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) {
        ASSERT_GE(runs.size(), 2u);
        ASSERT_GE(runs[0].lcn, 0);
        ASSERT_LT(runs[0].length, 16u) << "the first unit is not stored compressed";
        ASSERT_EQ(runs[1].lcn, -1);
        runs.insert(runs.begin(), MapRun{-1, 1});
        if (--runs[2].length == 0) runs.erase(runs.begin() + 2);
      });
      break;
    case Damage::kPairsGarbled:
      EditRecord(image, disk, number, [&](Bytes& r) {
        const int at = UnnamedDataAt(r);
        ASSERT_GT(at, 0);
        r[static_cast<size_t>(at) + LoadLE16(r.data() + at + 0x20)] = 0x9F;  // field sizes no pair has
      });
      break;
    case Damage::kMapCutShort:
      EditRecord(image, disk, number, [&](Bytes& r) {
        const int at = UnnamedDataAt(r);
        ASSERT_GT(at, 0);
        uint8_t* pairs = r.data() + at + LoadLE16(r.data() + at + 0x20);
        ASSERT_NE(pairs[0], 0);
        const size_t first = 1u + (pairs[0] & 0x0F) + (pairs[0] >> 4);
        ASSERT_NE(pairs[first], 0) << "a single run";
        pairs[first] = 0;  // the map ends after its first run
      });
      break;
    case Damage::kDataNamed:
      EditRecord(image, disk, number, [&](Bytes& r) {
        const int at = UnnamedDataAt(r);
        ASSERT_GT(at, 0);
        uint8_t* attr = r.data() + at;
        attr[9] = 1;
        StoreLE<uint16_t>(attr + 0x0A, attr[8] ? 0x40 : 0x18);
      });
      break;
    case Damage::kDataRetyped:
      EditRecord(image, disk, number, [&](Bytes& r) {
        const int at = UnnamedDataAt(r);
        ASSERT_GT(at, 0);
        StoreLE<uint32_t>(r.data() + at, 0xF0);
      });
      break;
    case Damage::kResidentFlagFlipped:
      EditRecord(image, disk, number, [&](Bytes& r) {
        const int at = UnnamedDataAt(r);
        ASSERT_GT(at, 0);
        r[static_cast<size_t>(at) + 8] ^= 1;
      });
      break;
    case Damage::kValueShortened:
    case Damage::kValueShortenedPastAlignment:
    case Damage::kValueLengthened:
      EditRecord(image, disk, number, [&](Bytes& r) {
        const int at = UnnamedDataAt(r);
        ASSERT_GT(at, 0);
        uint8_t* attr = r.data() + at;
        ASSERT_EQ(attr[8], 0);
        ASSERT_EQ(LoadLE32(attr + 0x10), 300u);
        ASSERT_EQ(LoadLE32(attr + 4), 328u);
        // 296 leaves 8 bytes after the value: more than the attribute's rounding to 8 leaves.
        const uint32_t length = c.damage == Damage::kValueShortened ? 100 : c.damage == Damage::kValueLengthened ? 600 : 296;
        StoreLE<uint32_t>(attr + 0x10, length);
      });
      break;
  }
}

class NtfsReadableDamageSweep : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsReadableDamageSweep, TheFileIsListedWithItsReasonAndNoOtherChanges) {
  const Case& c = GetParam();
  const DamageVolume& d = TheDamageVolume();
  if (!d.v.image) FAIL() << d.v.why;
  Bytes disk = d.v.image->Bytes();
  Apply(c, d, disk);
  if (HasFatalFailure() || HasFailure()) return;
  testsupport::MemoryDevice device(std::move(disk));
  Built b = BuildTree(c.build, device);
  if (HasFailure()) return;
  const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
  const std::string label = c.name + " (loss said: " + damagesweep::Describe(b.loss) + ")";
  damagesweep::ExpectRuleHolds(d.v.originals, out, label);
  if (!c.reason) return;
  const std::string path = c.target.substr(1);
  if (out.files.count(path) == 0) return;  // missing: the judge asked for a count
  const auto listed = out.listed.find(path);
  ASSERT_NE(listed, out.listed.end()) << label << ": " << path << " was not listed";
  EXPECT_EQ(static_cast<int>(listed->second), static_cast<int>(*c.reason))
      << label << ": listed as \"" << RecoverFailureText(listed->second) << "\", not \"" << RecoverFailureText(*c.reason)
      << "\"";
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsReadableDamageSweep, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

// The volume has the shapes the cases need, and comes back whole undamaged.
TEST(NtfsReadableDamageSweepVolume, TheUndamagedVolumeIsQuietAndHasTheShapesTheCasesNeed) {
  const DamageVolume& d = TheDamageVolume();
  if (!d.v.image) FAIL() << d.v.why;
  ntfstest::NtfsImage& image = *d.v.image;
  EXPECT_GE(RunsOf(image, d.records.at("/sparse.bin")).size(), 3u);
  const std::vector<MapRun> compressed = RunsOf(image, d.records.at("/z/c.txt"));
  ASSERT_GE(compressed.size(), 2u);
  EXPECT_LT(compressed[0].length, 16u);
  EXPECT_EQ(compressed[1].lcn, -1);
  for (Build build : {Build::kQuick, Build::kComplete}) {
    testsupport::MemoryDevice device(image.Bytes());
    Built b = BuildTree(build, device);
    ASSERT_NE(b.root, nullptr);
    damagesweep::ExpectQuiet(d.v.originals, damagesweep::RecoverEverything(b.root.get(), device, b.loss),
                             BuildName(build));
  }
}

// Where a compressed file's map allows holes: units wholly sparse or wholly stored are
// sound maps (whatever the clusters then hold), a unit with stored clusters after its hole
// is not. Judged on the file's properties by both builds.
TEST(NtfsReadableDamageSweepVolume, CompressionUnitsWhollySparseOrStoredAreSoundMaps) {
  const DamageVolume& d = TheDamageVolume();
  if (!d.v.image) FAIL() << d.v.why;
  ntfstest::NtfsImage& image = *d.v.image;
  const uint64_t number = d.records.at("/z/c.txt");
  struct Shape {
    const char* name;
    std::function<void(std::vector<MapRun>&)> change;
    MetadataDamage damage;
  };
  // The file's first unit is [stored k][hole 16 - k].
  const Shape shapes[] = {
      {"the first unit wholly sparse", [](std::vector<MapRun>& r) { r[0].lcn = -1; }, MetadataDamage::kNone},
      {"the first unit wholly stored",
       [](std::vector<MapRun>& r) {
         r[0].length += r[1].length;
         r.erase(r.begin() + 1);
       },
       MetadataDamage::kNone},
      {"the first unit's hole before its stored clusters", [](std::vector<MapRun>& r) { std::swap(r[0], r[1]); },
       MetadataDamage::kMapDamaged},
  };
  for (const Shape& shape : shapes) {
    Bytes disk = image.Bytes();
    EditRuns(image, disk, number, [&](std::vector<MapRun>& runs) {
      ASSERT_GE(runs.size(), 2u);
      ASSERT_LT(runs[0].length, 16u);
      ASSERT_EQ(runs[1].lcn, -1);
      ASSERT_EQ(runs[0].length + runs[1].length, 16u);
      shape.change(runs);
    });
    if (HasFatalFailure()) return;
    for (Build build : {Build::kQuick, Build::kComplete}) {
      testsupport::MemoryDevice device(disk);
      Built b = BuildTree(build, device);
      ASSERT_NE(b.root, nullptr);
      CFileNode* node = nullptr;
      std::vector<CFileNode*> stack{b.root.get()};
      while (!stack.empty() && !node) {
        CFileNode* n = stack.back();
        stack.pop_back();
        if (n->GetProperties() && std::string(n->GetProperties()->GetName()) == "c.txt") node = n;
        for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
      }
      ASSERT_NE(node, nullptr) << shape.name;
      EXPECT_EQ(static_cast<int>(node->GetProperties()->GetMetadataDamage()), static_cast<int>(shape.damage))
          << shape.name << ", " << BuildName(build);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Healthy volumes: what mkntfs and ntfs-3g write, which must give no alarm.

// Every shape of file at one cluster size: empty, resident, one cluster, odd sizes,
// compressed (units compressed, stored, and a short last unit), sparse, an
// initialized size below the data size, fragmented runs, hard links enough for an
// attribute list, a reparse point without data; the first round's deleted files give their
// records to the second round's. Clusters above 64 KiB (where nothing is compressed) keep
// the same shapes in fewer clusters.
std::vector<std::string> HealthyRounds(int cluster) {
  const std::string c = std::to_string(cluster);
  const bool large = cluster > 65536;
  const int pieces = large ? 2 : 16;
  std::string first =
      "mkdir /d\n"
      "write /d/empty.bin 0 1\n"
      "write /d/res.txt 300 2\n"
      "write /d/one.bin " + c + " 3\n"
      "write /d/odd.bin " + std::to_string((large ? 1 : 3) * cluster + 123) + " 4\n"
      "mkdir /z\n"
      "compress /z\n"
      "text /z/c.txt 70000 5\n"
      "write /z/rand.bin 40000 6\n"
      "write /sparse.bin 4096 9\n"
      "hole /sparse.bin 50000\n"
      "write /sparse.bin 4096 10\n"
      "write /init.bin 5000 11\n"
      "hole /init.bin 30000\n"
      "write /d/linked.bin 2000 12\n"
      "reparse /d/point\n"
      "mkdir /r\n";
  for (int i = 0; i < pieces; ++i)
    first += "write /frag.bin " + c + " " + std::to_string(100 + i) + "\nwrite /d/fill" + std::to_string(i) + ".bin " + c +
             " " + std::to_string(200 + i) + "\n";
  for (int i = 1; i <= 30; ++i) first += "link /d/linked.bin /d/a_rather_long_hard_link_name_number_" + std::to_string(i) + ".bin\n";
  for (int i = 0; i < 12; ++i) first += "write /r/old" + std::to_string(i) + ".txt 100 " + std::to_string(300 + i) + "\n";
  for (int i = 0; i < 12; ++i) first += "delete /r/old" + std::to_string(i) + ".txt\n";
  std::string second = "mkdir /r2\n";
  for (int i = 0; i < 12; ++i) second += "write /r2/new" + std::to_string(i) + ".txt 150 " + std::to_string(400 + i) + "\n";
  second +=
      "write /gone.bin " + std::to_string(2 * cluster + 7) + " 13\n"
      "delete /gone.bin\n";
  return {first, second};
}

int HealthyMegabytes(int cluster) {
  return cluster <= 4096 ? 8 : cluster <= 16384 ? 16 : cluster <= 131072 ? 32 : 80;
}

// A file with hard links is one record, shown once under the name its record chooses (the
// links here share their folder: the folder shown is that of the chosen pair of names): of
// the live names of one record, those that came back are judged, or all when none did.
std::vector<Original> OneFilePerRecord(const Volume& v, const damagesweep::Outcome& out) {
  std::map<uint64_t, std::vector<const Original*>> byRecord;
  std::vector<Original> judged;
  for (const Original& o : v.originals) {
    const ntfstest::ManifestEntry* e = v.image->Find("/" + o.path);
    if (o.deleted || !e) judged.push_back(o);
    else byRecord[e->record].push_back(&o);
  }
  for (const auto& [record, names] : byRecord) {
    size_t found = 0;
    for (const Original* o : names)
      if (out.files.count(o->path) != 0) ++found, judged.push_back(*o);
    if (found == 0)
      for (const Original* o : names) judged.push_back(*o);
  }
  return judged;
}

// A healthy volume's files are all in their folders: nothing is gathered as lost, where a
// copy of a record (the mirror's, the log's) or a record not read through the MFT would go.
void ExpectNothingLost(const damagesweep::Outcome& out, const std::string& label) {
  for (const auto& [path, bytes] : out.files)
    EXPECT_TRUE(damagesweep::BelowLostFolder(path).empty()) << label << ": " << path << " was gathered as lost";
}

void ExpectBothBuildsQuiet(const Volume& v, const std::string& label) {
  for (Build build : {Build::kQuick, Build::kComplete}) {
    testsupport::MemoryDevice device(v.image->Bytes());
    Built b = BuildTree(build, device);
    ASSERT_NE(b.root, nullptr) << label << " " << BuildName(build);
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    damagesweep::ExpectQuiet(OneFilePerRecord(v, out), out, label + " " + BuildName(build));
    ExpectNothingLost(out, label + " " + BuildName(build));
  }
}

class NtfsHealthyVolume : public ::testing::TestWithParam<int> {};

TEST_P(NtfsHealthyVolume, EveryFileComesBackWholeByBothBuildsWithNothingListedOrCounted) {
  const int cluster = GetParam();
  const Volume v = MakeVolume(HealthyMegabytes(cluster), cluster, HealthyRounds(cluster));
  if (!v.image) FAIL() << v.why;
  // The shapes the volume is made for: an attribute list, and a file without data.
  auto fixed = [&](const std::string& path) {
    Bytes r = v.image->Record(v.image->Find(path)->record);
    EXPECT_TRUE(ApplyUpdateSequence(r.data(), static_cast<int>(r.size()))) << path;
    return r;
  };
  const Bytes linked = fixed("/d/linked.bin");
  EXPECT_NE(FindNTFSAttribute(linked.data(), kNTFSAttrAttributeList, 0, static_cast<int>(linked.size())), nullptr);
  const Bytes point = fixed("/d/point");
  EXPECT_LT(UnnamedDataAt(point), 0);
  EXPECT_NE(FindNTFSAttribute(point.data(), 0xC0, 0, static_cast<int>(point.size())), nullptr);
  // The second round's files took records the first round's deleted files had.
  std::set<uint64_t> freed, taken;
  for (int i = 0; i < 12; ++i) {
    freed.insert(v.image->Find("/r/old" + std::to_string(i) + ".txt")->record);
    taken.insert(v.image->Find("/r2/new" + std::to_string(i) + ".txt")->record);
  }
  EXPECT_TRUE(std::any_of(taken.begin(), taken.end(), [&](uint64_t n) { return freed.count(n) != 0; }));
  ExpectBothBuildsQuiet(v, std::to_string(cluster) + "-byte clusters");
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsHealthyVolume,
                         ::testing::Values(512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 2097152),
                         [](const auto& info) { return "Clusters" + std::to_string(info.param); });

// A volume filled so that its data spills into the MFT's reserve, then given more records
// than its MFT had room for: the MFT grows in pieces around the data.
TEST(NtfsHealthyVolumeShapes, AFragmentedMftIsQuiet) {
  std::string script = "write /filler.bin 5000000 1\n";
  for (int i = 0; i < 300; ++i) script += "write /m/f" + std::to_string(i) + ".txt 60 " + std::to_string(10 + i) + "\n";
  const Volume v = MakeVolume(8, 1024, {"mkdir /m\n" + script});
  if (!v.image) FAIL() << v.why;
  EXPECT_GE(RunsOf(*v.image, 0).size(), 2u) << "the MFT is in one piece";
  ExpectBothBuildsQuiet(v, "fragmented MFT");
}

// ---------------------------------------------------------------------------------------
// Space that belongs to someone else: deleted files whose clusters a file written after them
// holds now, wholly or in part, beside a deleted file whose clusters nobody took; and live
// files whose runs claim the same clusters, which no tool makes.

// The first round writes the files; the second fills the volume but for a few clusters and
// deletes WHOLE.bin and PART.bin, with two records freed before theirs for the third
// round's files to take. With nowhere else to go, the third round's NEW.bin and NEW2.bin
// take the clusters those two freed: one of them all of its file's, the other some, not
// all (which takes which is the library's choice). FREE.bin is deleted in the end, without
// anything taking its place. Files are at least 2 KiB, so that none is resident.
int Unit(int cluster) { return std::max(1, 2048 / cluster); }
int FreeBytes(int cluster) { return 2 * std::max(cluster, 2048) - 100; }

std::vector<std::string> SpaceRounds(int cluster) {
  auto bytes = [&](int units) { return std::to_string(units * Unit(cluster) * cluster); };
  const std::string first = "write /h0.txt 10 90\n"
                            "write /h1.txt 10 91\n"
                            "write /keep.bin " + bytes(2) + " 1\n"
                            "write /whole.bin " + bytes(3) + " 2\n"
                            "write /mid.bin " + bytes(1) + " 3\n"
                            "write /part.bin " + bytes(4) + " 4\n"
                            "write /free.bin " + std::to_string(FreeBytes(cluster)) + " 5\n";
  const std::string second = "delete /h0.txt\n"
                             "delete /h1.txt\n"
                             "delete /whole.bin\n"
                             "delete /part.bin\n";
  const std::string third = "write /new.bin " + bytes(3) + " 6\n"
                            "write /new2.bin " + bytes(3) + " 7\n"
                            "delete /free.bin\n";
  return {first, second, third};
}

// The filler of the second round: every cluster $Bitmap says is free but those the library
// needs for itself, which it leaves in stretches where NEW.bin and NEW2.bin do not go.
void AddFiller(ntfstest::NtfsImage& image, size_t round, std::string& script) {
  if (round != 1) return;
  const uint32_t cluster = image.ClusterBytes();
  const uint64_t clusters = LoadLE64(image.BootSector() + 0x28) * kSector / cluster;
  const Bytes& disk = image.Bytes();
  const std::vector<MapRun> bitmap = RunsOf(image, 6);
  uint64_t free = 0;
  if (bitmap.size() == 1)
    for (uint64_t c = 0; c < clusters; ++c)
      free += (disk[static_cast<uint64_t>(bitmap[0].lcn) * cluster + c / 8] >> (c % 8) & 1) == 0;
  const uint64_t left = cluster >= 4096 ? 1 : 32 * static_cast<uint64_t>(Unit(static_cast<int>(cluster)));
  if (free > left) script = "write /fill.bin " + std::to_string((free - left) * cluster) + " 8\n" + script;
}

struct SpaceVolume {
  Volume v;
  std::map<std::string, std::vector<MapRun>> runs;  // by path, as the volume holds them
};

uint64_t ClustersShared(const std::vector<MapRun>& a, const std::vector<MapRun>& b) {
  uint64_t shared = 0;
  for (const MapRun& x : a)
    for (const MapRun& y : b)
      if (x.lcn >= 0 && y.lcn >= 0) {
        const int64_t from = std::max(x.lcn, y.lcn);
        const int64_t to = std::min(x.lcn + static_cast<int64_t>(x.length), y.lcn + static_cast<int64_t>(y.length));
        if (to > from) shared += static_cast<uint64_t>(to - from);
      }
  return shared;
}

const SpaceVolume& TheSpaceVolume(int cluster) {
  static std::map<int, SpaceVolume> volumes;
  auto [it, made] = volumes.try_emplace(cluster);
  if (!made) return it->second;
  SpaceVolume& s = it->second;
  s.v = MakeVolume(cluster > 65536 ? 16 : 4, cluster, SpaceRounds(cluster), AddFiller);
  if (!s.v.image) return s;
  for (const char* path : {"/keep.bin", "/whole.bin", "/part.bin", "/new.bin", "/new2.bin", "/free.bin"})
    s.runs[path] = RunsOf(*s.v.image, s.v.image->Find(path)->record);
  for (Original& o : s.v.originals) {
    // These two of the first round's deleted files keep their records (the second round's
    // file took an earlier one), so they are judged; their clusters are the new file's now.
    o.spaceReused = o.path == "whole.bin" || o.path == "part.bin";
    o.judged = o.judged || o.spaceReused;
  }
  return s;
}

enum class SpaceDamage {
  kNone,            // the volume as the tools left it
  kBitmapCleared,   // $Bitmap says the reused clusters are free: the live runs still tell
  kLiveRunsShared,  // KEEP.bin's first run moved onto NEW.bin's clusters
};

struct SpaceCase {
  std::string name;
  int cluster;
  Build build;
  SpaceDamage damage;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

std::vector<SpaceCase> SpaceCases() {
  std::vector<SpaceCase> cases;
  const std::pair<SpaceDamage, const char*> damages[] = {
      {SpaceDamage::kNone, "AsWritten"}, {SpaceDamage::kBitmapCleared, "BitmapCleared"},
      {SpaceDamage::kLiveRunsShared, "TwoLiveFilesShareClusters"}};
  // 128 KiB clusters: $MFTMirr's one cluster holds copies of more records than its four.
  for (int cluster : {4096, 512, 131072})
    for (Build build : {Build::kQuick, Build::kComplete})
      for (const auto& [damage, label] : damages)
        cases.push_back({std::string(label) + "_Clusters" + std::to_string(cluster) + "_" + BuildName(build), cluster,
                         build, damage});
  return cases;
}

// Clears the bits of `runs`' clusters in the volume's $Bitmap (record 6), which lies in
// one run.
void ClearBitmapBits(const ntfstest::NtfsImage& image, Bytes& disk, const std::vector<MapRun>& runs) {
  const std::vector<MapRun> bitmap = RunsOf(const_cast<ntfstest::NtfsImage&>(image), 6);
  ASSERT_EQ(bitmap.size(), 1u);
  const uint64_t at = static_cast<uint64_t>(bitmap[0].lcn) * image.ClusterBytes();
  for (const MapRun& r : runs)
    for (uint64_t c = static_cast<uint64_t>(r.lcn); c < static_cast<uint64_t>(r.lcn) + r.length; ++c) {
      ASSERT_LT(c / 8, bitmap[0].length * image.ClusterBytes());
      disk[at + c / 8] = static_cast<uint8_t>(disk[at + c / 8] & ~(1u << (c % 8)));
    }
}

class NtfsSpaceOfOthers : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(NtfsSpaceOfOthers, DeletedFilesOnReusedSpaceAndSharedLiveFilesAreListed) {
  const SpaceCase& c = GetParam();
  const SpaceVolume& s = TheSpaceVolume(c.cluster);
  if (!s.v.image) FAIL() << s.v.why;
  ntfstest::NtfsImage& image = *s.v.image;
  // The shapes the volume is made for: the new files took all of WHOLE.bin's clusters and
  // some, not all, of PART.bin's; nothing took FREE.bin's or KEEP.bin's.
  auto clusters = [](const std::vector<MapRun>& runs) {
    uint64_t n = 0;
    for (const MapRun& r : runs) n += r.lcn >= 0 ? r.length : 0;
    return n;
  };
  const auto& runs = s.runs;
  auto taken = [&](const char* path) {
    return ClustersShared(runs.at("/new.bin"), runs.at(path)) + ClustersShared(runs.at("/new2.bin"), runs.at(path));
  };
  ASSERT_EQ(taken("/whole.bin"), clusters(runs.at("/whole.bin")));
  ASSERT_GT(taken("/part.bin"), 0u);
  ASSERT_LT(taken("/part.bin"), clusters(runs.at("/part.bin")));
  ASSERT_EQ(taken("/keep.bin"), 0u);
  ASSERT_EQ(taken("/free.bin"), 0u);

  Bytes disk = image.Bytes();
  std::map<std::string, RecoverFailure> want{{"whole.bin", RecoverFailure::kSpaceReused},
                                             {"part.bin", RecoverFailure::kSpaceReused}};
  if (c.damage == SpaceDamage::kBitmapCleared) {
    ClearBitmapBits(image, disk, runs.at("/new.bin"));
    ClearBitmapBits(image, disk, runs.at("/new2.bin"));
  } else if (c.damage == SpaceDamage::kLiveRunsShared) {
    const int64_t onto = runs.at("/new.bin").front().lcn;
    EditRuns(image, disk, image.Find("/keep.bin")->record, [&](std::vector<MapRun>& r) { r.front().lcn = onto; });
    want["keep.bin"] = want["new.bin"] = RecoverFailure::kSharedSpace;
  }
  if (HasFatalFailure()) return;
  testsupport::MemoryDevice device(std::move(disk));
  Built b = BuildTree(c.build, device);
  ASSERT_NE(b.root, nullptr);
  const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
  const std::string label = c.name + " (loss said: " + damagesweep::Describe(b.loss) + ")";
  damagesweep::ExpectRuleHolds(s.v.originals, out, label);
  if (c.damage != SpaceDamage::kLiveRunsShared) damagesweep::ExpectQuiet(s.v.originals, out, label);
  // Exactly these are listed, each with its reason; FREE.bin, deleted where no one wrote
  // since, comes back whole and unlisted.
  EXPECT_EQ(out.listed, want) << label;
  ExpectNothingLost(out, label);
  ASSERT_EQ(out.files.count("free.bin"), 1u) << label;
  EXPECT_TRUE(out.files.at("free.bin") == ntfstest::Pattern(FreeBytes(c.cluster), 5, 0)) << label;
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsSpaceOfOthers, ::testing::ValuesIn(SpaceCases()),
                         [](const auto& info) { return info.param.name; });


// Volumes as Windows and the library leave them in use. Each row's files come back whole by
// both builds, nothing listed or counted, nothing gathered as lost, and none of the volume's
// own files shown.
struct FoundShape {
  const char* name;
  std::vector<std::string> rounds;
  // Asserts that the volume has the shape the row is for.
  std::function<void(ntfstest::NtfsImage&)> check;
};

// The fixed-up form of a record of the volume.
Bytes FixedRecord(ntfstest::NtfsImage& image, uint64_t number) {
  Bytes r = image.Record(number);
  EXPECT_TRUE(ApplyUpdateSequence(r.data(), static_cast<int>(r.size()))) << "record " << number;
  return r;
}

std::vector<FoundShape> FoundShapes() {
  const std::string files =
      "mkdir /d\n"
      "write /d/a.bin 5000 1\n"
      "write /d/res.txt 300 2\n"
      "mkdir /d/sub\n"
      "write /d/sub/c.bin 9000 3\n"
      "write /d/gone.bin 3000 4\n"
      "delete /d/gone.bin\n";
  return {
      // What Vista and later keep below $Extend, made as they are: hidden and system, the
      // transaction folders below $RmMetadata, the change journal with a sparse $J.
      {"ExtendChildren",
       {files +
        "mkdir /$Extend/$RmMetadata\n"
        "system /$Extend/$RmMetadata\n"
        "write /$Extend/$RmMetadata/$Repair 0 10\n"
        "stream /$Extend/$RmMetadata/$Repair $Config 32 11\n"
        "system /$Extend/$RmMetadata/$Repair\n"
        "mkdir /$Extend/$RmMetadata/$Txf\n"
        "system /$Extend/$RmMetadata/$Txf\n"
        "mkdir /$Extend/$RmMetadata/$TxfLog\n"
        "system /$Extend/$RmMetadata/$TxfLog\n"
        "write /$Extend/$RmMetadata/$TxfLog/$Tops 0 12\n"
        "stream /$Extend/$RmMetadata/$TxfLog/$Tops $T 20000 13\n"
        "system /$Extend/$RmMetadata/$TxfLog/$Tops\n"
        "write /$Extend/$RmMetadata/$TxfLog/$TxfLog.blf 65536 14\n"
        "system /$Extend/$RmMetadata/$TxfLog/$TxfLog.blf\n"
        "streamhole /$Extend/$UsnJrnl $J 1048576\n"
        "stream /$Extend/$UsnJrnl $J 8192 15\n"
        "stream /$Extend/$UsnJrnl $Max 32 16\n"
        "system /$Extend/$UsnJrnl\n"},
       [](ntfstest::NtfsImage& image) {
         EXPECT_NE(image.FindRecordByName(u"$RmMetadata"), -1);
         EXPECT_NE(image.FindRecordByName(u"$UsnJrnl"), -1);
       }},
      // The log keeps copies of records in its pages, in memory form and on-disk form.
      {"LogFileRecordCopies",
       {files + "logcopy /d/a.bin\nlogcopy /d/res.txt\nlogcopy /d/sub\nlogcopy /d\n"},
       [](ntfstest::NtfsImage& image) {
         const std::vector<MapRun> log = RunsOf(image, 2);
         ASSERT_FALSE(log.empty());
         const uint8_t* page = image.Bytes().data() + static_cast<size_t>(log.front().lcn) * image.ClusterBytes() + 4 * 4096 + 512;
         EXPECT_EQ(std::memcmp(page, "FILE", 4), 0) << "no record copy in the log";
       }},
      // $MFT's name moved into an extension record, as once its record is full.
      {"MftNameInExtensionRecord",
       {files + "mftlist\nwrite /d/after.bin 7000 5\n"},
       [](ntfstest::NtfsImage& image) {
         const Bytes mft = FixedRecord(image, 0);
         const int length = static_cast<int>(mft.size());
         EXPECT_NE(FindNTFSAttribute(mft.data(), kNTFSAttrAttributeList, 0, length), nullptr);
         EXPECT_EQ(FindNTFSAttribute(mft.data(), kNTFSAttrFileName, 0, length), nullptr);
       }},
      // Names in two folders, in each namespace a name can have: POSIX, Win32 with its DOS
      // twin, and Win32-and-DOS.
      {"HardLinksInTwoFolders",
       {"mkdir /A\nmkdir /B\nmkdir /C\n"
        "write /A/README.TXT 3000 1\n"
        "link /A/README.TXT /B/COPY.TXT\n"
        "write /C/a_much_longer_name.txt 2000 2\n"
        "dosname /C/a_much_longer_name.txt AMUCHL~1.TXT\n"
        "link /C/a_much_longer_name.txt /A/notes.txt\n"
        "write /C/OTHER.TXT 1000 3\n"
        "dosname /C/OTHER.TXT OTHER.TXT\n"
        "link /C/OTHER.TXT /B/SHORT.TXT\n"
        "write /A/early.bin 4000 4\n"
        "dosname /A/early.bin EARLY.BIN\n"
        "link /A/early.bin /C/late.bin\n"},
       [](ntfstest::NtfsImage& image) {
         std::set<int> spaces;
         for (const char* path : {"/C/a_much_longer_name.txt", "/C/OTHER.TXT", "/A/early.bin"}) {
           const Bytes r = FixedRecord(image, image.Find(path)->record);
           for (int i = 0;; ++i) {
             const BYTE* fn = FindNTFSAttribute(r.data(), kNTFSAttrFileName, i, static_cast<int>(r.size()));
             if (!fn) break;
             spaces.insert(GetFNNamespace(fn));
           }
         }
         EXPECT_EQ(spaces, (std::set<int>{0, 1, 2, 3}));
       }},
      // A user's files named as the volume's own, hidden and system.
      {"MetafileNamesInAFolder",
       {"mkdir /sys\n"
        "write /sys/$MFT 5000 1\nsystem /sys/$MFT\n"
        "write /sys/$Bitmap 300 2\nsystem /sys/$Bitmap\n"
        "write /sys/$Volume 100 3\nsystem /sys/$Volume\n"
        "mkdir /sys/$Extend\nsystem /sys/$Extend\n"
        "write /sys/$Extend/$ObjId 2000 4\nsystem /sys/$Extend/$ObjId\n"},
       [](ntfstest::NtfsImage& image) { EXPECT_GT(image.Find("/sys/$MFT")->record, 15u); }},
  };
}

class NtfsFoundVolume : public ::testing::TestWithParam<FoundShape> {};

TEST_P(NtfsFoundVolume, EveryFileComesBackWholeByBothBuildsAndNoneOfTheVolumesOwnIsShown) {
  const FoundShape& shape = GetParam();
  const Volume v = MakeVolume(8, 4096, shape.rounds);
  if (!v.image) FAIL() << v.why;
  shape.check(*v.image);
  for (Build build : {Build::kQuick, Build::kComplete}) {
    const std::string label = std::string(shape.name) + " " + BuildName(build);
    testsupport::MemoryDevice device(v.image->Bytes());
    Built b = BuildTree(build, device);
    ASSERT_NE(b.root, nullptr) << label;
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    std::vector<Original> judged;
    for (const Original& o : OneFilePerRecord(v, out))
      if (o.path.rfind("$Extend/", 0) != 0) judged.push_back(o);
    damagesweep::ExpectQuiet(judged, out, label);
    for (const auto& [path, bytes] : out.files) {
      EXPECT_TRUE(damagesweep::BelowLostFolder(path).empty()) << label << ": " << path << " was gathered as lost";
      EXPECT_NE(path.rfind("$", 0), 0u) << label << ": the volume's own " << path << " is shown";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NtfsFoundVolume, ::testing::ValuesIn(FoundShapes()),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume whose data fills it in one-cluster stretches (two files written a cluster each
// in turn, one of them deleted), then given more records than its MFT had room for: the
// MFT grows into the gaps until its runs no longer fit its record, and go on in an
// extension record its attribute list names. Both builds read every record through all
// the pieces.
TEST(NtfsHealthyVolumeShapes, AnMftWhoseRunsGoOnInExtensionRecordsIsQuiet) {
  std::string interleaved, records;
  for (int i = 0; i < 2500; ++i)
    interleaved += "write /a.bin 1024 " + std::to_string(1 + i % 200) + "\nwrite /b.bin 1024 " +
                   std::to_string(3 + i % 200) + "\n";
  // Folders of a few files keep their indexes in their records: only the MFT takes clusters.
  for (int k = 0; k < 478; ++k) {
    records += "mkdir /d" + std::to_string(k) + "\n";
    for (int i = 0; i < 5; ++i)
      records += "write /d" + std::to_string(k) + "/f" + std::to_string(i) + ".txt 60 " + std::to_string(10 + i) + "\n";
  }
  const Volume v = MakeVolume(8, 1024, {interleaved, "delete /b.bin\n", records});
  if (!v.image) FAIL() << v.why;
  const Bytes mft = FixedRecord(*v.image, 0);
  const int length = static_cast<int>(mft.size());
  ASSERT_NE(FindNTFSAttribute(mft.data(), kNTFSAttrAttributeList, 0, length), nullptr);
  const BYTE* data = FindNTFSAttribute(mft.data(), kNTFSAttrData, 0, length);
  ASSERT_NE(data, nullptr);
  ASSERT_LT((GetLastVCN(data) + 1) * 1024, GetDataSize(data)) << "the MFT's runs all fit its own record";
  EXPECT_GE(RunsOf(*v.image, 0).size(), 100u);
  ExpectBothBuildsQuiet(v, "MFT runs in extension records");
}


// The same $MFT with its own record unreadable: the mirror's copy of it leads the quick
// build to the MFT, and its files come back at their paths; the complete rebuild keeps
// the rule.
TEST(NtfsFoundVolumeDamage, AnMftWithItsNameElsewhereIsFoundThroughTheMirror) {
  const Volume v = MakeVolume(8, 4096, FoundShapes()[2].rounds);
  if (!v.image) FAIL() << v.why;
  Bytes disk = v.image->Bytes();
  std::fill_n(disk.begin() + static_cast<ptrdiff_t>(v.image->RecordOffset(0)), v.image->RecordBytes(), uint8_t{0});
  for (Build build : {Build::kQuick, Build::kComplete}) {
    testsupport::MemoryDevice device(disk);
    Built b = BuildTree(build, device);
    ASSERT_NE(b.root, nullptr) << BuildName(build);
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    EXPECT_EQ(damagesweep::ExpectRuleHolds(v.originals, out, BuildName(build)), 0);
    if (build != Build::kQuick) continue;
    for (const Original& o : v.originals) {
      if (o.deleted) continue;
      EXPECT_EQ(out.files.count(o.path), 1u) << o.path;
    }
  }
}

// Damage the count must cover.

// Record 0 cannot be read and the mirror's copy of it is older than the MFT: it names the MFT
// as it was before it grew, so the records the MFT gained since cannot be found. The deleted
// files among them are gone without a trace; the live ones the folders still name are counted
// with the records not read, so the count covers every live file that is missing.
TEST(NtfsCountedDamage, AStaleMirrorWithRecordZeroUnreadableCountsTheRecordsPastItsRuns) {
  std::string first = "mkdir /a\n";
  for (int i = 0; i < 8; ++i) first += "write /a/f" + std::to_string(i) + ".bin 3000 " + std::to_string(i + 1) + "\n";
  std::string second = "mkdir /b\nmkdir /c\n";
  for (int i = 0; i < 150; ++i) second += "write /b/n" + std::to_string(i) + ".txt 200 " + std::to_string(100 + i) + "\n";
  for (int i = 0; i < 40; ++i) second += "write /c/g" + std::to_string(i) + ".bin 5000 " + std::to_string(300 + i) + "\n";
  for (int i = 0; i < 40; ++i) second += "delete /c/g" + std::to_string(i) + ".bin\n";
  std::vector<Bytes> earlier;
  Volume v = MakeVolume(16, 4096, {first, second}, {}, &earlier);
  if (!v.image) FAIL() << v.why;
  ASSERT_EQ(earlier.size(), 1u);
  Bytes& bytes = v.image->Bytes();
  const uint64_t cluster = v.image->ClusterBytes();
  const uint64_t mirror = LoadLE64(bytes.data() + 0x38) * cluster, mft = LoadLE64(bytes.data() + 0x30) * cluster;
  const uint32_t record = v.image->RecordBytes();
  ASSERT_NE(std::memcmp(bytes.data() + mft, earlier[0].data() + mirror, record), 0) << "the MFT did not change";
  std::memcpy(bytes.data() + mirror, earlier[0].data() + mirror, record);
  for (Build build : {Build::kQuick, Build::kComplete}) {
    testsupport::MemoryDevice device(bytes);
    for (uint64_t s = 0; s < record / kSector; ++s) device.MarkBad(mft / kSector + s);
    Built b = BuildTree(build, device);
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    EXPECT_EQ(damagesweep::ExpectRuleHolds(v.originals, out, BuildName(build)), 0);
    if (build != Build::kQuick) continue;
    size_t missing = 0;
    for (const Original& o : v.originals)
      if (!o.deleted && out.files.count(o.path) == 0) ++missing;
    EXPECT_GT(missing, 0u) << "every file lies inside the mirror's runs: the case is not made";
    EXPECT_GE(b.loss.mftRecords, missing + 1) << "record 0 and the " << missing << " live files past the runs";
  }
}

// A volume formatted again over an older one, by a quick format (the older volume's
// records past the newer one's stay in the MFT's clusters and beyond, its files' bytes
// where the newer volume wrote nothing) or a full one, with smaller, equal or larger
// clusters. Whichever volume is built, by either road, no file comes back unlisted with
// bytes other than its own: not from clusters the newer volume's files or metadata took,
// nor read with the other volume's cluster size. The newer volume, whose boot sector is
// there, comes back whole and quiet.
struct ReformatCase {
  int oldCluster;
  int newCluster;
  bool quick;
};

class NtfsReformatted : public ::testing::TestWithParam<ReformatCase> {};

// Where the first 512 bytes of `bytes` lie in `image`, or npos.
size_t FindIn(const Bytes& image, const Bytes& bytes) {
  const size_t probe = std::min<size_t>(bytes.size(), 512);
  if (probe == 0) return std::string::npos;
  const auto at = std::search(image.begin(), image.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(probe));
  return at == image.end() ? std::string::npos : static_cast<size_t>(at - image.begin());
}

TEST_P(NtfsReformatted, NoFileOfEitherVolumeComesBackWholeFromTheOthersBytes) {
  const auto [oldCluster, newCluster, quick] = GetParam();
  std::string older = "mkdir /old\n";
  // More older files than newer ones: the records past the newer files' keep the older ones.
  for (int i = 0; i < 40; ++i)
    older += "write /old/o" + std::to_string(i) + ".bin " + std::to_string(3 * oldCluster + 100 * i) + " " +
             std::to_string(10 + i) + "\n";
  for (int i = 0; i < 4; ++i) older += "delete /old/o" + std::to_string(4 * i + 1) + ".bin\n";
  std::string newer = "mkdir /new\n";
  for (int i = 0; i < 4; ++i)
    newer += "write /new/n" + std::to_string(i) + ".bin " + std::to_string(3 * newCluster + 300 * i) + " " +
             std::to_string(50 + i) + "\n";
  std::string why;
  auto image = ntfstest::NtfsImage::Make(8, oldCluster, older, &why);
  ASSERT_NE(image, nullptr) << why;
  const Bytes before = image->Bytes();
  ASSERT_TRUE(image->Reformat(newCluster, newer, &why, quick)) << why;
  const Bytes& after = image->Bytes();
  Model oldModel, newModel;
  oldModel.Run(older);
  newModel.Run(newer);
  std::vector<Original> newFiles, all;
  for (const auto& [path, bytes] : newModel.files) newFiles.push_back({path.substr(1), bytes});
  all = newFiles;
  // Every older file is judged; those whose bytes are still where they were written
  // (contiguous, not written over) are the ones a rebuild can give back whole.
  size_t kept = 0;
  for (const auto& [path, bytes] : oldModel.files) {
    all.push_back({path.substr(1), bytes, oldModel.deleted.count(path) != 0});
    const size_t at = FindIn(before, bytes);
    kept += at != std::string::npos && at + bytes.size() <= after.size() &&
            std::equal(bytes.begin(), bytes.end(), after.begin() + static_cast<ptrdiff_t>(at));
  }
  if (quick) {
    ASSERT_GT(kept, 0u) << "the new volume wrote over every older file";
  }

  testsupport::MemoryDevice device(after);
  // Every file that comes back unlisted is its own bytes, whichever volume it was in.
  auto judge = [&](const damagesweep::Outcome& out, const std::string& label) {
    for (const Original& o : all)
      for (const auto& [path, bytes] : out.files) {
        const std::string below = damagesweep::BelowLostFolder(path);
        const bool same = path == o.path || (!below.empty() && damagesweep::EndsWithPath(o.path, below));
        if (same && out.listed.count(path) == 0) {
          EXPECT_TRUE(bytes == o.bytes) << label << ": " << path << " came back with other bytes, counted whole";
        }
      }
  };
  {
    Built b = BuildTree(Build::kQuick, device);
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    judge(out, "quick build");
    EXPECT_EQ(damagesweep::ExpectQuiet(newFiles, out, "quick build"), 0) << damagesweep::Describe(b.loss);
  }
  ntfsscan::Scan scan(device);
  bool rebuiltNewer = false;
  for (CSearchedPartitionInfo* p : scan.results) {
    const std::string label = "rebuilt at sector " + std::to_string(p->i64DataAreaStartSector) + " with " +
                              std::to_string(p->bySectorsPerCluster * 512) + "-byte clusters";
    Built b;
    b.root.reset(BuildFileTreeWithControllers(scan.controllers, p, &device, 0, nullptr, &b.loss));
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    judge(out, label);
    if (p->i64DataAreaStartSector == 0 && p->bySectorsPerCluster * 512 == static_cast<uint32_t>(newCluster)) {
      rebuiltNewer = true;
      EXPECT_EQ(damagesweep::ExpectQuiet(newFiles, out, label), 0) << damagesweep::Describe(b.loss);
    }
  }
  EXPECT_TRUE(rebuiltNewer) << "the scan did not propose the newer volume";
}

INSTANTIATE_TEST_SUITE_P(Reformats, NtfsReformatted,
                         ::testing::Values(ReformatCase{4096, 1024, true}, ReformatCase{1024, 4096, true},
                                           ReformatCase{4096, 4096, true}, ReformatCase{4096, 1024, false},
                                           ReformatCase{1024, 4096, false}, ReformatCase{4096, 4096, false}),
                         [](const auto& info) {
                           return std::string(info.param.quick ? "Quick" : "Full") + "From" +
                                  std::to_string(info.param.oldCluster) + "To" + std::to_string(info.param.newCluster);
                         });

// ---------------------------------------------------------------------------------------
// A volume written through the ntfs-3g driver as the kernel mounts it (FUSE over a loop
// device): files created, appended to, written past their end, renamed and deleted by
// ordinary calls. Both builds give every live file back whole, nothing listed, counted or
// gathered as lost; a deleted file comes back whole or is listed for its reused space.

// Runs `command` and gives its first line of output; empty when it failed.
std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256] = {};
    if (std::fgets(buffer, sizeof buffer, p)) line = buffer;
    if (::pclose(p) != 0) line.clear();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The loop device and the mount the test made, undone whatever way the test ends.
struct DriverMount {
  std::string loop, point;
  ~DriverMount() {
    if (!point.empty()) std::system(("umount " + point + " 2>/dev/null").c_str());
    if (!loop.empty()) std::system(("losetup -d " + loop + " 2>/dev/null").c_str());
  }
};

bool WriteAt(const std::filesystem::path& file, uint64_t at, const Bytes& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) out.open(file, std::ios::binary | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

TEST(NtfsDriverWritten, EveryFileComesBackWholeByBothBuilds) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "FUSE needs root and /dev/fuse";
  if (std::system("command -v ntfs-3g >/dev/null && command -v losetup >/dev/null && command -v mkntfs >/dev/null") != 0)
    GTEST_SKIP() << "ntfs-3g, losetup or mkntfs is not installed";
  testsupport::TempDir dir;
  const std::filesystem::path image = dir.path() / "ntfs.img", mount = dir.path() / "mnt";
  std::filesystem::create_directory(mount);
  { std::ofstream create(image, std::ios::binary); }
  std::filesystem::resize_file(image, uint64_t{16} << 20);
  ASSERT_EQ(std::system(("mkntfs -F -Q -q -c 4096 -L DRIVER " + image.string() + " >/dev/null 2>&1").c_str()), 0);
  DriverMount made;
  made.loop = FirstLineOf("losetup -f --show " + image.string() + " 2>/dev/null");
  if (made.loop.empty()) GTEST_SKIP() << "no loop device";
  if (std::system(("ntfs-3g " + made.loop + " " + mount.string() + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "the ntfs-3g driver cannot mount here";
  made.point = mount.string();

  std::map<std::string, Bytes> live;
  auto write = [&](const std::string& path, uint64_t at, const Bytes& bytes) {
    EXPECT_TRUE(WriteAt(mount / path, at, bytes)) << "cannot write " << path;
    Bytes& b = live[path];
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
  };
  std::filesystem::create_directories(mount / "d" / "sub");
  std::filesystem::create_directories(mount / "many");
  write("d/a.bin", 0, Pattern(50000, 1, 0));
  write("d/small.txt", 0, Pattern(300, 2, 0));
  write("d/sub/c.bin", 0, Pattern(9000, 3, 0));
  write("d/gone.bin", 0, Pattern(20000, 4, 0));
  const Bytes gone = live["d/gone.bin"];
  write("d/a.bin", 50000, Pattern(30000, 5, 0));   // appended
  write("sparse.bin", 0, Pattern(4096, 6, 0));
  write("sparse.bin", 200000, Pattern(5000, 7, 0));  // written past its end: a hole between
  std::filesystem::rename(mount / "d/small.txt", mount / "d/renamed.txt");
  live["d/renamed.txt"] = live["d/small.txt"];
  live.erase("d/small.txt");
  std::filesystem::remove(mount / "d/gone.bin");
  live.erase("d/gone.bin");
  write("d/later.bin", 0, Pattern(12000, 8, 0));  // may take the clusters gone.bin left
  for (int i = 0; i < 40; ++i) write("many/f" + std::to_string(i) + ".txt", 0, Pattern(700 + 97 * i, 10 + i, 0));
  ASSERT_EQ(std::system(("umount " + made.point).c_str()), 0) << "the driver did not let go of the volume";
  made.point.clear();
  std::system(("losetup -d " + made.loop).c_str());
  made.loop.clear();

  std::vector<Original> originals;
  for (const auto& [path, bytes] : live) originals.push_back({path, bytes});
  Original deleted{"d/gone.bin", gone, true};
  deleted.spaceReused = true;
  originals.push_back(deleted);
  std::ifstream in(image, std::ios::binary);
  const Bytes disk((std::istreambuf_iterator<char>(in)), {});
  for (Build build : {Build::kQuick, Build::kComplete}) {
    testsupport::MemoryDevice device(disk);
    Built b = BuildTree(build, device);
    ASSERT_NE(b.root, nullptr) << BuildName(build);
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    EXPECT_EQ(damagesweep::ExpectQuiet(originals, out, BuildName(build)), 0) << damagesweep::Describe(b.loss);
    ExpectNothingLost(out, BuildName(build));
  }
}

// Volumes of 1,024- to 4,096-byte sectors (mkntfs -s, disks of 4,096-byte sectors), found by
// the whole-device scan: as they were made, inside a disk with space before and after them,
// and with both boot sectors gone so that only their records tell them; and a volume of
// 512-byte sectors whose boot sector alone names a larger size (damage), which must not move
// the volume to clusters of a larger size. The scan counts in 512-byte sectors; the volume is
// proposed where its bytes lie and chosen, its boot sectors (when sound) confirm it with its
// own size, and every file comes back whole and quiet. No other proposal gives a file back
// unlisted with bytes not its own.
enum class LargeSectorPlace { kAtStart, kInsideADisk, kBootSectorsGone, kOnlyTheBootSectorSaysSo };

struct LargeSectorCase {
  int sectorBytes;
  LargeSectorPlace place;
};

class NtfsLargerSectors : public ::testing::TestWithParam<LargeSectorCase> {};

TEST_P(NtfsLargerSectors, TheScanProposesTheVolumeWhereItsBytesLieAndEveryFileComesBackWhole) {
  const auto [sectorBytes, place] = GetParam();
  constexpr int kCluster = 4096, kMegabytes = 8;
  constexpr uint64_t kVolumeSectors = uint64_t{kMegabytes} << 20 >> 9;
  std::string script =
      "mkdir /d\nwrite /d/a.bin 5000 1\nwrite /d/res.txt 300 2\nmkdir /d/sub\nwrite /d/sub/c.bin 9000 3\n"
      "write /d/gone.bin 3000 4\ndelete /d/gone.bin\n";
  for (int i = 0; i < 8; ++i)
    script += "write /frag.bin 4096 " + std::to_string(100 + i) + "\nwrite /d/fill" + std::to_string(i) + ".bin 4096 " +
              std::to_string(200 + i) + "\n";
  std::string why;
  const bool fieldOnly = place == LargeSectorPlace::kOnlyTheBootSectorSaysSo;
  auto image = ntfstest::NtfsImage::Make(kMegabytes, kCluster, script, &why, fieldOnly ? 512 : sectorBytes);
  ASSERT_NE(image, nullptr) << why;
  if (fieldOnly) StoreLE<uint16_t>(image->Bytes().data() + 0x0B, static_cast<uint16_t>(sectorBytes));
  ASSERT_EQ(LoadLE16(image->BootSector() + 0x0B), sectorBytes);
  Model model;
  model.Run(script);
  std::vector<Original> originals;
  for (const auto& [path, bytes] : model.files)
    originals.push_back({path.substr(1), bytes, model.deleted.count(path) != 0});

  const uint64_t start = place == LargeSectorPlace::kInsideADisk ? 2048 : 0;  // 1 MiB in
  Bytes disk(start * kSector, 0);
  disk.insert(disk.end(), image->Bytes().begin(), image->Bytes().end());
  if (place == LargeSectorPlace::kInsideADisk) disk.resize(disk.size() + (1u << 20), 0);  // free space after it
  if (place == LargeSectorPlace::kBootSectorsGone) {
    std::fill_n(disk.begin(), sectorBytes, uint8_t{0});
    std::fill_n(disk.end() - sectorBytes, sectorBytes, uint8_t{0});
  }
  testsupport::MemoryDevice device(disk);
  ntfsscan::Scan scan(device);
  const uint32_t clusterSectors = kCluster / kSector;
  CSearchedNTFSPartitionInfo* volume = scan.At(start, clusterSectors);
  ASSERT_NE(volume, nullptr) << "the volume was not proposed where its bytes lie";
  EXPECT_TRUE(volume->bSelected);
  if (place != LargeSectorPlace::kBootSectorsGone && !fieldOnly) {
    const uint32_t both = kNTFSFromFirstBootRecord | kNTFSFromLastBootRecord;
    EXPECT_EQ(volume->GetEvidenceFlags() & both, both) << "its boot sectors were not read";
    EXPECT_EQ(volume->GetSerialNumber(), LoadLE64(image->BootSector() + 0x48));
    // The boot sector's count leaves out the sector of its backup: the volume ends within a
    // cluster of its bytes' end, never past it.
    EXPECT_LE(volume->GetSectorCount(), kVolumeSectors);
    EXPECT_GT(volume->GetSectorCount() + clusterSectors, kVolumeSectors - sectorBytes / kSector);
  }
  for (CSearchedPartitionInfo* p : scan.results) {
    const std::string label = "rebuilt at sector " + std::to_string(p->i64DataAreaStartSector) + " with " +
                              std::to_string(p->bySectorsPerCluster * kSector) + "-byte clusters";
    Built b;
    b.root.reset(BuildFileTreeWithControllers(scan.controllers, p, &device, 0, nullptr, &b.loss));
    const damagesweep::Outcome out = damagesweep::RecoverEverything(b.root.get(), device, b.loss);
    if (p == volume) {
      ASSERT_NE(b.root, nullptr) << label;
      EXPECT_EQ(damagesweep::ExpectQuiet(originals, out, label), 0) << damagesweep::Describe(b.loss);
    } else {
      // Another hypothesis (the damaged boot sector's clusters, a stale copy): whatever it
      // gives back unlisted is that file's own bytes.
      for (const Original& o : originals)
        for (const auto& [path, bytes] : out.files) {
          const std::string below = damagesweep::BelowLostFolder(path);
          if ((path == o.path || (!below.empty() && damagesweep::EndsWithPath(o.path, below))) &&
              out.listed.count(path) == 0) {
            EXPECT_TRUE(bytes == o.bytes) << label << ": " << path << " came back with other bytes, counted whole";
          }
        }
    }
  }
}

const char* const kLargeSectorPlaces[] = {"AtStart", "InsideADisk", "BootSectorsGone", "OnlyTheBootSectorSaysSo"};

std::vector<LargeSectorCase> LargeSectorCases() {
  std::vector<LargeSectorCase> cases;
  for (int bytes : {1024, 2048, 4096})
    for (LargeSectorPlace place : {LargeSectorPlace::kAtStart, LargeSectorPlace::kInsideADisk, LargeSectorPlace::kBootSectorsGone,
                                   LargeSectorPlace::kOnlyTheBootSectorSaysSo})
      cases.push_back({bytes, place});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, NtfsLargerSectors, ::testing::ValuesIn(LargeSectorCases()),
    [](const auto& info) {
      return "Sectors" + std::to_string(info.param.sectorBytes) + kLargeSectorPlaces[static_cast<int>(info.param.place)];
    });

}  // namespace
