/*
 * Turns a picture id into a pixmap by way of a table that splits each id into a base and a mark.
 * The base comes from the first source that yields a pixmap, and the mark is then painted straight
 * onto it. The two public functions share the table and the marks and differ only in where the
 * base comes from. An id outside the table ends both early with a null pixmap.
 */
#include "ui/views/device_icons.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace ui {
namespace {

// Side in pixels. The coordinates in the painting functions below are written out for this size,
// so they do not follow a change of it.
constexpr int kSize = 48;

enum class Base { kFloppy, kDisk, kVolume, kUsb };
enum class Mark { kNone, kQuestion, kImage, kMinus };

struct Picture {
  uint16_t id;
  Base base;
  Mark mark;
};
// Ids may share a base and differ by mark alone: 211, 353 and 352 all start from the disk.
constexpr Picture kPictures[] = {
    {213, Base::kFloppy, Mark::kNone}, {211, Base::kDisk, Mark::kNone},   {212, Base::kVolume, Mark::kNone},
    {354, Base::kVolume, Mark::kQuestion}, {353, Base::kDisk, Mark::kImage}, {352, Base::kDisk, Mark::kMinus},
    {358, Base::kUsb, Mark::kNone},
};

// Only the low 16 bits are compared, so 0x100D5 finds the entry 213 (0xD5). The result points into
// the constant table and needs no freeing.
const Picture* FindPicture(uint32_t id) {
  for (const Picture& p : kPictures)
    if (p.id == (id & 0xFFFF)) return &p;
  return nullptr;
}

// Icon names of the freedesktop naming scheme, best first.
QStringList ThemeNames(Base base) {
  switch (base) {
    case Base::kFloppy: return {QStringLiteral("media-floppy")};
    case Base::kDisk: return {QStringLiteral("drive-harddisk")};
    case Base::kVolume: return {QStringLiteral("drive-removable-media")};
    case Base::kUsb: return {QStringLiteral("drive-removable-media-usb"), QStringLiteral("media-removable")};
  }
  return {};
}

// The folders icon themes are installed in: Qt's own list, which is short without a desktop
// session, and the icons folders of the XDG data folders.
QStringList IconFolders() {
  QStringList folders = QIcon::themeSearchPaths();
  // A folder already in Qt's list is left out, so that it is not searched twice.
  for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory))
    if (!folders.contains(folder)) folders << folder;
  return folders;
}

// Adwaita's coloured icons from the installed theme folders, whatever theme the desktop uses.
QPixmap FromAdwaita(const QString& name) {
  // The wanted size comes first, then larger ones in rising order, so that a picture is scaled
  // down and not blown up.
  static const char* const kSizes[] = {"48x48", "64x64", "96x96", "256x256", "512x512"};
  for (const QString& root : IconFolders()) {
    for (const char* size : kSizes) {
      const QString path = QStringLiteral("%1/Adwaita/%2/devices/%3.png").arg(root, QLatin1String(size), name);
      if (!QFileInfo::exists(path)) continue;
      QPixmap pixmap(path);
      // A file that exists but does not load falls through to the next size. The aspect ratio is
      // kept, so a picture that is not square fills 48 pixels in one direction only.
      if (!pixmap.isNull()) return pixmap.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
  }
  return {};
}

// Both sources are tried for one name before the next name gets its turn. For the USB base,
// Adwaita's picture of the first name therefore wins over the desktop theme's picture of the
// second.
QPixmap FromTheme(Base base) {
  for (const QString& name : ThemeNames(base)) {
    if (QIcon::hasThemeIcon(name)) {
      const QPixmap pixmap = QIcon::fromTheme(name).pixmap(kSize, kSize);
      if (!pixmap.isNull()) return pixmap;
    }
    QPixmap pixmap = FromAdwaita(name);
    if (!pixmap.isNull()) return pixmap;
  }
  return {};
}

QPixmap Blank() {
  QPixmap pixmap(kSize, kSize);
  // A new pixmap has undefined contents, so it is cleared before anything is painted on it.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A box drive seen from the front: metal case, a slot and a green light.
void PaintDrive(QPainter& p, QColor top, QColor bottom) {
  // The gradient runs from 12 to 38 while the case spans 14.5 to 34.5, so neither end colour is
  // reached in full.
  QLinearGradient fill(0, 12, 0, 38);
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.setPen(QPen(QColor(70, 75, 85), 1.5));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(4.5, 14.5, 39, 20), 4, 4);
  p.setPen(QPen(QColor(90, 95, 105), 1));
  p.drawLine(QPointF(9, 29.5), QPointF(30, 29.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 200, 80));
  p.drawEllipse(QRectF(35, 27, 4, 4));
}

QPixmap DrawBase(Base base) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (base) {
    case Base::kDisk: PaintDrive(p, QColor(225, 228, 235), QColor(150, 155, 165)); break;
    case Base::kVolume: PaintDrive(p, QColor(215, 232, 250), QColor(120, 160, 210)); break;
    case Base::kFloppy: {
      p.setPen(QPen(QColor(30, 40, 70), 1.5));
      p.setBrush(QColor(55, 75, 130));
      QPainterPath body;
      body.moveTo(7.5, 6.5);
      body.lineTo(36.5, 6.5);
      body.lineTo(41.5, 11.5);
      body.lineTo(41.5, 41.5);
      body.lineTo(7.5, 41.5);
      body.closeSubpath();
      p.drawPath(body);
      p.setBrush(QColor(200, 205, 215));
      p.drawRect(QRectF(14.5, 6.5, 18, 12));
      // The body's colour again, so that this rectangle looks like an opening in the light slide.
      p.setBrush(QColor(55, 75, 130));
      p.drawRect(QRectF(26, 9, 4, 7));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(12.5, 25.5, 24, 16));
      break;
    }
    case Base::kUsb: {
      p.setPen(QPen(QColor(60, 60, 70), 1.5));
      p.setBrush(QColor(190, 195, 205));
      p.drawRect(QRectF(17.5, 4.5, 13, 10));
      p.setBrush(QColor(40, 45, 55));
      p.drawRect(QRectF(20.5, 7.5, 2.5, 3));
      p.drawRect(QRectF(25, 7.5, 2.5, 3));
      QLinearGradient fill(14, 0, 34, 0);
      fill.setColorAt(0, QColor(70, 120, 200));
      fill.setColorAt(1, QColor(30, 70, 150));
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(14.5, 14.5, 19, 29), 3, 3);
      break;
    }
  }
  return pixmap;
}

