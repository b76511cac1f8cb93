/*
 * Checks the NTFS attribute getters, the run list code and the attribute list walk against records
 * of a generated image and against records built or edited by hand. Records are copied out of the
 * image in their on-disk form, wrapped in a CNTFSFileRecord and searched for an attribute;
 * ReadRuns then follows the decoded runs back into the image, so a wrong run shows up as a wrong
 * hash. Edits of a whole record keep one order: ApplyUpdateSequence, change the bytes,
 * UndoUpdateSequence, then the call being tested. Attribute list entries are first read raw and
 * then placed on sectors through the MFT's own runs. MemoryDevice logs its reads, so the tests can
 * also bound them or require that there were none.
 */
#include "ntfs/ntfs_attribute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "filetree/rs_data.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs_image.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Len(const Bytes& b) { return static_cast<int>(b.size()); }

// 2020-01-01 and 2100-01-01 as FILETIME counts.
constexpr uint64_t kYear2020 = 132223104000000000ull;
constexpr uint64_t kYear2100 = 157469184000000000ull;

// The content a run list gives on the image, cut to the data size; sparse runs read as
// zeros.
Bytes ReadRuns(ntfstest::NtfsImage& image, const NTFSRunList& runs, uint64_t size) {
  // Runs are joined in list order and their VCNs are not looked at, so a list collected from
  // several extents has to be sorted first. For 40000 bytes in ten clusters of 4096, 40960 bytes
  // are gathered and the last 960 are cut off.
  Bytes out;
  const uint64_t cluster = image.ClusterBytes();
  for (const NTFSRun& r : runs) {
    if (r.lcn < 0) {
      out.resize(out.size() + r.length * cluster, 0);
    } else {
      const uint64_t at = static_cast<uint64_t>(r.lcn) * cluster;
      // The bounds check has to come before the iterator arithmetic, which is undefined past the
      // end of the image. A run that leaves the image gives an empty result, which then fails the
      // caller's hash comparison.
      if (!platform::InBounds(image.Bytes().size(), at, r.length * cluster)) return {};
      out.insert(out.end(), image.Bytes().begin() + static_cast<ptrdiff_t>(at),
                 image.Bytes().begin() + static_cast<ptrdiff_t>(at + r.length * cluster));
    }
  }
  // Without this check the resize below would pad a run list that is too short with zeros and hide
  // the missing clusters.
  if (out.size() < size) return {};
  out.resize(size);
  return out;
}

TEST(NtfsAttributes, StandardInformationAndFileNameOfRealRecords) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const int64_t docs = image->FindRecordByName(u"docs");
  ASSERT_GT(docs, 0);
  // The attribute pointers found below point into a record buffer, so the buffer has to outlive
  // them.
  Bytes record = ntfstest::RecordOf(*image, "/docs/a.txt");
  CNTFSFileRecord view(record.data(), Len(record), false);
  ASSERT_TRUE(view.IsValid());

  const BYTE* si = view.FindAttribute(kNTFSAttrStandardInformation, 0);
  ASSERT_NE(si, nullptr);
  EXPECT_EQ(GetAttributeType(si), kNTFSAttrStandardInformation);
  EXPECT_TRUE(IsAttributeResident(si));
  EXPECT_FALSE(IsAttributeNamed(si));
  EXPECT_TRUE(IsStandardInformationComplete(si, GetAttributeLength(si)));
  EXPECT_GT(GetSICreationTime(si), kYear2020);
  EXPECT_LT(GetSICreationTime(si), kYear2100);
  EXPECT_GE(GetSIModificationTime(si), GetSICreationTime(si));
  EXPECT_GE(GetSIAccessTime(si), GetSICreationTime(si));
  EXPECT_EQ(GetSIFileAttributes(si) & 0x07, 0u) << "not read-only, hidden or system";

  const BYTE* fn = view.FindAttribute(kNTFSAttrFileName, 0);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(GetFNNameString(fn), u"a.txt");
  EXPECT_EQ(GetFNNameLength(fn), 5);
  EXPECT_TRUE(IsFNName(fn, u"a.txt"));
  EXPECT_FALSE(IsFNName(fn, u"a.tx"));
  EXPECT_FALSE(IsFNName(fn, u"a.txt2"));
  EXPECT_FALSE(IsFNName(fn, u"A.TXT"));
  // An NTFS file reference carries a sequence number in its top 16 bits. Comparing with the plain
  // record number works because the getter returns only the low 48 bits.
  EXPECT_EQ(GetFNParentReference(fn), static_cast<uint64_t>(docs));
  EXPECT_EQ(GetFNCreationTime(fn), GetSICreationTime(si));
  EXPECT_GE(GetFNModificationTime(fn), GetFNCreationTime(fn));
  EXPECT_GE(GetFNAccessTime(fn), GetFNCreationTime(fn));
  // NTFS does not keep the size in $FILE_NAME up to date with every write, so it may lag behind
  // $DATA. Only an upper limit can be relied on here.
  EXPECT_LE(GetFNDataSize(fn), 300u);
  EXPECT_FALSE(IsFNDirectory(fn));
  EXPECT_FALSE(IsFNReadOnly(fn));
  EXPECT_FALSE(IsFNEncrypted(fn));
  // The namespaces defined for NTFS are 0 to 3: POSIX, Win32, DOS, and Win32 with DOS.
  EXPECT_LE(GetFNNamespace(fn), 3);

  // A small file keeps its content in the record.
  const BYTE* data = view.FindAttribute(kNTFSAttrData, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(IsAttributeResident(data));
  EXPECT_EQ(GetResidentValueLength(data), 300u);
  const Bytes content(data + GetResidentValueOffset(data), data + GetResidentValueOffset(data) + 300);
  EXPECT_EQ(ntfstest::Sha256Hex(content), image->Find("/docs/a.txt")->sha256);

  Bytes folder = image->Record(static_cast<uint64_t>(docs));
  CNTFSFileRecord folderView(folder.data(), Len(folder), false);
  ASSERT_TRUE(folderView.IsDirectory());
  const BYTE* folderName = folderView.FindAttribute(kNTFSAttrFileName, 0);
  EXPECT_TRUE(IsFNDirectory(folderName));
  // Record 5 is the root directory of an NTFS volume.
  EXPECT_EQ(GetFNParentReference(folderName), 5u);
}

