/*
 * Draws the file views' small pictures in code, each on a transparent pixmap of its own. The
 * folder and drive images are drawn together on the first call of FolderStateIcon and shared from
 * then on, while the marks and arrows are drawn anew on every call. As these are pixmaps, the
 * application object has to exist before any of them is asked for.
 */
#include "ui/views/view_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>

#include <array>

#include "filetree/file_properties.h"

namespace ui {
namespace {

// Coordinates are on the 16 by 16 image. They lie on half pixels so that a pen one pixel wide,
// centred on 1.5, fills the pixel from 1 to 2 instead of blurring over two.
void DrawFolder(QPainter& p) {
  p.setPen(QColor(150, 110, 20));
  p.setBrush(QColor(240, 200, 90));
  QPainterPath path;
  path.moveTo(1.5, 3.5);
  path.lineTo(6.5, 3.5);
  path.lineTo(8.0, 5.0);
  path.lineTo(14.5, 5.0);
  path.lineTo(14.5, 13.5);
  path.lineTo(1.5, 13.5);
  path.closeSubpath();
  p.drawPath(path);
  p.setPen(QColor(255, 235, 170));
  p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
}

void DrawDrive(QPainter& p) {
  p.setPen(QColor(90, 90, 100));
  p.setBrush(QColor(200, 200, 210));
  p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
  // Without a pen the light and the slot keep their exact size; an outline would swamp a light of
  // 2 by 1.5.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 170, 0));
  p.drawRect(QRectF(11, 9, 2, 1.5));
  p.setBrush(QColor(120, 120, 130));
  p.drawRect(QRectF(3, 9, 5, 1));
}

// A letter over the lower right of a folder, on a white disc so it reads on the yellow.
void DrawLetter(QPainter& p, QChar letter, QColor colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawEllipse(QRectF(6.5, 5.5, 9, 10));
  QFont font;
  // Pixels rather than points, so that the letter fits the disc at any screen resolution.
  font.setPixelSize(10);
  font.setBold(true);
  p.setFont(font);
  p.setPen(colour);
  p.drawText(QRectF(6.5, 5.0, 9, 11), Qt::AlignCenter, QString(letter));
}

QPixmap DrawImage(int image) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (image == kImageDrive) {
    DrawDrive(p);
    return pixmap;
  }
  // Every image but the drive starts as the plain folder, and a letter goes on top where one
  // belongs.
  DrawFolder(p);
  switch (image) {
    case kImageDeletedFolder:
      DrawLetter(p, QLatin1Char('d'), QColor(220, 0, 0));
      break;
    case kImageUnknownFolder:
      DrawLetter(p, QLatin1Char('?'), QColor(220, 0, 0));
      break;
    case kImageTempFolder:
      DrawLetter(p, QLatin1Char('U'), QColor(0, 0, 230));
      break;
    default:
      break;
  }
  return pixmap;
}

}  // namespace

QIcon FolderStateIcon(int image) {
  // Made once and kept to the end: pixmaps must not outlive the application in a static's
  // destructor.
  static const auto* icons = [] {
    // The index is the FolderImage value, so a new image needs the array, this loop and the range
    // check below extended together.
    auto* all = new std::array<QIcon, 5>;
    for (int i = 0; i < 5; ++i) {
      // Given for the selected state too, since Qt would otherwise tint the normal picture for a
      // selected item.
      const QPixmap pixmap = DrawImage(i);
      (*all)[i].addPixmap(pixmap, QIcon::Normal);
      (*all)[i].addPixmap(pixmap, QIcon::Selected);
    }
    return all;
  }();
  // A number outside 0 to 4 gives the ordinary folder instead of reading past the array.
  return (*icons)[image >= 0 && image < 5 ? image : kImageFolder];
}

QColor NameColour(WORD attributes) {
  if (attributes & kFileAttributeCompressed) return QColor(0, 0, 255);
  if (attributes & kFileAttributeEncrypted) return QColor(0, 160, 0);
  return {};
}

