#include "raw/formats/tif_analyser.h"

#include <gtest/gtest.h>

#include <vector>

#include "devices/buffer_storage_device.h"
#include "image_test_util.h"

namespace {

using imagetest::Measure;
using imagetest::Sized;
using rawtest::LimitGuard;

struct Tag {
  uint16_t tag;
  uint16_t type;  // 3 for 16-bit values, 4 for 32-bit ones
  std::vector<uint32_t> values;
};

// Lays TIFF structures into a byte vector in either byte order.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian, size_t size = 0) : m_be(bigEndian), m_v(size, 0) {
    m_v.resize(std::max<size_t>(size, 8));
    if (m_be) {
      m_v[0] = m_v[1] = 'M';
      Put(2, 42, 2);
    } else {
      m_v[0] = m_v[1] = 'I';
      Put(2, 42, 2);
    }
  }
  void Put(size_t at, uint32_t x, int width) {
    if (m_v.size() < at + width) m_v.resize(at + width, 0);
    for (int i = 0; i < width; ++i) m_v[at + i] = static_cast<uint8_t>(x >> (8 * (m_be ? width - 1 - i : i)));
  }
  void FirstIfd(uint32_t at) { Put(4, at, 4); }
  // A directory at `at`; values that do not fit the entry go to `dataAt` on.
  void Ifd(size_t at, const std::vector<Tag>& tags, size_t dataAt, uint32_t next = 0) {
    Put(at, static_cast<uint32_t>(tags.size()), 2);
    for (size_t i = 0; i < tags.size(); ++i) {
      const Tag& t = tags[i];
      const size_t e = at + 2 + 12 * i;
      const int width = t.type == 3 ? 2 : 4;
      Put(e, t.tag, 2);
      Put(e + 2, t.type, 2);
      Put(e + 4, static_cast<uint32_t>(t.values.size()), 4);
      if (t.values.size() * width <= 4) {
        for (size_t j = 0; j < t.values.size(); ++j) Put(e + 8 + j * width, t.values[j], width);
      } else {
        Put(e + 8, static_cast<uint32_t>(dataAt), 4);
        for (uint32_t v : t.values) {
          Put(dataAt, v, width);
          dataAt += width;
        }
      }
    }
    Put(at + 2 + 12 * tags.size(), next, 4);
  }
  std::vector<uint8_t>& Bytes() { return m_v; }

 private:
  bool m_be;
  std::vector<uint8_t> m_v;
};

std::vector<Tag> Strips(std::vector<uint32_t> offsets, std::vector<uint32_t> counts, uint16_t type = 4) {
  return {{256, 3, {32}}, {257, 3, {24}}, {273, type, offsets}, {279, type, counts}};
}

TEST(TifAnalyser, MeasuresRealFilesWithTheirDirectories) {
  FileTIFAnalyser tif;
  EXPECT_EQ(tif.GetAnalyserId(), 60);
  imagetest::ExpectSamples(tif, {{"tif_strips_le.tif", 60, 2604},
                                 {"tif_strips_be.tif", 60, 2604},
                                 {"tif_tiles.tif", 60, 3372},
                                 {"tif_two_pages.tif", 60, 5164}});
}

