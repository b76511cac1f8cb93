#include "ntfs/mft_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ntfs/ntfs_attribute.h"
#include "ntfs_image.h"
#include "platform/endian.h"
#include "support/memory_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Len(const Bytes& b) { return static_cast<int>(b.size()); }

// Offset of the index-th attribute of a type in a record, found on a fixed-up copy.
int AttributeOffset(const Bytes& record, uint32_t type, int index = 0) {
  Bytes copy = record;
  ApplyUpdateSequence(copy.data(), Len(copy));
  const BYTE* attr = FindNTFSAttribute(copy.data(), type, index, Len(copy));
  return attr ? static_cast<int>(attr - copy.data()) : -1;
}

// Applies `edit` to the fixed-up form of the record and returns it to the on-disk form.
Bytes Edited(const Bytes& record, const std::function<void(Bytes&)>& edit) {
  Bytes copy = record;
  const bool applied = ApplyUpdateSequence(copy.data(), Len(copy));
  edit(copy);
  if (applied) UndoUpdateSequence(copy.data(), Len(copy));
  return copy;
}

TEST(MftRecord, RealRecordsAreValidAndLeftAsFound) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  int checked = 0;
  for (uint64_t n = 0; n < 80; ++n) {
    Bytes record = image->Record(n);
    ASSERT_EQ(record.size(), 1024u);
    if (std::memcmp(record.data(), "FILE", 4) != 0) continue;
    const Bytes before = record;
    EXPECT_TRUE(IsValidNTFSFileRecord(record.data(), Len(record))) << "record " << n;
    EXPECT_EQ(record, before) << "record " << n;
    ASSERT_TRUE(HasRecordNumberField(record.data()));
    // Records mkntfs formatted but never used carry the number 0.
    if (n > 0 && GetRecordNumberField(record.data()) == 0)
      EXPECT_FALSE(IsFileRecordInUse(record.data())) << "record " << n;
    else
      EXPECT_EQ(GetRecordNumberField(record.data()), n) << "the MFT is not laid out in one piece";
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

TEST(MftRecord, HeaderFlagsOfLiveAndDeletedRecords) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const Bytes live = RecordOf(*image, "/docs/a.txt");
  const Bytes gone = RecordOf(*image, "/gone.bin");
  const Bytes root = image->Record(5);
  ASSERT_FALSE(live.empty());
  ASSERT_FALSE(gone.empty());
  EXPECT_TRUE(image->Find("/gone.bin")->deleted);
  EXPECT_FALSE(image->Find("/docs/a.txt")->deleted);
  const auto* unlinked = image->Find("/another_long_name_to_fill_the_record_6.bin");
  ASSERT_NE(unlinked, nullptr);
  EXPECT_TRUE(unlinked->unlinked);
  EXPECT_FALSE(unlinked->deleted);
  EXPECT_TRUE(IsFileRecordInUse(image->Record(unlinked->record).data()));
  EXPECT_TRUE(IsFileRecordInUse(live.data()));
  EXPECT_FALSE(IsDirectoryFileRecord(live.data()));
  EXPECT_FALSE(IsFileRecordInUse(gone.data()));
  EXPECT_TRUE(IsFileRecordInUse(root.data()));
  EXPECT_TRUE(IsDirectoryFileRecord(root.data()));
  EXPECT_FALSE(IsExtensionFileRecord(live.data()));
  EXPECT_EQ(GetFirstAttributeOffset(live.data()), 0x38);
  EXPECT_EQ(GetAllocatedRecordSize(live.data()), 1024u);
  EXPECT_LE(GetUsedRecordSize(live.data()), 1024u);
  // The deleted file keeps its name and its runs.
  CNTFSFileRecord view(const_cast<uint8_t*>(gone.data()), Len(gone), true);
  ASSERT_TRUE(view.IsValid());
  EXPECT_FALSE(view.IsInUse());
  const BYTE* fn = view.FindAttribute(kNTFSAttrFileName, 0);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(GetFNNameString(fn), u"gone.bin");
  const BYTE* data = view.FindAttribute(kNTFSAttrData, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(GetAttributeRunClusters(data), 3);
}

struct FixupCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  bool header;
  bool sequenceMatches;
  bool valid;
};

