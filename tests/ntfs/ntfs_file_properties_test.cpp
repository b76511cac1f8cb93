/*
 * Checks the properties built from NTFS file records: name, parent folder, size, times,
 * attributes, state, data runs and damage mark, and how they are saved and loaded. Most tests find
 * a file's record through the image's manifest and let the reader build properties from it, often
 * with a callback that edits chosen fields of the record first. Field positions are the
 * attribute's offset in the record plus a fixed offset, so offsets are looked up before the edit.
 * The later tests write properties to a byte stream, sometimes patch one word of it, and load them
 * into an empty object.
 */
#include "ntfs/ntfs_file_properties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filetree/extension_set.h"
#include "filetree/packed_data_runs.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs_files_image.h"
#include "platform/endian.h"
#include "platform/utf.h"
#include "support/memory_rs_data.h"

namespace {

using ntfstest::AttributeAt;
using ntfstest::Bytes;
using ntfstest::RecordReader;

constexpr uint32_t kValue = 0x18;  // resident values of these records start here

std::string Sha(const Bytes& b) { return ntfstest::Sha256Hex(b); }

TEST(NtfsFileProperties, RealFilesGiveNameSizeStateAndContent) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  // What one path of the image must yield. Size, deleted state, record number and content hash are
  // not repeated here, as they come from the manifest entry.
  struct Case {
    const char* path;
    const char* name;
    bool resident;
    WORD attributes;  // besides archive and the like from $STANDARD_INFORMATION
  };
  const Case cases[] = {
      {"/docs/a.txt", "a.txt", true, 0},
      {"/docs/big.bin", "big.bin", false, 0},
      {"/sparse.bin", "sparse.bin", false, 0},
      {"/docs/zip/c.txt", "c.txt", false, kFileAttributeCompressed},
      {"/many.bin", "many.bin", false, 0},
      {"/tail.bin", "tail.bin", false, 0},
      {"/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", true, 0},
      {"/Gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xC3\xBC\xC3\x9F" "e.txt", false, 0},
      {"/gone.bin", "gone.bin", false, 0},
      {"/olddir/inner.bin", "inner.bin", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ntfstest::ManifestEntry* e = image->Find(c.path);
    ASSERT_NE(e, nullptr);
    uint64_t parent = 0;
    auto p = reader.Build(e->record, &parent);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), c.name);
    // The length counts UTF-8 bytes, not characters: three Japanese characters of three bytes each
    // plus ".txt" make 13.
    EXPECT_EQ(p->GetNameLength(), static_cast<int>(std::string(c.name).size()));
    EXPECT_EQ(p->GetSize(), e->size);
    EXPECT_EQ(p->GetFileState(), e->deleted ? kFileStateDeleted : 0);
    // Only these two bits are compared, because the others depend on what the formatting tool
    // stored.
    EXPECT_EQ(p->GetAttributes() & (kFileAttributeCompressed | kFileAttributeDirectory), c.attributes);
    EXPECT_EQ(p->GetFileRecordSector(), reader.SectorOf(e->record));
    // Record 5 is the root folder and the records below it are metadata files, so no parent here
    // can be lower.
    EXPECT_GE(parent, 5u);
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->IsResident() != 0, c.resident);
    // Compressed content needs the writer's expansion; its runs must still cover it.
    if (c.attributes & kFileAttributeCompressed) {
      // Holes count too. A compressed unit that saved clusters ends in a hole for the saved part,
      // so the sum still spans the uncompressed size.
      uint64_t clusters = 0;
      for (size_t i = 0; i < runs->GetRunCount(); ++i) clusters += runs->RunAt(i).length;
      EXPECT_GE(clusters * image->ClusterBytes(), e->size);
    } else {
      EXPECT_EQ(Sha(reader.Content(*p)), e->sha256);
    }
  }
}

