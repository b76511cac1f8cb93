// What the writer does when the source loses sectors for good while files are saved: a disk that
// stops answering part way through, and a dynamic volume whose member disk is missing. Each file
// is either written whole or listed with the reason that says where its data went, and a disk
// that stopped is asked nothing more.
#include "output/recovery_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "partitions/dynamic_volume_devices.h"
#include "recovery_test_util.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using fattest::FatImage;
using testsupport::MemoryDevice;
using testsupport::TempDir;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return v;
}

CFATSearchedPartitionInfo Fat12Job() {
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 |
               kFATFlagFAT2Seen);
  return job;
}

// A disk that answers a number of reads and then none: from the first that fails it says where
// it stopped, and counts what it is still asked.
class DyingDevice : public IStorageDevice {
 public:
  explicit DyingDevice(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
  void DieAfter(int reads) { answers_ = reads; }
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (stoppedAt_) ++askedAfterStop_;
    if (answers_ >= 0 && answers_-- == 0 && !stoppedAt_) stoppedAt_ = first;
    if (stoppedAt_) {
      std::memset(buffer, 0, count * kSectorSize);
      return FALSE;
    }
    return inner_.ReadSectors(buffer, first, count);
  }
  std::optional<uint64_t> StoppedAnsweringAt() override { return stoppedAt_; }
  uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  int AskedAfterStop() const { return askedAfterStop_; }

 private:
  MemoryDevice inner_;
  int answers_ = -1;
  std::optional<uint64_t> stoppedAt_;
  int askedAfterStop_ = 0;
};

struct Listed {
  RecoverFailure reason;
  int member;
};

// Every file of the tree recovered into `dest`: the written files by name, those listed by name.
struct Outcome {
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, Listed> listed;
  int recovered = 0;
};

Outcome RecoverAll(CFileSystemNode* root, IStorageDevice& device, const fs::path& dest) {
  Outcome out;
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  CRecoverFolderTask task;
  EXPECT_TRUE(task.Run(nullptr, &device, root, dest.c_str(), nullptr, 0));
  for (const FailedFile& f : task.GetFailedFiles())
    out.listed[fs::path(f.path).filename().string()] = {f.reason, f.member};
  for (const auto& [path, bytes] : recoverytest::ReadTree(dest)) out.files[fs::path(path).filename().string()] = bytes;
  out.recovered = task.GetRecoveredCount();
  return out;
}

// Five files, each read in one piece; the disk answers the first two reads of the saving and no
// more: two files come back whole, the one being read when it stopped is listed (what was
// written of it stays), and the two after it are listed without being made or asked for.
TEST(SourceLoss, ADiskThatStopsAnsweringWhileFilesAreSavedIsAskedNothingMore) {
  FatImage image;
  ASSERT_TRUE(image.Make(12, 1000, "-s 1"));
  const size_t sizes[] = {20000, 21000, 22000, 23000, 24000};
  for (size_t i = 0; i < std::size(sizes); ++i) ASSERT_TRUE(image.AddFile("::/F" + std::to_string(i) + ".BIN", sizes[i]));
  DyingDevice device(image.Bytes());
  CFATSearchedPartitionInfo job = Fat12Job();
  CFATDirectoryTreeBuilder builder;
  auto* root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 1));
  ASSERT_NE(root, nullptr);
  device.DieAfter(2);
  TempDir dest;
  const Outcome out = RecoverAll(root, device, dest.path());
  DeleteFileTree(root);

  EXPECT_EQ(out.recovered, 2);
  EXPECT_EQ(out.listed.size(), 3u);
  for (const auto& [name, listed] : out.listed)
    EXPECT_EQ(listed.reason, RecoverFailure::kSourceStopped) << name << ": " << RecoverFailureText(listed.reason);
  int whole = 0, made = 0;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    const auto written = out.files.find(name);
    if (out.listed.count(name) == 0) {
      ASSERT_NE(written, out.files.end()) << name;
      EXPECT_TRUE(written->second == Pattern(sizes[i])) << name << " is not byte for byte what was on the disk";
      ++whole;
    } else if (written != out.files.end()) {
      ++made;
    }
  }
  EXPECT_EQ(whole, 2);
  EXPECT_EQ(made, 1) << "only the file being read when the disk stopped was made";
  EXPECT_EQ(device.AskedAfterStop(), 0) << "a disk that stopped answering is asked nothing more";
}

// A FAT volume on a dynamic volume of two members, the second missing. A file whose every sector
// lies on the missing member is listed as lying there, by its number; one with sectors on both
// is listed as partly unreadable; one on the member that is there comes back whole.
struct MemberCase {
  const char* name;
  int kind;
  // The member (1 or 2) that holds volume sector `v`, and the sector of that member's extent.
  int (*member)(uint64_t v);
  uint64_t (*local)(uint64_t v);
};

