// Measuring one analyser on one file the way the scan and the tree builder do: Match on
// the first sector, then FindSize over a device that holds the file among other data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raw/raw_file_analyser.h"
#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace imagetest {

struct Sized {
  BOOL matched = FALSE;
  int type = 0;
  BOOL sized = FALSE;
  uint64_t length = 0;
};

inline Sized MeasureOn(IRawFileAnalyser& analyser, IStorageDevice& dev, const uint8_t* first,
                       uint64_t start) {
  CRawFileInfo file;
  Sized r;
  r.matched = analyser.Match(first, &file);
  r.type = file.GetFileTypeId();
  file.SetStartPosition(start);
  r.sized = analyser.FindSize(&file, &dev);
  r.length = file.GetFileSize();
  return r;
}

inline Sized MeasureOn(IRawFileAnalyser& analyser, testsupport::MemoryDevice& dev, uint64_t start) {
  return MeasureOn(analyser, dev, dev.Bytes().data() + start * 512, start);
}

// The file at sector `start` of a device of random bytes that ends 40 sectors after it
// unless `sectors` says otherwise.
inline Sized Measure(IRawFileAnalyser& analyser, const std::vector<uint8_t>& bytes,
                     uint64_t start = 7, uint64_t sectors = 0) {
  if (sectors == 0) sectors = start + (bytes.size() + 511) / 512 + 40;
  auto dev = rawtest::DeviceWith(bytes, start, sectors);
  return MeasureOn(analyser, dev, start);
}

struct SampleCase {
  const char* sample;
  int type;
  uint64_t length;
};

// Every sample at the device's first sector and further in, among random data.
inline void ExpectSamples(IRawFileAnalyser& analyser, std::initializer_list<SampleCase> cases) {
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.sample);
    const auto bytes = rawtest::LoadSample(c.sample);
    ASSERT_FALSE(bytes.empty());
    for (uint64_t start : {0ull, 11ull}) {
      const Sized r = Measure(analyser, bytes, start);
      EXPECT_TRUE(r.matched);
      EXPECT_EQ(r.type, c.type);
      EXPECT_TRUE(r.sized);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

// `bytes` begin with a header that claims more than the 20 sectors the device holds from
// the file's first sector on: the length stops at the device end.
inline void ExpectClaimCutAtDeviceEnd(IRawFileAnalyser& analyser, const std::vector<uint8_t>& bytes) {
  SCOPED_TRACE(analyser.GetAnalyserId());
  const Sized r = Measure(analyser, bytes, 7, 7 + 21);
  EXPECT_TRUE(r.matched);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 21u * 512);
}

// `head`, a header its analyser accepts, over bytes no tool wrote, running to the end of
// a small device: once uniform noise, once mostly zeros, whose few set bytes read as
// short lengths and so carry a walk over many records. Whatever the walk makes of them,
// it ends, and the length it stores lies within the device.
inline void ExpectBoundedOnNoise(IRawFileAnalyser& analyser, const std::vector<uint8_t>& head,
                                 uint32_t seeds = 16) {
  constexpr uint64_t kStart = 5, kSectors = 64;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    for (bool sparse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (sparse ? " sparse" : ""));
      testsupport::MemoryDevice dev(kSectors);
      std::mt19937 gen(seed);
      for (uint8_t& b : dev.Bytes()) b = static_cast<uint8_t>(!sparse || gen() % 8 == 0 ? gen() : 0);
      std::copy(head.begin(), head.end(), dev.Bytes().begin() + kStart * 512);
      const Sized r = MeasureOn(analyser, dev, kStart);
      EXPECT_TRUE(r.matched);
      EXPECT_LE(r.length, (kSectors - kStart) * 512);
    }
  }
}

inline void PutBE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  if (v.size() < at + 4) v.resize(at + 4);
  v[at] = static_cast<uint8_t>(x >> 24);
  v[at + 1] = static_cast<uint8_t>(x >> 16);
  v[at + 2] = static_cast<uint8_t>(x >> 8);
  v[at + 3] = static_cast<uint8_t>(x);
}
inline void PutBE16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  if (v.size() < at + 2) v.resize(at + 2);
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
inline void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  if (v.size() < at + 4) v.resize(at + 4);
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
inline void PutLE16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  if (v.size() < at + 2) v.resize(at + 2);
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

}  // namespace imagetest