TEST(MftRecord, FixupTable) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const Bytes record = RecordOf(*image, "/docs/big.bin");
  ASSERT_EQ(platform::LoadLE16(record.data() + 6), 3) << "two sectors and the sequence number";
  const FixupCase cases[] = {
      {"as written", [](Bytes&) {}, true, true, true},
      {"torn second sector", [](Bytes& r) { r[1022] ^= 0xFF; }, true, false, true},
      {"torn first sector", [](Bytes& r) { r[511] ^= 0x01; }, true, false, true},
      {"count 4 for two sectors", [](Bytes& r) { r[6] = 4; }, false, false, false},
      {"count 17", [](Bytes& r) { r[6] = 17; }, false, false, false},
      {"count 2", [](Bytes& r) { r[6] = 2; }, true, true, true},
      {"array at 41", [](Bytes& r) { r[4] = 41; }, false, false, false},
      {"array at 257", [](Bytes& r) { platform::StoreLE<uint16_t>(&r[4], 257); }, false, false, false},
      {"no signature", [](Bytes& r) { r[0] = 'B'; }, false, true, false},
  };
  for (const auto& c : cases) {
    Bytes r = record;
    c.damage(r);
    const Bytes before = r;
    EXPECT_EQ(IsNTFSFileRecordHeader(r.data(), Len(r)), c.header) << c.name;
    EXPECT_EQ(CheckUpdateSequence(r.data(), Len(r)), c.sequenceMatches) << c.name;
    EXPECT_EQ(IsValidNTFSFileRecord(r.data(), Len(r)), c.valid) << c.name;
    EXPECT_EQ(r, before) << c.name;
    {
      CNTFSFileRecord view(r.data(), Len(r), false);
      EXPECT_EQ(view.IsValid(), c.valid) << c.name;
      if (c.valid && c.sequenceMatches) {
        // Fixed up in place: each sector ends with its saved word again.
        EXPECT_EQ(platform::LoadLE16(&r[510]), platform::LoadLE16(&r[0x30 + 2])) << c.name;
        EXPECT_NE(r, before) << c.name;
      } else if (c.valid) {
        // Torn: the sector whose trailer matches is fixed up, the other is left as it lies
        // and its bytes are known to be suspect.
        const uint16_t usn = platform::LoadLE16(&before[0x30]);
        for (int s : {0, 1}) {
          const bool matched = platform::LoadLE16(&before[s * 512 + 510]) == usn;
          EXPECT_EQ(platform::LoadLE16(&r[s * 512 + 510]),
                    matched ? platform::LoadLE16(&before[0x30 + 2 + 2 * s]) : platform::LoadLE16(&before[s * 512 + 510]))
              << c.name << " sector " << s;
          EXPECT_EQ((view.GetFixupSectors().wFailed >> s & 1) != 0, !matched) << c.name << " sector " << s;
        }
      } else {
        EXPECT_EQ(r, before) << c.name;
      }
    }
    EXPECT_EQ(r, before) << c.name << ": the view must leave the buffer as it found it";
  }
  // A header test on a buffer too short for the sectors it claims.
  EXPECT_FALSE(IsNTFSFileRecordHeader(record.data(), 512));
  Bytes header = record;
  platform::StoreLE<uint16_t>(&header[4], 42);
  EXPECT_TRUE(IsNTFSFileRecordHeader(header.data(), 1024));
  platform::StoreLE<uint16_t>(&header[4], 256);
  EXPECT_TRUE(IsNTFSFileRecordHeader(header.data(), 1024));
}

