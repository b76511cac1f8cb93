/*
 * Tests the checks on NTFS index blocks, index roots and $LogFile pages, mostly on blocks built by
 * hand. Entry and LastEntry make directory entries, which IndexBlock and IndexRoot pack into the
 * two containers; a test then spoils a single field and expects refusal. One test instead walks a
 * formatted volume and compares what its index blocks and folder records say. The offsets in the
 * builders and in the tests must agree, since the tests patch fields by number.
 */
#include "ntfs/ntfs_index_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs_files_image.h"
#include "platform/endian.h"

namespace {

using ntfstest::Bytes;
using platform::StoreLE;

// One directory entry with a $FILE_NAME key of a one-character name.
Bytes Entry(uint64_t parent, uint16_t flags, uint64_t allocated = 8, uint64_t dataSize = 4) {
  // The key is 0x42 fixed bytes plus 2 for the name, 0x44 in all. With the 0x10 bytes of entry
  // header that makes 0x54, rounded up to a multiple of 8: 0x58.
  Bytes e(0x58, 0);
  StoreLE<uint16_t>(e.data() + 0x08, 0x58);
  StoreLE<uint16_t>(e.data() + 0x0A, 0x44);
  StoreLE<uint16_t>(e.data() + 0x0C, flags);
  StoreLE<uint64_t>(e.data() + 0x10, parent);
  // Offsets inside the key are written as 0x10 plus the $FILE_NAME offset. The default sizes, 8
  // allocated for 4 of data, satisfy the rule that the allocated size is not below the data size.
  StoreLE<uint64_t>(e.data() + 0x10 + 0x28, allocated);
  StoreLE<uint64_t>(e.data() + 0x10 + 0x30, dataSize);
  e[0x10 + 0x40] = 1;
  StoreLE<uint16_t>(e.data() + 0x10 + 0x42, u'a');
  return e;
}

// The end marker of a node: a bare 0x10-byte header with flag 2 and no key, hence no parent to
// read.
Bytes LastEntry() {
  Bytes e(0x10, 0);
  StoreLE<uint16_t>(e.data() + 0x08, 0x10);
  StoreLE<uint16_t>(e.data() + 0x0C, 0x0002);
  return e;
}

// A 4096-byte index block in its on-disk form, trailers carrying the sequence number.
Bytes IndexBlock(const std::vector<Bytes>& entries, uint16_t usaCount = 9) {
  Bytes b(4096, 0);
  std::memcpy(b.data(), "INDX", 4);
  StoreLE<uint16_t>(b.data() + 0x04, 0x28);
  StoreLE<uint16_t>(b.data() + 0x06, usaCount);
  StoreLE<uint64_t>(b.data() + 0x10, 3);  // VCN
  // Node offsets count from the node header at 0x18, so the first entry lies at 0x18 + 0x28 =
  // 0x40, just past the update-sequence array, which ends at 0x3A. The allocated size 0xFE8 is
  // likewise 4,096 less 0x18.
  StoreLE<uint32_t>(b.data() + 0x18, 0x28);
  StoreLE<uint32_t>(b.data() + 0x20, 0xFE8);
  size_t pos = 0x18 + 0x28;
  for (const Bytes& e : entries) {
    std::memcpy(b.data() + pos, e.data(), e.size());
    pos += e.size();
  }
  // Bytes in use, again from 0x18: with one Entry and a LastEntry, 0x28 + 0x58 + 0x10 = 0x90.
  StoreLE<uint32_t>(b.data() + 0x1C, static_cast<uint32_t>(pos - 0x18));
  const uint16_t usn = 7;
  StoreLE<uint16_t>(b.data() + 0x28, usn);
  // Saves the last word of each of the eight sectors in the array before putting the sequence
  // number there; the other order would lose the data. `usaCount` changes the header field only,
  // so a wrong count still comes with correct trailers.
  for (int i = 1; i < 9; ++i) {
    StoreLE<uint16_t>(b.data() + 0x28 + 2 * i, platform::LoadLE16(b.data() + i * 512 - 2));
    StoreLE<uint16_t>(b.data() + i * 512 - 2, usn);
  }
  return b;
}

TEST(NtfsIndexRecord, HeaderTestOnCraftedBlocks) {
  const Bytes good = IndexBlock({Entry(0x40, 0), LastEntry()});
  EXPECT_TRUE(IsIndexRecordHeader(good.data(), 4096));
  // Eight sectors need nine words, the sequence number and one per sector, so a count of 8 is
  // refused.
  EXPECT_FALSE(IsIndexRecordHeader(IndexBlock({LastEntry()}, 8).data(), 4096));
  struct Case {
    uint32_t offset;
    uint32_t value;
    int width;
  };
  // Each row changes one field of the good block. The in-use value 0xFF0 is still below 4,096 but
  // above the 0xFE8 allocated, so it tests that comparison and not the buffer size.
  const Case bad[] = {
      {0x20, 4097, 4},   // allocated beyond the buffer
      {0x1C, 0xFF0, 4},  // more in use than allocated
      {0x04, 38, 2},     // update-sequence offset below 40
      {0x04, 258, 2},    // and above 256
      {0x06, 17, 2},     // too many sectors
      {0x18, 0x2000, 4}, // the array no longer covers the block
  };
  for (const Case& c : bad) {
    Bytes b = good;
    if (c.width == 2)
      StoreLE<uint16_t>(b.data() + c.offset, static_cast<uint16_t>(c.value));
    else
      StoreLE<uint32_t>(b.data() + c.offset, c.value);
    EXPECT_FALSE(IsIndexRecordHeader(b.data(), 4096)) << std::hex << c.offset;
  }
  EXPECT_FALSE(IsIndexRecordHeader(good.data(), 0x20)) << "a buffer shorter than the header";
}

TEST(NtfsIndexRecord, EntriesMustNameOneDirectory) {
  struct Case {
    const char* what;
    Bytes block;
    bool ok;
  };
  // The parent is compared as the whole 64-bit reference: the fourth block names record 0x40
  // twice, but with different sequence numbers in the top 16 bits, and is refused.
  const Case cases[] = {
      {"one directory", IndexBlock({Entry(0x40, 0), Entry(0x40, 0), LastEntry()}), true},
      {"only the last-entry marker", IndexBlock({LastEntry()}), true},
      {"two directories", IndexBlock({Entry(0x40, 0), Entry(0x41, 0), LastEntry()}), false},
      {"another sequence number", IndexBlock({Entry(0x40, 0), Entry(0x0002000000000040ull, 0), LastEntry()}), false},
      {"allocated below data size", IndexBlock({Entry(0x40, 0, 4, 8), LastEntry()}), false},
  };
  for (const Case& c : cases) {
    Bytes b = c.block;
    const Bytes before = b;
    EXPECT_EQ(CheckIndexRecord(b.data(), 4096), c.ok) << c.what;
    // Holds for refused blocks as well: a caller gets its buffer back in the on-disk form
    // whichever way the check ends.
    EXPECT_EQ(b, before) << c.what << ": the fix-up is undone";
  }
  // A torn sector: one trailer lost the sequence number.
  Bytes torn = IndexBlock({Entry(0x40, 0), LastEntry()});
  // The trailer of the third sector, at offset 1534, now holds 8 where the array says 7.
  StoreLE<uint16_t>(torn.data() + 3 * 512 - 2, 8);
  EXPECT_FALSE(CheckIndexRecord(torn.data(), 4096));
}

TEST(NtfsIndexRecord, DamagedOffsetsStayInsideTheBlock) {
  // Each block lives in a buffer of exactly its size, so a read past it is caught.
  auto check = [](Bytes b) {
    // The first two results are dropped because only their reads matter here. `b` comes by value,
    // so the caller's block stays usable for a further check.
    std::vector<BYTE> exact(b.begin(), b.end());
    (void)CheckIndexRecord(exact.data(), static_cast<int>(exact.size()));
    (void)AreIndexEntriesConsistent(exact.data(), static_cast<int>(exact.size()));
    return GetFirstIndexEntryParent(exact.data(), static_cast<int>(exact.size()));
  };
  Bytes farFirst = IndexBlock({Entry(0x40, 0), LastEntry()});
  // Chosen to wrap: 0xFFFFFFF0 + 0x18 is 8 in 32 bits, which would pass for an offset inside the
  // block.
  StoreLE<uint32_t>(farFirst.data() + 0x18, 0xFFFFFFF0);
  EXPECT_EQ(check(farFirst), UINT64_MAX);
  Bytes nearEnd = IndexBlock({Entry(0x40, 0), LastEntry()});
  // Puts the first entry at 4,092, inside the block but with 4 bytes left, too few for an entry
  // header.
  StoreLE<uint32_t>(nearEnd.data() + 0x18, 4096 - 0x18 - 4);
  EXPECT_EQ(check(nearEnd), UINT64_MAX);
  EXPECT_FALSE(AreIndexEntriesConsistent(nearEnd.data(), 4096));

  Bytes longEntry = IndexBlock({Entry(0x40, 0), LastEntry()});
  StoreLE<uint16_t>(longEntry.data() + 0x40 + 0x08, 0xFFF0);  // entry length past the block
  // The first entry's key is itself intact, so its parent is still given; the entry's bad length
  // matters only to the walk over the entries, which refuses the block.
  EXPECT_EQ(check(longEntry), 0x40u);
  EXPECT_FALSE(AreIndexEntriesConsistent(longEntry.data(), 4096));
  Bytes shortKey = IndexBlock({Entry(0x40, 0), LastEntry()});
  // The sizes lie at 0x28 to 0x38 in the key, beyond a key of 0x10 bytes.
  StoreLE<uint16_t>(shortKey.data() + 0x40 + 0x0A, 0x10);  // the key cannot hold the sizes
  EXPECT_FALSE(AreIndexEntriesConsistent(shortKey.data(), 4096));
}

// A resident $INDEX_ROOT attribute holding `entries`.
Bytes IndexRoot(const std::vector<Bytes>& entries) {
  // The index root header and the node header, 0x10 bytes each. The first-entry offset counts from
  // the node header and is therefore 0x10.
  Bytes value(0x20, 0);
  StoreLE<uint32_t>(value.data() + 0x10, 0x10);
  for (const Bytes& e : entries) value.insert(value.end(), e.begin(), e.end());
  StoreLE<uint32_t>(value.data() + 0x14, static_cast<uint32_t>(value.size() - 0x10));
  StoreLE<uint32_t>(value.data() + 0x18, static_cast<uint32_t>(value.size() - 0x10));
  // The value starts at 0x20, not directly behind the 0x18-byte resident header, so a reader has
  // to follow the value offset at 0x14.
  Bytes attr(0x20 + value.size(), 0);
  StoreLE<uint32_t>(attr.data(), kNTFSAttrIndexRoot);
  StoreLE<uint32_t>(attr.data() + 4, static_cast<uint32_t>(attr.size()));
  StoreLE<uint32_t>(attr.data() + 0x10, static_cast<uint32_t>(value.size()));
  StoreLE<uint16_t>(attr.data() + 0x14, 0x20);
  std::copy(value.begin(), value.end(), attr.begin() + 0x20);
  return attr;
}

TEST(NtfsIndexRecord, IndexRootParent) {
  EXPECT_EQ(GetIndexRootParent(IndexRoot({LastEntry()}).data()), UINT64_MAX);
  // Here the sequence number does not count: references to record 0x40 with sequence 0 and 3
  // agree, and the result is the bare record number. Different record numbers, as in the next
  // line, give none.
  EXPECT_EQ(GetIndexRootParent(IndexRoot({Entry(0x40, 0), Entry(0x0003000000000040ull, 0), LastEntry()}).data()), 0x40u);
  EXPECT_EQ(GetIndexRootParent(IndexRoot({Entry(0x40, 0), Entry(0x41, 0), LastEntry()}).data()), UINT64_MAX);
  // A short root: bytes in use below the node header, or a value shorter than both headers.
  Bytes tiny = IndexRoot({});
  StoreLE<uint32_t>(tiny.data() + 0x20 + 0x14, 4);
  EXPECT_EQ(GetIndexRootParent(tiny.data()), UINT64_MAX);
  Bytes cut = IndexRoot({Entry(0x40, 0)});
  // This is the value length in the attribute header, whereas the edits before and after change
  // the bytes in use in the node header.
  StoreLE<uint32_t>(cut.data() + 0x10, 0x0C);
  EXPECT_EQ(GetIndexRootParent(cut.data()), UINT64_MAX);
  Bytes huge = IndexRoot({Entry(0x40, 0)});
  // Another value that wraps: with 0x10 added in 32 bits it becomes 8.
  StoreLE<uint32_t>(huge.data() + 0x20 + 0x14, 0xFFFFFFF8);
  EXPECT_EQ(GetIndexRootParent(huge.data()), UINT64_MAX);
}

TEST(NtfsIndexRecord, BlocksOfARealImage) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  const int64_t big = image->FindRecordByName(u"big");
  ASSERT_GT(big, 0);
  const uint32_t cluster = image->ClusterBytes();
  int found = 0, ofBig = 0;
  // Steps by whole clusters, as index blocks start on a cluster boundary, and tests the signature
  // first because most clusters hold other things.
  for (size_t at = 0; at + cluster <= image->Bytes().size(); at += cluster) {
    if (!IsIndexRecordSignature(image->Bytes().data() + at, 4)) continue;
    Bytes block(image->Bytes().begin() + static_cast<ptrdiff_t>(at), image->Bytes().begin() + static_cast<ptrdiff_t>(at + 4096));
    const Bytes before = block;
    const bool ok = CheckIndexRecord(block.data(), 4096);
    EXPECT_EQ(block, before);
    ++found;
    // The root's blocks may fail: the fixture tool records a sparse file's allocated
    // size in its index entry as less than its data size, which the check refuses.
    auto info = NTFSIndexRecordInfo::Make(block.data(), 4096, at / 512);
    // Only blocks of /big must pass the check; a block that belongs to another directory is
    // counted in `found` and no more.
    if (info && info->u64DirectoryRecord == static_cast<uint64_t>(big)) {
      EXPECT_TRUE(ok) << "block at " << at;
      ++ofBig;
      EXPECT_EQ(info->u64Sector, at / 512);
    }
  }
  EXPECT_GE(found, 2) << "the root and /big have index blocks";
  EXPECT_GE(ofBig, 1);

