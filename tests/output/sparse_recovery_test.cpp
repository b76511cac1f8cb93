// Zeros a file never stored come back as holes: the destination holds only the data,
// and a compressed file whose runs claim terabytes of sparse units is written with the
// memory of one unit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/packed_data_runs.h"
#include "ntfs/ntfs_file_properties.h"
#include "output/recovery_writer.h"
#include "platform/memory.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"

namespace {

// An NTFS-compressed file of `runs`, with no record to read an initialized size from.
void InitCompressedFile(CNTFSFileProperties& file, const char* name, uint64_t size, WORD moreAttributes,
                        IDataRunList& runs) {
  NTFSFilePropertiesData data;
  data.strName = name;
  data.wNameLength = static_cast<WORD>(data.strName.size());
  data.u64Size = size;
  data.wAttributes = kFileAttributeCompressed | moreAttributes;
  data.u64RecordSector = UINT64_MAX;
  data.pRuns = PackDataRunList(&runs);
  file.InitFromData(data);
}

// While it lives, allocations count their bytes, and the one that takes the count past
// the budget fails as an exhausted heap would: with an exception, so the test reports it.
class AllocationBudget {
 public:
  explicit AllocationBudget(unsigned long long budget)
      : m_previous(platform::SetOutOfMemoryHandler([] { throw std::bad_alloc(); })) {
    platform::SetAllocationBudget(budget);
  }
  ~AllocationBudget() {
    platform::SetAllocationBudget(0);
    platform::SetOutOfMemoryHandler(m_previous);
  }

 private:
  platform::OutOfMemoryHandler m_previous;
};

}  // namespace

namespace {

using testsupport::MemoryDevice;
using testsupport::SimpleFileProperties;
using testsupport::TempDir;

// A volume root with 1-sector clusters at sector 0, and one file below it.
struct OneFileTree {
  explicit OneFileTree(IFileProperties* file) {
    root.SetClusterGeometry(0, 1);
    root.SetProperties(&rootProps);
    node.SetProperties(file);
    root.AddChild(&node);
  }
  ~OneFileTree() { root.RemoveChild(&node); }
  CFileSystemNode root;
  SimpleFileProperties rootProps = SimpleFileProperties::Folder("volume");
  CFileNode node;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st;
}

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, out.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
  ::close(fd);
  return out;
}

std::vector<uint8_t> Sectors(MemoryDevice& device, uint64_t first, uint64_t count) {
  const auto& b = device.Bytes();
  return {b.begin() + first * 512, b.begin() + (first + count) * 512};
}

// An Ext2 sparse file: blocks 7 and 8, a hole of 16 MiB, block 9.
class Ext2SparseFile : public SimpleFileProperties {
 public:
  static constexpr uint64_t kHole = uint64_t{16} << 20;
  Ext2SparseFile() : SimpleFileProperties("sparse", 2 * 512 + kHole + 300, kFileAttributeSparse) {}
  int GetPropertiesKind() override { return kPropertiesExt2; }
  IDataRunList* CreateDataRunList() override {
    auto* list = new CExt2DataRunList();
    for (const DataRun& r : {DataRun{7, 2}, DataRun{0, kHole / 512}, DataRun{9, 1}}) list->AddRun(r);
    return list;
  }
};

TEST(SparseRecovery, HolesStayHolesAndReadBackAsZeros) {
  MemoryDevice device = MemoryDevice::Stamped(64);
  Ext2SparseFile file;
  OneFileTree tree(&file);
  TempDir dest;
  const std::string path = dest / "sparse";
  CFileRecoverWriter writer(nullptr, &device);
  ASSERT_EQ(writer.WriteFile(&tree.node, path.c_str()), kRecoverOK);

  const struct stat st = StatOf(path);
  ASSERT_EQ(static_cast<uint64_t>(st.st_size), file.size);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20) << "the hole took space";

  std::vector<uint8_t> want(file.size, 0);
  const auto head = Sectors(device, 7, 2), tail = Sectors(device, 9, 1);
  std::copy(head.begin(), head.end(), want.begin());
  std::copy(tail.begin(), tail.begin() + 300, want.begin() + 1024 + Ext2SparseFile::kHole);
  EXPECT_TRUE(ReadAt(path, 0, want.size()) == want);
}