// The runs of every kind of $DATA lead to exactly the bytes the fixture wrote.
TEST(NtfsAttributes, DataRunsGiveBackTheWrittenContent) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  for (const char* path : {"/docs/big.bin", "/docs/other.bin", "/sparse.bin", "/many.bin", "/gone.bin",
                           "/olddir/inner.bin"}) {
    const ntfstest::ManifestEntry* entry = image->Find(path);
    ASSERT_NE(entry, nullptr) << path;
    Bytes record = image->Record(entry->record);
    CNTFSFileRecord view(record.data(), Len(record), false);
    ASSERT_TRUE(view.IsValid()) << path;
    // Deleted files are in the list on purpose: their runs must still decode and lead to the old
    // content although the in-use flag is clear.
    EXPECT_EQ(view.IsInUse(), !entry->deleted) << path;
    NTFSRunList runs;
    uint64_t size = 0;
    ASSERT_TRUE(CollectDataRuns(view, runs, true, &size)) << path;
    EXPECT_EQ(size, entry->size) << path;
    // ReadRuns joins runs as they come, so they must be in VCN order before the content is hashed.
    SortNTFSRunsByVcn(runs);
    EXPECT_EQ(ntfstest::Sha256Hex(ReadRuns(*image, runs, size)), entry->sha256) << path;
    uint32_t spc = 0;
    EXPECT_TRUE(DeriveSectorsPerCluster(view, &spc)) << path;
    if (std::string(path) != "/sparse.bin") {
      EXPECT_EQ(spc, 8) << path;
    }
  }

  // Fragmented: another file was written between the two halves.
  Bytes big = ntfstest::RecordOf(*image, "/docs/big.bin");
  CNTFSFileRecord view(big.data(), Len(big), false);
  const BYTE* data = view.FindAttribute(kNTFSAttrData, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(IsAttributeResident(data));
  // 40000 bytes need ten clusters of 4096, since nine hold only 36864. That gives VCNs 0 to 9, an
  // allocated size of 40960, and 40960 / 10 / 512 = 8 sectors per cluster.
  EXPECT_EQ(GetStartingVCN(data), 0u);
  EXPECT_EQ(GetLastVCN(data), 9u);
  EXPECT_EQ(GetDataSize(data), 40000u);
  EXPECT_EQ(GetInitializedSize(data), 40000u);
  EXPECT_EQ(GetAllocatedSize(data), 40960u);
  EXPECT_EQ(GetAttributeRunClusters(data), 10);
  EXPECT_EQ(GetAttributeSectorsPerCluster(data), 8);
  NTFSRunList runs;
  ASSERT_TRUE(DecodeAttributeRuns(data, runs));
  EXPECT_GE(runs.size(), 2u);
  EXPECT_EQ(GetNTFSRunTotalClusters(runs), 10u);

  // Sparse: a hole between two written pieces.
  Bytes sparse = ntfstest::RecordOf(*image, "/sparse.bin");
  CNTFSFileRecord sparseView(sparse.data(), Len(sparse), false);
  NTFSRunList sparseRuns;
  ASSERT_TRUE(CollectDataRuns(sparseView, sparseRuns, true, nullptr));
  bool hole = false;
  // A hole is stored as a run with LCN -1. LCN 0 is a real cluster, so the sign and not zero tells
  // the two apart.
  for (const NTFSRun& r : sparseRuns) hole |= r.lcn == -1;
  EXPECT_TRUE(hole);

  // A resident $DATA has no runs to collect.
  Bytes small = ntfstest::RecordOf(*image, "/docs/a.txt");
  // The start value of 99 shows that a failed call writes 0 to the output and does not leave it
  // alone.
  uint32_t spc = 99;
  EXPECT_FALSE(DeriveSectorsPerClusterFromBuffer(small.data(), Len(small), &spc));
  EXPECT_EQ(spc, 0);
  NTFSRunList none;
  EXPECT_FALSE(CollectDataRunsFromBuffer(small.data(), Len(small), none, false, nullptr));
}

TEST(NtfsAttributes, CompressedDataIsFlaggedAndCollected) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  Bytes record = ntfstest::RecordOf(*image, "/docs/zip/c.txt");
  ASSERT_FALSE(record.empty());
  CNTFSFileRecord view(record.data(), Len(record), false);
  const BYTE* data = view.FindAttribute(kNTFSAttrData, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(IsAttributeCompressed(data));
  EXPECT_FALSE(IsAttributeEncrypted(data));
  // The unit is a power of two: 2^4 = 16 clusters, or 64 KiB with clusters of 4096 bytes. 100000
  // bytes therefore span two units.
  EXPECT_EQ(GetCompressionUnit(data), 4);
  EXPECT_EQ(GetDataSize(data), 100000u);
  NTFSRunList runs;
  uint64_t size = 0;
  EXPECT_TRUE(CollectDataRuns(view, runs, true, &size));
  EXPECT_EQ(size, 100000u);
  // Text compresses: fewer clusters are stored than the data covers.
  uint64_t stored = 0;
  // Holes are left out of this sum because they take no space on the volume. Fewer than 100000
  // bytes means at most 24 stored clusters of 4096.
  for (const NTFSRun& r : runs) stored += r.lcn >= 0 ? r.length : 0;
  EXPECT_LT(stored * 4096, 100000u);
  // Here the holes do count: each compression unit is filled up with a sparse run, so stored and
  // sparse clusters together cover the whole VCN range.
  EXPECT_EQ(GetNTFSRunTotalClusters(runs), GetLastVCN(data) + 1);
}