// Changes the pixmap in place. The image sheet covers the upper left, while the other marks sit on
// a disc at the lower right.
void PaintMark(QPixmap& pixmap, Mark mark) {
  if (mark == Mark::kNone) return;
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor red(210, 30, 30);
  if (mark == Mark::kImage) {
    // A sheet with a folded corner over the disk, labelled as an image.
    QPainterPath sheet;
    sheet.moveTo(1.5, 1.5);
    sheet.lineTo(27.5, 1.5);
    sheet.lineTo(34.5, 8.5);
    sheet.lineTo(34.5, 30.5);
    sheet.lineTo(1.5, 30.5);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(80, 80, 90), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QFont font = p.font();
    // The starting size. The loop below takes it down a pixel at a time until the word fits 31 of
    // the sheet's 33 pixels, but stops at 6 even if it is still wider.
    font.setPixelSize(9);
    font.setBold(true);
    const QString word = QStringLiteral("image");
    // Narrower where the font is wide, so that the whole word shows.
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(word) > 31) font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.setPen(QColor(30, 80, 160));
    p.drawText(QRectF(1.5, 10, 33, 14), Qt::AlignCenter, word);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The white disc is 22 wide and the red one over it 19, which leaves a ring of 1.5 pixels that
  // sets the mark off from the picture.
  p.drawEllipse(QRectF(26, 24, 22, 22));
  p.setBrush(red);
  p.drawEllipse(QRectF(27.5, 25.5, 19, 19));
  if (mark == Mark::kMinus) {
    p.setBrush(Qt::white);
    // The bar's centre is 37, 35, the same as the red disc's.
    p.drawRect(QRectF(31, 33.5, 12, 3));
    return;
  }
  // Only the question mark is left at this point, the other marks having returned.
  QFont font = p.font();
  font.setPixelSize(16);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(27.5, 25.5, 19, 19), Qt::AlignCenter, QStringLiteral("?"));
}

}  // namespace

QPixmap LoadDeviceBitmap(uint32_t id) {
  const Picture* picture = FindPicture(id);
  if (picture == nullptr) return {};
  QPixmap pixmap = FromTheme(picture->base);
  if (pixmap.isNull()) pixmap = DrawBase(picture->base);
  PaintMark(pixmap, picture->mark);
  return pixmap;
}

QPixmap DrawDeviceBitmap(uint32_t id) {
  const Picture* picture = FindPicture(id);
  if (picture == nullptr) return {};
  QPixmap pixmap = DrawBase(picture->base);
  PaintMark(pixmap, picture->mark);
  return pixmap;
}

}  // namespace ui
