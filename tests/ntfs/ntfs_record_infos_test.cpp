/*
 * Tests the objects parsed from MFT records: metafile, folder and file infos, extents of records,
 * and their saved stream form. Most tests take a record from a formatted volume, change chosen
 * fields through EditedRecord and compare the parser's answer with the boot sector or the
 * manifest. The stream tests pin exact sizes and offsets, because saved states must stay readable.
 * A last test feeds randomly damaged records to the parsers to catch reads outside the buffer.
 */
#include "ntfs/ntfs_record_infos.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <cstring>

#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs_files_image.h"
#include "platform/endian.h"
#include "support/memory_rs_data.h"

namespace {

using ntfstest::AttributeAt;
using ntfstest::Bytes;
using ntfstest::EditedRecord;
using ntfstest::Len;

TEST(NtfsRecordInfos, MetafileRecordsOfARealImage) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.SetDBR(image->BootSector()));
  const uint32_t spc = dbr.GetSectorsPerCluster();

  // Record 0 describes the MFT itself, so its first run must start at the cluster the boot sector
  // names: two independent sources for one number.
  Bytes mft = image->Record(0);
  CNTFSFileRecord view(mft.data(), Len(mft), false);
  auto info = MakeMFTFileInfo(view, 1234);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetFirstLCN(), dbr.GetMFTCluster());
  EXPECT_EQ(info->GetSectorsPerCluster(), spc);
  EXPECT_EQ(info->GetRecordSector(), 1234u);

  Bytes log = image->Record(2);
  CNTFSMetafileRecordInfo logInfo;
  // The parser is given the record and a sector but no boot sector, so the cluster size compared
  // below has to come out of the record itself. Record 2 is $LogFile.
  ASSERT_TRUE(logInfo.ParseWithGeometry(log.data(), Len(log), 99));
  EXPECT_EQ(logInfo.GetSectorsPerCluster(), spc);
  EXPECT_NE(logInfo.GetFirstLCN(), UINT64_MAX);
  EXPECT_EQ(logInfo.GetRecordSector(), 99u);

  Bytes bitmap = image->Record(6);
  CNTFSFileRecord bitmapView(bitmap.data(), Len(bitmap), false);
  NTFSBitmapFileInfo bitmapInfo;
  ASSERT_TRUE(bitmapInfo.Parse(bitmapView, 5));
  // One bit per cluster of the volume, in whole bytes at least.
  EXPECT_GE(bitmapInfo.GetDataSize() * 8, dbr.GetTotalSectors() / spc);

  // A resident $DATA gives no metafile info; the root directory has none at all.
  Bytes small = image->Record(image->Find("/docs/a.txt")->record);
  CNTFSMetafileRecordInfo none;
  EXPECT_FALSE(none.ParseFileRecord(small.data(), Len(small), 0));
}

TEST(NtfsRecordInfos, MFTStartingInAHoleIsRefused) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  const Bytes mft = image->Record(0);
  const int data = AttributeAt(mft, kNTFSAttrData);
  ASSERT_GT(data, 0);
  Bytes holed = EditedRecord(mft, [&](Bytes& r) {
    // In a non-resident attribute the word at 0x20 is the offset of the run list.
    BYTE* pairs = r.data() + data + platform::LoadLE16(r.data() + data + 0x20);
    // A run starts with a header byte: low nibble the bytes of its length, high nibble the bytes
    // of its cluster offset. Clearing the high nibble turns 0x21 into 0x01, a run with a length
    // and no place.
    const uint8_t lengthBytes = pairs[0] & 0x0F;
    // The first run keeps its length but loses its place: a sparse run.
    pairs[0] = lengthBytes;
    // The old offset bytes would now be read as the next run's header; a zero there ends the list.
    pairs[1 + lengthBytes] = 0;
  });
  CNTFSFileRecord view(holed.data(), Len(holed), false);
  // The record must still be valid, or the refusal below could come from a broken header and not
  // from the hole.
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(MakeMFTFileInfo(view, 0), nullptr);
}

