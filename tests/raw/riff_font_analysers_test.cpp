#include "raw/formats/riff_font_analysers.h"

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
using rawtest::ExpectSamples;
using rawtest::Measure;
using rawtest::Measured;

TEST(HeaderSizedAnalysers, RecogniseRealFiles) {
  FileRIFFAnalyser riff;
  FileSWFAnalyser swf;
  FileTTFAnalyser ttf;
  EXPECT_EQ(riff.GetAnalyserId(), 55);
  EXPECT_EQ(swf.GetAnalyserId(), 58);
  EXPECT_EQ(ttf.GetAnalyserId(), 61);
  ExpectSamples(riff, {{"riff_tone.wav", 63, 1644},
                       {"riff_clip.avi", 8, 8190},
                       {"riff_dot.webp", 55, 90},
                       {"riff_drawing.cdr", 11, 34},
                       {"riff_metafile.cmx", 14, 52}});
  ExpectSamples(swf, {{"swf_clip.swf", 58, 463}});
  // Only the font's table directory is kept; its tables make the whole font's length.
  ExpectSamples(ttf, {{"ttf_dejavu_mono_head.bin", 61, 343'140}}, 700);
}

std::vector<uint8_t> Riff(const char* form, const char* chunk, uint32_t length = 1000) {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(&s[0], "RIFF", 4);
  StoreLE<uint32_t>(&s[4], length);
  std::memcpy(&s[8], form, 4);
  std::memcpy(&s[12], chunk, 4);
  return s;
}

TEST(RiffAnalyser, KindByFormAndFirstChunk) {
  struct Case {
    const char* form;
    const char* chunk;
    int type;
  };
  const Case cases[] = {
      {"WAVE", "fmt ", 63}, {"wave", "FMT ", 63}, {"AVI ", "LIST", 8},  {"AVI ", "JUNK", 55},
      {"ACON", "anih", 4},  {"acon", "list", 4},  {"CARC", "vrsn", 13}, {"CSL2", "VRSN", 17},
      {"CDR9", "vrsn", 11}, {"cdr8", "vrsn", 11}, {"CDRC", "LIST", 55}, {"WEBP", "VP8 ", 55},
  };
  FileRIFFAnalyser riff;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + c.chunk);
    CRawFileInfo file;
    ASSERT_TRUE(riff.Match(Riff(c.form, c.chunk).data(), &file));
    EXPECT_EQ(file.GetFileTypeId(), c.type);
    EXPECT_EQ(file.GetFileSize(), 1008u);
  }
  // The metafile kind needs its identifying text, with case.
  auto cmx = Riff("CMX1", "cont");
  std::memcpy(&cmx[20], "{Corel Binary Meta File}", 24);
  CRawFileInfo file;
  riff.Match(cmx.data(), &file);
  EXPECT_EQ(file.GetFileTypeId(), 14);
  cmx[21] = 'c';
  riff.Match(cmx.data(), &file);
  EXPECT_EQ(file.GetFileTypeId(), 55);
  auto lower = Riff("cmx1", "cont");
  std::memcpy(&lower[20], "{Corel Binary Meta File}", 24);
  riff.Match(lower.data(), &file);
  EXPECT_EQ(file.GetFileTypeId(), 55);
  EXPECT_FALSE(riff.Match(Riff("WAVE", "fmt ").data() + 1, &file));
}

TEST(HeaderSizedAnalysers, ClaimedLengthsDoNotWrapAndStopAtTheDeviceEnd) {
  FileRIFFAnalyser riff;
  const Measured r = Measure(riff, Riff("WAVE", "fmt ", 0xFFFFFFFF), 7, 40);
  EXPECT_EQ(r.matchLength, 0x1'0000'0007ull);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 41u * 512);

  FileSWFAnalyser swf;
  std::vector<uint8_t> cws(512, 0);
  std::memcpy(&cws[0], "CWS\x0A", 4);
  StoreLE<uint32_t>(&cws[4], 100'000);
  EXPECT_EQ(Measure(swf, cws, 7, 400).length, 100'000u);
  EXPECT_EQ(Measure(swf, cws, 7, 9).length, 10u * 512);
  cws[0] = 'Z';
  EXPECT_FALSE(Measure(swf, cws).matched);
}

// A font directory of `tags`, each table `length` bytes long.
std::vector<uint8_t> Font(const std::vector<std::string>& tags, uint32_t length = 100) {
  std::vector<uint8_t> s(512, 0);
  s[1] = 1;
  s[4] = static_cast<uint8_t>(tags.size() >> 8);
  s[5] = static_cast<uint8_t>(tags.size());
  for (size_t i = 0; i < tags.size() && 28 + 16 * i <= 512; ++i) {
    uint8_t* record = &s[12 + 16 * i];
    std::memcpy(record, tags[i].data(), 4);
    record[12] = static_cast<uint8_t>(length >> 24);
    record[13] = static_cast<uint8_t>(length >> 16);
    record[14] = static_cast<uint8_t>(length >> 8);
    record[15] = static_cast<uint8_t>(length);
  }
  return s;
}

TEST(TtfAnalyser, PlausibleDirectoriesOnly) {
  const std::vector<std::string> known = {"cmap", "glyf", "head", "hhea", "OS/2"};
  auto mixed = [&](size_t unknown) {
    std::vector<std::string> tags = known;
    for (size_t i = 0; i < unknown; ++i) tags.push_back("zz" + std::to_string(10 + i));
    return tags;
  };
  FileTTFAnalyser ttf;
  CRawFileInfo file;
  EXPECT_TRUE(ttf.Match(Font(mixed(5)).data(), &file));  // half known
  EXPECT_EQ(file.GetFileSize(), 12u + 16 * 10 + 100 * 10);
  auto fourOfTen = mixed(5);
  fourOfTen[0] = "CMAP";  // tags compare with case
  EXPECT_FALSE(ttf.Match(Font(fourOfTen).data(), &file));
  EXPECT_FALSE(ttf.Match(Font(std::vector<std::string>(32, "glyf")).data(), &file));
  EXPECT_TRUE(ttf.Match(Font(std::vector<std::string>(31, "glyf")).data(), &file));
  EXPECT_FALSE(ttf.Match(Font({}).data(), &file));
  // Tables are padded to four bytes.
  auto two = Font({"head", "name"});
  two[12 + 15] = 5;
  two[28 + 15] = 8;
  EXPECT_TRUE(ttf.Match(two.data(), &file));
  EXPECT_EQ(file.GetFileSize(), 60u);
  // Table lengths near 2^32 add up in 64 bits; the device end then cuts the claim.
  const Measured r = Measure(ttf, Font({"glyf", "loca"}, 0xFFFFFFFF), 7, 40);
  EXPECT_EQ(r.matchLength, 12u + 32 + 2 * 0x1'0000'0000ull);
  EXPECT_EQ(r.length, 41u * 512);
}

}  // namespace
