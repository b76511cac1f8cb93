// The tolerant read path over a medium that fails where the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "devices/bad_sector_register.h"
#include "filetree/advance_settings.h"

namespace {

constexpr uint64_t kS = 1000;  // the first unreadable sector in most cases

// A medium of `sectors` sectors, each filled with a non-zero byte derived from its number; reads stop short at the first bad sector, as a failing
// disk's pread does. Every read is logged.
class FaultyReader : public ISectorReader {
 public:
  explicit FaultyReader(uint64_t sectors) : sectors_(sectors) {}

  bool IsOpen() const override { return open_; }
  uint64_t GetSectorCount() const override { return sectors_; }
  size_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    log_.emplace_back(offset / 512, length / 512);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
      uint64_t pos = offset + done;
      uint64_t sector = pos / 512;
      if (sector >= sectors_ || bad_.count(sector)) break;
      size_t n = static_cast<size_t>(std::min<uint64_t>(512 - pos % 512, length - done));
      bool cutShort = shortAt_ && sector == *shortAt_;  // part of the sector, and no error
      if (cutShort) n = std::min<size_t>(n, 100);
      std::memset(out + done, Fill(sector), n);
      done += n;
      if (cutShort) break;
    }
    return done;
  }

  static uint8_t Fill(uint64_t sector) {
    auto v = static_cast<uint8_t>(sector + 1);
    return v ? v : 1;
  }

  void MarkBad(uint64_t sector) { bad_.insert(sector); }
  void ShortAt(uint64_t sector) { shortAt_ = sector; }
  void SetOpen(bool open) { open_ = open; }
  const std::vector<std::pair<uint64_t, uint64_t>>& Log() const { return log_; }

 private:
  uint64_t sectors_;
  bool open_ = true;
  std::set<uint64_t> bad_;
  std::optional<uint64_t> shortAt_;
  std::vector<std::pair<uint64_t, uint64_t>> log_;
};

bool AllZero(const std::vector<uint8_t>& b) {
  for (uint8_t v : b)
    if (v) return false;
  return true;
}

// Sector i of the buffer holds the medium's sector first + i.
bool HoldsMedium(const std::vector<uint8_t>& b, uint64_t first) {
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] != FaultyReader::Fill(first + i / 512)) return false;
  }
  return true;
}

struct ProbeCase {
  const char* name;
  std::vector<uint64_t> badProbes;  // probe positions that fail, relative to S
  uint64_t expectedLast;            // relative to S
  std::vector<uint64_t> probesRead;  // probe positions read, in order, relative to S
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class BadAreaProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BadAreaProbe, RemembersTheAreaTheProbesJudgeBad) {
  const ProbeCase& c = GetParam();
  FaultyReader disk(400'000);
  disk.MarkBad(kS + 3);
  for (uint64_t p : c.badProbes) disk.MarkBad(kS + p);
  CBadSectorRegister reg;

  std::vector<uint8_t> buf(8 * 512, 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, TRUE), TRUE);
  EXPECT_TRUE(AllZero(buf));

  // The failed request, then one probe of 2,048 sectors per step, stopping at the first failure.
  std::vector<std::pair<uint64_t, uint64_t>> expectedLog{{kS, 8}};
  for (uint64_t p : c.probesRead) expectedLog.emplace_back(kS + p, 2048);
  EXPECT_EQ(disk.Log(), expectedLog);

  ASSERT_EQ(reg.GetFirstSectors(), std::vector<uint64_t>{kS});
  auto range = reg.FindRange(kS);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->u64Last, kS + c.expectedLast);
  EXPECT_TRUE(reg.IsBadRange(kS + c.expectedLast, kS + c.expectedLast + 5));
  EXPECT_FALSE(reg.IsBadRange(kS + c.expectedLast + 1, kS + c.expectedLast + 5));
}

INSTANTIATE_TEST_SUITE_P(
    FourOutcomes, BadAreaProbe,
    ::testing::Values(ProbeCase{"FirstProbeFails", {102'400}, 102'400, {102'400}},
                      ProbeCase{"SecondProbeFails", {51'200}, 51'200, {102'400, 51'200}},
                      ProbeCase{"ThirdProbeFails", {24'576}, 24'576, {102'400, 51'200, 24'576}},
                      ProbeCase{"AllProbesSucceed", {}, 20'480, {102'400, 51'200, 24'576}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadSectorRegister, ProbeBeyondTheEndOfTheMediumFails) {
  FaultyReader disk(kS + 60'000);  // S + 102,400 lies past the end
  disk.MarkBad(kS);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 1, TRUE), TRUE);
  EXPECT_EQ(reg.FindRange(kS)->u64Last, kS + 102'400);
}

TEST(BadSectorRegister, RememberedAreaIsAnsweredWithoutIo) {
  FaultyReader disk(400'000);
  disk.MarkBad(kS);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(8 * 512);
  ASSERT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, TRUE), TRUE);
  ASSERT_EQ(reg.FindRange(kS)->u64Last, kS + 20'480);

  // Inside the area: zeros, no I/O.
  size_t before = disk.Log().size();
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 100, 8, TRUE), TRUE);
  EXPECT_TRUE(AllZero(buf));
  EXPECT_EQ(disk.Log().size(), before);

  // Overlapping the last sector of the area: still no I/O.
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 20'480 - 7, 8, TRUE), TRUE);
  EXPECT_EQ(disk.Log().size(), before);

  // Ending exactly before the area, or starting right after it: the medium answers.
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS - 8, 8, TRUE), TRUE);
  EXPECT_EQ(disk.Log().size(), before + 1);
  EXPECT_TRUE(HoldsMedium(buf, kS - 8));
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 20'481, 8, TRUE), TRUE);
  EXPECT_EQ(disk.Log().size(), before + 2);
  EXPECT_TRUE(HoldsMedium(buf, kS + 20'481));
  EXPECT_EQ(reg.GetFirstSectors().size(), 1u);
}

TEST(BadSectorRegister, SwitchOffFailsAndRemembersNothing) {
  FaultyReader disk(400'000);
  disk.MarkBad(kS + 4);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(8 * 512);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, FALSE), FALSE);
  EXPECT_TRUE(reg.GetFirstSectors().empty());
  EXPECT_EQ(disk.Log().size(), 1u);  // no probing either

  // Learn the area with the switch on, then switch it off: the medium is asked again.
  ASSERT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, TRUE), TRUE);
  size_t before = disk.Log().size();
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, FALSE), FALSE);
  EXPECT_EQ(disk.Log().size(), before + 1);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS + 100, 8, FALSE), TRUE);
  EXPECT_TRUE(HoldsMedium(buf, kS + 100));
}