TEST(NtfsRecordInfos, MFTFileInfoStreamLayout) {
  NTFSMFTFileInfo info;
  info.SetRecordSector(0x1122);
  info.SetSectorsPerCluster(8);
  // Runs are given as first cluster, starting VCN and cluster count; the stream stores the count
  // before the VCN. The second run is a hole, marked by cluster -1, and starts at VCN 16, where
  // the first one ends.
  info.GetRuns().Append({100, 0, 16});
  info.GetRuns().Append({-1, 16, 4});
  testsupport::SectionBytes stream;
  info.SaveToStream(&stream);
  // 18 bytes of header and 24 for each of the two runs. The second run starts at 42, so its VCN is
  // at 58.
  ASSERT_EQ(stream.bytes.size(), 66u);
  EXPECT_EQ(stream.bytes[8], 2) << "sectors per record";
  EXPECT_EQ(stream.bytes[9], 8) << "sectors per cluster";
  // Per run: LCN, cluster count, starting VCN.
  EXPECT_EQ(platform::LoadLE64(stream.bytes.data() + 18), 100u);
  EXPECT_EQ(platform::LoadLE64(stream.bytes.data() + 26), 16u);
  EXPECT_EQ(platform::LoadLE64(stream.bytes.data() + 34), 0u);
  EXPECT_EQ(platform::LoadLE64(stream.bytes.data() + 58), 16u);
  NTFSMFTFileInfo back;
  back.LoadFromStream(&stream);
  EXPECT_EQ(back.GetRecordSector(), 0x1122u);
  EXPECT_EQ(back.GetSectorsPerCluster(), 8);
  // Covers the hole too: its -1 must survive the trip through the stream.
  EXPECT_EQ(back.GetRuns().runs(), info.GetRuns().runs());

  // Clusters of 2 MiB keep the one byte, in the boot sector's form.
  info.SetSectorsPerCluster(4096);
  testsupport::SectionBytes large;
  info.SaveToStream(&large);
  ASSERT_EQ(large.bytes.size(), 66u);
  // A count too large for the byte is stored as a negative power of two: 4,096 is 2 to the 12th,
  // and -12 as a byte is 0xF4.
  EXPECT_EQ(large.bytes[9], 0xF4);
  back.LoadFromStream(&large);
  EXPECT_EQ(back.GetSectorsPerCluster(), 4096u);
}

TEST(NtfsRecordInfos, RecordExtents) {
  // Without a size a record takes 2 sectors, so after 100 the extent accepts 102, then 104. The
  // refused 103 must leave it unchanged, which the count of 3 confirms.
  NTFSFileRecordExtent extent(100);
  EXPECT_TRUE(extent.TryExtend(102));
  EXPECT_FALSE(extent.TryExtend(103));
  EXPECT_TRUE(extent.TryExtend(104));
  EXPECT_EQ(extent.GetCount(), 3u);
  testsupport::SectionBytes stream;
  extent.SaveToStream(&stream);
  EXPECT_EQ(stream.bytes.size(), 16u);
  NTFSFileRecordExtent back;
  back.LoadFromStream(&stream);
  EXPECT_EQ(back.GetFirst(), 100u);
  EXPECT_EQ(back.GetCount(), 3u);
}

// Extents of 4,096-byte records step 8 sectors a record and keep their size through a saved
// state, in the count's top byte; an extent as states were written before (the count alone)
// reads back as records of 2 sectors, and extents of 2 sectors are written as before.
TEST(NtfsRecordInfos, RecordExtentsKeepTheirRecordSize) {
  NTFSFileRecordExtent large(1000, 8);
  // With 8 sectors a record the next one is at 1,008; 1,002 would only fit the default size.
  EXPECT_FALSE(large.TryExtend(1002, 8));
  EXPECT_FALSE(large.TryExtend(1008, 2)) << "a record of another size starts an extent of its own";
  EXPECT_TRUE(large.TryExtend(1008, 8));
  EXPECT_TRUE(large.TryExtend(1016, 8));
  testsupport::SectionBytes stream;
  large.SaveToStream(&stream);
  ASSERT_EQ(stream.bytes.size(), 16u);
  // The low 56 bits hold the count of 3, the top byte the 8 sectors per record.
  EXPECT_EQ(platform::LoadLE64(stream.bytes.data() + 8), (uint64_t{8} << 56) | 3);
  NTFSFileRecordExtent back;
  back.LoadFromStream(&stream);
  EXPECT_EQ(back.GetFirst(), 1000u);
  EXPECT_EQ(back.GetCount(), 3u);
  EXPECT_EQ(back.GetSectorsPerRecord(), 8u);

  testsupport::SectionBytes old;
  // Here the top byte is zero, which has to be read as 2 sectors per record and not as a size of
  // zero.
  const uint8_t written[16] = {0x64, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};  // {100, 5}
  old.bytes.assign(written, written + sizeof written);
  NTFSFileRecordExtent loaded;
  loaded.LoadFromStream(&old);
  EXPECT_EQ(loaded.GetCount(), 5u);
  EXPECT_EQ(loaded.GetSectorsPerRecord(), 2u);
  testsupport::SectionBytes again;
  loaded.SaveToStream(&again);
  // Byte for byte the same: an extent of 2-sector records is written with a zero top byte, not
  // with a 2.
  EXPECT_EQ(again.bytes, old.bytes);
}