// A sector that failed its check after an interrupted write: where the attributes can
// still be walked they stand as they are; where the walk would cross the failed sector it
// ends before the first attribute not lying wholly in sectors that passed. A failed
// sector whose number is newer than the array's makes sector 0 the older, stale one.
TEST(MftRecord, TornRecordsKeepWhatTheirSoundSectorsHold) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const Bytes crossing = RecordOf(*image, "/few.bin");      // its names fill sector 0 and go on
  const Bytes inSectorZero = RecordOf(*image, "/docs/big.bin");
  ASSERT_LT(GetUsedRecordSize(inSectorZero.data()), 510u);
  ASSERT_GT(GetUsedRecordSize(crossing.data()), 600u);
  const auto setTrailer = [](Bytes& r, int delta) {
    const uint16_t usn = platform::LoadLE16(&r[platform::LoadLE16(&r[4])]);
    platform::StoreLE<uint16_t>(&r[1022], static_cast<uint16_t>(usn + delta));
  };
  // Sector 1 zeroed, sector 0 (array and trailer) written with `usn`.
  const auto Renumber = [](Bytes& r, uint16_t usn) {
    std::fill(r.begin() + 512, r.end(), 0);
    platform::StoreLE<uint16_t>(&r[platform::LoadLE16(&r[4])], usn);
    platform::StoreLE<uint16_t>(&r[510], usn);
  };
  struct Case {
    const char* name;
    const Bytes* record;
    std::function<void(Bytes&)> damage;
    bool cut;
    bool stale;
  };
  const Case cases[] = {
      {"sector 1 zeroed, the walk crossing it", &crossing, [](Bytes& r) { std::fill(r.begin() + 512, r.end(), 0); },
       true, false},
      {"sector 1 zeroed, the walk ending before it", &inSectorZero,
       [](Bytes& r) { std::fill(r.begin() + 512, r.end(), 0); }, false, false},
      {"sector 1 of the write before", &crossing, [&](Bytes& r) { setTrailer(r, -1); }, false, false},
      {"sector 1 of the write after", &crossing, [&](Bytes& r) { setTrailer(r, 4); }, false, true},
      // A zeroed sector carries number 0: older while the array's number is at most 32,767.
      {"sector 1 zeroed under number 32,767", &inSectorZero, [&](Bytes& r) { Renumber(r, 0x7FFF); }, false, false},
      {"sector 1 zeroed under number 32,768", &inSectorZero, [&](Bytes& r) { Renumber(r, 0x8000); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes r = *c.record;
    c.damage(r);
    const Bytes before = r;
    {
      CNTFSFileRecord view(r.data(), Len(r), false);
      ASSERT_TRUE(view.IsValid());
      EXPECT_EQ(view.GetFixupSectors().wFailed, 0b10);
      EXPECT_EQ(view.GetFixupSectors().bCut, c.cut);
      EXPECT_EQ(view.GetFixupSectors().bStale, c.stale);
      const BYTE* fn = view.FindAttribute(kNTFSAttrFileName, 0);
      ASSERT_NE(fn, nullptr) << "the first name lies in sector 0";
      if (c.cut) {
        // Every attribute still visited lies in sector 0, and a name that crossed is gone.
        int names = 0;
        for (uint32_t at = GetFirstAttributeOffset(r.data()); platform::LoadLE32(&r[at]) != kNTFSAttrEnd;
             at += platform::LoadLE32(&r[at + 4])) {
          EXPECT_LE(at + platform::LoadLE32(&r[at + 4]), 510u);
          names += platform::LoadLE32(&r[at]) == kNTFSAttrFileName;
        }
        EXPECT_EQ(CountNTFSAttributes(r.data(), kNTFSAttrFileName, Len(r)), names);
        EXPECT_LT(names, CountNTFSAttributes(Edited(*c.record, [](Bytes&) {}).data(), kNTFSAttrFileName, Len(r)));
      }
    }
    EXPECT_EQ(r, before) << "the view must leave the buffer as it found it";
  }
}

// A buffer a view already holds in fixed-up form reads as if every sector had failed its
// check: a second view over it is refused, so that no file is marked torn for it. The
// same bytes lie on volumes (the log's copies of records), so the refusal is quiet.
TEST(MftRecord, AViewRefusesABufferAlreadyFixedUp) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  for (const char* path : {"/docs/big.bin", "/few.bin"}) {
    SCOPED_TRACE(path);
    Bytes r = RecordOf(*image, path);
    const Bytes onDisk = r;
    CNTFSFileRecord first(r.data(), Len(r), false);
    ASSERT_TRUE(first.IsValid());
    ASSERT_EQ(first.GetFixupSectors().wFailed, 0);
    const Bytes fixedUp = r;
    for (bool copy : {false, true}) {
      CNTFSFileRecord again(r.data(), Len(r), copy);
      EXPECT_FALSE(again.IsValid());
      EXPECT_EQ(r, fixedUp);
    }
    NTFSFixupSectors sectors;
    EXPECT_FALSE(OpenNTFSFileRecord(r.data(), Len(r), &sectors));
    EXPECT_EQ(r, fixedUp);
  }
}

