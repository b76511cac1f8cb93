// An NTFS volume with a file of clusters and holes in turns, so many runs that its $DATA
// is split over extension records, and one of those records lost: unreadable, zeroed,
// torn, or naming another file as its base. The VCNs it mapped are a gap in the file's
// map, not a hole: the file is written with the gap left empty and listed. Shared by the
// recovery tests of both tree builders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace gaptest {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kSplit = "/split.bin";

inline std::string Script() {
  std::string s = "write /plain.bin 4096 7\n";
  for (int i = 1; i <= 800; ++i)
    s += "write /split.bin 4096 " + std::to_string(i) + "\nhole /split.bin 4096\nwrite /between.bin 4096 " +
         std::to_string(1000 + i) + "\n";
  return s;
}

// The extension records of `base` that hold a piece of its $DATA, by the piece's starting VCN.
inline std::map<uint64_t, uint64_t> DataPieces(const ntfstest::NtfsImage& image, uint64_t base) {
  std::map<uint64_t, uint64_t> out;
  for (uint64_t n = 16; n < 256; ++n) {
    Bytes r = image.Record(n);
    if (r.empty() || std::memcmp(r.data(), "FILE", 4) != 0 || !IsExtensionOf(r.data(), base)) continue;
    ApplyUpdateSequence(r.data(), static_cast<int>(r.size()));
    if (const BYTE* data = FindNTFSAttribute(r.data(), kNTFSAttrData, 0, static_cast<int>(r.size())))
      if (!IsAttributeResident(data)) out[GetStartingVCN(data)] = n;
  }
  return out;
}

enum class Loss { kUnreadable, kZeroed, kTorn, kOtherBase };

struct Case {
  const char* name;
  Loss loss;
  bool last;  // the piece that ends the stream, else one inside it
  bool torn = false;
};
inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"an inner piece's record cannot be read", Loss::kUnreadable, false},
      {"an inner piece's record is zeros", Loss::kZeroed, false},
      {"an inner piece's record is torn", Loss::kTorn, false, true},
      {"an inner piece's record names another base", Loss::kOtherBase, false},
      {"the last piece's record cannot be read", Loss::kUnreadable, true},
      {"the last piece's record is zeros", Loss::kZeroed, true},
      {"the last piece's record is torn", Loss::kTorn, true, true},
      {"the last piece's record names another base", Loss::kOtherBase, true},
  };
  return cases;
}

// The volume with one piece's record lost, as a device; the VCNs [first, end) the piece mapped.
struct Damaged {
  std::unique_ptr<testsupport::MemoryDevice> device;
  uint64_t first = 0;
  uint64_t end = 0;
};

// `at` is the sector the volume starts at inside `disk` (a copy of the volume there).
inline Damaged Damage(const ntfstest::NtfsImage& image, const Bytes& disk, uint64_t at, const Case& c) {
  Damaged d;
  const uint64_t base = image.Find(kSplit)->record;
  const uint64_t other = image.Find("/plain.bin")->record;
  const auto pieces = DataPieces(image, base);
  EXPECT_GE(pieces.size(), 3u) << "the fixture should split the runs of " << kSplit << " over several records";
  if (pieces.size() < 3) return d;
  EXPECT_GT(pieces.begin()->first, 0u) << "the stream should start in the base record";
  // An inner piece: neither the first the extension records hold nor the last.
  auto piece = c.last ? std::prev(pieces.end()) : std::next(pieces.begin());
  d.first = piece->first;
  const uint64_t clusters = [&] {
    Bytes r = image.Record(base);
    ApplyUpdateSequence(r.data(), static_cast<int>(r.size()));
    const BYTE* data = FindNTFSAttribute(r.data(), kNTFSAttrData, 0, static_cast<int>(r.size()));
    return data ? GetAllocatedSize(data) / image.ClusterBytes() : 0;
  }();
  d.end = c.last ? clusters : std::next(piece)->first;
  EXPECT_GT(d.end, d.first);

  Bytes bytes = disk;
  const uint64_t offset = at * 512 + image.RecordOffset(piece->second);
  const size_t length = image.RecordBytes();
  switch (c.loss) {
    case Loss::kUnreadable: break;
    case Loss::kZeroed: std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(offset), length, 0); break;
    case Loss::kTorn:
      // A write that did not finish: the second sector is still what it was before, here
      // zeros, and its trailer no longer matches.
      std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(offset) + 512, 512, 0);
      break;
    case Loss::kOtherBase: {
      Bytes r = image.Record(piece->second);
      ApplyUpdateSequence(r.data(), static_cast<int>(r.size()));
      platform::StoreLE<uint64_t>(r.data() + 0x20, other | (uint64_t{1} << 48));
      UndoUpdateSequence(r.data(), static_cast<int>(r.size()));
      std::copy(r.begin(), r.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
      break;
    }
  }
  d.device = std::make_unique<testsupport::MemoryDevice>(std::move(bytes));
  if (c.loss == Loss::kUnreadable) d.device->MarkBad(offset / 512);
  return d;
}