TEST(NtfsFileProperties, FragmentedSparseAndManyNamedFilesKeepTheirRuns) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  // The properties die when the lambda returns, while the list is used afterwards, so a run list
  // must not depend on the object that made it. A record that gives no properties yields null.
  auto runsOf = [&](const char* path) {
    auto p = reader.Build(image->Find(path)->record);
    return std::unique_ptr<IDataRunList>(p ? p->CreateDataRunList() : nullptr);
  };
  auto big = runsOf("/docs/big.bin");
  ASSERT_NE(big, nullptr);
  EXPECT_GE(big->GetRunCount(), 2u) << "written in two pieces around another file";
  auto sparse = runsOf("/sparse.bin");
  ASSERT_NE(sparse, nullptr);
  bool hole = false;
  // A start of -1 marks a run without clusters on disk; its length still counts towards the file.
  for (size_t i = 0; i < sparse->GetRunCount(); ++i) hole |= sparse->RunAt(i).start == -1;
  EXPECT_TRUE(hole);
  // The many-named file keeps the records its attribute list names.
  auto many = reader.Build(image->Find("/many.bin")->record);
  ASSERT_NE(many, nullptr);
  // Null stands for no extension records at all, so the pointer is checked before the list.
  ASSERT_NE(many->GetExtensionRecords(), nullptr);
  EXPECT_FALSE(many->GetExtensionRecords()->empty());
}

TEST(NtfsFileProperties, SizeComesFromTheDataAttributeNotTheStaleFileName) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  const uint64_t record = image->Find("/docs/big.bin")->record;
  const Bytes original = image->Record(record);
  const int fn = AttributeAt(original, kNTFSAttrFileName);
  const int data = AttributeAt(original, kNTFSAttrData);
  ASSERT_GT(fn, 0);
  ASSERT_GT(data, 0);
  struct Case {
    uint64_t fileNameSize, dataSize, want;
  };
  // The $DATA size wins whether the name's copy is larger or smaller. In the last case a $DATA
  // size of 0 is a real answer, not a missing one, and the name's 100 must not replace it.
  const Case cases[] = {{5000, 4096, 4096}, {100, 4096, 4096}, {100, 0, 0}};
  for (const Case& c : cases) {
    auto p = reader.Build(record, nullptr, [&](Bytes& r) {
      // The size in a $FILE_NAME sits 0x30 into its value, whereas that of a non-resident $DATA
      // sits 0x30 into the attribute header itself, so kValue is added only here.
      platform::StoreLE<uint64_t>(r.data() + fn + kValue + 0x30, c.fileNameSize);
      platform::StoreLE<uint64_t>(r.data() + data + 0x30, c.dataSize);
    });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSize(), c.want) << c.fileNameSize << " against " << c.dataSize;
  }
  // A folder has no $DATA: its name's size stands, and it has no runs.
  auto docs = reader.Build(static_cast<uint64_t>(image->FindRecordByName(u"docs")));
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->GetAttributes() & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_EQ(docs->CreateDataRunList(), nullptr);
}

TEST(NtfsFileProperties, BytesPastTheInitializedSizeAreZeros) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  auto tail = reader.Build(image->Find("/tail.bin")->record);
  ASSERT_NE(tail, nullptr);
  // The file is three clusters of 4,096 bytes long, but only the first was ever written.
  EXPECT_EQ(tail->GetSize(), 12288u);
  EXPECT_EQ(reader.InitializedSize(*tail), 4096u);

  // A file whose clusters hold more than was ever written: the rest reads as zeros.
  const uint64_t number = image->Find("/docs/big.bin")->record;
  const int data = AttributeAt(image->Record(number), kNTFSAttrData);
  // This refers to the image's own bytes, so the copy below changes the disk itself and not just
  // what one build sees.
  Bytes& disk = image->Bytes();
  const uint64_t at = image->RecordOffset(number);
  const Bytes saved(disk.begin() + static_cast<ptrdiff_t>(at), disk.begin() + static_cast<ptrdiff_t>(at + 1024));
  // 0x38 in the non-resident header is the initialized size. The data size at 0x30 stays at
  // 40,000, so only the written part shrinks.
  Bytes edited = ntfstest::EditedRecord(saved, [&](Bytes& r) { platform::StoreLE<uint64_t>(r.data() + data + 0x38, 5000); });
  std::copy(edited.begin(), edited.end(), disk.begin() + static_cast<ptrdiff_t>(at));
  RecordReader edited_reader(*image);
  auto big = edited_reader.Build(number);
  // The record goes back before the first check on the result, because a failing ASSERT leaves the
  // function and would leave the image changed.
  std::copy(saved.begin(), saved.end(), disk.begin() + static_cast<ptrdiff_t>(at));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->GetSize(), 40000u);
  // The record was put back: the initialized size is the whole file again.
  EXPECT_EQ(reader.InitializedSize(*big), 40000u);
}