// How the $DATA attributes of one record are collected, on edits of a real record: a
// second extent continues at its own starting VCN and the size is the first extent's;
// an alternate stream is passed over; pair lengths that disagree with the VCN range
// refuse an uncompressed attribute only when lengths are checked.
TEST(NtfsAttributes, CollectDataRunsPerAttribute) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const Bytes record = ntfstest::RecordOf(*image, "/docs/big.bin");
  Bytes fixed = record;
  // The attribute is located and edited with the real sector trailers in place. In the on-disk
  // form the last two bytes of each sector hold the update sequence number, not attribute data.
  ASSERT_TRUE(ApplyUpdateSequence(fixed.data(), Len(fixed)));
  const BYTE* data = FindNTFSAttribute(fixed.data(), kNTFSAttrData, 0, Len(fixed));
  ASSERT_NE(data, nullptr);
  // The position is kept as an offset because every case edits its own copy of the record, while
  // the data pointer stays tied to this unedited one.
  const int a = static_cast<int>(data - fixed.data());
  const int length = static_cast<int>(GetAttributeLength(data));
  // $DATA has to be the last attribute: the second-extent case writes a copy right behind it and
  // would otherwise overwrite whatever followed.
  ASSERT_EQ(platform::LoadLE32(&fixed[a + length]), kNTFSAttrEnd);
  NTFSRunList written;
  ASSERT_TRUE(DecodeAttributeRuns(data, written));

  using platform::StoreLE;
  // The edits work on fixed header fields: 0x10 is the first VCN, 0x18 the last VCN and 0x30 the
  // data size. In the two mismatch cases the last VCN moves up by one, so the header claims 11
  // clusters while the pairs still cover 10. The compressed flag at 0x0C makes that same mismatch
  // acceptable.
  const struct {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool checked;    // result with lengths checked
    bool unchecked;  // result without
    size_t runs;     // collected without checking
    uint64_t size;   // 7 when nothing reported one
  } cases[] = {
      {"as written", [](Bytes&) {}, true, true, written.size(), 40000},
      {"second extent at VCN 1000",
       [&](Bytes& r) {
         // The copy covers VCNs 1000 to 1009, ten clusters like its pairs, so the length check
         // passes for it as well. Its data size of 7 must not win over the 40000 of the first
         // extent.
         std::memcpy(&r[a + length], &r[a], length);
         StoreLE<uint64_t>(&r[a + length + 0x10], 1000);
         StoreLE<uint64_t>(&r[a + length + 0x18], 1009);
         StoreLE<uint64_t>(&r[a + length + 0x30], 7);
         // The copy has overwritten the old end marker, so a new one goes behind it. Without it
         // the attribute walk would run on into stale bytes.
         StoreLE<uint32_t>(&r[a + 2 * length], kNTFSAttrEnd);
       },
       true, true, 2 * written.size(), 40000},
      {"alternate stream", [&](Bytes& r) { r[a + 9] = 1, StoreLE<uint16_t>(&r[a + 0x0A], 0x38); }, true, true, 0, 7},
      {"pairs cover fewer clusters than the VCNs",
       [&](Bytes& r) { StoreLE<uint64_t>(&r[a + 0x18], GetLastVCN(data) + 1); }, false, true, written.size(), 40000},
      {"the same, compressed",
       [&](Bytes& r) { StoreLE<uint64_t>(&r[a + 0x18], GetLastVCN(data) + 1), r[a + 0x0C] |= 1; }, true, true,
       written.size(), 40000},
  };
  for (const auto& c : cases) {
    Bytes edited = fixed;
    c.edit(edited);
    // The view takes the on-disk form, so the sequence number has to be back in the sector
    // trailers before the record is wrapped.
    UndoUpdateSequence(edited.data(), Len(edited));
    CNTFSFileRecord view(edited.data(), Len(edited), false);
    ASSERT_TRUE(view.IsValid()) << c.name;
    NTFSRunList checkedRuns;
    EXPECT_EQ(CollectDataRuns(view, checkedRuns, true, nullptr), c.checked) << c.name;
    NTFSRunList runs;
    // A start value that no case expects from a real size, so an untouched output can be told from
    // a reported one.
    uint64_t size = 7;
    EXPECT_EQ(CollectDataRuns(view, runs, false, &size), c.unchecked) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    ASSERT_EQ(runs.size(), c.runs) << c.name;
    for (size_t i = 0; i < runs.size(); ++i) {
      // The second extent is a byte copy of the first, so its runs repeat the written ones. With n
      // written runs, run n + i has the LCN and length of run i and a VCN that is higher by 1000.
      const NTFSRun& w = written[i % written.size()];
      EXPECT_EQ(runs[i].lcn, w.lcn) << c.name;
      EXPECT_EQ(runs[i].length, w.length) << c.name;
      EXPECT_EQ(runs[i].vcn, w.vcn + (i < written.size() ? 0 : 1000)) << c.name;
    }
  }
}

