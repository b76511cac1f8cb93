// Texts for sizes, file times and file-system types, and the drawing helpers the views share.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

class QPainter;
class QPixmap;

namespace ui {

// "%.2f TB/GB/MB/KB": terabytes from 2^40 up, kilobytes below 2^20 and for negative sizes.
std::string FormatByteSize(int64_t bytes);
// The size of a count of 512-byte sectors. Counts beyond 32 bits are ordinary (disks of 2 TiB
// and more); a product too large for a signed 64-bit byte count is shown at that largest count.
std::string FormatSectorsAsSize(uint64_t sectors);
// "year-month-day hour:minute:second" without leading zeros, in the time the FILETIME holds
// (no conversion to local time).
std::string FormatFileTime(const FILETIME& time);
// "FAT12" ... "Unknown" for the codes 0 to 7; any other code gives an empty text.
std::string GetFileSystemTypeText(int code);
// True when `path` lies on a mounted NTFS file system (the kernel's or ntfs-3g's).
bool IsNtfsVolume(const char* path);

// Draws `bitmap` at (x, y) leaving the target visible where the bitmap has `transparent`.
void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, QColor transparent);
// Draws width x height pixels of `bitmap` at (x, y), its pixel at (keyX, keyY) giving the colour
// that shows `background` instead.
void DrawBitmapKeyedToBackground(QPainter& painter, int x, int y, int width, int height, const QPixmap& bitmap,
                                 int keyX, int keyY, QColor background);

// The type name and icon of a file as the desktop knows them; the program's own file icon when
// the desktop knows none.
struct ShellFileInfo {
  QString typeName;
  QIcon icon;
};
ShellFileInfo QueryShellFileInfo(const QString& path, bool isFolder);

}  // namespace ui
