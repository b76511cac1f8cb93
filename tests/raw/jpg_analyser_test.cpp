#include "raw/formats/jpg_analyser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace {

using rawtest::DeviceWith;
using rawtest::LimitGuard;
using rawtest::LoadSample;

struct Sized {
  BOOL matched;
  BOOL sized;
  uint64_t length;
};

// Offers the first sector to Match, then measures from the given start sector.
Sized Measure(const std::vector<uint8_t>& bytes, uint64_t start = 7, uint64_t sectors = 0,
              uint32_t seed = 1) {
  if (sectors == 0) sectors = start + bytes.size() / 512 + 40;
  auto dev = DeviceWith(bytes, start, sectors, seed);
  FileJPGAnalyser analyser;
  CRawFileInfo file;
  Sized r{};
  r.matched = analyser.Match(dev.Bytes().data() + start * 512, &file);
  if (r.matched) {
    EXPECT_EQ(file.GetFileTypeId(), 33);
  }
  file.SetStartPosition(start);
  r.sized = analyser.FindSize(&file, &dev);
  r.length = file.GetFileSize();
  return r;
}

// Offset of the first byte after the start-of-scan segment.
size_t AfterScanHeader(const std::vector<uint8_t>& j) {
  size_t p = 2;
  while (j[p + 1] != 0xDA) p += 2 + (j[p + 2] << 8 | j[p + 3]);
  return p + 2 + (j[p + 2] << 8 | j[p + 3]);
}

size_t FindMarker(const std::vector<uint8_t>& j, uint8_t code) {
  size_t p = 2;
  while (j[p + 1] != code) p += 2 + (j[p + 2] << 8 | j[p + 3]);
  return p;
}

struct SampleCase {
  const char* sample;
  BOOL sized;
  uint64_t length;  // the length the analyser defines: the file's size, or none
};

