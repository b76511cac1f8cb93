#include "raw/formats/riff_font_analysers.h"

#include <gtest/gtest.h>
#include <zlib.h>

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
using rawtest::LoadSample;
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
  // The first chunk fills the file.
  if (length >= 12) StoreLE<uint32_t>(&s[16], length - 12);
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
  // One data chunk that fills the largest length a RIFF header can state.
  const auto huge = Riff("WAVE", "data", 0xFFFFFFFF);
  const Measured r = Measure(riff, huge, 7, 40);
  EXPECT_EQ(r.matchLength, 0x1'0000'0007ull);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 41u * 512);
}

// A header's length is believed only where the first sector's chunks bear it out: a
// "RIFF" followed by zeros or junk, as in free space, gets no length at all.
TEST(RiffAnalyser, LengthsTheChunksDoNotBearOutAreUnknown) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sector;
    uint64_t length;
  };
  auto zeros = Riff("WAVE", "fmt ", 200'000'000);
  std::memset(&zeros[8], 0, 8);
  auto junkChunk = Riff("WAVE", "fmt ", 1000);
  StoreLE<uint32_t>(&junkChunk[16], 16);
  junkChunk[36] = 0x01;  // the chunk after fmt has no printable name
  auto overrun = Riff("AVI ", "LIST", 1000);
  StoreLE<uint32_t>(&overrun[16], 5000);  // a chunk longer than the file
  auto chained = Riff("WAVE", "fmt ", 4 + 8 + 16 + 8 + 960);
  StoreLE<uint32_t>(&chained[16], 16);
  std::memcpy(&chained[36], "data", 4);
  StoreLE<uint32_t>(&chained[40], 960);
  auto formOnly = Riff("WEBP", "\0\0\0\0", 4);
  const Case cases[] = {
      {"zeros behind the magic", zeros, 0},
      {"a chunk without a name", junkChunk, 0},
      {"a chunk past the end", overrun, 0},
      {"chunks that fill it", chained, 1004},
      {"a form and nothing else", formOnly, 12},
  };
  FileRIFFAnalyser riff;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRawFileInfo file;
    EXPECT_TRUE(riff.Match(c.sector.data(), &file));
    EXPECT_EQ(file.GetFileSize(), c.length);
  }
}

// A compressed movie: the header of `plain` and its body compressed by zlib.
std::vector<uint8_t> Cws(const std::vector<uint8_t>& plain) {
  uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(8 + packedSize);
  std::memcpy(out.data(), "CWS", 3);
  out[3] = plain[3];
  std::memcpy(&out[4], &plain[4], 4);
  EXPECT_EQ(compress2(&out[8], &packedSize, &plain[8], static_cast<uLong>(plain.size() - 8), 9), Z_OK);
  out.resize(8 + packedSize);
  return out;
}

TEST(SwfAnalyser, CompressedMoviesAreAsLongAsTheirStreamDecodes) {
  FileSWFAnalyser swf;
  const auto plain = LoadSample("swf_clip.swf");
  ASSERT_FALSE(plain.empty());
  const auto cws = Cws(plain);
  // Its header states the decompressed length, which says nothing of the carved file.
  const Measured r = Measure(swf, cws, 7, 400);
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.matchLength, 0u);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.type, 58);
  EXPECT_EQ(r.length, cws.size());

  // A stream damaged on the way keeps what decoded, to the end of that sector.
  auto damaged = cws;
  damaged.resize(cws.size() * 2 / 3);
  damaged.resize(4096, 0);
  const Measured d = Measure(swf, damaged, 7, 400);
  EXPECT_TRUE(d.sized);
  EXPECT_EQ(d.length % 512, 0u);
  EXPECT_GE(d.length, cws.size() * 2 / 3);
  EXPECT_LE(d.length, 4096u);

  // A false match: the three letters and a claim of 4 GiB, then zeros or noise.
  std::vector<uint8_t> fake(512, 0);
  std::memcpy(fake.data(), "CWS\x0A", 4);
  StoreLE<uint32_t>(&fake[4], 0xFFFFFFF0);
  EXPECT_FALSE(Measure(swf, fake, 7, 400).sized);
  EXPECT_EQ(Measure(swf, fake, 7, 400).length, 0u);
  EXPECT_EQ(Measure(swf, std::vector<uint8_t>(fake.begin(), fake.begin() + 8), 7, 400).length, 0u);
}

TEST(SwfAnalyser, PlainMoviesNeedAPlausibleHeader) {
  FileSWFAnalyser swf;
  const auto sample = LoadSample("swf_clip.swf");
  ASSERT_FALSE(sample.empty());
  auto plain = sample;
  plain.resize(512, 0);  // the first sector as it lies on a disk
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case broken[] = {
      {"version 0", 3, 0},        {"an unknown version", 3, 200}, {"an empty stage", 8, 0x08},
      {"no frame rate", 0, 0},    {"no frames", 0, 0},
  };
  // The stage RECT of the sample is 11-bit fields: it ends at byte 8 + 6; rate and count
  // follow.
  const size_t after = 8 + (5 + 4 * (plain[8] >> 3) + 7) / 8;
  for (const Case& c : broken) {
    SCOPED_TRACE(c.what);
    auto bytes = plain;
    if (std::string(c.what) == "no frame rate") {
      bytes[after] = bytes[after + 1] = 0;
    } else if (std::string(c.what) == "no frames") {
      bytes[after + 2] = bytes[after + 3] = 0;
    } else {
      bytes[c.at] = c.value;
    }
    CRawFileInfo file;
    EXPECT_TRUE(swf.Match(bytes.data(), &file));
    EXPECT_EQ(file.GetFileSize(), 0u);
  }
  CRawFileInfo file;
  EXPECT_TRUE(swf.Match(plain.data(), &file));
  EXPECT_EQ(file.GetFileSize(), sample.size());
  auto notSwf = plain;
  notSwf[0] = 'Z';
  EXPECT_FALSE(swf.Match(notSwf.data(), &file));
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