// A compressed NTFS file as a crafted record may give it: a stored unit, a sparse run of
// 2^32 clusters (a run list can claim no more at once), and a stored unit behind it:
// 2 TiB at 512 bytes a cluster.
TEST(SparseRecovery, CompressedFileWithAMaximalSparseRunTakesOneUnitOfMemory) {
  MemoryDevice device = MemoryDevice::Stamped(64);
  constexpr uint64_t kSparse = uint64_t{1} << 32;
  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(10, 16);
  runs.AppendRun(-1, kSparse);
  runs.AppendRun(30, 16);
  CNTFSFileProperties file;
  InitCompressedFile(file, "huge.bin", (16 + kSparse + 16) * 512 - 100, kFileAttributeSparse, runs);
  OneFileTree tree(&file);
  TempDir dest;
  const std::string path = dest / "huge.bin";

  int result = -1;
  unsigned long long allocated = 0;
  {
    CFileRecoverWriter writer(nullptr, &device);
    AllocationBudget budget(1 << 20);
    result = writer.WriteFile(&tree.node, path.c_str());
    allocated = platform::AllocatedBytes();
  }
  ASSERT_EQ(result, kRecoverOK);
  EXPECT_LT(allocated, 1u << 20);

  const struct stat st = StatOf(path);
  ASSERT_EQ(static_cast<uint64_t>(st.st_size), file.GetSize());
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
  EXPECT_EQ(ReadAt(path, 0, 16 * 512), Sectors(device, 10, 16));
  EXPECT_EQ(ReadAt(path, 16 * 512 + kSparse * 256, 4096), std::vector<uint8_t>(4096, 0));
  auto last = Sectors(device, 30, 16);
  last.resize(last.size() - 100);
  EXPECT_EQ(ReadAt(path, (16 + kSparse) * 512, last.size()), last);
}

// A compressed file on a copy that ended early: what the copy lacks is no data. A stored unit
// keeps what the copy holds and a hole where it ends; a compressed unit cut inside its data
// gives what its held chunks expand to, then a hole; a unit wholly past the end is a hole.
TEST(SparseRecovery, CompressedUnitsPastTheSourcesEndAreHoles) {
  MemoryDevice device = MemoryDevice::Stamped(64);
  // A stored LZNT1 chunk of 4,096 bytes at sector 56: its header and 4,094 bytes of it lie
  // on the copy, its last two bytes past the end.
  std::vector<uint8_t> payload(4096);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>((i * 13 + 5) & 0xFF);
  uint8_t* chunk = device.Bytes().data() + 56 * 512;
  chunk[0] = 0xFF;
  chunk[1] = 0x3F;
  std::copy(payload.begin(), payload.begin() + 8 * 512 - 2, chunk + 2);
  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(10, 16);  // stored, on the copy
  runs.AppendRun(56, 9);   // compressed into 9 clusters, the last past the end
  runs.AppendRun(-1, 7);
  runs.AppendRun(40, 8);   // stored, its second half past the end
  runs.AppendRun(70, 8);
  runs.AppendRun(100, 16);  // stored, wholly past the end
  CNTFSFileProperties file;
  InitCompressedFile(file, "cut.bin", 64 * 512, 0, runs);
  OneFileTree tree(&file);
  TempDir dest;
  const std::string path = dest / "cut.bin";
  CFileRecoverWriter writer(nullptr, &device);
  EXPECT_EQ(writer.WriteFile(&tree.node, path.c_str()), kRecoverFailed);
  EXPECT_EQ(writer.GetLastFailure(), RecoverFailure::kBeyondSource);

  const struct stat st = StatOf(path);
  ASSERT_EQ(static_cast<uint64_t>(st.st_size), file.GetSize());
  // The data fills four 4 KiB blocks; zeros written for what the copy lacks would take eight.
  EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{4} * 4096) << "zeros written for what the copy lacks";
  std::vector<uint8_t> want(file.GetSize(), 0);
  const auto a = Sectors(device, 10, 16), c = Sectors(device, 40, 8);
  std::copy(a.begin(), a.end(), want.begin());
  std::copy(payload.begin(), payload.begin() + 4094, want.begin() + 8192);
  std::copy(c.begin(), c.end(), want.begin() + 16384);
  EXPECT_TRUE(ReadAt(path, 0, want.size()) == want);
}

}  // namespace
