#include "raw/formats/office_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "measure_util.h"
#include "raw_test_util.h"

namespace {

using platform::StoreLE;
using rawtest::DeviceWith;
using rawtest::ExpectSamples;
using rawtest::Measure;
using rawtest::Measured;
using rawtest::MeasureOn;

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;

// A compound file of `sectors` container sectors after its header, laid out by hand so
// that each case shows one fault: nothing is listed until the case says so.
struct Ole {
  explicit Ole(uint32_t sectors, uint32_t sectorBytes = 512)
      : size(sectorBytes), bytes((uint64_t{sectors} + 1) * sectorBytes, 0) {
    const BYTE signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(bytes.data(), signature, 8);
    StoreLE<uint16_t>(&bytes[0x1E], sectorBytes == 4096 ? 12 : 9);
    StoreLE<uint32_t>(&bytes[0x44], kEnd);
    std::memset(&bytes[0x4C], 0xFF, 512 - 0x4C);
  }
  BYTE* Sector(uint32_t n) { return &bytes[(uint64_t{n} + 1) * size]; }
  void HeaderTable(int i, uint32_t sector) { StoreLE<uint32_t>(&bytes[0x4C + 4 * i], sector); }
  // An allocation-table sector whose first `used` entries are in use.
  void Table(uint32_t n, uint32_t used) {
    std::memset(Sector(n), 0xFF, size);
    for (uint32_t k = 0; k < used; ++k) StoreLE<uint32_t>(Sector(n) + 4 * k, kEnd);
  }
  // An index sector listing `tables` and then `next`.
  void Index(uint32_t n, const std::vector<uint32_t>& tables, uint32_t next) {
    std::memset(Sector(n), 0xFF, size);
    for (size_t k = 0; k < tables.size(); ++k) StoreLE<uint32_t>(Sector(n) + 4 * k, tables[k]);
    StoreLE<uint32_t>(Sector(n) + size - 4, next);
  }
  void Directory(uint32_t n, const std::vector<std::u16string>& names) {
    StoreLE<uint32_t>(&bytes[0x30], n);
    std::memset(Sector(n), 0, 512);
    for (size_t i = 0; i < names.size(); ++i)
      for (size_t k = 0; k < names[i].size(); ++k)
        StoreLE<uint16_t>(Sector(n) + 128 * i + 2 * k, names[i][k]);
  }