TEST(NtfsFileProperties, NamespaceDecidesWhichNameIsShown) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  const uint64_t record = image->Find("/many.bin")->record;
  const Bytes original = image->Record(record);
  const int first = AttributeAt(original, kNTFSAttrFileName, 0);
  const int second = AttributeAt(original, kNTFSAttrFileName, 1);
  ASSERT_GT(second, 0);
  Bytes copy = original;
  // On disk the last two bytes of each sector hold the update sequence number. The names are
  // decoded from a copy with the real bytes put back, as a name may lie across a sector end.
  ApplyUpdateSequence(copy.data(), ntfstest::Len(copy));
  const std::string firstName = platform::Utf16ToUtf8(GetFNNameString(copy.data() + first));
  const std::string secondName = platform::Utf16ToUtf8(GetFNNameString(copy.data() + second));
  // With equal names the cases below could not tell which one was chosen.
  ASSERT_NE(firstName, secondName);
  struct Case {
    uint8_t ns1, ns2;
    bool second;
  };
  // Namespace 0 is POSIX, 1 Win32, 2 DOS and 3 Win32 and DOS in one. A Win32 name beats a POSIX or
  // DOS one wherever it stands, as {2, 1} and {0, 1} show. Between 1 and 3 the first name stays.
  const Case cases[] = {{2, 1, true}, {1, 2, false}, {1, 0, false}, {1, 3, false}, {0, 1, true}};
  for (const Case& c : cases) {
    auto p = reader.Build(record, nullptr, [&](Bytes& r) {
      // The namespace byte is at 0x41 of the value, right after the name length at 0x40.
      r[first + kValue + 0x41] = c.ns1;
      r[second + kValue + 0x41] = c.ns2;
    });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetName(), c.second ? secondName : firstName) << int(c.ns1) << "/" << int(c.ns2);
  }
}

// Name and folder come from the same $FILE_NAME, so that a file with names in two folders
// is shown under a path of its own.
TEST(NtfsFileProperties, ParentComesFromTheNameShown) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  const uint64_t record = image->Find("/many.bin")->record;
  const Bytes original = image->Record(record);
  const int first = AttributeAt(original, kNTFSAttrFileName, 0);
  const int second = AttributeAt(original, kNTFSAttrFileName, 1);
  Bytes copy = original;
  ApplyUpdateSequence(copy.data(), ntfstest::Len(copy));
  const std::string secondName = platform::Utf16ToUtf8(GetFNNameString(copy.data() + second));
  // Namespaces and parent records written into the two names of the base record, and the parent
  // expected back. 40 and 77 only tell the first name from the second.
  struct Case {
    uint8_t ns1, ns2;
    uint64_t p1, p2, want;
  };
  // With both names of the base record DOS names, the first POSIX name of the extension
  // records is shown, in the root where the links are.
  const Case cases[] = {{0, 0, 40, 77, 40}, {0, 1, 40, 77, 77}, {2, 0, 40, 77, 77},
                        {3, 1, 40, 77, 40}, {2, 2, 40, 77, 5},  {0, 0, 2, 77, 2}};
  for (const Case& c : cases) {
    uint64_t parent = 0;
    auto p = reader.Build(record, &parent, [&](Bytes& r) {
      r[first + kValue + 0x41] = c.ns1;
      r[second + kValue + 0x41] = c.ns2;
      // The parent reference is the first field of the value: a 48-bit record number under a
      // 16-bit sequence number. Storing a small number leaves the sequence at 0.
      platform::StoreLE<uint64_t>(r.data() + first + kValue, c.p1);
      platform::StoreLE<uint64_t>(r.data() + second + kValue, c.p2);
    });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parent, c.want) << int(c.ns1) << "/" << int(c.ns2);
    // The name must switch together with the parent. When 5 is expected, the name comes from an
    // extension record and so differs from the second one too.
    EXPECT_EQ(p->GetName() == secondName, c.want == 77) << int(c.ns1) << "/" << int(c.ns2);
  }
}