inline const Bytes* Recovered(const std::map<std::string, Bytes>& files, const std::string& path) {
  for (const auto& [rel, bytes] : files)
    if ("/" + rel == path || (rel.size() > path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0))
      return &bytes;
  return nullptr;
}

// Recovers every file of the tree. Every file but the split one comes back whole; the split
// one is listed for the gap in its map and holds what its runs hold: its content where the
// map is known, nothing where it is not. `whole` is its content from the intact volume.
inline void ExpectGapListed(CFileSystemNode* root, IStorageDevice& device, const ntfstest::NtfsImage& image,
                            const Damaged& d, const Case& c, const Bytes& whole) {
  const recoverytest::RecoveredTree recovered = recoverytest::RecoverTree(root, device);
  ASSERT_TRUE(recovered.ran);
  const auto& listed = recovered.listedByName;
  const auto& files = recovered.files;
  for (const auto& e : image.Manifest()) {
    SCOPED_TRACE(e.path);
    const Bytes* got = Recovered(files, e.path);
    ASSERT_NE(got, nullptr);
    if (e.path != kSplit) {
      EXPECT_EQ(ntfstest::Sha256Hex(*got), e.sha256);
      EXPECT_EQ(listed.count(e.path), 0u) << "counted whole";
      continue;
    }
    const auto it = listed.find(e.path);
    ASSERT_NE(it, listed.end()) << "counted whole";
    Bytes expected = whole;
    const uint64_t cluster = image.ClusterBytes();
    const uint64_t from = std::min<uint64_t>(d.first * cluster, expected.size());
    const uint64_t to = std::min<uint64_t>(d.end * cluster, expected.size());
    std::fill(expected.begin() + static_cast<ptrdiff_t>(from), expected.begin() + static_cast<ptrdiff_t>(to), 0);
    ASSERT_EQ(got->size(), expected.size());
    EXPECT_NE(*got, whole) << "the gap held data";
    if (!c.torn) {
      EXPECT_EQ(it->second, RecoverFailure::kMapGap);
      EXPECT_TRUE(*got == expected) << "the bytes the runs hold, and a hole for the gap";
      continue;
    }
    // A torn record that still reads as one is used as far as its sound sectors go and the
    // file listed as torn; one that does not leaves the gap. Either way nothing but the
    // file's own bytes or a hole is written where the lost piece mapped.
    EXPECT_TRUE(it->second == RecoverFailure::kMapGap || it->second == RecoverFailure::kTornRecord)
        << static_cast<int>(it->second);
    EXPECT_TRUE(std::equal(got->begin(), got->begin() + static_cast<ptrdiff_t>(from), whole.begin()));
    EXPECT_TRUE(std::equal(got->begin() + static_cast<ptrdiff_t>(to), got->end(), whole.begin() + static_cast<ptrdiff_t>(to)));
    for (uint64_t at = from; at < to; at += cluster) {
      const auto a = got->begin() + static_cast<ptrdiff_t>(at);
      const auto n = static_cast<ptrdiff_t>(std::min<uint64_t>(cluster, to - at));
      EXPECT_TRUE(std::equal(a, a + n, whole.begin() + static_cast<ptrdiff_t>(at)) ||
                  std::all_of(a, a + n, [](uint8_t b) { return b == 0; }))
          << "cluster at " << at;
    }
  }
  EXPECT_EQ(recovered.failedCount, 1);
}

// Recovers the intact volume: every file whole, none listed; the split file's content.
inline Bytes ExpectAllWhole(CFileSystemNode* root, IStorageDevice& device, const ntfstest::NtfsImage& image) {
  const recoverytest::RecoveredTree recovered = recoverytest::RecoverTree(root, device);
  EXPECT_TRUE(recovered.ran);
  EXPECT_EQ(recovered.failedCount, 0);
  const auto& files = recovered.files;
  Bytes split;
  for (const auto& e : image.Manifest()) {
    const Bytes* got = Recovered(files, e.path);
    if (!got) {
      ADD_FAILURE() << e.path << " missing";
      continue;
    }
    EXPECT_EQ(ntfstest::Sha256Hex(*got), e.sha256) << e.path;
    if (e.path == kSplit) split = *got;
  }
  return split;
}

}  // namespace gaptest