  uint32_t size;
  std::vector<uint8_t> bytes;
};

// The smallest measured container: table sector 5 uses entries 0 to 9, so ten sectors
// and the header make 5,632 bytes.
Ole TenSectors(const std::vector<std::u16string>& names) {
  Ole ole(10);
  ole.HeaderTable(0, 5);
  ole.Table(5, 10);
  ole.Directory(1, names);
  return ole;
}

TEST(OleAnalyser, MeasuresRealContainersAndSortsTheirKinds) {
  FileOLEAnalyser ole;
  EXPECT_EQ(ole.GetAnalyserId(), 44);
  ExpectSamples(ole, {{"ole_letter.doc", 39, 9216},  // "WordDocument" is not among the first four
                      {"ole_fruit.xls", 67, 5632},
                      {"ole_workbook_first.ole", 67, 4096},
                      {"ole_slides.ole", 48, 5120},
                      {"ole_scene.ole", 35, 2560},
                      {"ole_drawing.ole", 62, 3584}});
}

TEST(OleAnalyser, KindsByTheFirstDirectoryNames) {
  struct Case {
    std::vector<std::u16string> names;
    int type;
  };
  const Case cases[] = {
      {{u"Root Entry", u"WordDocument"}, 21},
      {{u"WordDocument", u"x"}, 21},
      {{u"Root Entry", u"Workbook", u"WordDocument"}, 67},  // the later rule wins
      {{u"Root Entry", u"x", u"Book"}, 67},
      {{u"Root Entry", u"x", u"x", u"PowerPoint Document"}, 48},
      {{u"Root Entry", u"Pictures and more"}, 48},
      {{u"Root Entry", u"PP40"}, 48},
      {{u"Root Entry", u"Scene"}, 35},
      {{u"Root Entry", u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS"}, 65},  // zero class id
      {{u"Root Entry", u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS",
        u"\x0005SummaryInformation"},
       57},
      {{u"Root Entry", u"Objects", u"Quill", u"Escher"}, 49},
      {{u"Root Entry", u"NativeContent_MAIN"}, 53},
      {{u"Root Entry", u"\x0001" u"CompObj", u"   19", u"   29"}, 43},
      {{u"Root Entry", u"PropData", u"Forms", u"Reports"}, 3},
      // Names compare whole and with case.
      {{u"Root Entry", u"WordDocuments"}, 39},
      {{u"Root Entry", u"workbook"}, 39},
      {{u"Root Entry", u"PowerPoint Document"}, 48},
      {{u"PowerPoint Document", u"x"}, 39},  // the root is not looked at for this one
  };
  FileOLEAnalyser analyser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Measured r = Measure(analyser, TenSectors(c.names).bytes);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.length, 5632u);
  }
  // A class identifier on the root keeps the family's own document kind.
  Ole wpd = TenSectors({u"Root Entry", u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS"});
  wpd.Sector(1)[0x50] = 1;
  EXPECT_EQ(Measure(analyser, wpd.bytes).type, 64);
}

TEST(OleAnalyser, UnreadableDirectoryGivesTheGenericKindOnlyForSmallContainers) {
  FileOLEAnalyser analyser;
  {
    Ole ole = TenSectors({u"Root Entry", u"WordDocument"});
    StoreLE<uint32_t>(&ole.bytes[0x30], 5000);  // past the device end
    const Measured r = Measure(analyser, ole.bytes);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.type, 39);
    EXPECT_EQ(r.length, 5632u);
  }
  {
    // 109 table sectors in the header and 52 more in an index sector: 161 in all, the
    // last with one entry in use, just past 10 MiB.
    const uint64_t length = 512 * (128 * 160 + 1) + 512;
    Ole ole(static_cast<uint32_t>(length / 512 - 1));
    for (int i = 0; i < 109; ++i) ole.HeaderTable(i, 1000 + i);
    std::vector<uint32_t> more;
    for (uint32_t k = 0; k < 51; ++k) more.push_back(2000 + k);
    more.push_back(20);
    ole.Index(10, more, kEnd);
    StoreLE<uint32_t>(&ole.bytes[0x44], 10);
    ole.Table(20, 1);
    ole.Directory(1, {u"Root Entry", u"WordDocument"});
    auto dev = DeviceWith(ole.bytes, 3, 3 + length / 512 + 4);
    EXPECT_EQ(MeasureOn(analyser, dev, 3).length, length);
    StoreLE<uint32_t>(&dev.Bytes()[3 * 512 + 0x30], 30'000);
    const Measured r = MeasureOn(analyser, dev, 3);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.type, 44);
  }
}

TEST(OleAnalyser, IndexChainIsFollowedOnlyForward) {
  // Table sectors 2 (header) and 4 (index sector 3); the chain then points back at
  // sector 1, whose table sectors must not count.
  Ole ole(140);
  ole.HeaderTable(0, 2);
  ole.Table(2, 128);
  ole.Index(3, {4}, 1);
  ole.Index(1, {5, 6, 7}, kEnd);
  StoreLE<uint32_t>(&ole.bytes[0x44], 3);
  ole.Table(4, 8);
  ole.Directory(0, {u"Root Entry", u"Scene"});
  FileOLEAnalyser analyser;
  const Measured r = Measure(analyser, ole.bytes);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.type, 35);
  EXPECT_EQ(r.length, 512u * (128 + 8) + 512);
}

TEST(OleAnalyser, FourKilobyteSectors) {
  Ole ole(4, 4096);
  ole.HeaderTable(0, 0);
  ole.Table(0, 3);
  ole.Directory(1, {u"Root Entry", u"Workbook"});
  FileOLEAnalyser analyser;
  const Measured r = Measure(analyser, ole.bytes);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.type, 67);
  EXPECT_EQ(r.length, 4096u * 3 + 4096);
}

TEST(OleAnalyser, DamagedTablesEndInBoundsWithoutALength) {
  FileOLEAnalyser analyser;
  {
    // 109 table sectors, the last one full: about 7 MB claimed on a device of 60 sectors.
    Ole ole(10);
    for (int i = 0; i < 109; ++i) ole.HeaderTable(i, 5);
    ole.Table(5, 128);
    ole.Directory(1, {u"Root Entry", u"WordDocument"});
    const Measured r = Measure(analyser, ole.bytes);
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    // No table sector at all: the length formula would wrap to about 4 GiB.
    Ole ole(10);
    ole.Directory(1, {u"Root Entry", u"WordDocument"});
    const Measured r = Measure(analyser, ole.bytes);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    // An index chain that climbs sector by sector, each listing 127 table sectors,
    // until it leaves the device.
    Ole ole(31);
    ole.HeaderTable(0, 2);
    ole.Table(2, 4);
    for (uint32_t c = 3; c <= 30; ++c) ole.Index(c, std::vector<uint32_t>(127, 2), c + 1);
    StoreLE<uint32_t>(&ole.bytes[0x44], 3);
    const Measured r = Measure(analyser, ole.bytes, 7, 0);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    // The same chain under a small size limit stops where the limit is passed; the
    // sectors it counted then claim far more than the device holds.
    rawtest::LimitGuard limit(10 * 512);
    Ole ole(31);
    ole.HeaderTable(0, 2);
    ole.Table(2, 4);
    for (uint32_t c = 3; c <= 30; ++c) ole.Index(c, std::vector<uint32_t>(127, 2), c + 1);
    StoreLE<uint32_t>(&ole.bytes[0x44], 3);
    auto dev = DeviceWith(ole.bytes, 7, 7 + 32 + 40);
    const Measured r = MeasureOn(analyser, dev, 7);
    EXPECT_FALSE(r.sized);
    // Index sectors 3 to 9 lie within the limit; sector 10, device sector 7 + 11, does not.
    for (const auto& read : dev.Reads())
      EXPECT_FALSE(read.first >= 7 + 11 && read.first < 7 + 32) << read.first;
  }
  {
    // An unreadable table sector.
    Ole ole = TenSectors({u"Root Entry", u"WordDocument"});
    auto dev = DeviceWith(ole.bytes, 7, 60);
    dev.MarkBad(7 + 6);
    EXPECT_FALSE(MeasureOn(analyser, dev, 7).sized);
  }
}