TEST(MftRecord, CopyingViewLeavesTheCallersBuffer) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  Bytes record = RecordOf(*image, "/docs/big.bin");
  const Bytes before = record;
  CNTFSFileRecord view(record.data(), Len(record), true);
  ASSERT_TRUE(view.IsValid());
  EXPECT_NE(view.GetRecord(), record.data());
  EXPECT_EQ(record, before);
  EXPECT_NE(view.FindAttribute(kNTFSAttrData, 0), nullptr);
  EXPECT_TRUE(view.HasRecordNumberField());
  EXPECT_EQ(view.GetRecordNumberField(), image->Find("/docs/big.bin")->record);
  EXPECT_FALSE(view.IsExtension());
  EXPECT_FALSE(view.IsDirectory());
  CNTFSFileRecord empty(nullptr, 1024, false);
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.FindAttribute(kNTFSAttrData, 0), nullptr);
}

TEST(MftRecord, MetafilesByName) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  for (int n = 0; n <= 11; ++n) {
    Bytes record = image->Record(n);
    CNTFSFileRecord view(record.data(), Len(record), false);
    ASSERT_TRUE(view.IsValid()) << n;
    EXPECT_EQ(GetMetafileNumber(view), n) << n;
    EXPECT_TRUE(IsMetafileRecord(view)) << n;
  }
  Bytes user = RecordOf(*image, "/docs/a.txt");
  EXPECT_FALSE(IsMetafileFileRecord(user.data(), Len(user)));
  {
    CNTFSFileRecord view(user.data(), Len(user), false);
    EXPECT_EQ(GetMetafileNumber(view), -1);
  }
  EXPECT_FALSE(IsMetafileFileRecord(image->Record(0).data(), 512));

  const struct {
    bool (*test)(BYTE*);
    int record;
  } raw[] = {{IsMFTFileRecord, 0},    {IsMFTMirrFileRecord, 1}, {IsLogFileFileRecord, 2},
             {IsVolumeFileRecord, 3}, {IsAttrDefFileRecord, 4}, {IsUpCaseFileRecord, 10},
             {IsIndexedDirectoryFileRecord, 5}};
  for (const auto& c : raw) {
    for (int n : {0, 1, 2, 3, 4, 5, 10}) {
      Bytes record = image->Record(n);
      const Bytes before = record;
      EXPECT_EQ(c.test(record.data()), n == c.record) << "test for " << c.record << " on " << n;
      EXPECT_EQ(record, before);
    }
  }
  Bytes bitmap = image->Record(6);
  CNTFSFileRecord bitmapView(bitmap.data(), Len(bitmap), false);
  EXPECT_TRUE(IsBitmapFileRecord(bitmapView));
  EXPECT_FALSE(IsMFTFileRecord(bitmapView));
  EXPECT_FALSE(IsIndexedDirectoryFileRecord(user.data()));

  // $MFT without the hidden bit: still named, no longer a metafile.
  const Bytes mft = image->Record(0);
  const int si = AttributeOffset(mft, kNTFSAttrStandardInformation);
  ASSERT_GT(si, 0);
  Bytes plain = Edited(mft, [&](Bytes& r) { r[si + 0x18 + 0x20] &= ~0x02; });
  CNTFSFileRecord plainView(plain.data(), Len(plain), false);
  EXPECT_EQ(GetMetafileNumber(plainView), 0);
  EXPECT_FALSE(IsMetafileRecord(plainView));
  EXPECT_FALSE(IsMFTFileRecord(plainView));
}