TEST(JpgAnalyser, MeasuresRealSamples) {
  const SampleCase cases[] = {
      {"jpg_jfif_baseline.jpg", TRUE, 6835},
      {"jpg_exif_colour.jpg", TRUE, 7045},
      {"jpg_exif_grey.jpg", TRUE, 4172},  // the Exif walk takes one component
      {"jpg_plain.jpg", TRUE, 6817},
      {"jpg_jfif_grey.jpg", FALSE, 0},    // the JFIF walk wants three components
      {"jpg_progressive.jpg", FALSE, 0},  // no baseline frame before the scan
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.sample);
    const auto bytes = LoadSample(c.sample);
    for (uint64_t start : {0ull, 9ull}) {
      const Sized r = Measure(bytes, start);
      EXPECT_TRUE(r.matched);
      EXPECT_EQ(r.sized, c.sized);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST(JpgAnalyser, MatchNeedsAnIdentifierUnlessTablesComeFirst) {
  const auto exif = LoadSample("jpg_exif_grey.jpg");
  auto exifUnderE0 = exif;
  exifUnderE0[3] = 0xE0;  // Exif identifier after an APP0 marker: taken, sized by Exif
  const Sized a = Measure(exifUnderE0);
  EXPECT_TRUE(a.matched);
  EXPECT_EQ(a.length, 4172u);

  auto anonymous = exif;
  std::memcpy(&anonymous[6], "Xxif", 4);
  EXPECT_FALSE(Measure(anonymous).matched);

  auto tables = LoadSample("jpg_plain.jpg");
  ASSERT_EQ(tables[3], 0xDB);
  EXPECT_TRUE(Measure(tables).matched);

  auto lower = LoadSample("jpg_jfif_baseline.jpg");
  std::memcpy(&lower[6], "jfif", 4);
  const Sized l = Measure(lower);
  EXPECT_TRUE(l.matched);  // matched without case, but the JFIF walk wants the letters
  EXPECT_FALSE(l.sized);
  EXPECT_EQ(l.length, 0u);

  std::vector<uint8_t> other(512, 0x11);
  other[0] = 0xFF, other[1] = 0xD8, other[2] = 0xFF, other[3] = 0xC4;
  EXPECT_FALSE(Measure(other).matched);
}

TEST(JpgAnalyser, FillBytesBeforeAMarkerMoveTheWalkTwoBytes) {
  auto j = LoadSample("jpg_jfif_baseline.jpg");
  const size_t dqt = FindMarker(j, 0xDB);
  j.insert(j.begin() + dqt, {0xFF, 0xFF});
  EXPECT_EQ(Measure(j).length, 6837u);
}

TEST(JpgAnalyser, NoEndMarkerStopsAtThreeBytesAPixel) {
  auto j = LoadSample("jpg_jfif_baseline.jpg");
  const size_t sof = FindMarker(j, 0xC0);
  j[sof + 5] = 0, j[sof + 6] = 100;  // height
  j[sof + 7] = 0, j[sof + 8] = 100;  // width
  const size_t p = AfterScanHeader(j);
  j.resize(p);
  j.resize(p + 40000, 0x5A);  // scan data without FF D9
  const Sized r = Measure(j, 7, 7 + 200);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, p + 30000 + 2);
}

TEST(JpgAnalyser, ImageCutOffByTheDeviceEndKeepsOnlyWhatExists) {
  auto j = LoadSample("jpg_jfif_baseline.jpg");
  j.resize(5000);  // no end marker
  // The device ends 12 sectors after the start: the bytes past the image are the
  // device's own, and the length claims nothing past its end.
  auto dev = DeviceWith(j, 7, 19);
  for (size_t i = 7 * 512 + 5000; i < dev.Bytes().size(); ++i)
    if (dev.Bytes()[i] == 0xFF) dev.Bytes()[i] = 0;
  FileJPGAnalyser analyser;
  CRawFileInfo file;
  file.SetStartPosition(7);
  EXPECT_TRUE(analyser.FindSize(&file, &dev));
  EXPECT_EQ(file.GetFileSize(), 12u * 512);
  EXPECT_TRUE(file.IsCutAtDeviceEnd()) << "only the image's beginning";
}

std::vector<uint8_t> JfifHeaderOnly() {
  auto j = LoadSample("jpg_jfif_baseline.jpg");
  j.resize(20);  // SOI and the APP0 segment
  return j;
}

TEST(JpgAnalyser, HostileHeadersEndQuicklyAndInBounds) {
  LimitGuard limit(1'000'000);
  const uint64_t sectors = 8000;  // 4 MB of device behind each header
  FileJPGAnalyser analyser;
  {
    // A header followed by zeros: the next segment has no FF.
    auto dev = DeviceWith(JfifHeaderOnly(), 5, sectors);
    std::fill(dev.Bytes().begin() + 5 * 512 + 20, dev.Bytes().end(), 0);
    CRawFileInfo file;
    file.SetStartPosition(5);
    EXPECT_FALSE(analyser.FindSize(&file, &dev));
    EXPECT_EQ(file.GetFileSize(), 0u);
  }
  {
    // A segment length below 2.
    auto j = JfifHeaderOnly();
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x01});
    auto dev = DeviceWith(j, 5, sectors);
    CRawFileInfo file;
    file.SetStartPosition(5);
    EXPECT_FALSE(analyser.FindSize(&file, &dev));
  }
  {
    // Segments that chain on past the limit without a frame or a scan.
    std::vector<uint8_t> j = JfifHeaderOnly();
    j.reserve(1'600'000);
    while (j.size() < 1'500'000) j.insert(j.end(), {0xFF, 0xFE, 0x00, 0x02});
    auto dev = DeviceWith(j, 5, 5 + j.size() / 512 + 4);
    CRawFileInfo file;
    file.SetStartPosition(5);
    EXPECT_FALSE(analyser.FindSize(&file, &dev));
  }
  {
    // 65,535 x 65,535 pixels and no end marker: the settings bound the search.
    auto j = LoadSample("jpg_jfif_baseline.jpg");
    const size_t sof = FindMarker(j, 0xC0);
    j[sof + 5] = j[sof + 6] = j[sof + 7] = j[sof + 8] = 0xFF;
    const size_t p = AfterScanHeader(j);
    j.resize(p);
    auto dev = DeviceWith(j, 5, sectors);
    std::fill(dev.Bytes().begin() + 5 * 512 + p, dev.Bytes().end(), 0);
    CRawFileInfo file;
    file.SetStartPosition(5);
    EXPECT_TRUE(analyser.FindSize(&file, &dev));
    EXPECT_EQ(file.GetFileSize(), p + 1'000'000 + 2);
  }
}

}  // namespace