// Extension records through the attribute list, resident and non-resident, and the
// sectors the MFT's own runs give them.
TEST(NtfsAttributes, ExtensionRecordsOfManyNames) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  testsupport::MemoryDevice device(image->Bytes());
  // Record 0 describes the MFT itself, and its $DATA runs tell where every other record lies.
  Bytes mft = image->Record(0);
  NTFSRunList mftRuns;
  ASSERT_TRUE(CollectDataRunsFromBuffer(mft.data(), Len(mft), mftRuns, true, nullptr));
  ASSERT_FALSE(mftRuns.empty());

  for (const char* path : {"/many.bin", "/few.bin"}) {
    const ntfstest::ManifestEntry* entry = image->Find(path);
    ASSERT_NE(entry, nullptr);
    std::set<uint64_t> expected;
    // This scan finds the extension records without using the attribute list, by their own link to
    // the base record, so it is an independent check on the list. Records below 16 are set aside
    // for the system files.
    for (uint64_t n = 16; n < 120; ++n) {
      Bytes r = image->Record(n);
      // The order of the tests matters: an empty record has no bytes to compare, and the header
      // fields mean something only after the FILE signature has matched.
      if (!r.empty() && std::memcmp(r.data(), "FILE", 4) == 0 && IsExtensionFileRecord(r.data()) &&
          GetBaseRecordNumber(r.data()) == entry->record)
        expected.insert(n);
    }
    ASSERT_FALSE(expected.empty()) << path;

    Bytes base = image->Record(entry->record);
    // Both list calls get the base record through a writable pointer. This copy proves that they
    // leave the caller's buffer as it was.
    const Bytes before = base;
    const uint64_t baseSector = image->RecordOffset(entry->record) / 512;
    auto raw = ReadAttributeListEntries(base.data(), Len(base), 0, 8, &device);
    ASSERT_NE(raw, nullptr) << path;
    EXPECT_EQ(base, before);
    std::set<uint64_t> named;
    for (const auto& e : *raw) {
      // An attribute list gives record numbers but no positions. Sectors stay unknown until
      // CollectExtensionRecords maps the numbers through the MFT's runs.
      EXPECT_EQ(e.u64Sector, kNTFSUnknownSector);
      EXPECT_TRUE(named.insert(e.u64RecordNumber).second) << "each record once";
    }
    EXPECT_TRUE(named.count(entry->record)) << "the base record holds attributes too";

    // The final 2 is the number of sectors in a record, 1024 / 512. The base record is named in
    // the raw list but is not in this result, so the found set must equal the extension records
    // alone.
    auto list = CollectExtensionRecords(base.data(), Len(base), baseSector, 8, 0, &device, mftRuns, 2);
    ASSERT_NE(list, nullptr) << path;
    std::set<uint64_t> found;
    for (const auto& e : *list) {
      found.insert(e.u64RecordNumber);
      EXPECT_EQ(e.u64Sector, image->RecordOffset(e.u64RecordNumber) / 512) << path;
    }
    EXPECT_EQ(found, expected) << path;
    EXPECT_EQ(base, before);

    // Without the MFT's runs no record can be placed: an empty list, not null.
    auto unplaced = CollectExtensionRecords(base.data(), Len(base), baseSector, 8, 0, &device,
                                            NTFSRunList{}, 2);
    ASSERT_NE(unplaced, nullptr);
    EXPECT_TRUE(unplaced->empty());

    // The set reads every name through the collected list.
    CNTFSFileRecordSet set(base.data(), Len(base), baseSector, &device, list.get(), entry->record);
    int names = 0;
    while (set.FindAttribute(kNTFSAttrFileName, names, nullptr, nullptr)) ++names;
    // One name of the second file was removed again; the file lives on with the rest.
    EXPECT_EQ(names, std::string(path) == "/many.bin" ? 31 : 6);
  }
  Bytes plain = ntfstest::RecordOf(*image, "/docs/a.txt");
  // A record without an attribute list gives null, unlike a list whose records could not be
  // placed, which gives an empty result.
  EXPECT_EQ(ReadAttributeListEntries(plain.data(), Len(plain), 0, 8, &device), nullptr);
}

// A record of its own with a resident attribute list: record 0x16 names itself and
// record 0x17 twice.
Bytes MakeRecordWithList(const std::vector<std::pair<uint16_t, uint64_t>>& entries) {
  // The header describes two 512-byte sectors: the update sequence array starts at 0x30 and has
  // three entries, the number itself and one saved trailer per sector. The first attribute follows
  // at 0x38. The flag 1 marks the record as in use.
  Bytes r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  platform::StoreLE<uint16_t>(&r[0x04], 0x30);
  platform::StoreLE<uint16_t>(&r[0x06], 3);
  platform::StoreLE<uint16_t>(&r[0x14], 0x38);
  platform::StoreLE<uint16_t>(&r[0x16], 1);
  platform::StoreLE<uint32_t>(&r[0x2C], 0x16);
  uint32_t valueLength = 0;
  for (const auto& e : entries) valueLength += e.first;
  // Attribute lengths are rounded up to 8 bytes. Entries of 0x20 and 0x1A bytes give 0x18 + 0x3A =
  // 0x52, which becomes 0x58; the value length itself stays 0x3A.
  const uint32_t attrLength = (0x18 + valueLength + 7) & ~7u;
  platform::StoreLE<uint32_t>(&r[0x38], kNTFSAttrAttributeList);
  platform::StoreLE<uint32_t>(&r[0x38 + 4], attrLength);
  platform::StoreLE<uint32_t>(&r[0x38 + 0x10], valueLength);
  platform::StoreLE<uint16_t>(&r[0x38 + 0x14], 0x18);
  size_t at = 0x38 + 0x18;
  for (const auto& e : entries) {
    platform::StoreLE<uint32_t>(&r[at], 0x30);
    platform::StoreLE<uint16_t>(&r[at + 4], e.first);
    // The low 48 bits hold the record number and the top 16 a sequence number of 1, which the
    // reader has to drop to report 0x16 and not a huge number.
    platform::StoreLE<uint64_t>(&r[at + 0x10], e.second | (uint64_t{1} << 48));
    // An entry that claims fewer than 0x1A bytes still takes up 0x20. Otherwise the next entry
    // would overwrite the reference at offset 0x10 of one that claims only 0x0C or 0x10.
    at += e.first >= 0x1A ? e.first : 0x20;
  }
  platform::StoreLE<uint32_t>(&r[0x38 + attrLength], kNTFSAttrEnd);
  // On-disk form: the sector trailers hold the update sequence number.
  platform::StoreLE<uint16_t>(&r[0x30], 7);
  // This has to be the last step. A caller that wants to change the record afterwards must apply
  // the update sequence first and undo it again.
  UndoUpdateSequence(r.data(), Len(r));
  return r;
}

