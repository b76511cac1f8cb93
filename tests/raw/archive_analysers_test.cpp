#include "raw/formats/archive_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace {

using platform::StoreLE;
using rawtest::DeviceWith;
using rawtest::LimitGuard;
using rawtest::LoadSample;

struct Sized {
  BOOL matched;
  int type;
  BOOL sized;
  uint64_t length;
  bool cut;  // the length ends at the device's end, the file does not
};

Sized MeasureOn(IRawFileAnalyser& analyser, testsupport::MemoryDevice& dev, uint64_t start) {
  CRawFileInfo file;
  Sized r{};
  r.matched = analyser.Match(dev.Bytes().data() + start * 512, &file);
  r.type = file.GetFileTypeId();
  file.SetStartPosition(start);
  r.sized = analyser.FindSize(&file, &dev);
  r.length = file.GetFileSize();
  r.cut = file.IsCutAtDeviceEnd();
  return r;
}

Sized Measure(IRawFileAnalyser& analyser, const std::vector<uint8_t>& bytes, uint64_t start = 7,
              uint64_t sectors = 0) {
  if (sectors == 0) sectors = start + bytes.size() / 512 + 40;
  auto dev = DeviceWith(bytes, start, sectors);
  return MeasureOn(analyser, dev, start);
}

struct SampleCase {
  const char* sample;
  uint64_t length;
};

void ExpectSamples(IRawFileAnalyser& analyser, int type, std::initializer_list<SampleCase> cases) {
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.sample);
    const auto bytes = LoadSample(c.sample);
    for (uint64_t start : {0ull, 11ull}) {
      const Sized r = Measure(analyser, bytes, start);
      EXPECT_TRUE(r.matched);
      EXPECT_EQ(r.type, type);
      EXPECT_TRUE(r.sized);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST(ArchiveAnalysers, MatchOnlyTheirOwnFirstRecords) {
  FileZIPAnalyser zip;
  FileRARAnalyser rar;
  FileTARAnalyser tar;
  std::vector<uint8_t> sector(512);
  rawtest::FillRandom(sector.data(), sector.size(), 5);
  auto matches = [&](IRawFileAnalyser& a) {
    CRawFileInfo file;
    return a.Match(sector.data(), &file);
  };
  EXPECT_FALSE(matches(zip) || matches(rar) || matches(tar));
  std::memcpy(sector.data(), "PK\x05\x06", 4);  // an end record starts no archive
  EXPECT_FALSE(matches(zip));
  std::memcpy(sector.data(), "Rar!\x1A\x07\x01\x00", 8);  // the later block format
  EXPECT_FALSE(matches(rar));
  std::memcpy(sector.data() + 257, "ustar", 5);
  EXPECT_TRUE(matches(tar));
  std::memcpy(sector.data() + 257, "Ustar", 5);
  EXPECT_FALSE(matches(tar));
}

// ---------------------------------------------------------------------------- ZIP

TEST(ZipAnalyser, MeasuresRealArchivesWhole) {
  FileZIPAnalyser zip;
  EXPECT_EQ(zip.GetAnalyserId(), 68);
  ExpectSamples(zip, 68,
                {{"zip_plain.zip", 12406},
                 {"zip_comment.zip", 12439},
                 {"zip_descriptor.zip", 12438},  // sizes in descriptors behind the data
                 {"zip_stored.zip", 11513},
                 {"zip_bzip2.zip", 9872},   // a member compressed with bzip2
                 {"zip_zip64.zip", 5610}});  // sizes and tail records of 64 bits
}

TEST(ZipAnalyser, AnArchiveRightBehindAnotherIsNotMerged) {
  FileZIPAnalyser zip;
  auto first = LoadSample("zip_plain.zip");
  const auto second = LoadSample("zip_stored.zip");
  auto joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(Measure(zip, joined).length, 12406u);
  first.resize((first.size() + 511) / 512 * 512, 0);  // the next one at a sector start
  auto aligned = first;
  aligned.insert(aligned.end(), second.begin(), second.end());
  EXPECT_EQ(Measure(zip, aligned).length, 12406u);
}

std::vector<uint8_t> LocalHeader(uint16_t flags, uint16_t method, uint32_t compressed,
                                 const std::string& name) {
  std::vector<uint8_t> h(30 + name.size(), 0);
  StoreLE<uint32_t>(&h[0], kZipLocalHeader);
  StoreLE<uint16_t>(&h[6], flags);
  StoreLE<uint16_t>(&h[8], method);
  StoreLE<uint32_t>(&h[18], compressed);
  StoreLE<uint16_t>(&h[26], static_cast<uint16_t>(name.size()));
  std::memcpy(&h[30], name.data(), name.size());
  return h;
}

TEST(ZipAnalyser, RejectsUnknownMethodsAndBoundsHostileSizes) {
  LimitGuard limit(1'000'000);
  FileZIPAnalyser zip;
  // Methods the format does not register mark bytes that only look like an archive.
  for (uint16_t method : {21, 92, 100, 0xFFFF}) {
    const Sized r = Measure(zip, LocalHeader(0, method, 10, "a"));
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized) << method;
  }
  {
    // A size that wraps 32-bit sums: no wrap, and no claim past the device end.
    const Sized r = Measure(zip, LocalHeader(0, 0, 0xFFFFFFF0u, "a"), 7, 47);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 40u * 512);
  }
  {
    // A descriptor member whose next record never comes.
    auto h = LocalHeader(8, 8, 0, "a");
    h.resize(1'200'000, 'z');
    const Sized r = Measure(zip, h, 3, 3 + h.size() / 512 + 2);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1'000'001u);
  }
  {
    // The same at the end of the device.
    auto h = LocalHeader(8, 8, 0, "a");
    h.resize(5 * 512, 'z');
    const Sized r = Measure(zip, h, 3, 8);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 5u * 512);
  }
}