TEST(NtfsRecordInfos, FileRecordInfoParentRule) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  const uint64_t number = image->Find("/many.bin")->record;
  const Bytes original = image->Record(number);
  // Two name attributes of the same record, whose namespace and parent are overwritten below so
  // that the choice between them shows in the result.
  const int first = AttributeAt(original, kNTFSAttrFileName, 0);
  const int second = AttributeAt(original, kNTFSAttrFileName, 1);
  // The folder of the name the file is shown by: the most preferred namespace, the first
  // of equals.
  struct Case {
    uint8_t ns1, ns2;
    uint64_t p1, p2, want;
  };
  // Namespace 0 is POSIX, 1 Win32, 2 DOS and 3 Win32 and DOS in one. With 0 and 1 the second name
  // wins and the parent is 77; with 2 and 0 the DOS name loses, so again 77; 3 and 1 rank equal,
  // so the first name's 40 stands.
  const Case cases[] = {{0, 0, 40, 3, 40}, {0, 1, 40, 77, 77}, {2, 0, 40, 77, 77}, {3, 1, 40, 77, 40}, {0, 0, 2, 2, 2}};
  for (const Case& c : cases) {
    Bytes r = EditedRecord(original, [&](Bytes& b) {
      // 0x18 is the resident header, so this is the namespace byte at 0x41 of the $FILE_NAME
      // value; the parent reference is the value's first 8 bytes.
      b[first + 0x18 + 0x41] = c.ns1;
      b[second + 0x18 + 0x41] = c.ns2;
      platform::StoreLE<uint64_t>(b.data() + first + 0x18, c.p1);
      platform::StoreLE<uint64_t>(b.data() + second + 0x18, c.p2);
    });
    NTFSFileRecordInfo info;
    ASSERT_TRUE(info.ParseFromBuffer(r.data(), Len(r), 42));
    EXPECT_EQ(info.GetParentRecordNumber(), c.want) << int(c.ns1) << "/" << int(c.ns2);
    EXPECT_EQ(info.GetRecordNumber(), number);
    EXPECT_EQ(info.GetRecordSector(), 42u);
    EXPECT_FALSE(info.IsDirectory());
  }
  Bytes folder = image->Record(static_cast<uint64_t>(image->FindRecordByName(u"docs")));
  NTFSFileRecordInfo folderInfo;
  ASSERT_TRUE(folderInfo.ParseFromBuffer(folder.data(), Len(folder), 0));
  EXPECT_TRUE(folderInfo.IsDirectory());
  // Record 5 is the root directory, where /docs lies.
  EXPECT_EQ(folderInfo.GetParentRecordNumber(), 5u);
  Bytes zeros(1024, 0);
  // A buffer of zeros has no record signature, and the object may be one that was filled before.
  EXPECT_FALSE(folderInfo.ParseFromBuffer(zeros.data(), Len(zeros), 0));
}