TEST(NtfsAttributes, ResidentAttributeListEntries) {
  testsupport::MemoryDevice device(8);
  NTFSRunList mft;
  // One run of 100 clusters from LCN 0 maps the MFT onto the start of the device, so record n lies
  // at sector 2n and record 0x17 at sector 46.
  mft.Append({0, 0, 100});
  Bytes r = MakeRecordWithList({{0x20, 0x16}, {0x20, 0x17}, {0x20, 0x17}});
  ASSERT_TRUE(IsValidNTFSFileRecord(r.data(), Len(r)));
  auto raw = ReadAttributeListEntries(r.data(), Len(r), 0, 8, &device);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(raw->size(), 2u);
  EXPECT_EQ((*raw)[0].u64RecordNumber, 0x16u);
  EXPECT_EQ((*raw)[1].u64RecordNumber, 0x17u);
  auto list = CollectExtensionRecords(r.data(), Len(r), 0x16 * 2, 8, 0, &device, mft, 2);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].u64RecordNumber, 0x17u);
  EXPECT_EQ((*list)[0].u64Sector, 0x17u * 2);
  // A resident list is already in the record, and placing records is arithmetic on the runs, so
  // neither call may touch the device.
  EXPECT_TRUE(device.Reads().empty());

  // Entries must hold their fixed fields and lie inside the value.
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, uint64_t>> entries;
    // Number of entries returned; 0 stands for a null result, not for an empty list. A bad entry
    // ends the walk but keeps those before it, so in the cases with a short second entry record
    // 0x18 is not reached.
    size_t expected;
  } cases[] = {
      {"second entry of 0x10 bytes", {{0x20, 0x16}, {0x10, 0x17}, {0x20, 0x18}}, 1},
      {"second entry of 0x19 bytes", {{0x20, 0x16}, {0x19, 0x17}, {0x20, 0x18}}, 1},
      {"second entry of 0x1A bytes", {{0x20, 0x16}, {0x1A, 0x17}}, 2},
      {"last entry past the value", {{0x20, 0x16}, {0x20, 0x17}, {0x20, 0x18}}, 2},
      {"first entry too short", {{0x0C, 0x16}, {0x20, 0x17}}, 0},
      {"a record named again after others", {{0x20, 0x16}, {0x20, 0x17}, {0x20, 0x16}, {0x20, 0x18}, {0x20, 0x17}}, 3},
  };
  for (const auto& c : cases) {
    Bytes damaged = MakeRecordWithList(c.entries);
    if (std::string(c.name) == "last entry past the value") {
      ApplyUpdateSequence(damaged.data(), Len(damaged));
      // Changes the length of the third entry, which starts 0x40 bytes into a value of 0x60. Only
      // 0x20 bytes are left there, so a claim of 0x28 runs past the end and the first two entries
      // remain.
      platform::StoreLE<uint16_t>(&damaged[0x38 + 0x18 + 0x40 + 4], 0x28);
      UndoUpdateSequence(damaged.data(), Len(damaged));
    }
    auto entries = ReadAttributeListEntries(damaged.data(), Len(damaged), 0, 8, &device);
    if (c.expected == 0) {
      EXPECT_EQ(entries, nullptr) << c.name;
    } else {
      ASSERT_NE(entries, nullptr) << c.name;
      EXPECT_EQ(entries->size(), c.expected) << c.name;
    }
  }
}

// A file with so many names that its attribute list names hundreds of records, each of
// them several times and not always next to each other: every record is named once, and
// they are exactly the base record and the extension records that name it.
TEST(NtfsAttributes, AListOfManyRecordsNamesEachOnce) {
  std::string script = "write /crowd.bin 5000 1\n";
  // Each name has at least 55 characters, so its $FILE_NAME attribute takes 0x18 + 0x42 + 110 =
  // 200 bytes or more. A record of 1024 bytes holds four of them at most, which pushes 1200 links
  // into hundreds of records.
  for (int i = 1; i <= 1200; ++i)
    script += "link /crowd.bin /a_rather_long_hard_link_name_for_the_crowd_number_" + std::to_string(i) + ".bin\n";
  NTFS_IMAGE_OR_FAIL(image, 16, 4096, script);
  const uint64_t base = image->Find("/crowd.bin")->record;
  // The base record is put in by hand because it does not refer to itself as an extension, yet the
  // list names it.
  std::set<uint64_t> expected{base};
  for (uint64_t n = 16;; ++n) {
    Bytes r = image->Record(n);
    // An empty record marks the end of the MFT and is the normal way out; the number limit only
    // keeps the loop finite.
    if (r.empty() || n > 100000) break;
    if (std::memcmp(r.data(), "FILE", 4) == 0 && IsExtensionOf(r.data(), base)) expected.insert(n);
  }
  ASSERT_GT(expected.size(), 100u) << "the fixture should spread the names over many records";

  testsupport::MemoryDevice device(image->Bytes());
  Bytes record = image->Record(base);
  // Byte 0x0D of an NTFS boot sector holds the sectors per cluster, needed to turn the list's runs
  // into device sectors.
  auto list = ReadAttributeListEntries(record.data(), Len(record), 0, image->BootSector()[0x0D], &device);
  ASSERT_NE(list, nullptr);
  std::set<uint64_t> named;
  for (const NTFSExtensionRecord& e : *list) EXPECT_TRUE(named.insert(e.u64RecordNumber).second) << e.u64RecordNumber;
  EXPECT_EQ(named, expected);
  // Attribute lists are sorted by type, and $STANDARD_INFORMATION, the lowest type, stays in the
  // base record. The base therefore comes first.
  EXPECT_EQ(list->front().u64RecordNumber, base) << "in the order the list names them";
}