  // The record of /big knows where its blocks lie; the root's record is not kept.
  Bytes record = image->Record(static_cast<uint64_t>(big));
  NTFSFolderRecordInfo folder;
  // 77 is an arbitrary sector, there to show that the parser hands it through.
  ASSERT_TRUE(folder.Parse(record.data(), ntfstest::Len(record), 77));
  EXPECT_EQ(folder.GetDirectoryRecordNumber(), static_cast<uint64_t>(big));
  EXPECT_EQ(folder.GetSectorsPerCluster(), cluster / 512);
  EXPECT_EQ(folder.GetRecordSector(), 77u);
  // Ties the two sources together: the cluster that the folder's record gives for its first index
  // block must really carry the index signature.
  const uint64_t lcn = folder.VcnToLcn(0);
  ASSERT_NE(lcn, UINT64_MAX);
  EXPECT_TRUE(IsIndexRecordSignature(image->Bytes().data() + lcn * cluster, 4));
  Bytes root = image->Record(5);
  NTFSFolderRecordInfo rootInfo;
  EXPECT_FALSE(rootInfo.Parse(root.data(), ntfstest::Len(root), 0));
}

// A $LogFile record page as its layout says: 4096 bytes, "RCRD", array at 40 of 9 words.
Bytes LogPage(uint16_t count) {
  // Filled with 0xAB and not zero, so the saved words in the array are junk: the page must be
  // accepted on its header and trailers.
  Bytes p(4096, 0xAB);
  std::memcpy(p.data(), "RCRD", 4);
  StoreLE<uint16_t>(p.data() + 4, 40);
  StoreLE<uint16_t>(p.data() + 6, count);
  StoreLE<uint16_t>(p.data() + 40, 0x1234);
  for (int i = 1; i <= 8; ++i) StoreLE<uint16_t>(p.data() + i * 512 - 2, 0x1234);
  return p;
}

