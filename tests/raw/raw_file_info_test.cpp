/*
 * Exercises the found-file records and their list: the values a new record starts with, iteration
 * and lookup by start sector, and the byte format written to and read from a stream. Records built
 * by one helper go into a list, the list is saved to an in-memory stream, and the tests check the
 * raw bytes or load them into a second list. Walking a list's start sectors shows both its order
 * and which records survived a load.
 */
#include "raw/raw_file_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/rs_data.h"
#include "raw/raw_file_analyser.h"
#include "support/memory_rs_data.h"

namespace {
using RawMemoryStream = testsupport::SectionBytes;

CRawFileInfo* Record(uint64_t start, uint64_t size, int type, int analyser) {
  auto* r = new CRawFileInfo;
  r->SetStartPosition(start);
  r->SetFileSize(size);
  r->SetFileTypeId(type);
  r->SetAnalyserId(analyser);
  return r;
}

// Equal start sectors appear once per record, so the result also shows duplicates. First() has to
// run before IsDone() is asked.
std::vector<uint64_t> StartsInOrder(CRawFileInfoList& list) {
  std::vector<uint64_t> out;
  auto* it = list.GetIterator();
  for (it->First(); !it->IsDone(); it->Next()) out.push_back(it->CurrentItem()->GetStartPosition());
  return out;
}

// Overrides just the pure matching step, so the id and the size step seen through it are the base
// class's own.
class NoOpAnalyser : public IRawFileAnalyser {
 public:
  BOOL Match(const BYTE*, CRawFileInfo*) override { return FALSE; }
};

TEST(RawFileInfo, NewRecordAndBaseAnalyserDefaults) {
  CRawFileInfo r;
  EXPECT_EQ(r.GetStartPosition(), 0u);
  EXPECT_EQ(r.GetFileSize(), 0u);
  EXPECT_EQ(r.GetFileTypeId(), 0);
  EXPECT_EQ(r.GetAnalyserId(), 65535);

  NoOpAnalyser a;
  EXPECT_EQ(a.GetAnalyserId(), -1);
  r.SetFileSize(1234);
  // The base size step reports success even with a null device and leaves the size already in the
  // record alone.
  EXPECT_TRUE(a.FindSize(&r, nullptr));
  EXPECT_EQ(r.GetFileSize(), 1234u);
}

TEST(RawFileInfoList, EmptyListSavesEightZeroBytesAndIteratesNothing) {
  CRawFileInfoList list;
  list.GetIterator()->First();
  EXPECT_TRUE(list.GetIterator()->IsDone());
  RawMemoryStream s;
  list.SaveToStream(&s);
  EXPECT_EQ(s.bytes, std::vector<uint8_t>(8, 0));
  CRawFileInfoList loaded;
  loaded.LoadFromStream(&s);
  EXPECT_EQ(loaded.GetCount(), 0u);
}

TEST(RawFileInfoList, SavesRecordsInAddedOrderFieldByField) {
  CRawFileInfoList list;
  list.Add(Record(0x0102030405060708ull, 5000, 33, 33));
  list.Add(Record(10, 0, 68, -1));
  list.Add(Record(7, 1, 1000, 0x12345));
  RawMemoryStream s;
  list.SaveToStream(&s);
  // An 8-byte count, then 22 bytes per record: start 8, size 8, type 4, analyser 2. Three records
  // give 8 + 3 * 22 = 74.
  ASSERT_EQ(s.bytes.size(), 74u);
  const std::vector<uint8_t> head = {3, 0, 0, 0, 0, 0, 0, 0,
                                     8, 7, 6, 5, 4, 3, 2, 1,           // start sector
                                     0x88, 0x13, 0, 0, 0, 0, 0, 0,     // 5000 bytes
                                     33, 0, 0, 0, 33, 0};              // type, analyser
  EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + 30), head);
  // Second record: analyser -1 keeps its low 16 bits; third: 0x12345 keeps 0x2345.
  EXPECT_EQ(s.bytes[8 + 22 + 20], 0xFF);
  EXPECT_EQ(s.bytes[8 + 22 + 21], 0xFF);
  // Offset 8 + 44 skips the count and two records, and 16 more skips start and size. 1000 is
  // 0x03E8, stored low byte first.
  EXPECT_EQ(s.bytes[8 + 44 + 16], 0xE8);  // 1000
  EXPECT_EQ(s.bytes[8 + 44 + 17], 0x03);
  EXPECT_EQ(s.bytes[8 + 44 + 20], 0x45);
  EXPECT_EQ(s.bytes[8 + 44 + 21], 0x23);

  CRawFileInfoList loaded;
  loaded.Add(Record(99, 1, 9, 9));  // loading appends after what is there
  loaded.LoadFromStream(&s);
  EXPECT_EQ(StartsInOrder(loaded), (std::vector<uint64_t>{99, 0x0102030405060708ull, 10, 7}));
  CRawFileInfo* r = loaded.FindByStartPosition(10);
  ASSERT_NE(r, nullptr);
  // The saved FF FF comes back without sign extension, so -1 does not survive a round trip.
  EXPECT_EQ(r->GetAnalyserId(), 65535);
  EXPECT_EQ(r->GetFileTypeId(), 68);
  EXPECT_EQ(loaded.FindByStartPosition(7)->GetAnalyserId(), 0x2345);
  EXPECT_EQ(loaded.FindByStartPosition(0x0102030405060708ull)->GetFileSize(), 5000u);
}

TEST(RawFileInfoList, LookupIsExactAndKeepsTheFirstOfEqualStarts) {
  CRawFileInfoList list;
  CRawFileInfo* first = Record(100, 1, 1, 1);
  CRawFileInfo* second = Record(100, 2, 2, 2);
  list.Add(first);
  list.Add(second);
  list.Add(Record(~0ull, 3, 3, 3));  // unsigned order: the largest sector is still found
  EXPECT_EQ(list.FindByStartPosition(100), first);
  EXPECT_EQ(list.FindByStartPosition(99), nullptr);
  EXPECT_EQ(list.FindByStartPosition(101), nullptr);
  ASSERT_NE(list.FindByStartPosition(~0ull), nullptr);
  // The lookup hides the second record at 100, but the list still holds it and saves it.
  EXPECT_EQ(StartsInOrder(list), (std::vector<uint64_t>{100, 100, ~0ull}));
  RawMemoryStream s;
  list.SaveToStream(&s);
  EXPECT_EQ(s.bytes.size(), 8u + 3 * 22);
}

TEST(RawFileInfoList, ShortStreamThrowsAndKeepsWholeRecords) {
  CRawFileInfoList list;
  list.Add(Record(1, 1, 1, 1));
  list.Add(Record(2, 2, 2, 2));
  RawMemoryStream s;
  list.SaveToStream(&s);
  // The count still says 2, but the second record has just its start and two bytes of its size.
  s.bytes.resize(8 + 22 + 10);  // the second record is cut
  CRawFileInfoList loaded;
  try {
    loaded.LoadFromStream(&s);
    ADD_FAILURE() << "no exception";
  } catch (const IRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
  }
  EXPECT_EQ(StartsInOrder(loaded), (std::vector<uint64_t>{1}));

  // A damaged count far above what is stored ends at the data, not in a long loop.
  RawMemoryStream huge;
  // The count reads as 2^64 - 1 with no record behind it, so the very first record read fails.
  huge.bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  CRawFileInfoList none;
  EXPECT_THROW(none.LoadFromStream(&huge), CRSException);
  EXPECT_EQ(none.GetCount(), 0u);
}

}  // namespace
