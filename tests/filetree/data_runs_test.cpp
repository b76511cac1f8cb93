/*
 * Tests lists of data runs, each a start and a length, from appending and merging through their
 * stored form to the NTFS mapping pairs they are packed into. Runs reads a list back through its
 * own cursor and Make fills one run by run, so many tests can compare plain vectors. The
 * mapping-pair tests hold the encoder and decoders to fixed bytes and round trips, and the
 * packed-list tests build on the same bytes. Damaged input has its own cases, which must end
 * inside the buffer, in a null result or in an exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filetree/data_runs.h"
#include "filetree/packed_data_runs.h"
#include "filetree/rs_data.h"
#include "support/memory_rs_data.h"

namespace {
using MemoryStream = testsupport::SectionBytes;

// GetFirstRun restarts the list's cursor, and IsEnd is asked before r is dereferenced because an
// empty list hands back null. The walk moves that cursor, so a caller can't be in the middle of
// its own walk of the same list.
std::vector<DataRun> Runs(IDataRunList& list) {
  std::vector<DataRun> out;
  for (DataRun* r = list.GetFirstRun(); !list.IsEnd(); r = list.GetNextRun()) out.push_back(*r);
  return out;
}

// Fills the list through AppendRunCopy, not through the AddRun whose merging is tested in
// MergeRulesPerFileSystem.
template <class List>
std::unique_ptr<List> Make(std::initializer_list<DataRun> runs) {
  auto list = std::make_unique<List>();
  for (const auto& r : runs) list->AppendRunCopy(r);
  return list;
}

}  // namespace

TEST(DataRunList, EmptyListWalksNothingAndPastEndStaysNull) {
  CRAWDataRunList list;
  EXPECT_TRUE(list.IsEnd());
  EXPECT_EQ(list.GetFirstRun(), nullptr);
  EXPECT_TRUE(list.IsEnd());
  EXPECT_EQ(list.GetNextRun(), nullptr);
  // Appending after a walk has ended must not need a new list: GetFirstRun starts over and finds
  // the run.
  list.AppendRun(7, 3);
  EXPECT_EQ(list.GetFirstRun()->start, 7);
  EXPECT_EQ(list.GetNextRun(), nullptr);
  EXPECT_TRUE(list.IsEnd());
  EXPECT_EQ(list.GetNextRun(), nullptr);
}

TEST(DataRunList, MergeRulesPerFileSystem) {
  struct Case {
    const char* name;
    bool ext2;
    std::vector<DataRun> added;
    std::vector<DataRun> expected;
  };
  // A run joins the one before it when it starts where that one ends: 100 + 4 = 104 gives {100,
  // 6}, while 105 leaves a gap. In the FAT list a start of -1 is sparse, so -1 + 4 = 3 must not
  // pass for contiguous. In the ext2 list a start of 0 is a hole: two holes join, but a hole of
  // length 2 must not join block 2 just because 0 + 2 = 2.
  const Case cases[] = {
      {"fat contiguous", false, {{100, 4}, {104, 2}}, {{100, 6}}},
      {"fat gap", false, {{100, 4}, {105, 2}}, {{100, 4}, {105, 2}}},
      {"fat after sparse never merges", false, {{-1, 4}, {3, 2}}, {{-1, 4}, {3, 2}}},
      {"fat three in a row", false, {{0, 1}, {1, 1}, {2, 5}}, {{0, 7}}},
      {"ext2 holes", true, {{0, 3}, {0, 2}}, {{0, 5}}},
      {"ext2 data then hole", true, {{10, 3}, {0, 2}}, {{10, 3}, {0, 2}}},
      {"ext2 contiguous", true, {{10, 3}, {13, 2}}, {{10, 5}}},
      {"ext2 hole then the block its length names", true, {{0, 2}, {2, 1}}, {{0, 2}, {2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IDataRunList> list;
    if (c.ext2) {
      auto l = std::make_unique<CExt2DataRunList>();
      for (const auto& r : c.added) l->AddRun(r);
      list = std::move(l);
    } else {
      auto l = std::make_unique<CFATDataRunList>();
      for (const auto& r : c.added) l->AddRun(r);
      list = std::move(l);
    }
    EXPECT_EQ(Runs(*list), c.expected);
  }
}

TEST(DataRunList, StoredFormRoundTripsAndLoadAppends) {
  auto fat = Make<CFATDataRunList>({{100, 6}, {-1, 2}});
  MemoryStream s;
  fat->SaveToStream(&s);
  // A 4-byte count, then 16 bytes a run: an 8-byte start and an 8-byte length. The first start is
  // therefore at byte 4, its length at 12 and the second start at 20.
  ASSERT_EQ(s.bytes.size(), 4u + 32u);
  EXPECT_EQ(s.bytes[0], 2);
  EXPECT_EQ(s.bytes[4], 100);
  EXPECT_EQ(s.bytes[12], 6);
  EXPECT_EQ(s.bytes[20], 0xFF);  // -1 little-endian

  auto target = Make<CFATDataRunList>({{1, 1}});
  // Loading adds behind the runs already there, so a caller that wants just the stored runs has to
  // begin with an empty list.
  target->LoadFromStream(&s);
  EXPECT_EQ(Runs(*target), (std::vector<DataRun>{{1, 1}, {100, 6}, {-1, 2}}));

  CResidentNTFSDataRunList resident;
  resident.SetResidentData(5000, 1, 0x98);
  MemoryStream r;
  resident.SaveToStream(&r);
  // The stored form of a resident list is 4 bytes longer, and its data offset comes back on
  // loading.
  ASSERT_EQ(r.bytes.size(), 4u + 16u + 4u);
  CResidentNTFSDataRunList back;
  back.LoadFromStream(&r);
  EXPECT_TRUE(back.IsResident());
  EXPECT_EQ(back.GetResidentDataOffset(), 0x98);
  EXPECT_EQ(Runs(back), (std::vector<DataRun>{{5000, 1}}));
}

TEST(DataRunList, DamagedCountEndsInStreamException) {
  MemoryStream s;
  // The count claims 4,294,967,295 runs, but the stream holds the 16 bytes of just one. Loading
  // has to stop with kDataMissing when the bytes run out.
  rs::WriteU32(s, 0xFFFFFFFF);
  rs::WriteI64(s, 5);
  rs::WriteU64(s, 1);
  CRAWDataRunList list;
  try {
    list.LoadFromStream(&s);
    FAIL() << "no exception";
  } catch (const IRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
  }
}

TEST(MappingPairs, SignedByteCount) {
  // The fewest bytes that hold the value with its sign. 127 fits one byte, but 128 needs two, as
  // 0x80 alone would read back as -128. Seven bytes reach up to 2^55 - 1, so 2^55 takes eight.
  const std::pair<int64_t, int> cases[] = {
      {0, 1}, {127, 1}, {-128, 1}, {128, 2}, {-129, 2}, {255, 2}, {32767, 2}, {32768, 3},
      {0x7FFFFF, 3}, {-0x800000, 3}, {0x800000, 4}, {INT64_MAX, 8}, {INT64_MIN, 8},
      {int64_t{1} << 55, 8}, {(int64_t{1} << 55) - 1, 7}};
  for (auto [v, k] : cases) EXPECT_EQ(GetSignedByteCount(v), k) << v;
}

TEST(MappingPairs, EncodeDecodeTable) {
  struct Case {
    const char* name;
    std::vector<DataRun> runs;
    std::vector<BYTE> pairs;
  };
  // A header byte holds the width of the length in its low half and the width of the start in its
  // high half; starts are stored as the difference from the last non-sparse start. So 0x11 0x08
  // 0x64 is length 8 at 100. The sparse run has a start width of 0 and leaves the base alone,
  // which makes 90 a delta of 90 - 100 = -10, or 0xF6. Length 200 takes two bytes, 0xC8 0x00, to
  // keep its sign bit clear. A 0 byte ends the pairs.
  const Case cases[] = {
      {"sparse and negative delta", {{100, 8}, {-1, 4}, {90, 2}},
       {0x11, 0x08, 0x64, 0x01, 0x04, 0x11, 0x02, 0xF6, 0x00}},
      {"two-byte length, three-byte delta", {{0, 1}, {0x10000, 200}},
       {0x11, 0x01, 0x00, 0x32, 0xC8, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"widest values", {{INT64_MAX, UINT64_MAX}, {INT64_MIN + 1, 1}},
       {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  //
        0x11, 0x01, 0x02, 0x00}},  // the second delta wraps to +2
      {"leading sparse run", {{-1, 16}, {5, 1}}, {0x01, 0x10, 0x11, 0x01, 0x05, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNoneResidentNTFSDataRunList list;
    for (const auto& r : c.runs) list.AppendRunCopy(r);
    EXPECT_EQ(EncodeMappingPairs(&list), c.pairs);
    CNoneResidentNTFSDataRunList decoded;
    EXPECT_EQ(decoded.DecodeDataRuns(c.pairs.data(), static_cast<int>(c.pairs.size())), 1);
    EXPECT_EQ(Runs(decoded), c.runs);
  }
}

TEST(MappingPairs, EveryWidthOfLengthAndOffsetRoundTrips) {
  for (int lw = 1; lw <= 8; ++lw) {
    for (int fw = 1; fw <= 8; ++fw) {
      // The largest value of each width, positive then negative, so each delta keeps its width.
      const uint64_t len = lw == 8 ? uint64_t{INT64_MAX} : (uint64_t{1} << (8 * lw - 1)) - 1;
      // For a width of 2 this is 32767, and -32767 needs two bytes as well. INT64_MAX / 2 is 2^62
      // - 1, which still takes all eight.
      const int64_t up = fw == 8 ? INT64_MAX / 2 : (int64_t{1} << (8 * fw - 1)) - 1;
      CNoneResidentNTFSDataRunList list;
      list.AppendRun(up, len);
      list.AppendRun(0, 1);  // delta -up
      list.AppendRun(-1, len);
      // The sparse run before it does not move the base from 0, so this delta is up again.
      list.AppendRun(up, 2);
      auto pairs = EncodeMappingPairs(&list);
      ASSERT_FALSE(pairs.empty());
      EXPECT_EQ(pairs[0], (fw << 4) | lw) << lw << "/" << fw;
      NTFSRunList runs;
      DecodeNTFSDataRuns(pairs.data(), static_cast<int>(pairs.size()), runs);
      ASSERT_EQ(runs.size(), 4u);
      EXPECT_EQ(runs[0].lcn, up);
      EXPECT_EQ(runs[0].length, len);
      EXPECT_EQ(runs[1].lcn, 0);
      EXPECT_EQ(runs[1].vcn, len);
      EXPECT_EQ(runs[2].lcn, -1);
      EXPECT_EQ(runs[3].lcn, up);
      // The vcn of a run is the sum of the lengths before it, with the sparse run counted as well.
      EXPECT_EQ(runs[3].vcn, len + 1 + len);
    }
  }
}

TEST(MappingPairs, ThreeByteDeltasSignExtend) {
  const std::pair<std::vector<BYTE>, int64_t> cases[] = {
      {{0x00, 0x00, 0x80}, -8388608}, {{0xFF, 0xFF, 0x7F}, 8388607}, {{0x80, 0x00, 0x00}, 128}};
  for (const auto& [delta, value] : cases) {
    // Header 0x31 announces one length byte and three start bytes. The start is little-endian, so
    // 00 00 80 is 0x800000, whose top bit is set and must carry on into the upper bytes: -8388608.
    // In 80 00 00 the top byte is 0, so the value stays 128.
    std::vector<BYTE> pairs{0x31, 0x01};
    pairs.insert(pairs.end(), delta.begin(), delta.end());
    pairs.push_back(0);
    NTFSRunList runs;
    DecodeNTFSDataRuns(pairs.data(), static_cast<int>(pairs.size()), runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].lcn, value);
  }
}

TEST(MappingPairs, DamagedPairsStopInsideTheBuffer) {
  // Each buffer is copied to a heap block of exactly its size, so the sanitizers see any
  // read past it.
  const std::vector<std::vector<BYTE>> cases = {
      {0x11, 0x08, 0x64},              // no final 0
      {0x11, 0x08, 0x64, 0x44, 0x01},  // pair reaches past the end
      {0x19, 0x01, 0x02, 0x00},        // length field of 9 bytes
      {0x91, 0x01, 0x02, 0x00},        // start field of 9 bytes
      {0xFF},
  };
  for (const auto& c : cases) {
    auto heap = std::make_unique<BYTE[]>(c.size());
    std::memcpy(heap.get(), c.data(), c.size());
    NTFSRunList runs;
    DecodeNTFSDataRuns(heap.get(), static_cast<int>(c.size()), runs);
    // The first two buffers begin with one complete pair, which may be kept; no buffer has a
    // second one.
    EXPECT_LE(runs.size(), 1u);
    CPackedDataRunList packed;
    packed.SetBytes(c);
    EXPECT_LE(packed.GetPackedSize(), static_cast<int>(c.size()));
    // Damaged bytes still unpack to a list, though perhaps an empty one. Null is the answer for no
    // bytes at all or for a lone terminator, as later tests check.
    auto list = packed.Unpack();
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->GetRunCount(), 1u);
  }
  NTFSRunList none;
  // Neither a null pointer with a stated length nor a valid pair with length 0 may add a run.
  DecodeNTFSDataRuns(nullptr, 10, none);
  DecodeNTFSDataRuns(std::vector<BYTE>{0x11, 1, 1, 0}.data(), 0, none);
  EXPECT_TRUE(none.empty());
}

TEST(PackedDataRunList, PacksAnyKindAndUnpacksAsNtfs) {
  auto fat = Make<CFATDataRunList>({{100, 8}, {200, 1}});
  auto ext2 = Make<CExt2DataRunList>({{0, 5}, {40, 3}});
  auto raw = Make<CRAWDataRunList>({{123456789, 17}});
  auto ntfs = Make<CNoneResidentNTFSDataRunList>({{100, 8}, {-1, 4}, {90, 2}});
  for (IDataRunList* list : {static_cast<IDataRunList*>(fat.get()), static_cast<IDataRunList*>(ext2.get()),
                             static_cast<IDataRunList*>(raw.get()), static_cast<IDataRunList*>(ntfs.get())}) {
    // Packing keeps the runs but not the kind of list: FAT, ext2 and raw lists all come back as
    // non-resident NTFS ones. The ext2 hole returns as a run with start 0, not as a sparse run of
    // -1.
    auto packed = PackDataRunList(list);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->GetPackedSize(), static_cast<int>(packed->GetBytes().size()));
    auto back = packed->Unpack();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetRunListKind(), kRunListNonResidentNTFS);
    EXPECT_EQ(Runs(*back), Runs(*list));
  }
  // Pairs of 3, 2 and 3 bytes plus the final 0.
  EXPECT_EQ(PackDataRunList(ntfs.get())->GetPackedSize(), 9);
  EXPECT_EQ(PackDataRunList(nullptr), nullptr);
  CFATDataRunList empty;
  EXPECT_EQ(PackDataRunList(&empty), nullptr);
  EXPECT_EQ(CPackedDataRunList().Unpack(), nullptr);
  EXPECT_EQ(CPackedDataRunList().GetPackedSize(), 0);
}

TEST(PackedDataRunList, ResidentListKeepsItsOffset) {
  CResidentNTFSDataRunList resident;
  resident.SetResidentData(5000, 1, 0x98);
  auto packed = PackDataRunList(&resident);
  ASSERT_NE(packed, nullptr);
  // 5000 is 0x1388, hence two start bytes, 0x88 0x13, and the header 0x21. The offset is not among
  // these bytes but kept beside them.
  EXPECT_EQ(packed->GetBytes(), (std::vector<BYTE>{0x21, 0x01, 0x88, 0x13, 0x00}));
  EXPECT_EQ(packed->GetResidentDataOffset(), 0x98);
  auto back = packed->Unpack();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetRunListKind(), kRunListResidentNTFS);
  EXPECT_TRUE(back->IsResident());
  EXPECT_EQ(back->GetResidentDataOffset(), 0x98);
  EXPECT_EQ(Runs(*back), (std::vector<DataRun>{{5000, 1}}));

  CPackedDataRunList onlyTerminator;
  onlyTerminator.SetBytes({0x00});
  onlyTerminator.SetResidentDataOffset(0x98);
  // An offset alone does not make a resident list; without a run there is nothing to unpack.
  EXPECT_EQ(onlyTerminator.Unpack(), nullptr);
}

// A builder writes pairs run by run; lists long enough to leave the writer's own buffer
// (mid-run, at every length up to well past it) come back run for run.
TEST(PackedDataRunList, WriterPacksAnyNumberOfRuns) {
  for (int count = 1; count <= 40; ++count) {
    std::vector<DataRun> runs;
    // The starts swing widely: i = 1 gives 6,999,999,000 and i = 2 gives 42, a backward delta five
    // bytes wide. With i = 3 the run is sparse, so the next delta is again taken from 42.
    for (int i = 0; i < count; ++i) {
      // Sparse runs, backward deltas and wide values in turn.
      const int64_t start = i % 5 == 3 ? -1 : (i % 2 ? 7'000'000'000 - i * 1000 : 40 + i);
      runs.push_back({start, static_cast<uint64_t>(1 + i * 37)});
    }
    CMappingPairsWriter pairs;
    for (const DataRun& r : runs) pairs.Add(r.start, r.length);
    // Offset 0 yields a non-resident list; the 0x98 passed further down makes the result unpack as
    // resident.
    auto packed = pairs.Pack(0);
    ASSERT_NE(packed, nullptr) << count;
    EXPECT_EQ(packed->GetPackedSize(), static_cast<int>(packed->GetBytes().size())) << count;
    auto back = packed->Unpack();
    ASSERT_NE(back, nullptr) << count;
    EXPECT_EQ(back->GetRunListKind(), kRunListNonResidentNTFS);
    EXPECT_EQ(Runs(*back), runs) << count;
  }

  CMappingPairsWriter resident;
  resident.Add(5000, 1);
  auto packed = resident.Pack(0x98);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->GetBytes(), (std::vector<BYTE>{0x21, 0x01, 0x88, 0x13, 0x00}));
  auto back = packed->Unpack();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsResident());
  EXPECT_EQ(back->GetResidentDataOffset(), 0x98);

  CMappingPairsWriter none;
  // With no run added not even the terminator is written, and Pack gives null instead of an empty
  // object.
  EXPECT_TRUE(none.Finish().empty());
  EXPECT_EQ(none.Pack(0), nullptr);
}

TEST(PackedDataRunList, StoredFormAndFieldsBehindIt) {
  CResidentNTFSDataRunList resident;
  resident.SetResidentData(5000, 1, 0x12398);
  auto packed = PackDataRunList(&resident);
  MemoryStream s;
  packed->SaveToStream(&s);
  rs::WriteU32(s, 0xCAFEF00D);  // the next field of the owner
  // A 4-byte count of 5, the five pair bytes, then the offset in two bytes: 0x12398 is cut to
  // 0x2398, stored as 0x98 0x23. The last four bytes belong to the owner, and loading must stop
  // right before them.
  EXPECT_EQ(s.bytes, (std::vector<uint8_t>{5, 0, 0, 0, 0x21, 0x01, 0x88, 0x13, 0x00, 0x98, 0x23,
                                           0x0D, 0xF0, 0xFE, 0xCA}));
  auto loaded = LoadPackedDataRunList(&s);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetResidentDataOffset(), 0x2398);  // only the low half is stored
  EXPECT_EQ(loaded->GetBytes(), packed->GetBytes());
  EXPECT_EQ(rs::ReadU32(s), 0xCAFEF00Du);
  packed->SaveToStream(nullptr);
  EXPECT_EQ(LoadPackedDataRunList(nullptr), nullptr);
}

TEST(PackedDataRunList, StoredBytesWithoutTerminatorKeepStreamAligned) {
  // Damaged bytes: the stored count says 3 but the pairs lack their 0 and claim more.
  MemoryStream s;
  rs::WriteU32(s, 3);
  // 0x44 asks for four length bytes and four start bytes where only two follow, so no run can be
  // decoded. The loader must advance by the stored count, not by looking for the terminator;
  // otherwise the 77 would be read from the wrong place.
  const uint8_t pairs[] = {0x44, 0x01, 0x02};
  s.Write(pairs, 3);
  rs::WriteU16(s, 0);
  rs::WriteU32(s, 77);
  auto loaded = LoadPackedDataRunList(&s);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetPackedSize(), 3);
  EXPECT_EQ(rs::ReadU32(s), 77u);
  auto list = loaded->Unpack();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetRunCount(), 0u);
}

TEST(PackedDataRunList, OversizedOrTruncatedStoredFormGivesNull) {
  // The result has to be null under both settings of the stream's boundKnown.
  for (bool boundKnown : {true, false}) {
    SCOPED_TRACE(boundKnown);
    MemoryStream huge;
    huge.boundKnown = boundKnown;
    rs::WriteU32(huge, 0xFFFFFFF0);
    rs::WriteU32(huge, 0);
    EXPECT_EQ(LoadPackedDataRunList(&huge), nullptr);

    MemoryStream noOffset;  // the bytes are there but the 2-byte offset is not
    noOffset.boundKnown = boundKnown;
    rs::WriteU32(noOffset, 2);
    rs::WriteU16(noOffset, 0x0001);
    EXPECT_EQ(LoadPackedDataRunList(&noOffset), nullptr);
  }
  MemoryStream zero;
  rs::WriteU32(zero, 0);
  rs::WriteU16(zero, 0);
  // A count of 0 is a valid stored form and loads as an object, unlike the truncated ones above;
  // only its Unpack gives null.
  auto empty = LoadPackedDataRunList(&zero);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Unpack(), nullptr);
}
