#include "raw/formats/image_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_test_util.h"

namespace {

using imagetest::Measure;
using imagetest::PutBE16;
using imagetest::PutBE32;
using imagetest::PutLE16;
using imagetest::PutLE32;
using imagetest::Sized;
using rawtest::LimitGuard;

TEST(ImageAnalysers, MeasureRealFilesAmongOtherData) {
  FilePNGAnalyser png;
  FilePSDAnalyser psd;
  FilePSPAnalyser psp;
  FileWMFAnalyser wmf;
  EXPECT_EQ(png.GetAnalyserId(), 47);
  EXPECT_EQ(psd.GetAnalyserId(), 50);
  EXPECT_EQ(psp.GetAnalyserId(), 51);
  EXPECT_EQ(wmf.GetAnalyserId(), 66);
  imagetest::ExpectSamples(png, {{"png_plasma.png", 47, 1824}});
  imagetest::ExpectSamples(psd, {{"psd_raw.psd", 50, 4756}, {"psd_rle.psd", 50, 5474}});
  imagetest::ExpectSamples(psp, {{"psp_blocks.psp", 51, 832}});
  imagetest::ExpectSamples(wmf, {{"wmf_placeable.wmf", 66, 4216}, {"wmf_standard.wmf", 66, 4194}});
}

// ---------------------------------------------------------------------------- PNG

struct Chunk {
  std::string type;
  uint32_t length;     // as written in the length field
  uint32_t dataBytes;  // bytes actually laid down
};

std::vector<uint8_t> Png(std::initializer_list<Chunk> chunks, int32_t width = 10, int32_t height = 10) {
  std::vector<uint8_t> v = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  bool first = true;
  for (const Chunk& c : chunks) {
    const size_t at = v.size();
    PutBE32(v, at, c.length);
    v.insert(v.end(), c.type.begin(), c.type.end());
    const size_t data = v.size();
    v.resize(data + c.dataBytes + 4, 0x5A);
    if (first) {
      PutBE32(v, data, static_cast<uint32_t>(width));
      PutBE32(v, data + 4, static_cast<uint32_t>(height));
      first = false;
    }
  }
  return v;
}

TEST(PngAnalyser, WalksChunksToTheEndChunk) {
  FilePNGAnalyser png;
  {
    const Sized r = Measure(png, Png({{"IHDR", 13, 13}, {"IDAT", 1000, 1000}, {"IEND", 0, 0}}));
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 47);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 8u + 25 + 1012 + 12);
  }
  for (int32_t w : {0, -5}) {
    const Sized r = Measure(png, Png({{"IHDR", 13, 13}, {"IDAT", 10, 10}, {"IEND", 0, 0}}, w, 4));
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    // The first chunk must be the header.
    const Sized r = Measure(png, Png({{"IDAT", 13, 13}, {"IEND", 0, 0}}));
    EXPECT_FALSE(r.sized);
  }
}

TEST(PngAnalyser, DamagedLengthsCutOrRefuse) {
  FilePNGAnalyser png;
  {
    // Behind the image data a damaged length ends the file where its chunk starts.
    const Sized r = Measure(png, Png({{"IHDR", 13, 13}, {"IDAT", 100, 100}, {"IDAT", 0x7FFFFFFF, 50}}));
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 8u + 25 + 112);
  }
  {
    // Before any image data it makes the file unmeasurable.
    const Sized r = Measure(png, Png({{"IHDR", 13, 13}, {"tEXt", 0xFFFFFFF0u, 20}}));
    EXPECT_FALSE(r.sized);
  }
  {
    // Chunks that never end within the walk's own bound.
    std::vector<uint8_t> v = Png({{"IHDR", 13, 13}});
    const size_t total = FilePNGAnalyser::kMaxWalk + 2'000'000;
    while (v.size() < total) {
      const size_t at = v.size();
      PutBE32(v, at, 1'000'000);
      v.insert(v.end(), {'I', 'D', 'A', 'T'});
      v.resize(at + 12 + 1'000'000, 0);
    }
    const Sized r = Measure(png, v, 3);
    EXPECT_FALSE(r.sized);
  }
  {
    // A file cut by the device end.
    auto v = Png({{"IHDR", 13, 13}, {"IDAT", 5000, 5000}, {"IEND", 0, 0}});
    v.resize(2048);
    const Sized r = Measure(png, v, 2, 6);
    EXPECT_FALSE(r.sized);
  }
}