// A non-resident attribute list whose sizes claim far more than any real one holds is
// read into at most 256 KiB, and invalid pairs are not followed.
TEST(NtfsAttributes, NonResidentAttributeListIsBounded) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  const ntfstest::ManifestEntry* many = image->Find("/many.bin");
  ASSERT_NE(many, nullptr);
  const Bytes base = image->Record(many->record);
  Bytes fixed = base;
  ApplyUpdateSequence(fixed.data(), Len(fixed));
  const BYTE* list = FindNTFSAttribute(fixed.data(), kNTFSAttrAttributeList, 0, Len(fixed));
  ASSERT_NE(list, nullptr);
  ASSERT_FALSE(IsAttributeResident(list)) << "the fixture should push this list out of the record";
  // The offset is valid in each edited copy below, whereas the list pointer refers only to the
  // unedited record.
  const int at = static_cast<int>(list - fixed.data());

  testsupport::MemoryDevice device(image->Bytes());
  Bytes huge = fixed;
  platform::StoreLE<uint64_t>(&huge[at + 0x28], 0x7FFFFFFFFFFFull);  // allocated
  UndoUpdateSequence(huge.data(), Len(huge));
  auto entries = ReadAttributeListEntries(huge.data(), Len(huge), 0, 8, &device);
  ASSERT_NE(entries, nullptr);
  EXPECT_GT(entries->size(), 2u);
  // The second member of a logged read is its sector count, so the limit of 256 KiB means at most
  // 512 sectors in one read.
  for (const auto& read : device.Reads()) EXPECT_LE(read.second * 512, kNTFSMaxAttributeListBytes);

  Bytes badPairs = fixed;
  // The header 0x51 announces a length of one byte and an offset of five, a width that the pair
  // validation refuses.
  badPairs[at + GetMappingPairsOffset(list)] = 0x51;
  UndoUpdateSequence(badPairs.data(), Len(badPairs));
  // Clears the reads of the call above, so the empty log below shows that the pairs are checked
  // before anything is read.
  device.ClearReads();
  EXPECT_EQ(ReadAttributeListEntries(badPairs.data(), Len(badPairs), 0, 8, &device), nullptr);
  EXPECT_TRUE(device.Reads().empty());
}

// In a pair's header the low four bits give the size of the length field and the high four the
// size of the offset field. So 21 08 00 10 is 8 clusters at LCN 0x1000, and 01 04 is 4 clusters
// with no offset, a hole. The terminating zero must lie within the given length, which is why the
// same five bytes are valid with length 5 and refused with 4.
TEST(NtfsAttributes, MappingPairValidation) {
  const struct {
    const char* name;
    Bytes pairs;
    int length;
    bool valid;
  } cases[] = {
      {"one run, room for the end", {0x21, 0x08, 0x00, 0x10, 0x00}, 5, true},
      {"terminator outside the length", {0x21, 0x08, 0x00, 0x10, 0x00}, 4, false},
      {"only the terminator", {0x00}, 1, true},
      {"nothing at all", {0x00}, 0, false},
      {"header 0x80", {0x80, 0x00}, 2, false},
      {"five-byte offset", {0x51, 1, 1, 2, 3, 4, 5, 0x00}, 8, false},
      {"five-byte length", {0x15, 1, 2, 3, 4, 5, 1, 0x00}, 8, false},
      {"sparse run", {0x01, 0x04, 0x00}, 3, true},
      {"no terminator", {0x11, 0x04, 0x0A}, 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidNTFSMappingPairs(c.pairs.data(), c.length), c.valid) << c.name;
    NTFSRunList runs;
    // An old run is put in first, so a refused load has to empty the list and cannot leave stale
    // runs behind.
    runs.Append({7, 0, 1});
    EXPECT_EQ(LoadNTFSRunsFromMappingPairs(runs, c.pairs.data(), c.length), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(runs.empty()) << c.name;
    }
  }
  EXPECT_FALSE(IsValidNTFSMappingPairs(nullptr, 10));
}

TEST(NtfsAttributes, RunListOperations) {
  // Offsets are signed and relative to the run before. 0A puts the first four clusters at LCN 10,
  // and F6 is -10, which puts the next four at LCN 0, a real cluster and not a hole.
  const Bytes pairs = {0x11, 0x04, 0x0A, 0x11, 0x04, 0xF6, 0x00};
  NTFSRunList runs;
  ASSERT_TRUE(LoadNTFSRunsFromMappingPairs(runs, pairs.data(), Len(pairs)));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (NTFSRun{10, 0, 4}));
  EXPECT_EQ(runs[1], (NTFSRun{0, 4, 4}));
  // VCN 5 is the second cluster of the run that starts at VCN 4 and LCN 0, hence LCN 1. The two
  // runs end at VCN 7, so VCN 8 has no cluster.
  EXPECT_EQ(NTFSRunVcnToLcn(runs, 5), 1u);
  EXPECT_EQ(NTFSRunVcnToLcn(runs, 8), kNTFSNoCluster);
  // A hole has no cluster anywhere in it, not only at its first VCN.
  NTFSRunList holed;
  holed.Append({10, 0, 4});
  holed.Append({-1, 4, 4});
  EXPECT_EQ(NTFSRunVcnToLcn(holed, 4), kNTFSNoCluster);
  EXPECT_EQ(NTFSRunVcnToLcn(holed, 6), kNTFSNoCluster);
  EXPECT_EQ(NTFSRunLcnToVcn(runs, 11), 1u);
  EXPECT_EQ(NTFSRunLcnToVcn(runs, 20), kNTFSNoCluster);
  EXPECT_TRUE(NTFSRunListContainsLcn(runs, 3));
  // LCN 4 falls in the gap between the two runs, which cover 0 to 3 and 10 to 13.
  EXPECT_FALSE(NTFSRunListContainsLcn(runs, 4));
  EXPECT_EQ(GetNTFSRunTotalClusters(runs), 8u);
  EXPECT_EQ(SumMappingPairLengths(pairs.data(), Len(pairs)), 8);

  // A second attribute of the same file continues at VCN 1000.
  NTFSRunList all;
  // The later part is appended first on purpose, so the list is out of order until it is sorted.
  // Each append starts at the VCN it is given and not where the list ends.
  ASSERT_TRUE(AppendNTFSMappingPairs(all, pairs.data(), Len(pairs), 1000));
  ASSERT_TRUE(AppendNTFSMappingPairs(all, pairs.data(), Len(pairs), 0));
  EXPECT_EQ(all[0].vcn, 1000u);
  EXPECT_EQ(all[1].vcn, 1004u);
  SortNTFSRunsByVcn(all);
  EXPECT_EQ(all[0].vcn, 0u);
  EXPECT_EQ(all[3].vcn, 1004u);
  EXPECT_FALSE(NTFSRunListsEqual(all, runs));
  NTFSRunList copy;
  CopyNTFSRuns(runs, copy);
  EXPECT_TRUE(NTFSRunListsEqual(copy, runs));
  copy[1].length = 5;
  EXPECT_FALSE(NTFSRunListsEqual(copy, runs));

  // The MFT's own runs place records; a sparse run places nothing.
  NTFSRunList mft;
  mft.Append({100, 0, 4});
  mft.Append({-1, 4, 4});
  // Record 3 starts 3 * 2 = 6 sectors into the MFT, within its first cluster. Record 15 starts at
  // sector 30, which is cluster 3 plus 6 sectors, so it uses LCN 103. The 2048 is added as the
  // start of the volume.
  EXPECT_EQ(MFTRecordNumberToSector(3, 8, 2048, mft, 2), 2048u + 100 * 8 + 6);
  EXPECT_EQ(MFTRecordNumberToSector(15, 8, 2048, mft, 2), 2048u + 103 * 8 + 6);
  // Four records fit in a cluster, so record 16 begins VCN 4, the first cluster of the hole.
  // Record 100 would need VCN 25, past the last run.
  EXPECT_EQ(MFTRecordNumberToSector(16, 8, 2048, mft, 2), kNTFSUnknownSector);
  EXPECT_EQ(MFTRecordNumberToSector(17, 8, 0, mft, 2), kNTFSUnknownSector);
  EXPECT_EQ(MFTRecordNumberToSector(100, 8, 0, mft, 2), kNTFSUnknownSector);
  // Zero sectors per cluster has to be refused before it can be used as a divisor.
  EXPECT_EQ(MFTRecordNumberToSector(1, 0, 0, mft, 2), kNTFSUnknownSector);
}