// $MFT whose name the library moved into an extension record once its record was full:
// known by its number, its list and its own runs, and by nothing less.
TEST(MftRecord, AnMftWithItsNameElsewhereIsKnownByItsNumber) {
  NTFS_IMAGE_OR_FAIL(image, 8, 4096, "write /a.bin 100 1\nmftlist\n");
  const Bytes mft = image->Record(0);
  const int list = AttributeOffset(mft, kNTFSAttrAttributeList);
  ASSERT_GT(list, 0);
  ASSERT_LT(AttributeOffset(mft, kNTFSAttrFileName), 0);
  // The list's entry of the name, found on the fixed-up copy.
  int nameEntry = -1;
  {
    Bytes copy = mft;
    ApplyUpdateSequence(copy.data(), Len(copy));
    const int value = list + platform::LoadLE16(copy.data() + list + 0x14);
    const int length = static_cast<int>(platform::LoadLE32(copy.data() + list + 0x10));
    for (int at = 0; at + 0x1A <= length; at += platform::LoadLE16(copy.data() + value + at + 4)) {
      if (platform::LoadLE32(copy.data() + value + at) == kNTFSAttrFileName) nameEntry = value + at;
      if (platform::LoadLE16(copy.data() + value + at + 4) == 0) break;
    }
  }
  ASSERT_GT(nameEntry, 0);
  const struct {
    const char* what;
    std::function<void(Bytes&)> edit;
    bool mft;
  } cases[] = {
      {"as written", {}, true},
      {"numbered as another record", [](Bytes& r) { platform::StoreLE<uint32_t>(r.data() + 0x2C, 40); }, false},
      {"not in use", [](Bytes& r) { r[0x16] &= ~0x01; }, false},
      {"its list names the name in the record itself",
       [&](Bytes& r) { platform::StoreLE<uint64_t>(r.data() + nameEntry + 0x10, 0); }, false},
  };
  for (const auto& c : cases) {
    Bytes record = c.edit ? Edited(mft, c.edit) : mft;
    CNTFSFileRecord view(record.data(), Len(record), false);
    ASSERT_TRUE(view.IsValid()) << c.what;
    EXPECT_EQ(IsMFTFileRecord(view), c.mft) << c.what;
    EXPECT_EQ(GetMetafileNumber(view), c.mft ? 0 : -1) << c.what;
  }
}

TEST(MftRecord, EndMarkerHidesStaleAttributes) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const Bytes record = RecordOf(*image, "/docs/big.bin");
  const int data = AttributeOffset(record, kNTFSAttrData);
  ASSERT_GT(data, 0);
  Bytes cut = Edited(record, [&](Bytes& r) { platform::StoreLE<uint32_t>(&r[data], 0xFFFFFFFF); });
  CNTFSFileRecord view(cut.data(), Len(cut), false);
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(view.FindAttribute(kNTFSAttrData, 0), nullptr);
  EXPECT_EQ(CountNTFSAttributes(view.GetRecord(), kNTFSAttrData, Len(cut)), 0);
  EXPECT_EQ(CountNTFSAttributes(view.GetRecord(), kNTFSAttrStandardInformation, Len(cut)), 1);
  EXPECT_EQ(CountNTFSAttributes(view.GetRecord(), kNTFSAttrFileName, Len(cut)), 1);
}

struct DamageCase {
  const char* name;
  const char* path;  // record to damage; empty for the root folder
  uint32_t type;     // attribute the damage is placed in
  std::function<void(Bytes&, int)> damage;
  bool valid;
};

