#include "raw/formats/archive_help_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "raw/formats/media_analysers.h"
#include "raw/formats/read_window.h"

namespace {

using imagetest::Measure;
using imagetest::PutBE32;
using imagetest::PutLE16;
using imagetest::PutLE32;
using imagetest::Sized;
using rawtest::LimitGuard;

TEST(ArchiveHelpAnalysers, MeasureRealFilesAmongOtherData) {
  FileLZHAnalyser lzh;
  FileCABAnalyser cab;
  FileCHMAnalyser chm;
  FileHLPAnalyser hlp;
  FileGZAnalyser gz;
  EXPECT_EQ(lzh.GetAnalyserId(), 34);
  EXPECT_EQ(gz.GetAnalyserId(), 29);
  EXPECT_EQ(cab.GetAnalyserId(), 10);
  EXPECT_EQ(chm.GetAnalyserId(), 12);
  EXPECT_EQ(hlp.GetAnalyserId(), 30);
  // The zero byte that closes an archive is not counted.
  imagetest::ExpectSamples(lzh, {{"lzh_level0.lzh", 34, 414},
                                 {"lzh_level1.lzh", 34, 430},
                                 {"lzh_level2.lzh", 34, 434}});
  imagetest::ExpectSamples(cab, {{"cab_two.cab", 10, 808}});
  imagetest::ExpectSamples(hlp, {{"hlp_minimal.hlp", 30, 4096}});

  // chmcmd writes the first identifier where the second belongs; with the second in
  // place the header gives the length.
  auto help = rawtest::LoadSample("chm_chmcmd.chm");
  ASSERT_GT(help.size(), 512u);
  CRawFileInfo file;
  EXPECT_FALSE(chm.Match(help.data(), &file));
  help[40] = 0x11;
  const Sized r = Measure(chm, help);
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.type, 12);
  EXPECT_EQ(r.length, 10'516u);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Text that compresses, and random bytes that do not, so that a member spans several of
// the walk's 512 KiB chunks.
std::vector<uint8_t> Lines(size_t n) {
  std::vector<uint8_t> text;
  for (size_t i = 0; text.size() < n; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 100003) + " of the gzip test\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  return text;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  rawtest::FillRandom(v.data(), v.size(), seed);
  return v;
}

TEST(GzAnalyser, MeasuresEveryMemberUpToItsTrailer) {
  FileGZAnalyser gz;
  const auto text = rawtest::Gzip(Lines(200'000));
  const auto big = rawtest::Gzip(Noise(1'300'000, 5), 1);  // past two chunk boundaries
  const auto committed = rawtest::LoadSample("gz_numbers.gz");
  ASSERT_GT(big.size(), 2 * CRawReadWindow::kChunkBytes);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"committed sample", committed},
      {"one member", text},
      {"large member", big},
      {"three members", Concat({text, big, committed})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint64_t start : {0ull, 3ull}) {
      const Sized r = Measure(gz, c.bytes, start);
      EXPECT_TRUE(r.matched);
      EXPECT_EQ(r.type, 29);
      EXPECT_TRUE(r.sized);
      EXPECT_EQ(r.length, c.bytes.size());
    }
  }
  // Zeros behind the last trailer, as at the end of a cluster, are not part of the file.
  auto padded = text;
  padded.resize(padded.size() + 4096, 0);
  EXPECT_EQ(Measure(gz, padded).length, text.size());
}

// What cannot be inflated to its end ends where inflating stopped, rounded up to that
// sector: the data behind a broken stream is not known to belong to it.
TEST(GzAnalyser, StreamsThatCannotBeInflatedEndWhereDecodingStopped) {
  FileGZAnalyser gz;
  const auto text = rawtest::Gzip(Lines(200'000));
  auto truncated = text;
  truncated.resize(text.size() * 2 / 3);
  auto corrupted = text;
  corrupted[text.size() - 6] ^= 0x55;  // the stored length of the trailer
  auto brokenSecond = Concat({text, std::vector<uint8_t>(truncated.begin(), truncated.end())});
  const std::vector<uint8_t> zeros(4096, 0);
  auto up = [](uint64_t n) { return (n + 511) / 512 * 512; };
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t least, most;  // where decoding can stop
  };
  const Case cases[] = {
      // Cut, then zeros as in a cluster's slack: decoding stops within them.
      {Concat({truncated, zeros}), up(truncated.size()), up(truncated.size() + zeros.size())},
      // The check of the trailer fails after its last byte.
      {corrupted, up(text.size()), up(text.size())},
      {Concat({brokenSecond, zeros}), up(brokenSecond.size()), up(brokenSecond.size() + zeros.size())},
  };
  for (const Case& c : cases) {
    const uint64_t sectors = 3 + 400;
    const Sized r = Measure(gz, c.bytes, 3, sectors);
    EXPECT_TRUE(r.matched);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length % 512, 0u);
    EXPECT_GE(r.length, c.least);
    EXPECT_LE(r.length, c.most);
  }
  // A header that is no deflate stream at all still keeps the sector it matched in.
  std::vector<uint8_t> junk = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Measure(gz, Concat({junk, zeros}), 3, 3 + 400).length, 512u);
  // A stream that runs to the end of the device.
  EXPECT_EQ(Measure(gz, truncated, 3, 3 + (truncated.size() + 511) / 512).length,
            (truncated.size() + 511) / 512 * 512);
  {
    LimitGuard limit(10'000);
    EXPECT_EQ(Measure(gz, truncated, 3, 3 + 400).length, 10'000u);
    // A whole file longer than the limit is not inflated past it either.
    ASSERT_GT(text.size(), 10'000u);
    EXPECT_EQ(Measure(gz, text, 3, 3 + 400).length, 10'000u);
  }
}

// ---------------------------------------------------------------------------- LZH

void PutMember(std::vector<uint8_t>& v, const char* method, uint8_t headerSize, uint32_t packed,
               uint8_t level = 1) {
  const size_t at = v.size();
  v.resize(at + 2 + headerSize + packed, 0x3C);
  v[at] = headerSize;
  std::memcpy(&v[at + 2], method, 5);
  PutLE32(v, at + 7, packed);
  v[at + 20] = level;
}

TEST(LzhAnalyser, WalksMemberHeaders) {
  FileLZHAnalyser lzh;
  {
    std::vector<uint8_t> v;
    PutMember(v, "-lh5-", 30, 1'000);
    PutMember(v, "-lh0-", 35, 2'000);
    v.push_back(0);
    const Sized r = Measure(lzh, v);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 34);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 3'069u);
  }
  {
    std::vector<uint8_t> v;
    PutMember(v, "-lh5-", 200, 100);
    PutMember(v, "-lh6-", 30, 1'000);  // another method ends the walk there
    EXPECT_EQ(Measure(lzh, v).length, 302u);
  }
  {
    // Level 2 keeps the whole header size in 16 bits.
    std::vector<uint8_t> v(300, 0x3C);
    PutLE16(v, 0, 290);
    std::memcpy(&v[2], "-lh5-", 5);
    PutLE32(v, 7, 10);
    v[20] = 2;
    v.resize(300, 0x3C);
    PutMember(v, "-lh0-", 40, 60);
    EXPECT_EQ(Measure(lzh, v).length, 300u + 102);
    PutLE16(v, 0, 20);  // shorter than any level-2 header
    EXPECT_FALSE(Measure(lzh, v).sized);
  }
  std::vector<uint8_t> other;
  PutMember(other, "-lh6-", 30, 10);
  other.resize(512, 0);
  CRawFileInfo file;
  EXPECT_FALSE(lzh.Match(other.data(), &file));
  {
    // A packed size near 4 GiB carries the walk past the limit; the device end bounds it.
    std::vector<uint8_t> v;
    PutMember(v, "-lh5-", 30, 100);
    PutMember(v, "-lh5-", 30, 0);
    PutLE32(v, 132 + 7, 0xFFFFFFFFu);
    EXPECT_EQ(Measure(lzh, v, 2, 20).length, (20u - 2) * 512);
  }
}

// ---------------------------------------------------------------------------- headers

TEST(HeaderLengthAnalysers, CabinetCompiledHelpAndWinHelp) {
  FileCABAnalyser cab;
  FileCHMAnalyser chm;
  FileHLPAnalyser hlp;
  auto cabinet = [](uint16_t version, uint32_t reserved) {
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), "MSCF", 4);
    PutLE32(s, 8, 123'456);
    PutLE32(s, 12, reserved);
    PutLE16(s, 24, version);
    return s;
  };
  {
    CRawFileInfo file;
    EXPECT_TRUE(cab.Match(cabinet(0x0103, 0).data(), &file));
    EXPECT_EQ(file.GetFileSize(), 123'456u);
    CRawFileInfo older;
    older.SetFileSize(5);
    EXPECT_FALSE(cab.Match(cabinet(0x0102, 0).data(), &older));
    EXPECT_EQ(older.GetFileTypeId(), 10);
    EXPECT_EQ(older.GetFileSize(), 0u);
    EXPECT_FALSE(cab.Match(cabinet(0x0103, 1).data(), &older));
  }
  {
    auto help = rawtest::LoadSample("chm_chmcmd.chm");
    help[40] = 0x11;
    PutLE32(help, 8, 0x58);  // the shorter header of another version
    CRawFileInfo file;
    EXPECT_FALSE(chm.Match(help.data(), &file));
  }
  struct Hlp {
    uint32_t size, directory;
    BOOL matched;
  } cases[] = {{511, 0, FALSE}, {4'096, 4'000, TRUE}, {4'096, 5'000, FALSE}, {512, 512, TRUE}};
  for (const Hlp& c : cases) {
    std::vector<uint8_t> s(512, 0);
    PutLE32(s, 0, 0x00035F3F);
    PutLE32(s, 4, c.directory);
    PutLE32(s, 12, c.size);
    CRawFileInfo file;
    EXPECT_EQ(hlp.Match(s.data(), &file), c.matched);
    EXPECT_EQ(file.GetFileSize(), c.matched ? c.size : 0u);
  }
}

TEST(HeaderLengthAnalysers, ClaimsStopAtTheDeviceEnd) {
  // Each header claims far more than the 20 sectors that follow the file's first one.
  FileCABAnalyser cab;
  FileCHMAnalyser chm;
  FileHLPAnalyser hlp;
  FileAUAnalyser au;
  std::vector<uint8_t> cabinet(512, 0);
  std::memcpy(cabinet.data(), "MSCF", 4);
  PutLE32(cabinet, 8, 0xFFFFFFF0u);
  PutLE16(cabinet, 24, 0x0103);
  auto help = rawtest::LoadSample("chm_chmcmd.chm");
  help[40] = 0x11;
  PutLE32(help, 104, 0xFFFFFFF0u);
  PutLE32(help, 108, 0x7FFFFFFFu);  // a 64-bit claim
  std::vector<uint8_t> winhelp(512, 0);
  PutLE32(winhelp, 0, 0x00035F3F);
  PutLE32(winhelp, 4, 4'000);
  PutLE32(winhelp, 12, 0xFFFFFFF0u);
  std::vector<uint8_t> sound(512, 0);
  std::memcpy(sound.data(), ".snd", 4);
  PutBE32(sound, 4, 24);
  PutBE32(sound, 8, 0xFFFFFF00u);
  PutBE32(sound, 12, 3);  // 16-bit linear samples, 44,100 a second, two channels
  PutBE32(sound, 16, 44'100);
  PutBE32(sound, 20, 2);
  imagetest::ExpectClaimCutAtDeviceEnd(cab, cabinet);
  imagetest::ExpectClaimCutAtDeviceEnd(chm, help);
  imagetest::ExpectClaimCutAtDeviceEnd(hlp, winhelp);
  imagetest::ExpectClaimCutAtDeviceEnd(au, sound);
}

TEST(MediaArchiveAnalysers, WalksOverNoiseEndWithinTheDevice) {
  LimitGuard limit(1'000'000);
  auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  auto text = [](const char* t, size_t n) { return std::vector<uint8_t>(t, t + n); };
  std::vector<uint8_t> cabinet = text("MSCF", 4);
  PutLE32(cabinet, 8, 0x7FFFFFFF);  // header claims beyond the device
  PutLE32(cabinet, 20, 0);
  PutLE16(cabinet, 24, 0x0103);
  auto help = rawtest::LoadSample("chm_chmcmd.chm");
  help.resize(120);
  help[40] = 0x11;
  PutLE32(help, 108, 1);
  std::vector<uint8_t> winhelp = bytes({0x3F, 0x5F, 0x03, 0x00, 0, 2, 0, 0});
  PutLE32(winhelp, 12, 0x10000000);
  std::vector<uint8_t> asf = bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});

  FileMP3Analyser mp3;
  FileMP4Analyser mp4;
  File3GPAnalyser gp3;
  FileMOVAnalyser mov;
  FileASFAnalyser asfA;
  FileMIDAnalyser mid;
  FileAUAnalyser au;
  FileLZHAnalyser lzh;
  FileGZAnalyser gz;
  FileCABAnalyser cab;
  FileCHMAnalyser chm;
  FileHLPAnalyser hlp;
  struct Case {
    IRawFileAnalyser& analyser;
    std::vector<uint8_t> head;
  } cases[] = {
      {mp3, bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0})},
      {mp4, bytes({0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'})},
      {gp3, bytes({0, 0, 0, 24, 'f', 't', 'y', 'p', '3', 'g', 'p', '4'})},
      {mov, text("\0\0\x10\0moov", 8)},
      {asfA, asf},
      {mid, bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96})},
      {au, bytes({'.', 's', 'n', 'd', 0, 0, 0, 24, 0x10, 0, 0, 0})},
      {lzh, text("\x20\0-lh5-", 7)},
      {gz, bytes({0x1F, 0x8B, 0x08})},
      {cab, cabinet},
      {chm, help},
      {hlp, winhelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.analyser.GetAnalyserId());
    imagetest::ExpectBoundedOnNoise(c.analyser, c.head);
  }
}

}  // namespace
