/*
 * Checks how NTFS attribute values are read into caller buffers and how a volume's used clusters
 * are marked. The content tests build file properties from records of a generated image, hang them
 * under a root that carries the cluster geometry, and read through a device that logs its reads.
 * Hand-made attributes and run lists then cover limits that a formatted image does not offer, such
 * as a buffer one run too small or a device that ends inside a run. The last test builds a whole
 * tree and compares the resulting bitmap with the runs of one known file.
 */
#include "ntfs/ntfs_content.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filetree/cluster_bitmap.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_tree_builder.h"
#include "ntfs_files_image.h"
#include "ntfs_image.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "filetree/tree_deleter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::MemoryDevice;

// One file node under a root with the image's geometry.
struct FileUnderRoot {
  FileUnderRoot(std::unique_ptr<CNTFSFileProperties> p, uint8_t spc) : props(std::move(p)) {
    root.SetClusterGeometry(0, spc);
    // The node gets a bare pointer while the struct keeps ownership. Members are destroyed in
    // reverse order, so props, declared first, outlives the node that points to it.
    node.SetProperties(props.get());
    root.AddChild(&node);
  }
  // Unlinks the node while both ends still exist; node and root are members and are destroyed
  // separately right after this.
  ~FileUnderRoot() { root.RemoveChild(&node); }
  std::unique_ptr<CNTFSFileProperties> props;
  CFileSystemNode root;
  CFileNode node;
};


TEST(NtfsContent, ResidentValuesAndEfsStreamsFromRealRecords) {
  NTFS_IMAGE_OR_FAIL(image, 16, 4096,
                     "mkdir /dir\n"
                     "write /r600.bin 600 20\n"
                     "write /big.bin 20000 2\n"
                     "write /e.bin 3000 4\n"
                     "write /bad.bin 3000 5\n");
  Bytes bad = ntfstest::EfsValue(0x1A0, 1);
  bad[4] = 1;  // the u64 length no longer matches
  // Both streams go into the image before the reader is made over it, so the records built below
  // carry them.
  ASSERT_TRUE(ntfstest::AddEfsStream(*image, image->Find("/e.bin")->record, ntfstest::EfsValue(0x1A0, 1)));
  ASSERT_TRUE(ntfstest::AddEfsStream(*image, image->Find("/bad.bin")->record, bad));
  ntfstest::RecordReader reader(*image);
  auto& device = reader.Device();

  FileUnderRoot r600(reader.Build(image->Find("/r600.bin")->record), 8);
  ASSERT_TRUE(r600.props);
  Bytes buffer(1024);
  uint64_t length = 0;
  // 600 bytes do not fit in 512, so the call must fail rather than hand back a cut value.
  EXPECT_FALSE(ReadNTFSResidentFileData(&r600.node, &device, &length, buffer.data(), 512));
  ASSERT_TRUE(ReadNTFSResidentFileData(&r600.node, &device, &length, buffer.data(), 1024));
  EXPECT_EQ(length, 600u);
  // The hash covers the whole vector, so the unused 424 bytes have to go first.
  buffer.resize(600);
  EXPECT_EQ(ntfstest::Sha256Hex(buffer), image->Find("/r600.bin")->sha256);

  // A non-resident file has no resident value, and no $EFS.
  FileUnderRoot big(reader.Build(image->Find("/big.bin")->record), 8);
  Bytes efs(65536);
  // The buffer would hold all 20,000 bytes, so only the file being non-resident can cause this
  // refusal.
  EXPECT_FALSE(ReadNTFSResidentFileData(&big.node, &device, &length, efs.data(), 65536));
  EXPECT_FALSE(ReadNTFSLoggedUtilityStream(&big.node, &device, &length, efs.data(), 65536));

  FileUnderRoot e(reader.Build(image->Find("/e.bin")->record), 8);
  ASSERT_TRUE(ReadNTFSLoggedUtilityStream(&e.node, &device, &length, efs.data(), 65536));
  EXPECT_EQ(length, 0x1A0u);
  EXPECT_EQ(Bytes(efs.begin(), efs.begin() + 0x1A0), ntfstest::EfsValue(0x1A0, 1));
  FileUnderRoot b(reader.Build(image->Find("/bad.bin")->record), 8);
  EXPECT_FALSE(ReadNTFSLoggedUtilityStream(&b.node, &device, &length, efs.data(), 65536));

  // A folder is refused before anything is read.
  uint64_t dirRecord = static_cast<uint64_t>(image->FindRecordByName(u"dir"));
  FileUnderRoot dir(reader.Build(dirRecord), 8);
  ASSERT_TRUE(dir.props);
  // Empties the read log so that only the two refused calls below can add to it.
  device.ClearReads();
  EXPECT_FALSE(ReadNTFSResidentFileData(&dir.node, &device, &length, efs.data(), 65536));
  EXPECT_FALSE(ReadNTFSLoggedUtilityStream(&dir.node, &device, &length, efs.data(), 65536));
  EXPECT_TRUE(device.Reads().empty());
}

// A non-resident attribute in two one-cluster runs (8 sectors each).
Bytes TwoRunAttribute(uint64_t initialized) {
  // 0x48 bytes are the 0x40-byte non-resident header, seven bytes of run pairs and one byte of
  // padding. The allocated size stays at two clusters, 8192, while the data size and the
  // initialized size both take the parameter.
  Bytes a(0x48, 0);
  platform::StoreLE<uint32_t>(&a[0], 0x100);
  platform::StoreLE<uint32_t>(&a[4], 0x48);
  a[8] = 1;
  platform::StoreLE<uint64_t>(&a[0x18], 1);  // last VCN
  platform::StoreLE<uint16_t>(&a[0x20], 0x40);
  platform::StoreLE<uint64_t>(&a[0x28], 8192);
  platform::StoreLE<uint64_t>(&a[0x30], initialized);
  platform::StoreLE<uint64_t>(&a[0x38], initialized);
  // 0x11 announces one length byte and one offset byte. The first run is 1 cluster at 10; the
  // second offset is relative, 10 + 10 = 20; the zero byte ends the list.
  const uint8_t pairs[] = {0x11, 0x01, 0x0A, 0x11, 0x01, 0x0A, 0x00};
  std::copy(std::begin(pairs), std::end(pairs), a.begin() + 0x40);
  return a;
}