// Crafted records that must be refused (or accepted) without any read outside the
// buffer; the lookups run on every one of them, so the sanitizers see every access.
TEST(MftRecord, DamagedRecordsAreRefusedWithinBounds) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  using platform::StoreLE;
  const DamageCase cases[] = {
      {"name longer than its attribute", "/docs/a.txt", kNTFSAttrFileName,
       [](Bytes& r, int a) { r[a + 0x18 + 0x40] = 200; }, false},
      {"value too short for its name", "/docs/a.txt", kNTFSAttrFileName,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 0x10], 0x42 + 2 * r[a + 0x18 + 0x40] - 2); },
       false},
      {"non-resident file name", "/docs/a.txt", kNTFSAttrFileName,
       [](Bytes& r, int a) { r[a + 8] = 1; }, false},
      // Characters Windows forbids are names all the same: other writers store them.
      {"colon in a name", "/docs/a.txt", kNTFSAttrFileName,
       [](Bytes& r, int a) { StoreLE<uint16_t>(&r[a + 0x18 + 0x42], u':'); }, true},
      {"attribute length 0", "/docs/a.txt", kNTFSAttrStandardInformation,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0); }, false},
      {"attribute length 8", "/docs/a.txt", kNTFSAttrFileName,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 8); }, false},
      {"attribute past the record", "/docs/a.txt", kNTFSAttrData,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0x10000); }, false},
      {"attribute length wrapping", "/docs/a.txt", kNTFSAttrData,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0xFFFFFFF8); }, false},
      {"resident value past its attribute", "/docs/a.txt", kNTFSAttrData,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 0x10], 0xFFFFFF00); }, false},
      {"attribute name past its attribute", "/docs/a.txt", kNTFSAttrData,
       [](Bytes& r, int a) { r[a + 9] = 255; }, false},
      {"non-resident header cut short", "/docs/big.bin", kNTFSAttrData,
       [](Bytes& r, int a) { StoreLE<uint32_t>(&r[a + 4], 0x30); }, false},
      {"mapping pairs past the attribute", "/docs/big.bin", kNTFSAttrData,
       [](Bytes& r, int a) { StoreLE<uint16_t>(&r[a + 0x20], 0x400); }, false},
      {"five-byte LCN in $DATA", "/docs/big.bin", kNTFSAttrData,
       [](Bytes& r, int a) { r[a + platform::LoadLE16(&r[a + 0x20])] = 0x51; }, false},
      {"five-byte LCN in $INDEX_ALLOCATION", "", kNTFSAttrIndexAllocation,
       [](Bytes& r, int a) { r[a + platform::LoadLE16(&r[a + 0x20])] = 0x51; }, true},
      {"first attribute beyond the walk", "/docs/a.txt", kNTFSAttrStandardInformation,
       [](Bytes& r, int) { StoreLE<uint16_t>(&r[0x14], 1016); }, true},
      {"first attribute in the last bytes", "/docs/a.txt", kNTFSAttrStandardInformation,
       [](Bytes& r, int) { StoreLE<uint16_t>(&r[0x14], 1008); }, false},
  };
  for (const auto& c : cases) {
    const Bytes record = *c.path ? RecordOf(*image, c.path) : image->Record(5);
    ASSERT_FALSE(record.empty()) << c.name;
    const int a = AttributeOffset(record, c.type);
    ASSERT_GT(a, 0) << c.name;
    Bytes r = Edited(record, [&](Bytes& b) { c.damage(b, a); });
    const Bytes before = r;
    EXPECT_EQ(IsValidNTFSFileRecord(r.data(), Len(r)), c.valid) << c.name;
    EXPECT_EQ(r, before) << c.name;
    for (uint32_t type : {0x10u, 0x20u, 0x30u, 0x80u, 0x90u, 0xA0u}) {
      // On the raw buffer the walk only hands out attributes inside it.
      for (int i = 0;; ++i) {
        const BYTE* attr = FindNTFSAttribute(r.data(), type, i, Len(r));
        if (!attr) {
          EXPECT_EQ(CountNTFSAttributes(r.data(), type, Len(r)), i) << c.name;
          break;
        }
        EXPECT_LE(attr - r.data() + GetAttributeLength(attr), r.size()) << c.name;
        (void)GetFNNameString(attr);
        (void)GetMappingPairsLength(attr);
        (void)GetSIFileAttributes(attr);
      }
    }
    (void)HasNonResidentIndexAllocation(r.data(), Len(r));
  }
}

// A walk without an end marker stops at its bound, in records of every size; in a
// 4096-byte record that bound lies past byte 1016, so no attribute there is lost.
TEST(MftRecord, RunawayWalkStaysInsideTheBuffer) {
  for (int length : {512, 1024, 4096}) {
    std::vector<uint8_t> r(static_cast<size_t>(length), 0);
    std::memcpy(r.data(), "FILE", 4);
    platform::StoreLE<uint16_t>(&r[0x04], 0x30);
    platform::StoreLE<uint16_t>(&r[0x06], 1);
    platform::StoreLE<uint16_t>(&r[0x14], 0x38);
    // Tiny attributes all the way to the end of the buffer, none of them an end marker.
    for (size_t at = 0x38; at + 8 <= r.size(); at += 0x18) {
      platform::StoreLE<uint32_t>(&r[at], 0x40);
      platform::StoreLE<uint32_t>(&r[at + 4], 0x18);
    }
    // Every attribute that starts 8 bytes or more before the end and fits is visited.
    int fits = 0;
    for (size_t at = 0x38; at < r.size() - 8; at += 0x18) fits += at + 0x18 <= r.size();
    EXPECT_EQ(CountNTFSAttributes(r.data(), 0x40, length), fits) << length;
    EXPECT_EQ(fits, (length - 0x38) / 0x18);
    EXPECT_EQ(FindNTFSAttribute(r.data(), 0x40, fits, length), nullptr);
    (void)IsValidNTFSFileRecord(r.data(), length);
    // A loop through an attribute of length 0 ends at once.
    platform::StoreLE<uint32_t>(&r[0x38 + 4], 0);
    EXPECT_FALSE(AreNTFSAttributesValid(r.data(), length));
    EXPECT_EQ(CountNTFSAttributes(r.data(), 0x40, length), 0);
  }
}

