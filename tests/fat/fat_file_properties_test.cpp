/*
 * Checks how file records are made from raw FAT directory entries, saved to and loaded from a
 * stream section, and joined to the cluster runs that lead back to file content. Hand-built
 * 32-byte entries go through the factory functions first, then records make a round trip through
 * an in-memory stream. The last two tests open generated disk images through FatVolume: RecordsOf
 * turns a directory area into records, the volume's context builds their runs, and Content reads
 * those runs for comparison with AddedContent. The file type selection is shared by the whole
 * process, so the test that narrows it puts it back on leaving.
 */
#include "fat/fat_file_properties.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fat/dos_time.h"
#include "fat/fat_data_runs.h"
#include "fat/fat_dbr.h"
#include "fat/fat_dir_entry.h"
#include "fat_images.h"
#include "filetree/extension_set.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"

using platform::StoreLE;

namespace {

constexpr GUID kSection{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

using Entry = std::array<BYTE, 32>;

// Builds a short-name entry. The name must supply 11 bytes, eight for the base and three for the
// extension, padded with spaces and without a dot, because the copy takes exactly that many.
Entry ShortEntry(const char* name11, BYTE attr, uint32_t cluster, uint32_t size) {
  Entry e{};
  std::memcpy(e.data(), name11, 11);
  e[0x0B] = attr;
  // DOS time packs hours, minutes and seconds into 5, 6 and 5 bits, and seconds are stored halved,
  // so 10 stands for 20.
  StoreLE<uint16_t>(&e[0x0E], (13 << 11) | (45 << 5) | 10);  // 13:45:20
  // DOS dates count years from 1980 in the top seven bits, so 31 gives 2011.
  StoreLE<uint16_t>(&e[0x10], (31 << 9) | (6 << 5) | 15);    // 2011-06-15
  StoreLE<uint16_t>(&e[0x12], (31 << 9) | (13 << 5) | 1);    // month 13: no such date
  // The cluster number is split over two fields: 0x00012345 stores 0x0001 here and 0x2345 at 0x1A.
  StoreLE<uint16_t>(&e[0x14], static_cast<uint16_t>(cluster >> 16));
  StoreLE<uint16_t>(&e[0x16], (23 << 11) | (59 << 5) | 29);  // 23:59:58
  StoreLE<uint16_t>(&e[0x18], (127 << 9) | (12 << 5) | 31);  // 2107-12-31
  StoreLE<uint16_t>(&e[0x1A], static_cast<uint16_t>(cluster));
  StoreLE<uint32_t>(&e[0x1C], size);
  return e;
}

// Builds one long-name entry holding up to 13 UTF-16 units. A shorter part gets a zero terminator
// and then 0xFFFF filler, while a part of exactly 13 units gets neither.
Entry LongEntry(BYTE sequence, const std::u16string& part) {
  // The name units lie in three groups, because the attribute, type and checksum bytes at 11 to 13
  // and the cluster field at 26 keep their usual places.
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  Entry e{};
  e[0] = sequence;
  e[0x0B] = 0x0F;
  for (size_t i = 0; i < 13; ++i)
    StoreLE<uint16_t>(&e[kOffsets[i]], i < part.size() ? part[i] : i == part.size() ? 0 : 0xFFFF);
  return e;
}

// Converts a packed date and time to one integer for comparison. A pair the converter rejects
// fails the calling test, so this suits valid dates alone.
uint64_t Dos(WORD date, WORD time) {
  FILETIME ft{};
  EXPECT_TRUE(DosDateTimeToFileTime(date, time, &ft));
  return platform::FileTimeToU64(ft);
}

// Calls whichever time getter is passed in and reads the result through the pointer it returns, so
// the getter has to return a valid pointer.
uint64_t Time(FILETIME* (CFATFileProperties::*get)(FILETIME*), CFATFileProperties& p) {
  FILETIME ft{};
  return platform::FileTimeToU64(*(p.*get)(&ft));
}

// Restores the process-wide category choice a test changes.
struct AllTypesAfterwards {
  ~AllTypesAfterwards() { CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE); }
};

TEST(FatFileProperties, FromEntriesWithLongNameTimesAndState) {
  // Long-name parts stand in reverse order before their short entry: 0x42 is part 2 with the flag
  // 0x40 for the last part, then comes part 1.
  std::vector<BYTE> run;
  for (const Entry& e : {LongEntry(0x42, u" 2011.xlsx"), LongEntry(0x01, u"Annual report"),
                         ShortEntry("\xE5NNUAL~1XLS", 0x20, 0x00012345, 70000)})
    run.insert(run.end(), e.begin(), e.end());
  std::unique_ptr<CFATFileProperties> p(CreateFATFilePropertiesFromEntries(run.data(), 96));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->GetName(), "Annual report 2011.xlsx");
  // The two parts hold 13 and 10 characters, which makes 23.
  EXPECT_EQ(p->GetNameLength(), 23);
  EXPECT_EQ(p->GetSize(), 70000u);
  EXPECT_EQ(p->GetAttributes(), 0x20);
  // The deleted state comes from the 0xE5 that replaces the first byte of the short name; the two
  // long entries still carry their sequence numbers.
  EXPECT_EQ(p->GetFileState(), kFileStateDeleted);
  EXPECT_EQ(p->GetCheckState(), 0);
  EXPECT_EQ(p->GetMark(), 0);
  EXPECT_EQ(p->GetValidMask(), 0xFF);
  EXPECT_EQ(p->GetPropertiesKind(), 1);
  EXPECT_EQ(p->GetFirstCluster(), 0u) << "left for the caller";
  EXPECT_EQ(Time(&CFATFileProperties::GetCreationTime, *p), Dos((31 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 10));
  EXPECT_EQ(Time(&CFATFileProperties::GetModificationTime, *p),
            Dos((127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29));
  EXPECT_EQ(Time(&CFATFileProperties::GetLastAccessTime, *p), 0u) << "a rejected date stays unknown";
  EXPECT_EQ(p->CreateDataRunList(), nullptr);

  Entry live = ShortEntry("README  TXT", 0x20, 9, 10);
  std::unique_ptr<CFATFileProperties> shortOnly(CreateFATFilePropertiesFromEntries(live.data(), 32));
  ASSERT_NE(shortOnly, nullptr);
  // Without long entries the name is made from the short one: the padding is dropped and a dot is
  // put before the extension.
  EXPECT_STREQ(shortOnly->GetName(), "README.TXT");
  EXPECT_EQ(shortOnly->GetFileState(), 0);

  // A long-name entry with no short entry after it gives no record, since size, times and
  // attributes are in the short one.
  Entry lfn = LongEntry(0x41, u"orphan");
  EXPECT_EQ(CreateFATFilePropertiesFromEntries(lfn.data(), 32), nullptr);
  EXPECT_EQ(CreateFATFilePropertiesFromEntry(nullptr, live.data()), nullptr);
  EXPECT_EQ(CreateFATFilePropertiesFromEntry("x", nullptr), nullptr);
}

TEST(FatFileProperties, OnlyWantedFilesAndEveryFolder) {
  // Declared before the selection changes, so its destructor restores the setting however the test
  // ends.
  AllTypesAfterwards restore;
  CFileTypeExtensionSet::GetInstance()->SelectCategory(CFileTypeExtensionSet::kGraphics, FALSE);
  Entry folder = ShortEntry("PHOTOS     ", 0x10, 5, 0);
  Entry notes = ShortEntry("NOTES   TXT", 0x20, 6, 10);
  Entry picture = ShortEntry("BEACH   JPG", 0x20, 7, 10);
  // The folder has no extension that could match the graphics category; it is kept because of
  // attribute 0x10.
  std::unique_ptr<CFATFileProperties> kept(CreateFATFilePropertiesFromEntry("Photos", folder.data()));
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(CreateFATFilePropertiesFromEntry("notes.txt", notes.data()), nullptr);
  std::unique_ptr<CFATFileProperties> jpg(CreateFATFilePropertiesFromEntry("beach.jpg", picture.data()));
  EXPECT_NE(jpg, nullptr);
}

TEST(FatFileProperties, StreamRecordRoundTrip) {
  CFATFileProperties plain;
  plain.SetName("a.txt");
  auto writer = testsupport::MemoryRSData::Writer();
  writer.BeginSection(kSection);
  plain.SaveToStream(&writer);
  writer.EndSection();
  // The record takes 2 bytes for the name length, 5 for the name, 8 for the size, 2 for
  // attributes, 24 for three times, 1 for the state, 8 for two clusters and 4 for the run word:
  // 54. The name has no stored terminator.
  EXPECT_EQ(writer.Bytes(kSection).size(), 54u);

  CFATFileProperties p;
  p.SetName("Ünïcødé 日本語.txt");
  p.SetSize(10'000);
  p.SetAttributes(0x21);
  p.SetCreationTimeFromDos((31 << 9) | (6 << 5) | 15, 0);
  p.SetModificationTimeFromDos((31 << 9) | (6 << 5) | 16, 0x6354);
  // FAT keeps a date without a time of day for the last access, hence the single argument.
  p.SetLastAccessDateFromDos((31 << 9) | (6 << 5) | 17);
  p.SetFileState(kFATFileStateMadeUp);
  p.SetFirstCluster(10);
  p.SetParentCluster(kFATNoCluster);
  p.SetCheckState(2);
  EXPECT_EQ(p.SetMark(7), 1);
  // With no FAT table given, the list for cluster 10 is one unbroken run.
  CFATDirectoryTreeContext ctx(nullptr, 4, 100'000, 0);
  p.SetDataRuns(ctx.BuildDataRunList(10, 10'000, FALSE));
  ASSERT_TRUE(p.HasDataRuns());

  auto w = testsupport::MemoryRSData::Writer();
  w.BeginSection(kSection);
  p.SaveToStream(&w);
  w.EndSection();
  auto r = w.ReaderOver();
  ASSERT_TRUE(r.BeginSection(kSection));
  CFATFileProperties back;
  // Set to a value other than the expected 0, so the check below shows that loading resets it.
  back.SetCheckState(1);
  back.LoadFromStream(&r);
  EXPECT_EQ(r.GetSectionRemaining(), 0u);
  EXPECT_STREQ(back.GetName(), p.GetName());
  EXPECT_EQ(back.GetNameLength(), p.GetNameLength());
  EXPECT_EQ(back.GetSize(), 10'000u);
  EXPECT_EQ(back.GetAttributes(), 0x21);
  EXPECT_EQ(Time(&CFATFileProperties::GetCreationTime, back), Time(&CFATFileProperties::GetCreationTime, p));
  EXPECT_EQ(Time(&CFATFileProperties::GetModificationTime, back), Time(&CFATFileProperties::GetModificationTime, p));
  EXPECT_EQ(Time(&CFATFileProperties::GetLastAccessTime, back), Time(&CFATFileProperties::GetLastAccessTime, p));
  EXPECT_EQ(back.GetFileState(), kFATFileStateMadeUp);
  EXPECT_EQ(back.GetFirstCluster(), 10u);
  EXPECT_EQ(back.GetParentCluster(), kFATNoCluster);
  EXPECT_EQ(back.GetCheckState(), 0) << "not stored";
  EXPECT_EQ(back.GetMark(), 0) << "not stored";
  std::unique_ptr<IDataRunList> runs(back.CreateDataRunList());
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->GetRunCount(), 1u);
  // Run starts count from cluster 2, so cluster 10 becomes 8. Clusters of 4 sectors hold 2048
  // bytes, and 10,000 bytes need 5 of them.
  EXPECT_EQ(runs->RunAt(0), (DataRun{8, 5}));

  // A record cut short surfaces as the stream's exception.
  auto cut = testsupport::MemoryRSData::Reader({{kSection, std::vector<uint8_t>(w.Bytes(kSection).begin(),
                                                                                w.Bytes(kSection).begin() + 20)}});
  // The 20 bytes kept end inside the name: 2 are its length, and the 18 left are fewer than the
  // name takes.
  ASSERT_TRUE(cut.BeginSection(kSection));
  CFATFileProperties partial;
  EXPECT_THROW(partial.LoadFromStream(&cut), CRSException);
}

// The damage rides in the high half of the has-runs word: a restored tree lists the file
// again for the same reason, a broken chain (1) is stored as older states stored it, and a
// record saved without it (as older states are) loads unmarked.
TEST(FatFileProperties, BrokenChainMarkIsSaved) {
  // Saves a record, picks the run word out of the raw bytes, then loads a second record from the
  // same bytes and returns it.
  auto roundTrip = [](CFATFileProperties& p, uint32_t* word) {
    auto w = testsupport::MemoryRSData::Writer();
    w.BeginSection(kSection);
    p.SaveToStream(&w);
    w.EndSection();
    // For the ten-letter name used below, the word starts at 2 + 10 + 8 + 2 + 24 + 1 + 4 + 4 = 55.
    // A new field stored before it would shift this offset.
    const std::vector<uint8_t>& bytes = w.Bytes(kSection);
    // name length, name, size, attributes, three times, state, two clusters: then the word
    const size_t at = 2 + p.GetNameLength() + 8 + 2 + 3 * 8 + 1 + 4 + 4;
    *word = platform::LoadLE32(&bytes[at]);
    auto r = w.ReaderOver();
    EXPECT_TRUE(r.BeginSection(kSection));
    auto back = std::make_unique<CFATFileProperties>();
    back->LoadFromStream(&r);
    EXPECT_EQ(r.GetSectionRemaining(), 0u);
    return back;
  };
  CFATDirectoryTreeContext ctx(nullptr, 4, 100'000, 0);
  struct Case {
    bool runs;
    MetadataDamage damage;
    uint32_t word;
  };
  // The low half is 1 when runs follow and the high half is the damage value, so the two vary
  // independently: kSizeDisagrees with runs gives 0xA0001, and kUnsoundChain without runs gives
  // 0x10000.
  for (const Case& c : {Case{true, MetadataDamage::kNone, 1}, Case{true, MetadataDamage::kUnsoundChain, 0x10001},
                        Case{false, MetadataDamage::kNone, 0}, Case{false, MetadataDamage::kUnsoundChain, 0x10000},
                        Case{true, MetadataDamage::kSpaceReused, 0x50001}, Case{false, MetadataDamage::kOutsideVolume, 0x60000},
                        Case{true, MetadataDamage::kSharedSpace, 0x70001}, Case{true, MetadataDamage::kSizeDisagrees, 0xA0001},
                        Case{true, MetadataDamage::kGuessOverUsed, 0xB0001},
                        Case{true, MetadataDamage::kReusedSpaceSkipped, 0x130001},

                        Case{true, MetadataDamage::kBadClusterMarked, 0xD0001}}) {
    CFATFileProperties p;
    p.SetName("broken.bin");
    p.SetSize(10'000);
    if (c.runs) p.SetDataRuns(ctx.BuildDataRunList(10, 10'000, FALSE));
    p.SetMetadataDamage(c.damage);
    uint32_t word = 0;
    auto back = roundTrip(p, &word);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(back->GetMetadataDamage(), c.damage);
    EXPECT_EQ(back->HasDataRuns(), c.runs);
  }
}

TEST(FatFileProperties, EmptyRunListsAndLongNames) {
  CFATFileProperties p;
  // A list without runs counts as no list at all.
  p.SetDataRuns(std::make_unique<CFATDataRunList>());
  EXPECT_FALSE(p.HasDataRuns());
  p.SetDataRuns(nullptr);
  EXPECT_EQ(p.CreateDataRunList(), nullptr);

  std::string huge(70'000, 'a');
  // The character fills bytes 65,534 and 65,535. A plain cut at 65,535 bytes would keep its first
  // half, so the name has to stop one byte earlier.
  huge.replace(65'534, 2, "\xC3\xA9");  // a two-byte character across the u16 limit
  p.SetName(huge.c_str());
  EXPECT_EQ(p.GetNameLength(), 65'534);
  EXPECT_EQ(std::strlen(p.GetName()), 65'534u);
}

// A FAT12/16 image opened the way the directory builders open one: the first usable
// FAT copy and the run-list context over the whole volume.
struct FatVolume {
  // The root directory follows the reserved sectors and the FAT copies, and the data area follows
  // the root. For example, 1 reserved sector, two FATs of 9 sectors and 224 root entries put the
  // root at sector 19 and the data at 19 + 14 = 33. The zero test on spc avoids a division by
  // zero.
  explicit FatVolume(std::vector<uint8_t> image)
      : dev(std::move(image)),
        dbr(dev.Bytes().data()),
        table(CreateDoubleFATTable(&dev, dbr.GetReservedSectors(), dbr.GetFATType(), dbr.GetSectorsPerFAT(), TRUE,
                                   TRUE)),
        rootSector(dbr.GetReservedSectors() + uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT()),
        dataStart(rootSector + dbr.GetRootEntryCount() * 32u / 512),
        spc(dbr.GetSectorsPerCluster()),
        ctx(table.get(), spc, dbr.GetTotalSectors(), spc ? dbr.GetTotalSectors() / spc : 0) {}

  const BYTE* Root() { return &dev.Bytes()[rootSector * 512]; }
  uint32_t RootBytes() const { return dbr.GetRootEntryCount() * 32u; }
  // Cluster numbering starts at 2, so cluster 2 lies at dataStart. The subtraction is unsigned: 0
  // or 1 would wrap to a huge offset, and callers must rule them out first.
  const BYTE* Cluster(uint32_t cluster) { return &dev.Bytes()[(dataStart + uint64_t{cluster - 2} * spc) * 512]; }

  // The bytes a file's runs give, cut to its size; empty when they give fewer.
  std::string Content(CFATFileProperties& p) {
    const std::vector<uint8_t>& bytes = dev.Bytes();
    std::unique_ptr<IDataRunList> runs(p.CreateDataRunList());
    if (!runs) return {};
    std::string content;
    // The run pointers come from the list, which therefore has to stay alive for the whole loop.
    for (DataRun* r = runs->GetFirstRun(); !runs->IsEnd(); r = runs->GetNextRun()) {
      // Nothing is subtracted here, unlike in Cluster, because run starts are already counted from
      // cluster 2.
      uint64_t first = (dataStart + static_cast<uint64_t>(r->start) * spc) * 512;
      // A run reaching past the image gives an empty string, which then shows up as a mismatch
      // with the expected content.
      if (first + r->length * spc * 512 > bytes.size()) return {};
      content.append(reinterpret_cast<const char*>(&bytes[first]), r->length * spc * 512);
    }
    if (content.size() < p.GetSize()) return {};
    // Runs cover whole clusters: 9000 bytes in 512-byte clusters read as 9216, and the last 216
    // are cut off.
    content.resize(p.GetSize());
    return content;
  }

  // Members are initialised in this declared order, and later ones use earlier ones: dbr reads the
  // bytes of dev, table is built over dev with values from dbr, and ctx takes table and spc.
  // Moving a member can break construction.
  testsupport::MemoryDevice dev;
  CFATDBR dbr;
  std::unique_ptr<CDoubleFATTable> table;
  uint64_t rootSector;
  uint64_t dataStart;
  uint32_t spc;
  CFATDirectoryTreeContext ctx;
};

// What FatImage::AddFile writes into a file of `size` bytes.
std::string AddedContent(uint64_t size) {
  std::string expected;
  for (size_t i = 0; i < size; ++i) expected += static_cast<char>((i * 7 + size) & 0xFF);
  return expected;
}

// The records of a directory area's entries up to its end marker, first clusters set,
// without "." and "..".
std::vector<std::unique_ptr<CFATFileProperties>> RecordsOf(const BYTE* area, uint32_t length) {
  std::vector<std::unique_ptr<CFATFileProperties>> out;
  // Offset of the first entry belonging to the next record, so that long-name entries are handed
  // over together with their short entry.
  uint32_t runStart = 0;
  for (uint32_t off = 0; off < length && area[off] != 0; off += 32) {
    CFATDirEntry e(area + off);
    // Long entries are passed over without moving runStart. Two of them at 0 and 32 with the short
    // one at 64 give one call with 96 bytes.
    if (e.IsLongNameEntry()) continue;
    std::unique_ptr<CFATFileProperties> p(CreateFATFilePropertiesFromEntries(area + runStart, off + 32 - runStart));
    // Moved on before the skip below, so entries of a record that is dropped do not become part of
    // the next name.
    runStart = off + 32;
    if (!p || IsDotEntry(area + off) || IsDotDotEntry(area + off)) continue;
    // The factory leaves the first cluster at 0, and the run lists need it.
    p->SetFirstCluster(e.GetFirstCluster());
    out.push_back(std::move(p));
  }
  return out;
}

// A fragmented file and a deleted one on a real volume: their runs give back every
// byte that was written.
TEST(FatFileProperties, RunsReadBackTheContentOfRealFiles) {
  fattest::FatImage img;
  ASSERT_TRUE(img.Make(12, 1440));
  ASSERT_TRUE(img.AddFile("::/a.bin", 1500));
  ASSERT_TRUE(img.AddFile("::/b.bin", 3000));
  // Frees a gap in front of b.bin. The 9000-byte file added next is too large for those 1500 bytes
  // and has to continue elsewhere, which gives the two or more runs expected below.
  ASSERT_TRUE(img.Delete("::/a.bin"));
  ASSERT_TRUE(img.AddFile("::/Fragmented file.bin", 9000));
  ASSERT_TRUE(img.AddFile("::/Deleted file.bin", 4000));
  ASSERT_TRUE(img.Delete("::/Deleted file.bin"));

  FatVolume v(img.Bytes());
  ASSERT_EQ(v.dbr.GetFATType(), 0);

  int checked = 0;
  for (auto& p : RecordsOf(v.Root(), v.RootBytes())) {
    std::string name = p->GetName();
    if (name != "Fragmented file.bin" && name != "Deleted file.bin") continue;
    // The last argument is nonzero for a deleted file. Deletion frees the chain in the FAT, while
    // the entry still holds the first cluster and the size.
    p->SetDataRuns(v.ctx.BuildDataRunList(p->GetFirstCluster(), p->GetSize(), p->GetFileState() & kFileStateDeleted));
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    ASSERT_NE(runs, nullptr) << name;
    if (name == "Fragmented file.bin") {
      EXPECT_GE(runs->GetRunCount(), 2u);
    }
    EXPECT_EQ(v.Content(*p), AddedContent(p->GetSize())) << name;
    ++checked;
  }
  // Without this count, a file whose name failed to come back would be skipped and the test would
  // still pass.
  EXPECT_EQ(checked, 2);
}

// A folder deleted with its children (mdeltree): its entry and theirs are marked
// deleted, its first cluster still begins with "." and "..", and the children's long
// names and content come back from the entries left there.
TEST(FatFileProperties, DeletedFolderWithItsChildren) {
  fattest::FatImage img;
  ASSERT_TRUE(img.Make(16, 16384));
  ASSERT_TRUE(img.MakeDir("::/Holiday photos"));
  ASSERT_TRUE(img.AddFile("::/Holiday photos/Beach day.jpg", 3000));
  ASSERT_TRUE(img.AddFile("::/Holiday photos/Sunset over the sea.jpg", 5000));
  ASSERT_TRUE(img.AddFile("::/kept.txt", 700));
  ASSERT_TRUE(img.DeleteTree("::/Holiday photos"));

  FatVolume v(img.Bytes());
  ASSERT_EQ(v.dbr.GetFATType(), 1);
  ASSERT_NE(v.table->GetFirstCopy(), nullptr);

  auto root = RecordsOf(v.Root(), v.RootBytes());
  // Points into a record owned by root, so root must outlive its use.
  CFATFileProperties* folder = nullptr;
  for (auto& p : root)
    if (std::string(p->GetName()) == "Holiday photos") folder = p.get();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetFileState(), kFileStateDeleted);
  EXPECT_TRUE(folder->GetAttributes() & 0x10);
  const uint32_t cluster = folder->GetFirstCluster();
  // Needed before Cluster is called, which subtracts 2 from the number.
  ASSERT_GE(cluster, 2u);

  const BYTE* area = v.Cluster(cluster);
  CFATDirSectorAnalysis analysis;
  ASSERT_TRUE(analysis.Analyze(area));
  EXPECT_EQ(analysis.GetKind(), 2);
  // The "." entry names the folder's own cluster, and ".." holds 0 because the parent is the root
  // directory.
  EXPECT_EQ(analysis.GetDotCluster(), cluster);
  EXPECT_EQ(analysis.GetDotDotCluster(), 0u);

  std::set<std::string> names;
  // Reading one cluster is enough: two dot entries, two entries for the 13-character name and
  // three for the 23-character name make 7 entries, or 224 bytes.
  for (auto& child : RecordsOf(area, v.spc * 512)) {
    names.insert(child->GetName());
    EXPECT_EQ(child->GetFileState(), kFileStateDeleted) << child->GetName();
    child->SetDataRuns(v.ctx.BuildDataRunList(child->GetFirstCluster(), child->GetSize(), TRUE));
    EXPECT_EQ(v.Content(*child), AddedContent(child->GetSize())) << child->GetName();
  }
  EXPECT_EQ(names, (std::set<std::string>{"Beach day.jpg", "Sunset over the sea.jpg"}));
}

}  // namespace