constexpr uint64_t kHalf = 1024;  // a whole number of strip rows
const MemberCase kMemberCases[] = {
    {"spanned", kDynamicSpanned, [](uint64_t v) { return v < kHalf ? 1 : 2; },
     [](uint64_t v) { return v < kHalf ? v : v - kHalf; }},
    {"striped", kDynamicStriped, [](uint64_t v) { return static_cast<int>((v / kDynamicStripSectors) % 2) + 1; },
     [](uint64_t v) { return v / (2 * kDynamicStripSectors) * kDynamicStripSectors + v % kDynamicStripSectors; }},
};

class MissingMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(MissingMember, AFileWhollyOnTheMissingMemberIsSaidToBeThere) {
  const MemberCase c = GetParam();
  FatImage image;
  ASSERT_TRUE(image.Make(12, static_cast<unsigned>(kHalf), "-s 1"));  // KiB: 2 * kHalf sectors
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 20; ++i) sizes.push_back(9000 + 4000 * i);
  std::vector<std::string> names;
  for (size_t i = 0; i < sizes.size(); ++i) {
    names.push_back("F" + std::to_string(10 + i) + ".BIN");
    ASSERT_TRUE(image.AddFile("::/" + names.back(), sizes[i]));
  }
  const std::vector<uint8_t> bytes = image.Bytes();
  ASSERT_EQ(bytes.size(), 2 * kHalf * kSectorSize);
  const uint8_t* b = bytes.data();
  const uint64_t dataStart = (b[14] | (b[15] << 8)) + uint64_t{b[16]} * (b[22] | (b[23] << 8)) +
                             uint64_t(b[17] | (b[18] << 8)) * 32 / kSectorSize;
  // Where each file lies: the set of members its sectors are on.
  std::vector<std::set<int>> on(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i)
    for (const auto& [from, to] : image.Clusters("::/" + names[i]))
      for (uint64_t cluster = from; cluster <= to; ++cluster) on[i].insert(c.member(dataStart + cluster - 2));
  ASSERT_EQ(c.member(0), 1);
  for (uint64_t v = 0; v < dataStart; ++v) ASSERT_EQ(c.member(v), 1) << "the volume's own records are on the disk that is there";

  MemoryDevice present(kHalf);
  for (uint64_t v = 0; v < 2 * kHalf; ++v)
    if (c.member(v) == 1) std::memcpy(&present.Bytes()[c.local(v) * kSectorSize], b + v * kSectorSize, kSectorSize);
  DynamicVolumeDescriptor descriptor;
  descriptor.sectorCount = 2 * kHalf;
  std::vector<DynamicVolumeMember> members(2);
  members[0].sectorCount = members[1].sectorCount = kHalf;
  members[0].disk = &present;
  if (c.kind == kDynamicSpanned) members[1].volumeOffset = kHalf;
  auto volume = c.kind == kDynamicSpanned ? CreateSpannedVolumeDevice(c.kind, descriptor, members)
                                          : CreateStripedVolumeDevice(c.kind, descriptor, members);
  ASSERT_NE(volume, nullptr);

  CFATSearchedPartitionInfo job = Fat12Job();
  CFATDirectoryTreeBuilder builder;
  auto* root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, volume.get(), 1));
  ASSERT_NE(root, nullptr);
  TempDir dest;
  const Outcome out = RecoverAll(root, *volume, dest.path());
  DeleteFileTree(root);

  int wholly = 0, both = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto listed = out.listed.find(names[i]);
    if (on[i] == std::set<int>{1}) {
      EXPECT_EQ(listed, out.listed.end());
      ASSERT_EQ(out.files.count(names[i]), 1u);
      EXPECT_TRUE(out.files.at(names[i]) == Pattern(sizes[i]));
      continue;
    }
    ASSERT_NE(listed, out.listed.end());
    if (on[i] == std::set<int>{2}) {
      ++wholly;
      EXPECT_EQ(listed->second.reason, RecoverFailure::kOnMissingMember) << RecoverFailureText(listed->second.reason);
      EXPECT_EQ(listed->second.member, 2);
    } else {
      ++both;
      EXPECT_EQ(listed->second.reason, RecoverFailure::kUnreadableSectors) << RecoverFailureText(listed->second.reason);
      EXPECT_EQ(listed->second.member, 0);
    }
  }
  EXPECT_GT(wholly, 0) << "a file wholly on the missing member";
  EXPECT_GT(both, 0) << "a file on both members";
}

INSTANTIATE_TEST_SUITE_P(Volumes, MissingMember, ::testing::ValuesIn(kMemberCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
