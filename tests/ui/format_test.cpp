/*
 * Checks the shared text, drawing and file-type helpers of the user interface and the message pump
 * under it. The text tests compare exact strings, so the unit borders and the rounding are fixed
 * along with the wording. The drawing test paints onto a plainly filled image and reads single
 * pixels back. What the system decides, such as type names and icons, is checked only for being
 * there. The pump test installs a hook and must take it out again before it ends.
 */
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "platform/pump.h"
#include "ui/base/file_types.h"
#include "ui/base/format.h"

namespace {

// The unit is chosen before rounding: 1048575 bytes is just short of 1 MB, so it stays in KB and
// rounds up to 1024.00.
TEST(FormatByteSize, PicksTheUnitByMagnitude) {
  const struct {
    int64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0.00 KB"},          {1023, "1.00 KB"},           {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},    {1073741823, "1024.00 MB"},  {1073741824, "1.00 GB"},
      {1099511627776, "1.00 TB"}, {-2048, "-2.00 KB"},       {INT64_MAX, "8388608.00 TB"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ui::FormatByteSize(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(ui::FormatSectorsAsSize(4294967295u), "2.00 TB");
  EXPECT_EQ(ui::FormatSectorsAsSize(2048), "1.00 MB");
  EXPECT_EQ(ui::FormatSectorsAsSize(uint64_t{1} << 33), "4.00 TB") << "a disk beyond 32-bit sector counts";
  // UINT64_MAX * 512 does not fit in 64 bits, so the size stops at INT64_MAX - 511, the largest
  // multiple of 512 an int64_t holds.
  EXPECT_EQ(ui::FormatSectorsAsSize(UINT64_MAX), ui::FormatByteSize(INT64_MAX - 511)) << "no overflow";
}

FILETIME FromUnix(int64_t seconds) {
  // A FILETIME counts 100 ns ticks from 1601, hence the shift of the Unix epoch by 11644473600
  // seconds and the factor of ten million.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST(FormatFileTime, WritesTheFieldsWithoutLeadingZeros) {
  EXPECT_EQ(ui::FormatFileTime(FromUnix(1236240249)), "2009-3-5 8:4:9");
  EXPECT_EQ(ui::FormatFileTime(FILETIME{0, 0}), "1601-1-1 0:0:0");
  EXPECT_EQ(ui::FormatFileTime(FromUnix(951782400)), "2000-2-29 0:0:0");
  // 2100 is no leap year, so one second later is March 1, whereas 2000 above has its February 29.
  EXPECT_EQ(ui::FormatFileTime(FromUnix(4107542399)), "2100-2-28 23:59:59");
  // Not a valid file time: nothing rather than garbage.
  EXPECT_EQ(ui::FormatFileTime(FILETIME{0, 0x80000000u}), "");
}

TEST(FileSystemTypeText, NamesTheEightCodes) {
  const char* kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "Unknown"};
  for (int code = 0; code < 8; ++code) EXPECT_EQ(ui::GetFileSystemTypeText(code), kNames[code]);
  EXPECT_EQ(ui::GetFileSystemTypeText(8), "");
  EXPECT_EQ(ui::GetFileSystemTypeText(-1), "");
}

TEST(IsNtfsVolume, IsFalseWithoutAnNtfsMount) {
  EXPECT_FALSE(ui::IsNtfsVolume(nullptr));
  EXPECT_FALSE(ui::IsNtfsVolume("/no/such/folder"));
  EXPECT_FALSE(ui::IsNtfsVolume("/proc"));
}

TEST(BitmapHelpers, TransparentAndKeyedPixelsShowWhatIsBehind) {
  QPixmap bitmap(4, 1);
  {
    QImage image(4, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 255, 255));
    image.setPixel(1, 0, qRgb(0, 0, 255));
    image.setPixel(2, 0, qRgb(255, 255, 255));
    image.setPixel(3, 0, qRgb(0, 0, 255));
    bitmap = QPixmap::fromImage(image);
  }
  QImage target(4, 1, QImage::Format_RGB32);
  // Red occurs nowhere in the bitmap, so a red pixel afterwards can only be background showing
  // through the white key.
  target.fill(qRgb(255, 0, 0));
  {
    QPainter painter(&target);
    ui::DrawTransparentBitmap(painter, bitmap, 0, 0, Qt::white);
  }
  EXPECT_EQ(target.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 255));
  EXPECT_EQ(target.pixel(2, 0), qRgb(255, 0, 0));

  target.fill(qRgb(0, 0, 0));
  {
    QPainter painter(&target);
    // The key is the blue pixel at (1, 0); only three columns are copied.
    ui::DrawBitmapKeyedToBackground(painter, 0, 0, 3, 1, bitmap, 1, 0, QColor(0, 255, 0));
  }
  EXPECT_EQ(target.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(1, 0), qRgb(0, 255, 0));
  EXPECT_EQ(target.pixel(3, 0), qRgb(0, 0, 0));
}

TEST(RegisteredFileTypes, AllFilesComeFirstAndExtensionsJoin) {
  ui::CRegisteredFileTypeMap map;
  map.AddExtension("Text document", ".txt");
  map.AddExtension("text DOCUMENT", ".text");
  map.AddExtension("Text document", ".txt");
  ASSERT_EQ(map.Types().size(), 1u);
  EXPECT_EQ(map.Types().begin()->second, ".txt;.text");

  map.Load();
  ASSERT_GE(map.Types().size(), 3u);
  auto it = map.Types().begin();
  EXPECT_EQ(it->first, ".00(All Files)");
  EXPECT_EQ(it->second, "*");
  ++it;
  EXPECT_EQ(it->first.substr(0, 3), ".01");
  bool foundPng = false;
  for (const auto& [name, extensions] : map.Types()) {
    // The added semicolons make the search match whole extensions only: .apng does not pass for
    // .png.
    if ((";" + extensions + ";").find(";.png;") != std::string::npos) foundPng = true;
    EXPECT_NE(ui::TypeKeyLess{}(name, name), true);
  }
  EXPECT_TRUE(foundPng);
}

TEST(ShellFileInfo, NamesKnownTypesAndAlwaysGivesAnIcon) {
  const ui::ShellFileInfo picture = ui::QueryShellFileInfo(QStringLiteral("holiday.png"), false);
  EXPECT_FALSE(picture.typeName.isEmpty());
  EXPECT_FALSE(picture.icon.isNull());
  const ui::ShellFileInfo folder = ui::QueryShellFileInfo(QStringLiteral("Root"), true);
  EXPECT_FALSE(folder.icon.isNull());
  const ui::ShellFileInfo unknown = ui::QueryShellFileInfo(QStringLiteral("data.zz9unknown"), false);
  EXPECT_FALSE(unknown.icon.isNull());
}

TEST(Pump, WaitsForTheFlagAndRunsTheHook) {
  // Static, so the hook can reach the counter without a capture. The worker sets the flag only
  // after three hook runs, so the wait ends only if the pump keeps calling the hook.
  static std::atomic<int> pumped{0};
  platform::SetPumpHook([] { pumped.fetch_add(1); });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (pumped.load() < 3) std::this_thread::yield();
    done.store(true);
  });
  platform::PumpMessagesUntil(done);
  worker.join();
  EXPECT_GE(pumped.load(), 3);
  platform::SetPumpHook(nullptr);
  const int before = pumped.load();
  platform::PumpMessages();
  EXPECT_EQ(pumped.load(), before);
}

}  // namespace