// The result is the smallest power of two whose clusters can hold the bytes. 20480 bytes in 5
// clusters fit exactly with 8 sectors each; one byte more needs 16. 1536 bytes are three sectors
// and round up to 4. The largest answer is 4096 sectors, or 2 MiB; beyond that, and for zero bytes
// or zero clusters, the result is 0.
TEST(NtfsAttributes, SectorsPerClusterFromSizes) {
  const struct {
    uint64_t bytes;
    int64_t clusters;
    uint32_t spc;
  } cases[] = {{20480, 5, 8},  {20481, 5, 16}, {20480, 0, 0}, {512, 1, 1},       {1, 1, 1},
               {1536, 1, 4},   {65536, 1, 128}, {65537, 1, 256}, {0, 5, 0},      {40000, 10, 8},
               {2097152, 1, 4096}, {2097153, 1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SectorsPerClusterFromSizes(c.bytes, c.clusters), c.spc) << c.bytes << "/" << c.clusters;
}

// Hand-made attributes for the fixed value position and the bounds of the getters.
TEST(NtfsAttributes, FixedValuePositionAndBoundedGetters) {
  // The parts are an attribute header of 0x18 bytes, the 0x42 bytes of fixed $FILE_NAME fields and
  // four UTF-16 characters.
  Bytes fn(0x18 + 0x42 + 8, 0);
  platform::StoreLE<uint32_t>(&fn[0], kNTFSAttrFileName);
  platform::StoreLE<uint32_t>(&fn[4], static_cast<uint32_t>(fn.size()));
  platform::StoreLE<uint32_t>(&fn[0x10], 0x42 + 8);
  platform::StoreLE<uint16_t>(&fn[0x14], 0x20);  // says elsewhere; read at 0x18 regardless
  platform::StoreLE<uint64_t>(&fn[0x18], 0xABCD000000000042ull);
  fn[0x18 + 0x40] = 4;
  fn[0x18 + 0x41] = 7;
  const char16_t name[] = u"abcd";
  for (int i = 0; i < 4; ++i) platform::StoreLE<uint16_t>(&fn[0x18 + 0x42 + 2 * i], name[i]);
  EXPECT_EQ(GetFNNameString(fn.data()), u"abcd");
  EXPECT_EQ(GetFNParentReference(fn.data()), 0x42u);
  EXPECT_EQ(GetFNNamespace(fn.data()), 4);
  platform::StoreLE<uint16_t>(&fn[0x14], 0x18);
  EXPECT_TRUE(IsValidFileNameAttribute(fn.data(), static_cast<uint32_t>(fn.size())));
  // The name no longer fits: the getters answer nothing, the attribute is refused.
  fn[0x18 + 0x40] = 5;
  // Five characters need 10 bytes, but only 8 follow the fixed fields. The name is not cut to what
  // fits, so even a comparison with the intact first four characters fails.
  EXPECT_EQ(GetFNName(fn.data()), nullptr);
  EXPECT_EQ(GetFNNameString(fn.data()), u"");
  EXPECT_FALSE(IsFNName(fn.data(), u"abcd"));
  EXPECT_FALSE(IsValidFileNameAttribute(fn.data(), static_cast<uint32_t>(fn.size())));

  // $STANDARD_INFORMATION: the old 48-byte value is complete, a shorter one is not.
  Bytes si(0x18 + 0x30, 0);
  platform::StoreLE<uint32_t>(&si[0], kNTFSAttrStandardInformation);
  platform::StoreLE<uint32_t>(&si[4], static_cast<uint32_t>(si.size()));
  platform::StoreLE<uint32_t>(&si[0x10], 0x30);
  platform::StoreLE<uint16_t>(&si[0x14], 0x18);
  platform::StoreLE<uint32_t>(&si[0x18 + 0x20], 0x26);
  EXPECT_TRUE(IsStandardInformationComplete(si.data(), static_cast<uint32_t>(si.size())));
  // The limit is exactly 0x40: 0x3F is one byte short, while 0x10040 counts as 0x40 and passes.
  EXPECT_FALSE(IsStandardInformationComplete(si.data(), 0x3F));
  EXPECT_TRUE(IsStandardInformationComplete(si.data(), 0x10040));  // the low 16 bits count
  EXPECT_EQ(GetSIFileAttributes(si.data()), 0x26u);
  // Fields beyond the attribute's own length read as 0, never past it.
  platform::StoreLE<uint32_t>(&si[4], 0x30);
  // With the length cut to 0x30, the file attributes at 0x38 and the access time at 0x30 lie
  // outside. The buffer still holds 0x26 at 0x38, which is also where the initialized size is
  // read, so the zeros come from the length check and not from the data.
  EXPECT_EQ(GetSIFileAttributes(si.data()), 0u);
  EXPECT_EQ(GetSIAccessTime(si.data()), 0u);
  EXPECT_EQ(GetInitializedSize(si.data()), 0u);
}
using MemoryStream = testsupport::SectionBytes;

TEST(NtfsAttributes, RunListStoredForm) {
  NTFSRunList runs;
  runs.Append({0x1122, 0, 3});
  runs.Append({-1, 3, 5});
  MemoryStream s;
  SaveNTFSRunList(runs, &s);
  // The stored form is a 64-bit count followed by 24 bytes per run. Its order is LCN, count, VCN,
  // while NTFSRun is initialised as LCN, VCN, length, so a plain copy of the structure would swap
  // two fields.
  ASSERT_EQ(s.bytes.size(), 8u + 2 * 24);
  EXPECT_EQ(platform::LoadLE64(&s.bytes[0]), 2u);
  EXPECT_EQ(platform::LoadLE64(&s.bytes[8]), 0x1122u);   // LCN
  EXPECT_EQ(platform::LoadLE64(&s.bytes[16]), 3u);       // count
  EXPECT_EQ(platform::LoadLE64(&s.bytes[24]), 0u);       // VCN
  // The LCN of a hole, -1, is stored as 64 set bits and has to come back as -1 for the comparison
  // below to hold.
  EXPECT_EQ(platform::LoadLE64(&s.bytes[32]), UINT64_MAX);

  NTFSRunList loaded;
  loaded.Append({9, 0, 1});
  LoadNTFSRunList(loaded, &s);
  ASSERT_EQ(loaded.size(), 3u) << "loading appends";
  EXPECT_EQ(loaded[1], runs[0]);
  EXPECT_EQ(loaded[2], runs[1]);

  // A count the section cannot hold fails before anything is made room for.
  MemoryStream bad;
  // The section has a count but no runs. At 24 bytes each, this count would overflow 64 bits, so
  // it cannot be checked by a plain multiplication.
  rs::WriteU64(bad, UINT64_MAX / 2);
  NTFSRunList none;
  // The exception is caught by hand because its error code is checked as well as the fact that it
  // was thrown.
  try {
    LoadNTFSRunList(none, &bad);
    ADD_FAILURE() << "no exception";
  } catch (const IRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
  }
  EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

// Bit `index` of a bitmap attribute: the value of a resident one, the clusters of a
// non-resident one.
int BitmapBit(ntfstest::NtfsImage& image, const BYTE* attr, uint64_t index) {
  // The result is 0 or 1, or -1 when the runs cannot be decoded or the index lies past the value.
  // Callers compare with 0 or 1, so -1 fails the test in either case.
  Bytes value;
  if (IsAttributeResident(attr)) {
    value.assign(attr + GetResidentValueOffset(attr),
                 attr + GetResidentValueOffset(attr) + GetResidentValueLength(attr));
  } else {
    NTFSRunList runs;
    if (!DecodeAttributeRuns(attr, runs)) return -1;
    value = ReadRuns(image, runs, GetDataSize(attr));
  }
  if (index / 8 >= value.size()) return -1;
  // Bits count from the lowest in each byte: index 10 is bit 2 of byte 1.
  return (value[index / 8] >> (index % 8)) & 1;
}

// The fixture deletes as Windows does: the record keeps its name and runs, its in-use
// flag and its bit in the MFT's bitmap are clear, and so are its clusters' bits.
TEST(NtfsAttributes, DeletedRecordsKeepTheirAttributes) {
  SHARED_NTFS_IMAGE_OR_FAIL(image);
  Bytes mft = image->Record(0);
  CNTFSFileRecord mftView(mft.data(), Len(mft), false);
  // Type 0xB0 is $BITMAP; in record 0 it has one bit for each MFT record.
  const BYTE* mftBitmap = mftView.FindAttribute(0xB0, 0);
  ASSERT_NE(mftBitmap, nullptr);
  // Record 6 is $Bitmap, whose unnamed $DATA has one bit for each cluster of the volume.
  Bytes volumeBitmap = image->Record(6);
  CNTFSFileRecord bitmapView(volumeBitmap.data(), Len(volumeBitmap), false);
  const BYTE* clusterBitmap = bitmapView.FindAttribute(kNTFSAttrData, 0);
  ASSERT_NE(clusterBitmap, nullptr);

  for (const char* path : {"/docs/big.bin", "/gone.bin", "/olddir/inner.bin"}) {
    const ntfstest::ManifestEntry* entry = image->Find(path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(BitmapBit(*image, mftBitmap, entry->record), entry->deleted ? 0 : 1) << path;
    Bytes record = image->Record(entry->record);
    CNTFSFileRecord view(record.data(), Len(record), false);
    NTFSRunList runs;
    ASSERT_TRUE(CollectDataRuns(view, runs, true, nullptr)) << path;
    ASSERT_FALSE(runs.empty()) << path;
    // The files listed must have no holes: an LCN of -1 has no bit of its own and would be looked
    // up as a wrong index.
    for (const NTFSRun& r : runs)
      for (uint64_t c = 0; c < r.length; ++c)
        EXPECT_EQ(BitmapBit(*image, clusterBitmap, static_cast<uint64_t>(r.lcn) + c), entry->deleted ? 0 : 1)
            << path;
  }

  const int64_t folder = image->FindRecordByName(u"olddir");
  ASSERT_GT(folder, 0);
  Bytes record = image->Record(static_cast<uint64_t>(folder));
  CNTFSFileRecord view(record.data(), Len(record), false);
  ASSERT_TRUE(view.IsValid());
  EXPECT_FALSE(view.IsInUse());
  // The directory flag is separate from the in-use flag, so a deleted folder can still be
  // recognised as one, and its $FILE_NAME still leads to the root, record 5.
  EXPECT_TRUE(view.IsDirectory());
  EXPECT_EQ(BitmapBit(*image, mftBitmap, static_cast<uint64_t>(folder)), 0);
  EXPECT_EQ(GetFNParentReference(view.FindAttribute(kNTFSAttrFileName, 0)), 5u);
}

}  // namespace
