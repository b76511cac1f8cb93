// An NTFS volume whose file records a torn write damaged: one sector's update-sequence
// trailer holds the number before the array's (its bytes current) in the records of
// resident files and of files with many runs, placed so that the bytes the fix-up
// restores hold their value or runs.
// Shared by the recovery tests of both tree builders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filetree/file_node.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_image.h"
#include "output/recovery_writer.h"
#include "platform/endian.h"
#include "recovery_test_util.h"
#include "support/temp_dir.h"

namespace torntest {

using Bytes = std::vector<uint8_t>;

inline std::string Script() {
  std::string s =
      "write /res600.bin 600 21\n"  // its value runs from the first sector into the second
      "write /edge.bin 144 22\n";   // its value ends where the second sector begins
  // Two files of 70 runs each: their mapping pairs cross the end of the first sector.
  for (int i = 0; i < 70; ++i)
    s += "write /frag0.bin 1024 " + std::to_string(30 + i) + "\nwrite /frag1.bin 1024 " + std::to_string(130 + i) +
         "\nwrite /fill" + std::to_string(i) + ".bin 1024 7\n";
  return s;
}

// A file whose record lost one sector to a torn write, and whether it may still count
// whole: only when nothing of its name, value or runs lies in that sector.
struct Case {
  const char* path;
  int sector;
  bool whole;
};
inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"/res600.bin", 1, false},
      {"/edge.bin", 1, true},
      {"/frag0.bin", 0, false},
      {"/frag1.bin", 1, false},
  };
  return cases;
}

// The span [first, end) of the unnamed $DATA's value (resident) or mapping pairs inside
// the fixed-up record.
inline std::pair<size_t, size_t> DataSpan(const ntfstest::NtfsImage& image, uint64_t number) {
  Bytes r = image.Record(number);
  ApplyUpdateSequence(r.data(), static_cast<int>(r.size()));
  const BYTE* a = FindNTFSAttribute(r.data(), kNTFSAttrData, 0, static_cast<int>(r.size()));
  if (!a) return {0, 0};
  const size_t at = static_cast<size_t>(a - r.data());
  if (IsAttributeResident(a)) return {at + GetResidentValueOffset(a), at + GetResidentValueOffset(a) + GetResidentValueLength(a)};
  const BYTE* pairs = a + GetMappingPairsOffset(a);
  size_t n = 0;
  while (pairs[n] != 0) n += 1 + (pairs[n] & 0x0F) + (pairs[n] >> 4);
  return {at + GetMappingPairsOffset(a), at + GetMappingPairsOffset(a) + n};
}

// Checks that the fixture lays the files out as the cases need, then makes each case's
// sector fail its check.
inline void Tear(ntfstest::NtfsImage& image) {
  const auto span = [&](const char* path) { return DataSpan(image, image.Find(path)->record); };
  ASSERT_LT(span("/res600.bin").first, 510u);
  ASSERT_GT(span("/res600.bin").second, 512u);
  ASSERT_EQ(span("/edge.bin").second, 512u) << "the value must end at the second sector";
  for (const char* frag : {"/frag0.bin", "/frag1.bin"}) {
    ASSERT_LT(span(frag).first, 510u) << frag;
    ASSERT_GT(span(frag).second, 512u) << frag;
  }
  // The number before the array's: the sector was left from the record's previous write.
  // (A later number would make sector 0 the older one, a stale record.)
  for (const Case& c : Cases()) {
    uint8_t* record = image.Bytes().data() + image.RecordOffset(image.Find(c.path)->record);
    const uint16_t usn = platform::LoadLE16(record + platform::LoadLE16(record + 4));
    platform::StoreLE<uint16_t>(record + c.sector * 512 + 510, static_cast<uint16_t>(usn - 1));
  }
}

inline const Bytes* Recovered(const std::map<std::string, Bytes>& files, const std::string& path) {
  for (const auto& [rel, bytes] : files)
    if ("/" + rel == path || (rel.size() > path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0))
      return &bytes;
  return nullptr;
}