TEST(ZipAnalyser, SixtyFourBitTailSizesEndInBounds) {
  LimitGuard limit(1'000'000);
  FileZIPAnalyser zip;
  auto z = LoadSample("zip_zip64.zip");
  // The 64-bit end record sits before the locator (20 bytes) and the end record (22).
  const size_t tail = z.size() - 22 - 20 - 56;
  ASSERT_EQ(platform::LoadLE32(&z[tail]), 0x06064B50u);
  StoreLE<uint64_t>(&z[tail + 4], ~uint64_t{0});
  const Sized r = Measure(zip, z, 7, 7 + 11 + 30);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, (11u + 30) * 512);
}

TEST(ZipAnalyser, RecordLengthsUseWideSums) {
  std::vector<uint8_t> central(46, 0xFF);
  StoreLE<uint32_t>(&central[0], kZipCentralHeader);
  uint64_t length = 0;
  ASSERT_TRUE(GetZipRecordLength(central.data(), &length));
  EXPECT_EQ(length, 46u + 3 * 0xFFFFu);
  auto local = LocalHeader(0, 0, 0xFFFFFFFFu, "");
  StoreLE<uint16_t>(&local[26], 0xFFFF);
  StoreLE<uint16_t>(&local[28], 0xFFFF);
  local.resize(512);
  ASSERT_TRUE(GetZipRecordLength(local.data(), &length));
  EXPECT_EQ(length, uint64_t{30} + 0xFFFFFFFFu + 2 * 0xFFFFu);
  EXPECT_FALSE(IsZipRecord(local.data()));  // a name longer than 1,040
  local[0] = 'X';
  EXPECT_FALSE(GetZipRecordLength(local.data(), &length));
}

// ---------------------------------------------------------------------------- RAR

std::vector<uint8_t> RarBlock(uint8_t type, uint16_t flags, uint16_t h, uint32_t packed = 0,
                              uint32_t unpacked = 0, uint8_t host = 3) {
  std::vector<uint8_t> b(h, 0);
  b[2] = type;
  StoreLE<uint16_t>(&b[3], flags);
  StoreLE<uint16_t>(&b[5], h);
  if (h >= 16) {
    StoreLE<uint32_t>(&b[7], packed);
    StoreLE<uint32_t>(&b[11], unpacked);
    b[15] = host;
  }
  return b;
}

