// The times of a built tree are the running zone's wall-clock times of each second, also
// around a change of clocks and a leap second, where the offset changes within a day.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_properties.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "platform/wintypes.h"

namespace {

// Sets TZ for the life of the object and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_Old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (m_Old)
      ::setenv("TZ", m_Old->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> m_Old;
};

// The wall-clock time of `seconds` in the running zone, as 100 ns units since 1601.
uint64_t Expected(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<uint64_t>(timegm(&local) + 11'644'473'600LL) * 10'000'000ULL;
}

struct ZoneRow {
  const char* zone;
  std::vector<int64_t> times;
};

TEST(Ext2TreeTimes, EverySecondTakesItsOwnZoneOffset) {
  const std::vector<ZoneRow> rows = {
      // Summer time began at 01:00 UTC on 26 March 2023 and ended at 01:00 UTC on 29 October.
      {"Europe/Berlin", {1679792399, 1679792400, 1679792401, 1679790000, 1698541199, 1698541200, 1698542100}},
      // A zone counting leap seconds: one was inserted at the end of 2016, in the middle of a
      // quarter hour of its own count.
      {"right/UTC", {1483228825, 1483228826, 1483228827, 1483228400, 1483229000}},
  };
  for (const ZoneRow& row : rows)
    if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + row.zone))
      GTEST_SKIP() << "no zone file for " << row.zone << ": the zone data is not installed";
  for (const ZoneRow& row : rows) {
    testsupport::TempDir dir;
    const auto staging = dir.path() / "staging";
    for (size_t i = 0; i < row.times.size(); ++i) ext2test::Stage(staging, "t" + std::to_string(i), {1, 2, 3});
    const std::string image = dir.path() / "v.img";
    ASSERT_TRUE(ext2test::MakeImage(image, "-t ext2 -b 1024", staging, "2M"));
    for (size_t i = 0; i < row.times.size(); ++i)
      ASSERT_TRUE(ext2test::Debugfs(image, "sif /t" + std::to_string(i) + " mtime @" + std::to_string(row.times[i])));
    testsupport::MemoryDevice device = ext2test::LoadDevice(image);

    ZoneScope zone(row.zone);
    CExt2DirectoryTreeBuilder builder(0);
    ext2test::Tree root(builder.Build(&device, nullptr, 2, 0));
    ASSERT_TRUE(root) << row.zone;
    for (size_t i = 0; i < row.times.size(); ++i) {
      CFileNode* file = ext2test::Child(root.get(), "t" + std::to_string(i));
      ASSERT_NE(file, nullptr) << row.zone << " t" << i;
      FILETIME got{};
      file->GetProperties()->GetModificationTime(&got);
      EXPECT_EQ(platform::FileTimeToU64(got), Expected(row.times[i])) << row.zone << " at " << row.times[i];
    }
  }
}

}  // namespace