TEST(NtfsFileProperties, TimesAttributesAndRefusedRecords) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  const uint64_t record = image->Find("/docs/big.bin")->record;
  const Bytes original = image->Record(record);
  const int si = AttributeAt(original, kNTFSAttrStandardInformation);
  const int fn = AttributeAt(original, kNTFSAttrFileName);
  const int data = AttributeAt(original, kNTFSAttrData);

  auto withTimes = reader.Build(record, nullptr, [&](Bytes& r) {
    // The four times are creation, modification, record change and last access. They start 8 bytes
    // into a $FILE_NAME, after the parent reference, but at the very start of
    // $STANDARD_INFORMATION. The different bases, 1000 and 2000, show which attribute was used.
    for (int i = 0; i < 4; ++i) platform::StoreLE<uint64_t>(r.data() + fn + kValue + 8 + 8 * i, 1000 + i);
    for (int i = 0; i < 4; ++i) platform::StoreLE<uint64_t>(r.data() + si + kValue + 8 * i, 2000 + i);
    platform::StoreLE<uint32_t>(r.data() + si + kValue + 0x20, 0x27);  // read-only, hidden, system, archive
  });
  ASSERT_NE(withTimes, nullptr);
  FILETIME ft{};
  EXPECT_EQ(platform::FileTimeToU64(*withTimes->GetCreationTime(&ft)), 2000u);
  EXPECT_EQ(platform::FileTimeToU64(*withTimes->GetModificationTime(&ft)), 2001u);
  // Index 2, the record change time, has no getter here, so last access is 2003 and not 2002.
  EXPECT_EQ(platform::FileTimeToU64(*withTimes->GetLastAccessTime(&ft)), 2003u);
  EXPECT_EQ(withTimes->GetAttributes(), 0x27);

  // Without $STANDARD_INFORMATION the name's three times stand.
  auto noSI = reader.Build(record, nullptr, [&](Bytes& r) {
    for (int i = 0; i < 4; ++i) platform::StoreLE<uint64_t>(r.data() + fn + kValue + 8 + 8 * i, 1000 + i);
    // Changing the type code hides the attribute from a search by type while its length, and so
    // the chain of attributes, stays intact.
    platform::StoreLE<uint32_t>(r.data() + si, 0x40);
  });
  ASSERT_NE(noSI, nullptr);
  EXPECT_EQ(platform::FileTimeToU64(*noSI->GetCreationTime(&ft)), 1000u);
  EXPECT_EQ(platform::FileTimeToU64(*noSI->GetModificationTime(&ft)), 1001u);
  EXPECT_EQ(platform::FileTimeToU64(*noSI->GetLastAccessTime(&ft)), 1003u);

  // Compressed and encrypted: encrypted only.
  auto both = reader.Build(record, nullptr, [&](Bytes& r) { platform::StoreLE<uint16_t>(r.data() + data + 0x0C, 0x4001); });
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->GetAttributes() & (kFileAttributeEncrypted | kFileAttributeCompressed), kFileAttributeEncrypted);

  // No $FILE_NAME, or an empty name: no properties.
  EXPECT_EQ(reader.Build(record, nullptr, [&](Bytes& r) { platform::StoreLE<uint32_t>(r.data() + fn, 0x40); }), nullptr);
  EXPECT_EQ(reader.Build(record, nullptr, [&](Bytes& r) { r[fn + kValue + 0x40] = 0; }), nullptr);

  // A name outside the chosen file types is left out; folders always pass.
  CFileTypeExtensionSet* set = CFileTypeExtensionSet::GetInstance();
  set->SelectCategory(CFileTypeExtensionSet::kGraphics, FALSE);
  auto rejected = reader.Build(record);
  auto folder = reader.Build(static_cast<uint64_t>(image->FindRecordByName(u"docs")));
  set->SelectCategory(0, FALSE);
  EXPECT_EQ(rejected, nullptr);
  EXPECT_NE(folder, nullptr);
}