// A buffer too short to hold the header's first-attribute offset holds no attribute, and
// the walk reads nothing past its end to find that out (the sanitizer build sees it).
TEST(MftRecord, BuffersShorterThanTheHeaderHoldNoAttributes) {
  for (int length = 0; length <= 0x20; ++length) {
    // Exactly `length` bytes of their own, so that a read past them is one past the block.
    std::unique_ptr<BYTE[]> r(new BYTE[static_cast<size_t>(length)]);
    std::memset(r.get(), 0x10, static_cast<size_t>(length));
    const BYTE* record = r.get();
    EXPECT_EQ(FindNTFSAttribute(record, 0x10101010, 0, length), nullptr) << length;
    EXPECT_EQ(CountNTFSAttributes(record, 0x10101010, length), 0) << length;
    EXPECT_FALSE(HasAttributeList(record, length)) << length;
    EXPECT_FALSE(IsValidNTFSFileRecord(r.get(), length)) << length;
  }
}

// The base record of a file with many names and the extension records that hold the
// rest of them; the device is read only when a lookup gets past the base record.
TEST(MftRecordSet, FindsAttributesInExtensionRecords) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const ntfstest::ManifestEntry* many = image->Find("/many.bin");
  ASSERT_NE(many, nullptr);
  Bytes base = image->Record(many->record);
  const Bytes before = base;
  ASSERT_TRUE(HasAttributeList(base.data()));

  NTFSExtensionRecordList extensions;
  extensions.push_back({kNTFSUnknownSector, 12345});  // never read
  for (uint64_t n = 16; n < 100; ++n) {
    Bytes r = image->Record(n);
    if (r.empty() || std::memcmp(r.data(), "FILE", 4) != 0) continue;
    if (IsExtensionFileRecord(r.data()) && GetBaseRecordNumber(r.data()) == many->record)
      extensions.push_back({image->RecordOffset(n) / 512, n});
  }
  ASSERT_GE(extensions.size(), 2u);

  testsupport::MemoryDevice device(image->Bytes());
  const uint64_t baseSector = image->RecordOffset(many->record) / 512;
  {
    CNTFSFileRecordSet set(base.data(), Len(base), baseSector, &device, &extensions, many->record);
    ASSERT_TRUE(set.IsValid());
    EXPECT_TRUE(set.IsInUse());
    const int inBase = CountNTFSAttributes(base.data(), kNTFSAttrFileName);
    ASSERT_GT(inBase, 0);
    int offset = -1;
    uint64_t sector = 0;
    const BYTE* first = set.FindAttribute(kNTFSAttrFileName, 0, &offset, &sector);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, base.data() + offset);
    EXPECT_EQ(sector, baseSector);
    EXPECT_TRUE(device.Reads().empty());

    ASSERT_NE(set.FindAttribute(kNTFSAttrFileName, inBase, &offset, &sector), nullptr);
    ASSERT_EQ(device.Reads().size(), 1u) << "only the first known extension record is read";
    EXPECT_EQ(device.Reads()[0].first, extensions[1].u64Sector);
    EXPECT_EQ(device.Reads()[0].second, 2u);
    EXPECT_EQ(sector, extensions[1].u64Sector);

    std::set<std::u16string> names;
    int index = 0;
    while (const BYTE* fn = set.FindAttribute(kNTFSAttrFileName, index, nullptr, nullptr)) {
      names.insert(GetFNNameString(fn));
      ++index;
    }
    EXPECT_EQ(index, 31);
    EXPECT_EQ(names.size(), 31u);
    EXPECT_TRUE(names.count(u"many.bin"));
    EXPECT_TRUE(names.count(u"a_rather_long_hard_link_name_number_30.bin"));
    // The unnamed $DATA lies in one record only.
    EXPECT_NE(set.FindAttribute(kNTFSAttrData, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(set.FindAttribute(kNTFSAttrData, 1, nullptr, nullptr), nullptr);
    for (const auto& read : device.Reads()) EXPECT_NE(read.first, kNTFSUnknownSector);
  }
  EXPECT_EQ(base, before);

  Bytes broken = before;
  broken[0] = 'X';
  CNTFSFileRecordSet none(broken.data(), Len(broken), baseSector, &device, &extensions, many->record);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.FindAttribute(kNTFSAttrFileName, 0, nullptr, nullptr), nullptr);
}