TEST(NtfsRecordInfos, FolderRecordsWithoutAKnownDirectoryAreNotKept) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  const uint64_t number = static_cast<uint64_t>(image->FindRecordByName(u"big"));
  const Bytes original = image->Record(number);
  const int root = AttributeAt(original, kNTFSAttrIndexRoot);
  ASSERT_GT(root, 0);
  Bytes fixed = original;
  // The offsets below are read from a copy with the fix-up applied, since in the on-disk form the
  // last word of each sector is the sequence number and not the data.
  ApplyUpdateSequence(fixed.data(), Len(fixed));
  const int value = root + platform::LoadLE16(fixed.data() + root + 0x14);
  // The node header follows 0x10 bytes into the index root's value, and its first field gives the
  // first entry, counted from that header.
  const int entry = value + 0x10 + static_cast<int>(platform::LoadLE32(fixed.data() + value + 0x10));
  // The record number itself stays at 0x2C; the cases rely on a 1 in the word before it to make
  // the parser pass the number over.
  auto noNumberField = [](Bytes& r) { platform::StoreLE<uint16_t>(r.data() + 0x2A, 1); };
  auto numberFive = [](Bytes& r) { platform::StoreLE<uint32_t>(r.data() + 0x2C, 5); };
  auto entryNamesRoot = [&](Bytes& r) {
    // Goes from entry to entry by the length at 8 and stops at the one with flag 2, whose header
    // has no key to write a parent into.
    for (int e = entry; (platform::LoadLE16(r.data() + e + 0x0C) & 2) == 0; e += platform::LoadLE16(r.data() + e + 8))
      platform::StoreLE<uint64_t>(r.data() + e + 0x10, 5);
  };
  // Flags the first entry as the last one, so the node seems empty and offers no parent.
  auto noCommonParent = [&](Bytes& r) { platform::StoreLE<uint16_t>(r.data() + entry + 0x0C, 2); };
  struct Case {
    const char* what;
    std::vector<std::function<void(Bytes&)>> edits;
    uint64_t want;  // UINT64_MAX: not kept
  };
  // The number can come from the record's own field or from the entries' common parent. Either one
  // alone is enough, as rows two and five probe, but entries that name the root overrule a good
  // number field, and a folder that ends up as record 5 is not kept.
  const Case cases[] = {
      {"as found", {}, number},
      {"the index root names it without the number field", {noNumberField}, number},
      {"the index root's entries name the root", {entryNamesRoot}, UINT64_MAX},
      {"neither names it", {noNumberField, noCommonParent}, UINT64_MAX},
      {"it calls itself the root", {numberFive, noCommonParent}, UINT64_MAX},
  };
  for (const Case& c : cases) {
    Bytes r = EditedRecord(original, [&](Bytes& b) {
      for (const auto& edit : c.edits) edit(b);
    });
    NTFSFolderRecordInfo info;
    EXPECT_EQ(info.Parse(r.data(), Len(r), 0), c.want != UINT64_MAX) << c.what;
    if (c.want != UINT64_MAX) {
      EXPECT_EQ(info.GetDirectoryRecordNumber(), c.want) << c.what;
    }
  }
}

}  // namespace

namespace {

// Every parser reads only inside the record it is given: damaged copies of real records
// in buffers of exactly their size, which the sanitizers watch.
TEST(NtfsRecordInfos, ParsersStayInsideDamagedRecords) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  // The device reads the same bytes the records come from, so a damaged run or attribute list is
  // followed into real volume data.
  testsupport::MemoryDevice device(image->Bytes());
  // A fixed seed makes the damage the same in each run, so a failure can be repeated. The shift
  // below takes the upper bits, as the low bits of such a generator repeat after short periods.
  uint64_t state = 99;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  int parsed = 0;
  for (uint64_t n = 0; n < 160; ++n) {
    const Bytes original = image->Record(n);
    if (std::memcmp(original.data(), "FILE", 4) != 0) continue;
    for (int round = 0; round < 40; ++round) {
      Bytes damaged = EditedRecord(original, [&](Bytes& r) {
        // One to four edits by round: odd rounds write four bytes at a time, even ones a single
        // byte.
        for (int k = 0; k < 1 + round % 4; ++k) {
          // Stops 8 bytes short of the end so that a four-byte write fits: in a record of 1,024
          // bytes the highest offset is 1,015.
          const uint32_t at = next() % static_cast<uint32_t>(r.size() - 8);
          if (round % 2)
            platform::StoreLE<uint32_t>(r.data() + at, next());
          else
            r[at] = static_cast<BYTE>(next());
        }
      });
      // A heap block of exactly the record's size, so that the sanitizer reports the first byte
      // read past it.
      auto exact = std::make_unique<BYTE[]>(damaged.size());
      std::memcpy(exact.get(), damaged.data(), damaged.size());
      const int length = Len(damaged);
      NTFSFileRecordInfo file;
      parsed += file.ParseFromBuffer(exact.get(), length, n);
      NTFSFolderRecordInfo folder;
      // The result is dropped on purpose: refusing a damaged record is as good as reading it, as
      // long as the reads stay inside.
      folder.Parse(exact.get(), length, n);
      CNTFSMetafileRecordInfo meta;
      meta.ParseWithGeometry(exact.get(), length, n);
      {
        // The inner block ends the view's life before the record set below takes the same buffer.
        CNTFSFileRecord view(exact.get(), length, false);
        MakeMFTFileInfo(view, n);
        NTFSBitmapFileInfo bitmap;
        bitmap.Parse(view, n);
      }
      CNTFSFileRecordSet set(exact.get(), length, n * 2, &device, nullptr, n);
      uint64_t parent = 0;
      if (auto p = BuildNTFSFileProperties(n * 2, set, &parent)) parsed += p->GetNameLength() >= 0;
    }
  }
  // Guards the test itself: if the parsers refused nearly all records at the door, the loop would
  // prove nothing about their reads.
  EXPECT_GT(parsed, 100) << "most damage leaves a record the parsers still read";
}

}  // namespace