TEST(NtfsFileProperties, NegativeSizeBecomesTheClustersOfTheRuns) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  auto p = reader.Build(image->Find("/docs/big.bin")->record);
  // The size is 40,000 bytes, so at 4,096 bytes per cluster the runs hold at least 10 clusters.
  ASSERT_NE(p, nullptr);
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  uint64_t clusters = 0;
  for (size_t i = 0; i < runs->GetRunCount(); ++i) clusters += runs->RunAt(i).length;
  FixNegativeFileSize(p.get(), 8);
  EXPECT_EQ(p->GetSize(), 40000u) << "a sound size is kept";
  // Read as a signed number this is -6. The true length is lost, so the repaired size is the space
  // allocated, clusters times 8 sectors of 512 bytes, which may exceed the 40,000 bytes of
  // content.
  p->SetSize(UINT64_MAX - 5);
  FixNegativeFileSize(p.get(), 8);
  EXPECT_EQ(p->GetSize(), clusters * 4096);
}

TEST(NtfsFileProperties, SaveAndLoadRoundTrip) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  for (const char* path : {"/many.bin", "/docs/a.txt", "/Gr\xC3\xBC\xC3\x9F" "e.txt", "/gone.bin"}) {
    SCOPED_TRACE(path);
    auto p = reader.Build(image->Find(path)->record);
    ASSERT_NE(p, nullptr);
    // Both values are set away from zero so that the zeros after loading prove that they are not
    // stored.
    p->SetCheckState(kCheckChecked);
    p->SetMark(3);
    testsupport::SectionBytes stream;
    p->SaveToStream(&stream);
    const size_t extensions = p->GetExtensionRecords() ? p->GetExtensionRecords()->size() : 0;
    const size_t packed = static_cast<size_t>(p->GetPackedRuns()->GetPackedSize());
    // The stored layout field by field: a 2-byte prefix and the name, five fixed fields of 8, 2,
    // 24, 1 and 8 bytes, the 4-byte has-runs word, the packed runs between a 4-byte and a 2-byte
    // field, the 8-byte extension count, and two 64-bit numbers per extension record. A new or
    // resized field breaks states saved earlier.
    EXPECT_EQ(stream.bytes.size(), 2u + p->GetNameLength() + 8 + 2 + 24 + 1 + 8 + 4 + (4 + packed + 2) + 8 + 16 * extensions);

    std::unique_ptr<CNTFSFileProperties> back(CreateNTFSFileProperties());
    back->LoadFromStream(&stream);
    // Loading must use up the stream exactly, as bytes left over would be taken for the start of
    // whatever is stored next.
    EXPECT_EQ(stream.pos, stream.bytes.size());
    EXPECT_STREQ(back->GetName(), p->GetName());
    EXPECT_EQ(back->GetSize(), p->GetSize());
    EXPECT_EQ(back->GetAttributes(), p->GetAttributes());
    EXPECT_EQ(back->GetFileState(), p->GetFileState());
    EXPECT_EQ(back->GetFileRecordSector(), p->GetFileRecordSector());
    FILETIME a{}, b{};
    EXPECT_EQ(platform::FileTimeToU64(*back->GetModificationTime(&a)), platform::FileTimeToU64(*p->GetModificationTime(&b)));
    EXPECT_EQ(back->GetCheckState(), 0);
    EXPECT_EQ(back->GetMark(), 0);
    EXPECT_EQ(back->GetPackedRuns()->GetBytes(), p->GetPackedRuns()->GetBytes());
    EXPECT_EQ(back->GetPackedRuns()->GetResidentDataOffset(), p->GetPackedRuns()->GetResidentDataOffset());
    if (extensions) {
      ASSERT_NE(back->GetExtensionRecords(), nullptr);
      ASSERT_EQ(back->GetExtensionRecords()->size(), extensions);
      for (size_t i = 0; i < extensions; ++i) {
        EXPECT_EQ((*back->GetExtensionRecords())[i].u64Sector, (*p->GetExtensionRecords())[i].u64Sector);
        EXPECT_EQ((*back->GetExtensionRecords())[i].u64RecordNumber, (*p->GetExtensionRecords())[i].u64RecordNumber);
      }
    } else {
      EXPECT_EQ(back->GetExtensionRecords(), nullptr);
    }
    // The loaded copy alone must lead to the same content, which ties the runs, the size and the
    // record sector together.
    EXPECT_EQ(Sha(reader.Content(*back)), image->Find(path)->sha256);
  }
}