TEST(OleAnalyser, IndexStartMarkedFreeEndsTheChain) {
  Ole ole = TenSectors({u"Root Entry", u"WordDocument"});
  StoreLE<uint32_t>(&ole.bytes[0x44], kFree);
  FileOLEAnalyser analyser;
  const Measured r = Measure(analyser, ole.bytes);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 5632u);
}

TEST(OleAnalyser, DrawingExtraStopsAtTheDeviceEnd) {
  FileOLEAnalyser analyser;
  const auto bytes = rawtest::LoadSample("ole_drawing.ole");
  const Measured r = Measure(analyser, bytes, 7, 0);
  EXPECT_EQ(r.type, 62);
  EXPECT_EQ(r.length, bytes.size());
}

// ---------------------------------------------------------------------------- ONE, PST, WPD

TEST(OfficeDataAnalysers, RecogniseTheirSamples) {
  FileONEAnalyser one;
  FilePSTAnalyser pst;
  FileWPDAnalyser wpd;
  EXPECT_EQ(one.GetAnalyserId(), 45);
  EXPECT_EQ(pst.GetAnalyserId(), 52);
  EXPECT_EQ(wpd.GetAnalyserId(), 64);
  ExpectSamples(one, {{"one_section.one", 45, 1'048'576}}, 2100);
  ExpectSamples(pst, {{"pst_unicode.pst", 52, 1536}, {"pst_ansi.pst", 52, 1024}});
  ExpectSamples(wpd, {{"wpd_document.wpd", 64, 700}});
}

std::vector<uint8_t> Prefixed(const char* start, size_t n) {
  std::vector<uint8_t> s(512, 0x20);
  std::memcpy(s.data(), start, n);
  return s;
}

TEST(OfficeDataAnalysers, HeaderFieldsChooseTypeAndLength) {
  FilePSTAnalyser pst;
  {
    auto s = Prefixed("!BDN", 4);
    s[10] = 15;  // neither header version: the assumed length
    StoreLE<uint32_t>(&s[168], 4096);
    const Measured r = Measure(pst, s, 7, 2100);
    EXPECT_EQ(r.matchLength, 1'048'576u);
  }
  {
    // A store past 4 GiB keeps its whole length from the header; the device end cuts it.
    auto s = Prefixed("!BDN", 4);
    s[10] = 23;
    StoreLE<uint64_t>(&s[184], 0x1'0000'2000ull);
    const Measured r = Measure(pst, s, 7, 40);
    EXPECT_EQ(r.matchLength, 0x1'0000'2000ull);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 41u * 512);
  }
  FileWPDAnalyser wpd;
  struct Kind {
    BYTE at8[4];
    BYTE at14[4];
    int type;  // 0: not recognised
  };
  const Kind kinds[] = {
      {{0x01, 0x0A, 0x02, 0x01}, {0x00, 0x02, 0x05, 0x00}, 64},
      {{0x01, 0x16, 0x02, 0x00}, {0x00, 0x00, 0x03, 0x00}, 65},
      {{0x0F, 0x0F, 0x01, 0x00}, {0x00, 0x00, 0x03, 0x00}, 57},
      {{0x01, 0x0A, 0x02, 0x01}, {0x00, 0x00, 0x03, 0x00}, 0},
      {{0x0F, 0x0F, 0x01, 0x01}, {0x00, 0x00, 0x03, 0x00}, 0},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.type);
    auto s = Prefixed("\xFF\x57\x50\x43", 4);
    std::memcpy(&s[8], k.at8, 4);
    std::memcpy(&s[14], k.at14, 4);
    StoreLE<uint32_t>(&s[20], 3000);
    CRawFileInfo file;
    EXPECT_EQ(wpd.Match(s.data(), &file), k.type != 0);
    if (k.type) {
      EXPECT_EQ(file.GetFileTypeId(), k.type);
      EXPECT_EQ(file.GetFileSize(), 3000u);
    }
  }
  FileONEAnalyser one;
  auto s = rawtest::LoadSample("one_section.one");
  s[15] ^= 1;
  CRawFileInfo file;
  EXPECT_FALSE(one.Match(s.data(), &file));
  // The assumed length of a section near the device end is cut there.
  s[15] ^= 1;
  const Measured r = Measure(one, s, 7, 10);
  EXPECT_EQ(r.length, 12u * 512);
}

}  // namespace