TEST(BadSectorRegister, ShortReadIsAFailure) {
  FaultyReader disk(400'000);
  disk.ShortAt(kS + 7);  // the last sector of the request arrives only in part
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(8 * 512, 0xAA);
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, FALSE), FALSE);
  EXPECT_TRUE(reg.GetFirstSectors().empty());

  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), kS, 8, TRUE), TRUE);
  EXPECT_TRUE(AllZero(buf));  // no stale tail
  EXPECT_EQ(reg.GetFirstSectors(), std::vector<uint64_t>{kS});
}

TEST(BadSectorRegister, RequestPastTheEndFailsWithoutRegistering) {
  FaultyReader disk(100);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(8 * 512, 0xAA);
  for (BOOL ignore : {FALSE, TRUE}) {
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 96, 8, ignore), FALSE);
    EXPECT_TRUE(AllZero(buf));
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), UINT64_MAX / 512 - 2, 8, ignore), FALSE);
  }
  EXPECT_TRUE(reg.GetFirstSectors().empty());
  EXPECT_TRUE(disk.Log().empty());
  // The last whole request that fits still reads.
  EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 92, 8, TRUE), TRUE);
  EXPECT_TRUE(HoldsMedium(buf, 92));
}

TEST(BadSectorRegister, ClosedMediumZeroFillsAndFails) {
  FaultyReader disk(100);
  disk.SetOpen(false);
  CBadSectorRegister reg;
  std::vector<uint8_t> buf(2 * 512, 0xAA);
  for (BOOL ignore : {FALSE, TRUE}) {
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_EQ(reg.ReadSectors(&disk, buf.data(), 0, 2, ignore), FALSE);
    EXPECT_TRUE(AllZero(buf));
  }
  EXPECT_EQ(reg.ReadSectors(nullptr, buf.data(), 0, 2, TRUE), FALSE);
  EXPECT_TRUE(disk.Log().empty());
}

TEST(BadSectorRegister, RangeBookkeeping) {
  CBadSectorRegister reg;
  EXPECT_EQ(reg.AddRange(500, 600), 0u);
  EXPECT_EQ(reg.AddRange(500, 9000), 0u);  // same first sector: the first record stays
  EXPECT_EQ(reg.FindRange(500)->u64Last, 600u);
  EXPECT_EQ(reg.InsertRange(nullptr), CBadSectorRegister::kErrorInvalidParameter);
  BadSectorRange r{100, 200};
  EXPECT_EQ(reg.InsertRange(&r), 0u);
  EXPECT_EQ(reg.GetFirstSectors(), (std::vector<uint64_t>{100, 500}));

  // Inclusive on both ends, on both ranges.
  EXPECT_TRUE(reg.IsBadRange(50, 100));
  EXPECT_TRUE(reg.IsBadRange(200, 300));
  EXPECT_FALSE(reg.IsBadRange(201, 499));
  EXPECT_TRUE(reg.IsBadRange(0, 10'000));
  EXPECT_TRUE(reg.IsBadRange(600, 600));

  EXPECT_TRUE(reg.RemoveRange(100));
  EXPECT_FALSE(reg.RemoveRange(100));
  EXPECT_FALSE(reg.FindRange(100).has_value());
  reg.Clear();
  EXPECT_TRUE(reg.GetFirstSectors().empty());
  EXPECT_FALSE(reg.IsBadRange(0, UINT64_MAX));
}

TEST(BadSectorRegister, DevicesFollowTheSettingsSwitch) {
  CAdvanceSettings* settings = GetAdvanceSettings();
  settings->bIgnoreBadSectors = FALSE;
  EXPECT_EQ(GetIgnoreBadSectors(), FALSE);
  settings->bIgnoreBadSectors = TRUE;
  EXPECT_EQ(GetIgnoreBadSectors(), TRUE);
  settings->bIgnoreBadSectors = FALSE;
  EXPECT_EQ(GetIgnoreBadSectors(), FALSE);
}

}  // namespace