// The torn- and stale-record marks ride in the upper half of the has-runs word (2 torn,
// 3 stale): the stored layout keeps its size, a state saved before the marks existed (the
// word 0 or 1) loads without them, and a value no writer stores loads as torn.
TEST(NtfsFileProperties, TheTornRecordMarkIsKeptInASavedState) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  struct Mark {
    MetadataDamage damage;
    uint32_t stored;
  };
  const Mark marks[] = {{MetadataDamage::kNone, 0}, {MetadataDamage::kTornRecord, 2}, {MetadataDamage::kStaleRecord, 3}};
  // The null path stands for properties without packed runs, where the low half of the word is 0.
  // The list type is spelled out because a null pointer and string literals do not deduce to one
  // element type.
  for (const char* path : std::initializer_list<const char*>{"/docs/a.txt", "/docs/big.bin", nullptr}) {
    for (const Mark& mark : marks) {
      SCOPED_TRACE(std::string(path ? path : "no runs") + " mark " + std::to_string(mark.stored));
      std::unique_ptr<CNTFSFileProperties> p =
          path ? reader.Build(image->Find(path)->record) : std::unique_ptr<CNTFSFileProperties>(CreateNTFSFileProperties());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->GetMetadataDamage(), MetadataDamage::kNone);
      p->SetMetadataDamage(mark.damage);
      testsupport::SectionBytes stream;
      p->SaveToStream(&stream);
      // Offset of the has-runs word: everything stored before it. For "a.txt" that is 2 + 5 + 8 +
      // 2 + 24 + 1 + 8 = 50.
      const size_t word = 2u + p->GetNameLength() + 8 + 2 + 24 + 1 + 8;
      const uint32_t runs = p->GetPackedRuns() ? 1 : 0;
      // Low half the runs flag, high half the mark: a torn record with runs gives 0x20001, a stale
      // one 0x30001.
      EXPECT_EQ(platform::LoadLE32(&stream.bytes[word]), runs | mark.stored << 16);
      std::unique_ptr<CNTFSFileProperties> back(CreateNTFSFileProperties());
      back->LoadFromStream(&stream);
      EXPECT_EQ(stream.pos, stream.bytes.size());
      EXPECT_EQ(back->GetMetadataDamage(), mark.damage);
      EXPECT_EQ(back->GetPackedRuns() != nullptr, runs != 0);
      if (runs) {
        EXPECT_EQ(back->GetPackedRuns()->GetBytes(), p->GetPackedRuns()->GetBytes());
      }
      if (mark.stored == 0) {
        // Only the mark changes, to 0x7F. The runs flag has to stay right, because it tells the
        // loader whether packed runs follow.
        platform::StoreLE<uint32_t>(&stream.bytes[word], runs | 0x7F0000u);
        // The load above left the position at the end, so the same bytes are rewound for a second
        // load.
        stream.pos = 0;
        std::unique_ptr<CNTFSFileProperties> odd(CreateNTFSFileProperties());
        odd->LoadFromStream(&stream);
        EXPECT_EQ(odd->GetMetadataDamage(), MetadataDamage::kTornRecord) << "an unknown mark";
      }
    }
  }
}

// Whatever kind a file is (resident, fragmented, sparse with a hole at its end,
// compressed, with its names in extension records), when its pieces map every cluster
// its stream was given it carries no mark.
TEST(NtfsFileProperties, EveryIntactFileIsUnmarked) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  for (const ntfstest::ManifestEntry& e : image->Manifest()) {
    auto p = reader.Build(e.record);
    ASSERT_NE(p, nullptr) << e.path;
    EXPECT_EQ(p->GetMetadataDamage(), MetadataDamage::kNone) << e.path;
  }
}