TEST(NtfsContent, AttributeValuesThatDoNotFitAreRefused) {
  MemoryDevice device = MemoryDevice::Stamped(400);
  Bytes buffer(4096);
  uint64_t length = 0;
  // The whole value would need both runs: a 4,096-byte buffer cannot hold it.
  Bytes whole = TwoRunAttribute(8192);
  EXPECT_FALSE(ReadAttributeValue(whole.data(), &length, buffer.data(), 4096, 0, 8, &device));
  // Only what the first run holds was ever written: it fits.
  Bytes first = TwoRunAttribute(3000);
  ASSERT_TRUE(ReadAttributeValue(first.data(), &length, buffer.data(), 4096, 0, 8, &device));
  EXPECT_EQ(length, 3000u);
  // Cluster 10 at 8 sectors each starts at sector 80, whose stamp must come first in the buffer.
  EXPECT_EQ(testsupport::StampAt(buffer.data(), 0), 80u);
  // A run past the end of the device is a failure, not zeros.
  MemoryDevice small = MemoryDevice::Stamped(84);  // cluster 10 ends at sector 88
  // 3,000 bytes need sectors 80 to 85, but this device ends after sector 83.
  EXPECT_FALSE(ReadAttributeValue(first.data(), &length, buffer.data(), 4096, 0, 8, &small));
}

TEST(NtfsClusterMarking, RunsAndRecords) {
  std::vector<bool> bits(200);
  CNoneResidentNTFSDataRunList sparse;
  sparse.AppendRun(-1, 16);
  sparse.AppendRun(100, 16);
  // At one sector per cluster this size is 16 clusters, all taken up by the hole. A hole uses up
  // file size but marks nothing; only the doubled size below reaches clusters 100 to 115.
  MarkDataRunClustersUsed(&sparse, 16 * 512, 0, 1, bits);
  EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 0);
  MarkDataRunClustersUsed(&sparse, 32 * 512, 0, 1, bits);
  EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 16);
  EXPECT_TRUE(bits[100] && bits[115] && !bits[99] && !bits[116] && !bits[0]);

  std::vector<bool> one(200);
  CNoneResidentNTFSDataRunList eight;
  eight.AppendRun(40, 8);
  // One byte needs one cluster, so only cluster 40 of the eight allocated is marked.
  MarkDataRunClustersUsed(&eight, 1, 0, 8, one);
  EXPECT_EQ(std::count(one.begin(), one.end(), true), 1);
  EXPECT_TRUE(one[40]);

  std::vector<bool> rec(200);
  // Sector 1064 lies 64 sectors into a volume that starts at 1000. A record of two sectors then
  // covers clusters 64 and 65.
  MarkFileRecordClustersUsed(1000 + 64, 1000, 1, rec);
  EXPECT_EQ(std::count(rec.begin(), rec.end(), true), 2);
  EXPECT_TRUE(rec[64] && rec[65]);
  // -1 and 200 lie just outside the 200 bits and must be ignored; the final count, still 2, proves
  // it for these and the calls below.
  MarkClusterUsed(-1, rec);
  MarkClusterUsed(200, rec);
  // Records before the volume, and sectors past what a signed count holds.
  MarkFileRecordClustersUsed(999, 1000, 8, rec);
  MarkFileRecordClustersUsed(0, uint64_t{1} << 63, 1, rec);
  MarkFileRecordClustersUsed(UINT64_MAX, 0, 1, rec);
  EXPECT_EQ(std::count(rec.begin(), rec.end(), true), 2);
}

TEST(NtfsClusterMarking, ABuiltTreeMarksItsFilesAndRecords) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  CFileSystemNode* root = builder.Run(0, &device, nullptr);
  ASSERT_NE(root, nullptr);
  const uint64_t clusters = image->Bytes().size() / image->ClusterBytes();
  std::vector<bool> bits(clusters);
  NTFSClusterUseBitmapBuilder b;
  std::unique_ptr<CClusterUseBitMap> bitmap(b.BuildNTFSClusterUseBitmap(root, bits, clusters));
  ASSERT_NE(bitmap, nullptr);
  ntfstest::RecordReader reader(*image);
  auto big = reader.Build(image->Find("/docs/big.bin")->record);
  std::unique_ptr<IDataRunList> runs(big->CreateDataRunList());
  // A resident list would have no clusters to look up, and the loop below would prove nothing.
  ASSERT_TRUE(runs && !runs->IsResident());
  const uint64_t spc = image->ClusterBytes() / 512;
  for (size_t i = 0; i < runs->GetRunCount(); ++i) {
    const DataRun& r = runs->RunAt(i);
    // Runs count in clusters but the bitmap is asked by sector, hence the factor spc.
    for (uint64_t c = 0; c < r.length; ++c) EXPECT_TRUE(bitmap->IsClusterUsed((r.start + c) * spc));
  }
  EXPECT_TRUE(bitmap->IsClusterUsed(big->GetFileRecordSector()));
  // Free space past what mkntfs and the fixture wrote stays free.
  EXPECT_LT(std::count(bits.begin(), bits.end(), true), static_cast<long>(clusters / 2));
  DeleteFileTree(root);
}

}  // namespace