// ---------------------------------------------------------------------------- PSD

std::vector<uint8_t> PsdHeader(uint16_t channels, uint32_t height, uint32_t width, uint16_t depth,
                               uint32_t resources, uint16_t compression, uint16_t version = 1) {
  std::vector<uint8_t> v(26, 0);
  std::memcpy(v.data(), "8BPS", 4);
  PutBE16(v, 4, version);
  PutBE16(v, 12, channels);
  PutBE32(v, 14, height);
  PutBE32(v, 18, width);
  PutBE16(v, 22, depth);
  PutBE32(v, 26, 0);  // no colour-mode data
  PutBE32(v, 30, resources);
  v.resize(34 + resources, 0x11);
  PutBE32(v, v.size(), 0);  // no layers
  PutBE16(v, v.size(), compression);
  return v;
}

TEST(PsdAnalyser, MeasuresRawAndRunLengthImageData) {
  FilePSDAnalyser psd;
  {
    const Sized r = Measure(psd, PsdHeader(3, 100, 200, 8, 100, 0), 7, 7 + 130);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 50);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 26u + 4 + 4 + 100 + 4 + 2 + 60'000);
  }
  {
    auto v = PsdHeader(1, 2, 50, 8, 0, 1);
    const size_t counts = v.size();
    PutBE16(v, counts, 10);
    PutBE16(v, counts + 2, 20);
    const Sized r = Measure(psd, v);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, counts + 4 + 30);
  }
  {
    // 1-bit rows of 12 pixels take two bytes each.
    auto v = PsdHeader(1, 10, 12, 1, 0, 0);
    const Sized r = Measure(psd, v);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, v.size() + 10 * 2);
  }
  for (const auto& v : {PsdHeader(3, 10, 10, 8, 0, 2), PsdHeader(3, 10, 10, 8, 0, 0, 2)}) {
    const Sized r = Measure(psd, v);
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized);
  }
}

TEST(PsdAnalyser, HugeImagesStayInBounds) {
  LimitGuard limit(100'000);
  FilePSDAnalyser psd;
  {
    // Raw data larger than 4 GiB is not measured modulo 4 GiB: the device end bounds it.
    const Sized r = Measure(psd, PsdHeader(4, 100'000, 100'000, 16, 0, 0), 5, 60);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, (60u - 5) * 512);
  }
  {
    // Dimensions no image has.
    const Sized r = Measure(psd, PsdHeader(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0, 0));
    EXPECT_FALSE(r.sized);
  }
  {
    // Billions of row counts: the walk stops at the limit, all counts being zero here.
    auto v = PsdHeader(0xFFFF, 0xFFFFFFFF, 1, 8, 0, 1);
    v.resize(120'000, 0);
    const Sized r = Measure(psd, v, 1);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 100'002u);
  }
}

// ---------------------------------------------------------------------------- PSP

// Blocks laid one after another; the last one's data is left out unless `laidLast`.
std::vector<uint8_t> Psp(std::initializer_list<uint32_t> blockLengths, bool laidLast = true) {
  std::vector<uint8_t> v(36, 0);
  std::memcpy(v.data(), "Paint Shop Pro Image File\n\x1a", 27);
  size_t left = blockLengths.size();
  for (uint32_t length : blockLengths) {
    const size_t at = v.size();
    v.insert(v.end(), {0x7E, 0x42, 0x4B, 0x00, 0x01, 0x00});
    PutLE32(v, at + 6, length);
    if (--left > 0 || laidLast) v.resize(at + 10 + length, 0x33);
  }
  return v;
}

TEST(PspAnalyser, WalksBlocksFromOffset36) {
  FilePSPAnalyser psp;
  {
    const Sized r = Measure(psp, Psp({100, 300, 200}));
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 51);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 36u + 110 + 310 + 210);
  }
  {
    // A chain that ends before 512 bytes is not taken for a file.
    const Sized r = Measure(psp, Psp({100, 200}));
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized);
  }
  {
    auto v = Psp({1000});
    v[36] = 0;  // no block where the first one belongs
    EXPECT_FALSE(Measure(psp, v).sized);
  }
  auto wrong = Psp({1000});
  wrong[20] = 'X';
  CRawFileInfo file;
  EXPECT_FALSE(psp.Match(wrong.data(), &file));
}