// The map-gap mark rides in the same word as the torn-record mark, as its own value.
TEST(NtfsFileProperties, TheMapGapMarkIsKeptInASavedState) {
  FILES_NTFS_IMAGE_OR_FAIL(image);
  RecordReader reader(*image);
  std::unique_ptr<CNTFSFileProperties> p = reader.Build(image->Find("/docs/big.bin")->record);
  ASSERT_NE(p, nullptr);
  p->SetMetadataDamage(MetadataDamage::kMapGap);
  testsupport::SectionBytes stream;
  p->SaveToStream(&stream);
  const size_t word = 2u + p->GetNameLength() + 8 + 2 + 24 + 1 + 8;
  // The map gap is stored as 4, and 4 << 16 is 0x40000; the 1 says that runs follow.
  EXPECT_EQ(platform::LoadLE32(&stream.bytes[word]), 1u | 0x40000u);
  std::unique_ptr<CNTFSFileProperties> back(CreateNTFSFileProperties());
  back->LoadFromStream(&stream);
  EXPECT_EQ(stream.pos, stream.bytes.size());
  EXPECT_EQ(back->GetMetadataDamage(), MetadataDamage::kMapGap);
  ASSERT_NE(back->GetPackedRuns(), nullptr);
  EXPECT_EQ(back->GetPackedRuns()->GetBytes(), p->GetPackedRuns()->GetBytes());

  // A value no writer stores is damage to the state: the file is not vouched for.
  platform::StoreLE<uint32_t>(&stream.bytes[word], 1u | 0x7F0000u);
  stream.pos = 0;
  std::unique_ptr<CNTFSFileProperties> odd(CreateNTFSFileProperties());
  odd->LoadFromStream(&stream);
  EXPECT_NE(odd->GetMetadataDamage(), MetadataDamage::kNone);
}

// Every reason a file can be listed for is its own value in a saved state, and comes back
// as itself; a state saved before these reasons existed loads as it did.
TEST(NtfsFileProperties, EveryDamageReasonIsKeptInASavedState) {
  // A reason added to the enumeration needs an entry here as well, or nothing checks that its
  // stored value is accepted on loading.
  const MetadataDamage reasons[] = {MetadataDamage::kNone,          MetadataDamage::kTornRecord,
                                    MetadataDamage::kStaleRecord,   MetadataDamage::kMapGap,
                                    MetadataDamage::kSpaceReused,   MetadataDamage::kOutsideVolume,
                                    MetadataDamage::kSharedSpace,   MetadataDamage::kMapDamaged,
                                    MetadataDamage::kNoDataAttribute, MetadataDamage::kSizeDisagrees};
  for (MetadataDamage reason : reasons) {
    SCOPED_TRACE(static_cast<int>(reason));
    std::unique_ptr<CNTFSFileProperties> p(CreateNTFSFileProperties());
    p->SetName("x.bin");
    p->SetMetadataDamage(reason);
    testsupport::SectionBytes stream;
    p->SaveToStream(&stream);
    std::unique_ptr<CNTFSFileProperties> back(CreateNTFSFileProperties());
    back->LoadFromStream(&stream);
    EXPECT_EQ(stream.pos, stream.bytes.size());
    EXPECT_EQ(back->GetMetadataDamage(), reason);
  }
  // FAT's own reason is no NTFS value: the file is not vouched for.
  std::unique_ptr<CNTFSFileProperties> p(CreateNTFSFileProperties());
  p->SetName("x.bin");
  testsupport::SectionBytes stream;
  p->SaveToStream(&stream);
  const size_t word = 2u + p->GetNameLength() + 8 + 2 + 24 + 1 + 8;
  // These properties have no runs, so the low half of the word stays 0 and the whole word is the
  // foreign mark shifted up.
  platform::StoreLE<uint32_t>(&stream.bytes[word], static_cast<uint32_t>(MetadataDamage::kUnsoundChain) << 16);
  std::unique_ptr<CNTFSFileProperties> odd(CreateNTFSFileProperties());
  odd->LoadFromStream(&stream);
  EXPECT_EQ(odd->GetMetadataDamage(), MetadataDamage::kTornRecord);
}

TEST(NtfsFileProperties, LoadingRefusesCountsTheStreamCannotHold) {
  std::unique_ptr<CNTFSFileProperties> p(CreateNTFSFileProperties());
  p->SetName("x");
  testsupport::SectionBytes stream;
  p->SaveToStream(&stream);
  // The extension count is the last field: claim far more than follows.
  platform::StoreLE<uint64_t>(stream.bytes.data() + stream.bytes.size() - 8, uint64_t{1} << 60);
  std::unique_ptr<CNTFSFileProperties> back(CreateNTFSFileProperties());
  EXPECT_THROW(back->LoadFromStream(&stream), CRSException);
  // A mark is handed back when it is replaced.
  EXPECT_EQ(p->SetMark(4), 0);
  EXPECT_EQ(p->SetMark(1), 4);
}

}  // namespace