TEST(NtfsIndexRecord, LogRecordPages) {
  EXPECT_TRUE(IsLogRecordPage(LogPage(9).data(), 4096));
  EXPECT_FALSE(IsLogRecordPage(LogPage(2).data(), 4096));
  Bytes torn = LogPage(9);
  // Spoils the last of the eight trailers, so a check that stops early would miss it.
  StoreLE<uint16_t>(torn.data() + 4096 - 2, 0x1235);
  EXPECT_FALSE(IsLogRecordPage(torn.data(), 4096));
  Bytes named = LogPage(9);
  std::memcpy(named.data(), "RSTR", 4);
  EXPECT_FALSE(IsLogRecordPage(named.data(), 4096));
  const Bytes page = LogPage(9);
  EXPECT_FALSE(IsLogRecordPage(page.data(), 2048)) << "a buffer shorter than a page";
}

TEST(NtfsIndexRecord, SectorAtCluster) {
  // Volume at sector 15 with 8 sectors per cluster: cluster 256 starts at 15 + 256 * 8 = 2,063.
  // One sector further is inside the cluster but not at its start.
  EXPECT_TRUE(IsAtClusterOf(2063, 256, 15, 8));
  EXPECT_FALSE(IsAtClusterOf(2064, 256, 15, 8));
  EXPECT_FALSE(IsAtClusterOf(7, 0, 15, 8)) << "before the volume";
  // Sector 15 would match cluster 0 by arithmetic, yet zero sectors per cluster is refused.
  EXPECT_FALSE(IsAtClusterOf(15, 0, 15, 0));
}

}  // namespace