// A list that names records of other files too, as a damaged or stale entry does: the
// set looks only into the records whose base reference names its own base record.
TEST(MftRecordSet, LooksOnlyIntoItsOwnExtensionRecords) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const uint64_t many = image->Find("/many.bin")->record;
  const uint64_t few = image->Find("/few.bin")->record;
  const uint64_t plain = image->Find("/docs/big.bin")->record;
  auto sectorOf = [&](uint64_t n) { return image->RecordOffset(n) / 512; };
  // The other file's records first, so that every lookup meets them before the right ones.
  NTFSExtensionRecordList mixed{{sectorOf(plain), plain}, {sectorOf(few), few}};
  NTFSExtensionRecordList own;
  for (uint64_t n = 16; n < 120; ++n) {
    Bytes r = image->Record(n);
    if (r.empty() || std::memcmp(r.data(), "FILE", 4) != 0 || !IsExtensionFileRecord(r.data())) continue;
    if (GetBaseRecordNumber(r.data()) == few) mixed.insert(mixed.begin() + 1, {sectorOf(n), n});
    if (GetBaseRecordNumber(r.data()) == many) own.push_back({sectorOf(n), n});
  }
  ASSERT_GT(mixed.size(), 2u) << "the fixture should give /few.bin extension records";
  ASSERT_FALSE(own.empty());
  mixed.insert(mixed.end(), own.begin(), own.end());

  testsupport::MemoryDevice device(image->Bytes());
  Bytes base = image->Record(many);
  const int inBase = [&] {
    Bytes fixed = base;
    ApplyUpdateSequence(fixed.data(), Len(fixed));
    return CountNTFSAttributes(fixed.data(), kNTFSAttrFileName, Len(fixed));
  }();
  auto names = [&](uint64_t baseNumber, int* data) {
    CNTFSFileRecordSet set(base.data(), Len(base), sectorOf(many), &device, &mixed, baseNumber);
    std::set<std::u16string> out;
    for (int i = 0; const BYTE* fn = set.FindAttribute(kNTFSAttrFileName, i, nullptr, nullptr); ++i)
      out.insert(GetFNNameString(fn));
    *data = 0;
    while (set.FindAttribute(kNTFSAttrData, *data, nullptr, nullptr)) ++*data;
    return out;
  };

  int data = 0;
  const std::set<std::u16string> found = names(many, &data);
  EXPECT_EQ(found.size(), 31u);
  EXPECT_TRUE(found.count(u"a_rather_long_hard_link_name_number_30.bin"));
  for (const std::u16string& name : found) EXPECT_EQ(name.find(u"another_long_name"), std::u16string::npos);
  EXPECT_FALSE(found.count(u"few.bin"));
  EXPECT_FALSE(found.count(u"big.bin"));
  EXPECT_EQ(data, 1) << "neither the other file's $DATA nor a base record's is counted";

  // A number that no record of the list names as its base: the base record alone.
  EXPECT_EQ(names(plain, &data).size(), static_cast<size_t>(inBase));
  EXPECT_EQ(data, 1);
  // No number known (a volume too old to store it): every extension record, as before the
  // check, but still no other file's base record.
  const std::set<std::u16string> unchecked = names(kNTFSNoRecord, &data);
  EXPECT_TRUE(unchecked.count(u"a_rather_long_hard_link_name_number_30.bin"));
  EXPECT_FALSE(unchecked.count(u"few.bin"));
  EXPECT_FALSE(unchecked.count(u"big.bin"));
  EXPECT_GE(unchecked.size(), found.size());
}

}  // namespace