QPixmap DeletedMark() {
  QPixmap pixmap(9, 11);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A d in strokes: a bowl and a stem, with a light outline so it shows on any icon.
  for (const auto& [colour, width] : {std::pair{QColor(255, 255, 255), 3.2}, std::pair{QColor(220, 0, 0), 1.6}}) {
    // White goes first at 3.2 wide, then red at 1.6 over it, which leaves 0.8 of white on each
    // side. The other order would cover the red.
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1.6, 4.6, 4.6, 5.0));
    p.drawLine(QPointF(6.4, 1.2), QPointF(6.4, 9.8));
  }
  return pixmap;
}

QIcon WithDeletedMark(const QIcon& icon) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the icon.
    QPainter p(&pixmap);
    icon.paint(&p, QRect(0, 0, 16, 16));
    // The mark is 11 high, so starting at 5 it ends exactly at the bottom edge, 16.
    p.drawPixmap(0, 5, DeletedMark());
  }
  QIcon marked;
  marked.addPixmap(pixmap, QIcon::Normal);
  marked.addPixmap(pixmap, QIcon::Selected);
  return marked;
}

QPixmap BrokenPictureMark(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // All that follows is in units of a 48 by 48 picture; a size of 96 doubles everything, pen
  // widths included.
  p.scale(size / 48.0, size / 48.0);
  // Two halves of a framed landscape, pulled apart along a jagged tear.
  const QPolygonF tear({{24, 6}, {20, 16}, {27, 24}, {21, 33}, {25, 42}});
  for (int half = 0; half < 2; ++half) {
    QPolygonF outline;
    // Each half moves 2 units outwards, which opens a gap of 4 along the tear. The outer edges
    // come to 1.5 and 46.5, leaving room for the outline.
    const double shift = half == 0 ? -2.0 : 2.0;
    const double edge = half == 0 ? 3.5 : 44.5;
    outline << QPointF(edge + shift, 6);
    for (const QPointF& point : tear) outline << point + QPointF(shift, 0);
    outline << QPointF(edge + shift, 42);
    p.setPen(QPen(QColor(110, 110, 120), 1.5));
    p.setBrush(QColor(225, 232, 240));
    p.drawPolygon(outline);
    p.save();
    // Both halves draw the whole landscape, and the clip keeps the part on their own side; the
    // sun, right of the tear, thus shows in the right half alone. The restore below lifts the clip
    // for the next half and the cross.
    p.setClipRegion(QRegion(outline.toPolygon()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 170, 90));
    p.drawPolygon(QPolygonF({{0 + shift, 42}, {16 + shift, 24}, {28 + shift, 34}, {36 + shift, 26}, {48 + shift, 42}}));
    p.setBrush(QColor(240, 190, 60));
    p.drawEllipse(QPointF(36 + shift, 15), 4, 4);
    p.restore();
  }
  // A wider white cross beneath leaves a border of 1.25 around the red one.
  p.setPen(QPen(QColor(255, 255, 255), 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(31, 31), QPointF(43, 43));
  p.drawLine(QPointF(43, 31), QPointF(31, 43));
  p.setPen(QPen(QColor(210, 0, 0), 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(31, 31), QPointF(43, 43));
  p.drawLine(QPointF(43, 31), QPointF(31, 43));
  return pixmap;
}

QPixmap SortArrowPixmap(int arrow) {
  if (arrow != kArrowUp && arrow != kArrowDown) return {};
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(110, 110, 110));
  // Both directions fill the same box, 1.5 to 10.5 across and 3 to 9 down, so the arrow does not
  // shift when the sort order turns.
  QPolygonF triangle;
  if (arrow == kArrowUp)
    triangle << QPointF(6, 3) << QPointF(10.5, 9) << QPointF(1.5, 9);
  else
    triangle << QPointF(1.5, 3) << QPointF(10.5, 3) << QPointF(6, 9);
  p.drawPolygon(triangle);
  return pixmap;
}

}  // namespace ui
