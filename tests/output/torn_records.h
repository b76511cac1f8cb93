// An NTFS volume whose file records a torn write damaged: one byte of one sector's
// update-sequence trailer flipped in the records of resident files and of files with
// many runs, placed so that the bytes the fix-up restores hold their value or runs.
// Shared by the recovery tests of both tree builders.
#pragma once

#include <gtest/gtest.h>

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

// Checks that the fixture lays the files out as the cases need, then flips one byte of
// each case's trailer.
inline void Tear(ntfstest::NtfsImage& image) {
  const auto span = [&](const char* path) { return DataSpan(image, image.Find(path)->record); };
  ASSERT_LT(span("/res600.bin").first, 510u);
  ASSERT_GT(span("/res600.bin").second, 512u);
  ASSERT_EQ(span("/edge.bin").second, 512u) << "the value must end at the second sector";
  for (const char* frag : {"/frag0.bin", "/frag1.bin"}) {
    ASSERT_LT(span(frag).first, 510u) << frag;
    ASSERT_GT(span(frag).second, 512u) << frag;
  }
  for (const Case& c : Cases()) {
    uint8_t& trailer = image.Bytes()[image.RecordOffset(image.Find(c.path)->record) + c.sector * 512 + 510];
    trailer ^= 0x01;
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
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  testsupport::TempDir dest;
  CRecoverFolderTask task;
  ASSERT_TRUE(task.Run(nullptr, &device, root, dest.path().c_str(), nullptr, 0));
  std::map<std::string, RecoverFailure> listed;
  for (const FailedFile& f : task.GetFailedFiles()) {
    const size_t slash = f.path.rfind('/');
    listed["/" + (slash == std::string::npos ? f.path : f.path.substr(slash + 1))] = f.reason;
  }
  const auto files = recoverytest::ReadTree(dest.path());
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
  EXPECT_EQ(task.GetFailedCount(), torn);
}

}  // namespace torntest