std::vector<uint8_t> RarArchive(const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

const std::vector<uint8_t> kRarEnd = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

TEST(RarAnalyser, MeasuresArchivesBlockByBlock) {
  FileRARAnalyser rar;
  EXPECT_EQ(rar.GetAnalyserId(), 54);
  ExpectSamples(rar, 54, {{"rar_stored.rar", 1229}});

  auto file = RarBlock(0x74, 0x8000, 50, 1000, 2000);
  file.resize(50 + 1000, 0x33);
  const auto a = RarArchive({RarBlock(0x73, 0, 13), file, kRarEnd});
  EXPECT_EQ(Measure(rar, a).length, 1077u);

  const auto packedAboveUnpacked = RarArchive({RarBlock(0x73, 0, 13), RarBlock(0x74, 0x8000, 50, 2000, 1000), kRarEnd});
  const Sized r = Measure(rar, packedAboveUnpacked);  // later blocks only end the walk
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 7u + 13);
  const auto firstIsFile = RarArchive({RarBlock(0x74, 0x8000, 50, 2000, 1000), kRarEnd});
  EXPECT_FALSE(Measure(rar, firstIsFile).sized);
  const auto shortHeader = RarArchive({RarBlock(0x73, 0, 9), kRarEnd});
  EXPECT_FALSE(Measure(rar, shortHeader).sized);

  // No end block, and the device ends with the archive: measured to there. Short of the
  // end, a position that cannot be read is zeros, which are no block: the archive ends
  // before them.
  auto last = RarBlock(0x74, 0x8000, 50, 954, 2000);
  last.resize(50 + 954, 0x33);
  const auto noEnd = RarArchive({RarBlock(0x73, 0, 13), last});
  ASSERT_EQ(noEnd.size(), 1024u);
  const Sized atEnd = Measure(rar, noEnd, 7, 7 + 2);
  EXPECT_TRUE(atEnd.sized);
  EXPECT_EQ(atEnd.length, 1024u);
  EXPECT_FALSE(atEnd.cut) << "its last block ends with the device";
  auto dev = DeviceWith(noEnd, 7, 7 + 4);
  dev.MarkBad(7 + 2);
  const Sized bad = MeasureOn(rar, dev, 7);
  EXPECT_TRUE(bad.sized);
  EXPECT_EQ(bad.length, 1024u);
}

TEST(RarAnalyser, HostileBlockSizesEndInBounds) {
  LimitGuard limit(500'000);
  FileRARAnalyser rar;
  {
    // Packed sizes that would wrap 32-bit positions.
    auto a = RarArchive({RarBlock(0x73, 0, 13), RarBlock(0x74, 0x8000, 32, 0xFFFFFFF0u, 0xFFFFFFF0u)});
    const Sized r = Measure(rar, a, 7, 47);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 40u * 512);
  }
  {
    // Small blocks chained past the limit.
    std::vector<std::vector<uint8_t>> blocks = {RarBlock(0x73, 0, 13)};
    for (int i = 0; i < 80'000; ++i) blocks.push_back(RarBlock(0x76, 0, 7));
    const Sized r = Measure(rar, RarArchive(blocks));
    EXPECT_TRUE(r.sized);
    EXPECT_GT(r.length, 500'000u);
    EXPECT_LE(r.length, 500'007u);
  }
}

// ---------------------------------------------------------------------------- TAR

TEST(TarAnalyser, MeasuresArchivesToTheirTwoZeroBlocks) {
  FileTARAnalyser tar;
  EXPECT_EQ(tar.GetAnalyserId(), 59);
  ExpectSamples(tar, 59,
                {{"tar_ustar.tar", 10752},  // starts with a directory
                 {"tar_gnu_padded.tar", 13312}});  // the record padding is not counted
}

std::vector<uint8_t> TarHeader(const char* name, const char* size) {
  std::vector<uint8_t> h(512, 0);
  std::memcpy(&h[0], name, std::strlen(name));
  std::memcpy(&h[124], size, std::strlen(size));
  std::memcpy(&h[257], "ustar", 5);
  return h;
}

TEST(TarAnalyser, CountsMembersOfEverySize) {
  FileTARAnalyser tar;
  auto a = TarHeader("f", "00000001750");
  a.resize(512 + 1024, 'd');
  a.resize(a.size() + 1024, 0);
  EXPECT_EQ(Measure(tar, a).length, 2560u);

  auto lone = TarHeader("f", "00000001750");
  lone.resize(512 + 1024 + 512, 0);
  lone.resize(lone.size() + 512, 'x');  // one zero block, then something else
  EXPECT_EQ(Measure(tar, lone).length, 2048u);

  const char field[] = "00000001750";
  EXPECT_EQ(ParseTarOctal(field), 1000u);
  EXPECT_EQ(ParseTarOctal("00000000019"), 17u);  // an 8 or 9 counts as its value
  EXPECT_EQ(ParseTarOctal("0000000011 "), 72u);  // any other character as 0
  EXPECT_EQ(ParseTarOctal("77777777777"), 8'589'934'591ull);
}

TEST(TarAnalyser, HugeSizesEndInBounds) {
  LimitGuard limit(1'000'000);
  FileTARAnalyser tar;
  // 0x100000200 bytes: 32-bit sums would wrap to a member of one block.
  const Sized r = Measure(tar, TarHeader("f", "40000001000"), 7, 47);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 40u * 512);
}

}  // namespace