TEST(TifAnalyser, FarthestPieceEndsTheFile) {
  FileTIFAnalyser tif;
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    {
      // One strip at 8 and the directory after it, as libtiff writes them.
      TiffBuilder t(be, 10'008);
      t.FirstIfd(10'008);
      t.Ifd(10'008, Strips({8}, {10'000}), 0);
      const Sized r = Measure(tif, t.Bytes());
      EXPECT_TRUE(r.matched);
      EXPECT_EQ(r.type, 60);
      EXPECT_TRUE(r.sized);
      EXPECT_EQ(r.length, 10'008u + 2 + 4 * 12 + 4);
    }
    {
      TiffBuilder t(be);
      t.FirstIfd(8);
      t.Ifd(8, Strips({100, 20'000, 5'000}, {1'000, 1'000, 1'000}), 200);
      EXPECT_EQ(Measure(tif, t.Bytes(), 7, 60).length, 21'000u);
    }
    {
      // Broken offsets: the byte counts still tell how much there is.
      TiffBuilder t(be);
      t.FirstIfd(8);
      t.Ifd(8, Strips({0, 0, 0}, {1'000, 1'000, 1'000}), 200);
      EXPECT_EQ(Measure(tif, t.Bytes()).length, 3'000u);
    }
    {
      // 16-bit strip tables.
      TiffBuilder t(be);
      t.FirstIfd(8);
      t.Ifd(8, Strips({1'000, 1'200, 1'400, 1'600}, {50, 50, 50, 300}, 3), 80);
      EXPECT_EQ(Measure(tif, t.Bytes()).length, 1'900u);
    }
    {
      // Tiles count like strips.
      TiffBuilder t(be);
      t.FirstIfd(8);
      t.Ifd(8, {{256, 3, {32}}, {322, 3, {16}}, {323, 3, {16}}, {324, 4, {1'000, 3'000}}, {325, 4, {500, 500}}},
            100);
      EXPECT_EQ(Measure(tif, t.Bytes()).length, 3'500u);
    }
    {
      // A JPEG preview behind the strips, as camera files keep one.
      TiffBuilder t(be);
      t.FirstIfd(8);
      std::vector<Tag> tags = Strips({200}, {1'000});
      tags.push_back({513, 4, {5'000}});
      tags.push_back({514, 4, {1'000}});
      t.Ifd(8, tags, 0);
      EXPECT_EQ(Measure(tif, t.Bytes()).length, 6'000u);
    }
    {
      // Out-of-line values after the strips: an ASCII description at 4,000.
      TiffBuilder t(be);
      t.FirstIfd(8);
      std::vector<Tag> tags = Strips({200}, {1'000});
      tags.push_back({270, 2, {}});
      t.Ifd(8, tags, 0);
      t.Put(8 + 2 + 12 * 4, 270, 2);
      t.Put(8 + 2 + 12 * 4 + 2, 2, 2);
      t.Put(8 + 2 + 12 * 4 + 4, 300, 4);
      t.Put(8 + 2 + 12 * 4 + 8, 4'000, 4);
      EXPECT_EQ(Measure(tif, t.Bytes()).length, 4'300u);
    }
  }
}

TEST(TifAnalyser, LongArraysAreReadValueByValue) {
  // 10,000 strips whose offsets and byte counts lie in different chunks of the read
  // window; the last strip is the farthest.
  FileTIFAnalyser tif;
  const uint32_t n = 10'000;
  std::vector<uint32_t> offsets(n), counts(n, 4);
  for (uint32_t j = 0; j < n; ++j) offsets[j] = 700'000 + 4 * j;
  TiffBuilder t(false);
  t.FirstIfd(8);
  t.Ifd(8, {{273, 4, offsets}}, 100);
  t.Ifd(8, {{273, 4, offsets}, {279, 4, counts}}, 100);
  // Move the byte counts into the next chunk.
  t.Put(8 + 2 + 12 + 8, 600'000, 4);
  for (uint32_t j = 0; j < n; ++j) t.Put(600'000 + 4 * j, 4, 4);
  t.Bytes().resize(740'000, 0);
  EXPECT_EQ(Measure(tif, t.Bytes(), 3).length, 740'000u);
}

TEST(TifAnalyser, DamagedDirectoriesGiveZeroOrStayBounded) {
  LimitGuard limit(1'000'000);
  FileTIFAnalyser tif;
  {
    // More entries than a directory may have.
    TiffBuilder t(false);
    t.FirstIfd(8);
    t.Put(8, 513, 2);
    t.Bytes().resize(8 + 2 + 513 * 12 + 4, 0);
    const Sized r = Measure(tif, t.Bytes());
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    TiffBuilder t(false);
    t.FirstIfd(2'000'000);  // beyond the limit
    const Sized r = Measure(tif, t.Bytes());
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    // A count of four billion strips: no more values are read than the file can hold.
    TiffBuilder t(false);
    t.FirstIfd(8);
    t.Ifd(8, Strips({1}, {1}), 0);
    t.Put(8 + 2 + 24 + 4, 0xFFFFFFFFu, 4);
    t.Put(8 + 2 + 24 + 8, 64, 4);
    t.Put(8 + 2 + 36 + 4, 0xFFFFFFFFu, 4);
    t.Put(8 + 2 + 36 + 8, 64, 4);
    const Sized r = Measure(tif, t.Bytes(), 5, 5 + 2'100);
    EXPECT_TRUE(r.sized);
    EXPECT_LE(r.length, 1'000'000u);
  }
  {
    // A chain of directories that all name the same four-billion-value arrays: the walk
    // reads no more values in all than the file could hold.
    TiffBuilder t(false);
    t.FirstIfd(100);
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t at = 100 + 100 * i;
      t.Ifd(at, Strips({1}, {1}), 0, i + 1 < 64 ? at + 100 : 0);
      for (uint32_t entry : {2u, 3u}) {
        t.Put(at + 2 + 12 * entry + 4, 0xFFFFFFFFu, 4);
        t.Put(at + 2 + 12 * entry + 8, 64, 4);
      }
    }
    const Sized r = Measure(tif, t.Bytes(), 5, 5 + 2'100);
    EXPECT_TRUE(r.sized);
    EXPECT_LE(r.length, 1'000'000u);
    EXPECT_GE(r.length, 100u + 100 * 63 + 54);  // every directory was read
  }
  {
    // A strip end past the limit is damage, not a length; a directory that links to
    // itself is read once.
    TiffBuilder t(false);
    t.FirstIfd(8);
    t.Ifd(8, Strips({100}, {0xFFFFFF00u}), 0, 8);
    const Sized r = Measure(tif, t.Bytes());
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 8u + 2 + 48 + 4);
  }
  {
    // The device end bounds the length.
    TiffBuilder t(true);
    t.FirstIfd(8);
    t.Ifd(8, Strips({100}, {500'000}), 0);
    const Sized r = Measure(tif, t.Bytes(), 4, 20);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, (20u - 4) * 512);
  }
  {
    // A first sector that cannot be read.
    TiffBuilder t(false);
    auto dev = rawtest::DeviceWith(t.Bytes(), 3, 10);
    dev.MarkBad(3);
    EXPECT_FALSE(imagetest::MeasureOn(tif, dev, 3).sized);
  }
}

TEST(TifAnalyser, TheScanRingDoesNotCutWhatLiesBeyondIt) {
  // The look-ahead ring of the scan holds a slice of the device only; a length measured
  // there is not bounded by the ring's own size.
  FileTIFAnalyser tif;
  TiffBuilder t(false);
  t.FirstIfd(8);
  t.Ifd(8, Strips({100}, {20'000}), 0);
  std::vector<uint8_t> sectors(32 * 512);
  rawtest::FillRandom(sectors.data(), sectors.size(), 3);
  std::copy(t.Bytes().begin(), t.Bytes().end(), sectors.begin() + 24 * 512);
  CBufferStorageDevice ring;
  ring.Init(0, 8, 4);
  for (int c = 0; c < 4; ++c) ring.AppendChunk(sectors.data() + c * 8 * 512);
  const Sized r = imagetest::MeasureOn(tif, ring, sectors.data() + 24 * 512, 24);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 20'100u);
}

}  // namespace
