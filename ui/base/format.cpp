/*
 * Turns sizes, file times and file-system codes into text, tells whether a path lies on NTFS, and
 * provides bitmap drawing and file icon lookup. Sector counts go through the byte formatter, and
 * file times through a day-to-date conversion. The NTFS check asks the kernel for the file-system
 * number first and reads the mount table only when that doesn't settle it.
 */
#include "ui/base/format.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace ui {
namespace {

std::string Printf2(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 1 March of year 0, so a leap day falls at the end of the counted year. Day 0 of
  // 1970 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1,
  // year 1970.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down and keep doe
  // within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year counted from March, so they belong to the next civil year.
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

constexpr long kNtfsKernelMagic = 0x5346544e;  // the old read-only driver
constexpr long kNtfs3Magic = 0x7366746e;

// The file-system type of the mount that holds `path`, from the kernel's mount table.
std::string MountTypeOf(const char* path) {
  struct stat st{};
  if (::stat(path, &st) != 0) return {};
  // The third field of a mountinfo line is the device as major:minor, so matching it finds the
  // mount without comparing path prefixes.
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin;
    fields >> id >> parent >> majmin;
    if (majmin != device) continue;
    // A varying number of optional fields precedes the separator, so the type is found after " -
    // ": "41 29 8:17 / /data rw shared:20 - ext4 /dev/sdb1 rw" gives "ext4".
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

}  // namespace

std::string FormatByteSize(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // Units are powers of 1024: 1536 gives "1.50 KB", 1048576 gives "1.00 MB" and -2048 gives "-2.00
  // KB".
  if (bytes >= (int64_t{1} << 40)) return Printf2("%.2f TB", b / static_cast<double>(int64_t{1} << 40));
  if (bytes < 0) return Printf2("%.2f KB", b / 1024.0);
  if (bytes >= (int64_t{1} << 30)) return Printf2("%.2f GB", b / static_cast<double>(int64_t{1} << 30));
  if (bytes < (int64_t{1} << 20)) return Printf2("%.2f KB", b / 1024.0);
  return Printf2("%.2f MB", b / static_cast<double>(int64_t{1} << 20));
}

std::string FormatSectorsAsSize(uint64_t sectors) {
  // Capping before the multiplication keeps the product from wrapping or turning negative in the
  // cast; 4096 sectors become 2097152 bytes, "2.00 MB".
  constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX) / 512;
  return FormatByteSize(static_cast<int64_t>(std::min(sectors, kLargest) * 512));
}

std::string FormatFileTime(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Times with the top bit set are not valid file times; show nothing rather than garbage.
  if (ticks >> 63) return {};
  // A FILETIME counts 100-nanosecond ticks from 1601, so a zero time prints "1601-1-1 0:0:0", not
  // an empty text. Second 45296 of a day prints as 12:34:56.
  const uint64_t seconds = ticks / 10'000'000;
  constexpr int64_t kDays1601To1970 = 134774;
  const int64_t days = static_cast<int64_t>(seconds / 86400) - kDays1601To1970;
  const unsigned secondOfDay = static_cast<unsigned>(seconds % 86400);
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d-%u-%u %u:%u:%u", static_cast<int>(year), month, day, secondOfDay / 3600,
                secondOfDay / 60 % 60, secondOfDay % 60);
  return buffer;
}

std::string GetFileSystemTypeText(int code) {
  static const char* const kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "Unknown"};
  if (code < 0 || code > 7) return {};
  return kNames[code];
}

bool IsNtfsVolume(const char* path) {
  if (path == nullptr) return false;
  struct statfs fs{};
  if (::statfs(path, &fs) != 0) return false;
  if (fs.f_type == kNtfsKernelMagic || fs.f_type == kNtfs3Magic) return true;
  const std::string type = MountTypeOf(path);
  // rfind with position 0 tests only the start of the text, so "ntfs3" passes too.
  return type.rfind("ntfs", 0) == 0 || type.rfind("fuse.ntfs", 0) == 0 || type.rfind("fuseblk.ntfs", 0) == 0;
}

void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, QColor transparent) {
  QPixmap copy = bitmap;
  // Setting the mask detaches the copy, so the caller's pixmap stays as it was.
  copy.setMask(bitmap.createMaskFromColor(transparent, Qt::MaskInColor));
  painter.drawPixmap(x, y, copy);
}

void DrawBitmapKeyedToBackground(QPainter& painter, int x, int y, int width, int height, const QPixmap& bitmap,
                                 int keyX, int keyY, QColor background) {
  // The 32-bit format lets each scan line be read as QRgb values; alpha takes part in the key
  // comparison.
  QImage image = bitmap.toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return;
  if (image.valid(keyX, keyY)) {
    // The key is read before the loop because its own pixel is replaced too. A key position
    // outside the image leaves the colours alone.
    const QRgb key = image.pixel(keyX, keyY);
    const QRgb replacement = background.rgba();
    for (int row = 0; row < image.height(); ++row) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
      for (int col = 0; col < image.width(); ++col)
        if (line[col] == key) line[col] = replacement;
    }
  }
  painter.drawImage(QPoint(x, y), image, QRect(0, 0, width, height));
}

ShellFileInfo QueryShellFileInfo(const QString& path, bool isFolder) {
  static QMimeDatabase database;
  ShellFileInfo info;
  // Matching goes by name alone, so the file need not exist or be readable.
  QMimeType type = isFolder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                            : database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  if (type.isValid()) {
    info.typeName = type.comment();
    info.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  }
  // The style's icon needs a running application; without one the icon may stay null.
  if (info.icon.isNull() && qApp != nullptr)
    info.icon = QApplication::style()->standardIcon(isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  return info;
}

}  // namespace ui
