/*
 * Paints button faces and banners straight through a QPainter. A face takes its colours from its
 * look, then gets a gradient body and its text on top. DrawButtonBitmap runs that same painting on
 * a new pixmap, so a picture and a directly painted face agree. Both painting functions save and
 * restore the painter, so the caller's pen, brush and font survive.
 */
#include "ui/base/skin.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace ui {

void PaintButtonFace(QPainter& painter, const QRect& rect, const QString& text, ButtonLook look) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor top(232, 240, 252), bottom(190, 210, 240), border(90, 120, 170), ink(20, 40, 80);
  switch (look) {
    case ButtonLook::kNormal: break;
    case ButtonLook::kHover: top = QColor(245, 250, 255), bottom = QColor(170, 205, 250); break;
    case ButtonLook::kPressed: top = QColor(160, 190, 235), bottom = QColor(215, 228, 248); break;
    case ButtonLook::kDisabled:
      top = bottom = QColor(235, 235, 235), border = QColor(170, 170, 170), ink = QColor(150, 150, 150);
      break;
  }
  QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  painter.setBrush(fill);
  painter.setPen(border);
  // A one-pixel pen is centred on its path: the half-pixel inset keeps the whole border inside
  // `rect` and on whole pixels.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  QFont font = painter.font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(ink);
  const QPoint shift = look == ButtonLook::kPressed ? QPoint(1, 1) : QPoint(0, 0);
  // A face of one line's height never wraps: a second line would be cut in half.
  const QRect area = rect.adjusted(4, 2, -4, -2);
  // Measured after the bold font is set. A rect 30 high leaves 26 here: with a line spacing of 14,
  // two lines need 28, so the text stays on one.
  const bool roomForTwo = area.height() >= 2 * painter.fontMetrics().lineSpacing();
  painter.drawText(area.translated(shift),
                   Qt::AlignCenter | (roomForTwo ? Qt::TextWordWrap : Qt::TextSingleLine) | Qt::TextShowMnemonic, text);
  painter.restore();
}

QPixmap DrawButtonBitmap(const QString& text, QSize size, ButtonLook look, qreal scale) {
  // 100x30 at scale 1.5 gives 150x45 device pixels. With the ratio set before the painter opens,
  // painting still uses the 100x30 coordinates.
  QPixmap pixmap(size * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  PaintButtonFace(painter, QRect(QPoint(0, 0), size), text, look);
  return pixmap;
}

void PaintBanner(QPainter& painter, const QRect& rect, const QString& title) {
  painter.save();
  QLinearGradient fill(rect.topLeft(), rect.topRight());
  fill.setColorAt(0, QColor(40, 80, 150));
  fill.setColorAt(1, QColor(150, 185, 235));
  painter.fillRect(rect, fill);
  QFont font = painter.font();
  font.setBold(true);
  font.setPointSize(13);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(rect.adjusted(20, 0, -20, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
  painter.restore();
}

}  // namespace ui