// Recovers every file of the tree: a torn file is either byte for byte what was written
// and counted whole, or listed as torn; never counted whole with wrong bytes. Every
// other file comes back whole.
inline void ExpectTornFilesListedOrExact(CFileSystemNode* root, IStorageDevice& device,
                                         const ntfstest::NtfsImage& image) {
  const recoverytest::RecoveredTree recovered = recoverytest::RecoverTree(root, device);
  ASSERT_TRUE(recovered.ran);
  const auto& listed = recovered.listedByName;
  const auto& files = recovered.files;
  int torn = 0;
  for (const auto& e : image.Manifest()) {
    SCOPED_TRACE(e.path);
    const Bytes* got = Recovered(files, e.path);
    ASSERT_NE(got, nullptr);
    const bool exact = ntfstest::Sha256Hex(*got) == e.sha256;
    const auto it = listed.find(e.path);
    bool whole = true;
    for (const Case& c : Cases())
      if (e.path == c.path) whole = c.whole;
    if (whole) {
      EXPECT_TRUE(exact) << "wrong bytes";
      EXPECT_EQ(it, listed.end()) << "not counted whole";
    } else {
      ++torn;
      if (it == listed.end())
        ADD_FAILURE() << (exact ? "byte-exact" : "wrong bytes") << " but counted whole";
      else
        EXPECT_EQ(it->second, RecoverFailure::kTornRecord);
    }
  }
  EXPECT_EQ(torn, 3);
  EXPECT_EQ(recovered.failedCount, torn);
}

// --- interrupted writes: whole sectors left from another write ---
//
// Two volumes made by the same steps, the later one with more appended to some files: the
// same files have the same records, written more often (a newer sequence number) in the
// later one. Sectors of the later records are then replaced by the earlier record's, by
// zeros, or by another record's, as an interrupted write leaves them.

inline std::string LongNamePath() { return "/" + std::string(200, 'n') + ".bin"; }

inline std::string EarlierScript() {
  return "write /grown.bin 100 41\n"    // all in sector 0 now; the later write grows it past
         "write /zeroed.bin 600 42\n"   // its value crosses into sector 1
         "write /other.bin 300 43\n"    // the same, written twice: a newer number than the donor's
         "write /other.bin 300 63\n"
         "write /donor_of_a_sector.bin 600 47\n"  // a longer name: its value lies elsewhere
         "write /stale.bin 100 44\n"
         "write /small.bin 50 45\n"     // all in sector 0, also later
         "write /blank.bin 100 48\n"
         "write " + LongNamePath() + " 10 46\n";  // its name crosses into sector 1
}
inline std::string LaterScript() {
  return EarlierScript() + "write /grown.bin 500 51\nwrite /stale.bin 500 54\nwrite /small.bin 10 55\n";
}

enum class Outcome {
  kWhole,   // byte for byte and not listed
  kTorn,    // listed as torn
  kStale,   // listed as maybe an earlier version
  kAbsent,  // not in the tree, counted with the records that could not be read
};

enum class Source { kEarlier, kZeros, kDonor };

struct InterruptedCase {
  const char* what;
  std::string path;
  int sector;     // of the later record, replaced
  Source source;  // by the same sector of the earlier record, zeros, or the donor's
  Outcome outcome;
};
inline const std::vector<InterruptedCase>& InterruptedCases() {
  static const std::vector<InterruptedCase> cases = {
      {"the record grew across sector 1, which kept the earlier write", "/grown.bin", 1, Source::kEarlier,
       Outcome::kTorn},
      {"sector 1 zeroed under the value", "/zeroed.bin", 1, Source::kZeros, Outcome::kTorn},
      {"sector 1 from another record", "/other.bin", 1, Source::kDonor, Outcome::kTorn},
      {"sector 0 kept the earlier write", "/stale.bin", 0, Source::kEarlier, Outcome::kStale},
      {"sector 1 kept the earlier write, nothing of the file in it", "/small.bin", 1, Source::kEarlier,
       Outcome::kWhole},
      {"sector 1 zeroed under the name", LongNamePath(), 1, Source::kZeros, Outcome::kAbsent},
      {"sector 0 zeroed, its folder's entry live", "/blank.bin", 0, Source::kZeros, Outcome::kAbsent},
  };
  return cases;
}

inline uint16_t SequenceNumber(const Bytes& record) {
  return platform::LoadLE16(record.data() + platform::LoadLE16(record.data() + 4));
}

// Where the first attribute of `type` ends inside the record, 0 without one.
inline size_t AttributeEnd(const Bytes& onDisk, uint32_t type) {
  Bytes r = onDisk;
  ApplyUpdateSequence(r.data(), static_cast<int>(r.size()));
  const BYTE* a = FindNTFSAttribute(r.data(), type, 0, static_cast<int>(r.size()));
  return a ? static_cast<size_t>(a - r.data()) + GetAttributeLength(a) : 0;
}