TEST(PspAnalyser, BlockLengthsNear4GiBNeitherWrapNorStall) {
  FilePSPAnalyser psp;
  for (uint32_t length : {0xFFFFFFF6u, 0xFFFFFFFFu, 0xFFFFFFD2u}) {
    SCOPED_TRACE(length);
    auto v = Psp({600, length}, false);
    v.resize(1024, 0);
    const Sized r = Measure(psp, v, 4, 30);
    EXPECT_TRUE(r.sized);
    // Past the limit: the position reached, bounded by the end of the device.
    EXPECT_EQ(r.length, (30u - 4) * 512);
  }
}

// ---------------------------------------------------------------------------- WMF

std::vector<uint8_t> StandardWmf(uint32_t words, uint16_t parameters = 0) {
  std::vector<uint8_t> v(512, 0x44);
  PutLE32(v, 0, 0x00090001);
  PutLE16(v, 4, 0x0300);
  PutLE32(v, 6, words);
  PutLE32(v, 12, 64);  // the largest record, in words
  PutLE16(v, 16, parameters);
  return v;
}

std::vector<uint8_t> PlaceableWmf(uint32_t words, bool goodChecksum = true) {
  std::vector<uint8_t> v(512, 0x44);
  PutLE32(v, 0, 0x9AC6CDD7);
  PutLE16(v, 4, 0);
  for (int i = 6; i < 14; i += 2) PutLE16(v, i, static_cast<uint16_t>(i * 100));
  PutLE16(v, 14, 1440);
  PutLE32(v, 16, 0);
  uint16_t x = 0;
  for (int i = 0; i < 20; i += 2) x ^= static_cast<uint16_t>(v[i] | v[i + 1] << 8);
  PutLE16(v, 20, goodChecksum ? x : static_cast<uint16_t>(x ^ 1));
  PutLE32(v, 22, 0x00090001);
  PutLE16(v, 26, 0x0300);
  PutLE32(v, 28, words);
  PutLE32(v, 34, 64);
  PutLE16(v, 38, 0);
  return v;
}

TEST(WmfAnalyser, TakesTheLengthFromEitherHeader) {
  FileWMFAnalyser wmf;
  struct Case {
    std::vector<uint8_t> bytes;
    BOOL matched;
    uint64_t length;
  } cases[] = {
      {StandardWmf(1000), TRUE, 2000},
      {StandardWmf(1000, 3), FALSE, 0},
      {StandardWmf(0xFFFFFFFFu), TRUE, 0x1FFFFFFFEull},  // no 32-bit wrap
      {PlaceableWmf(1000), TRUE, 2022},
      {PlaceableWmf(1000, false), FALSE, 0},
  };
  // A size the header does not bear out (an unknown version, a largest record longer
  // than the file) is unknown.
  auto version = StandardWmf(1000);
  PutLE16(version, 4, 0x0200);
  auto largest = StandardWmf(1000);
  PutLE32(largest, 12, 5000);
  for (const auto* bytes : {&version, &largest}) {
    CRawFileInfo file;
    EXPECT_TRUE(wmf.Match(bytes->data(), &file));
    EXPECT_EQ(file.GetFileSize(), 0u);
  }
  for (const Case& c : cases) {
    CRawFileInfo file;
    EXPECT_EQ(wmf.Match(c.bytes.data(), &file), c.matched);
    EXPECT_EQ(file.GetFileSize(), c.length);
    if (c.matched) {
      EXPECT_EQ(file.GetFileTypeId(), 66);
    }
    EXPECT_TRUE(wmf.FindSize(&file, nullptr));  // the header said it all
    EXPECT_EQ(file.GetFileSize(), c.length);
  }
}

}  // namespace
