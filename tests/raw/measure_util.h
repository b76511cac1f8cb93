// Runs one analyser the way the scan does: Match on the first sector where the file
// lies on a device, then FindSize over that device.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "raw/raw_file_analyser.h"
#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace rawtest {

struct Measured {
  BOOL matched = FALSE;
  int matchType = 0;        // what Match stored
  uint64_t matchLength = 0;
  BOOL sized = FALSE;
  int type = 0;             // after FindSize
  uint64_t length = 0;
  bool cut = false;         // the length ends at the device's end, the file does not
};

inline Measured MeasureOn(IRawFileAnalyser& analyser, testsupport::MemoryDevice& dev,
                          uint64_t start) {
  CRawFileInfo file;
  Measured r;
  r.matched = analyser.Match(dev.Bytes().data() + start * 512, &file);
  r.matchType = file.GetFileTypeId();
  r.matchLength = file.GetFileSize();
  if (!r.matched) return r;
  file.SetStartPosition(start);
  r.sized = analyser.FindSize(&file, &dev);
  r.type = file.GetFileTypeId();
  r.length = file.GetFileSize();
  r.cut = file.IsCutAtDeviceEnd();
  return r;
}

// `bytes` at sector `start` of a device of random sectors that runs `after` sectors past
// them.
inline Measured Measure(IRawFileAnalyser& analyser, std::vector<uint8_t> bytes,
                        uint64_t start = 7, uint64_t after = 40) {
  if (bytes.size() < 512) bytes.resize(512, 0);
  auto dev = DeviceWith(bytes, start, start + (bytes.size() + 511) / 512 + after);
  return MeasureOn(analyser, dev, start);
}

struct SampleCase {
  const char* sample;
  int type;
  uint64_t length;
};

// Each committed sample at two sector boundaries, with other data after it.
inline void ExpectSamples(IRawFileAnalyser& analyser, std::initializer_list<SampleCase> cases,
                          uint64_t after = 40) {
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.sample);
    const auto bytes = LoadSample(c.sample);
    ASSERT_FALSE(bytes.empty());
    for (uint64_t start : {0ull, 11ull}) {
      const Measured r = Measure(analyser, bytes, start, after);
      EXPECT_TRUE(r.matched);
      EXPECT_TRUE(r.sized);
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(r.length, c.length);
      EXPECT_FALSE(r.cut) << "a whole file with the device going on behind it";
    }
  }
}

}  // namespace rawtest