// Checks that the two volumes lay the files out as the cases need, then patches the
// later one.
inline void Interrupt(ntfstest::NtfsImage& later, const ntfstest::NtfsImage& earlier) {
  const auto number = [&](const std::string& path) { return later.Find(path)->record; };
  for (const InterruptedCase& c : InterruptedCases()) {
    ASSERT_NE(later.Find(c.path), nullptr) << c.path;
    ASSERT_NE(earlier.Find(c.path), nullptr) << c.path;
    ASSERT_EQ(earlier.Find(c.path)->record, number(c.path)) << c.path << ": the same record in both";
  }
  // a's number is behind b's by less than half the number space.
  const auto older = [](const Bytes& a, const Bytes& b) {
    const auto behind = static_cast<uint16_t>(SequenceNumber(b) - SequenceNumber(a));
    return behind >= 1 && behind < 0x8000;
  };
  const Bytes grownBefore = earlier.Record(number("/grown.bin")), grown = later.Record(number("/grown.bin"));
  ASSERT_LT(DataSpan(earlier, number("/grown.bin")).second, 510u);
  ASSERT_GT(DataSpan(later, number("/grown.bin")).second, 512u);
  ASSERT_TRUE(older(grownBefore, grown));
  ASSERT_GT(DataSpan(later, number("/zeroed.bin")).second, 512u);
  ASSERT_GT(DataSpan(later, number("/other.bin")).second, 512u);
  ASSERT_TRUE(older(later.Record(number("/donor_of_a_sector.bin")), later.Record(number("/other.bin"))))
      << "the donor's sector must carry an older number";
  ASSERT_LT(DataSpan(earlier, number("/stale.bin")).second, 510u);
  ASSERT_TRUE(older(earlier.Record(number("/stale.bin")), later.Record(number("/stale.bin"))));
  ASSERT_LE(GetUsedRecordSize(later.Record(number("/small.bin")).data()), 510u) << "the walk must end in sector 0";
  ASSERT_TRUE(older(earlier.Record(number("/small.bin")), later.Record(number("/small.bin"))));
  const Bytes longName = later.Record(number(LongNamePath()));
  ASSERT_GT(AttributeEnd(longName, kNTFSAttrFileName), 512u);
  ASSERT_LT(AttributeEnd(longName, kNTFSAttrStandardInformation), 510u);

  const Bytes donor = later.Record(number("/donor_of_a_sector.bin"));
  for (const InterruptedCase& c : InterruptedCases()) {
    uint8_t* at = later.Bytes().data() + later.RecordOffset(number(c.path)) + c.sector * 512;
    const Bytes from = c.source == Source::kEarlier ? earlier.Record(number(c.path)) : donor;
    if (c.source == Source::kZeros)
      std::fill(at, at + 512, uint8_t{0});
    else
      std::copy(from.begin() + c.sector * 512, from.begin() + (c.sector + 1) * 512, at);
  }
}

// Recovers every file of the tree: each case as its table says, every other file whole;
// `unreadable` is the builder's count of records that could not be read or were torn.
inline void ExpectInterruptedWritesJudged(CFileSystemNode* root, IStorageDevice& device,
                                          const ntfstest::NtfsImage& image, uint64_t unreadable) {
  const recoverytest::RecoveredTree recovered = recoverytest::RecoverTree(root, device);
  ASSERT_TRUE(recovered.ran);
  const auto& listed = recovered.listedByName;
  const auto& files = recovered.files;
  uint64_t absent = 0;
  for (const auto& e : image.Manifest()) {
    Outcome outcome = Outcome::kWhole;
    std::string what = "untouched";
    for (const InterruptedCase& c : InterruptedCases())
      if (e.path == c.path) outcome = c.outcome, what = c.what;
    SCOPED_TRACE(e.path.substr(0, 40) + ": " + what);
    const Bytes* got = Recovered(files, e.path);
    const auto it = listed.find(e.path);
    switch (outcome) {
      case Outcome::kWhole:
        ASSERT_NE(got, nullptr) << "missing";
        EXPECT_EQ(ntfstest::Sha256Hex(*got), e.sha256) << "wrong bytes";
        EXPECT_EQ(it, listed.end()) << "not counted whole";
        break;
      case Outcome::kTorn:
      case Outcome::kStale:
        if (!got) {
          ADD_FAILURE() << "missing from the tree";
        } else if (it == listed.end()) {
          ADD_FAILURE() << (ntfstest::Sha256Hex(*got) == e.sha256 ? "byte-exact" : "wrong bytes")
                        << " but counted whole";
        } else {
          EXPECT_EQ(it->second, outcome == Outcome::kTorn ? RecoverFailure::kTornRecord : RecoverFailure::kStaleRecord);
        }
        break;
      case Outcome::kAbsent:
        ++absent;
        EXPECT_EQ(got, nullptr) << "shown without its name";
        break;
    }
  }
  EXPECT_EQ(unreadable, absent) << "records lost with their names are counted";
}

}  // namespace torntest
