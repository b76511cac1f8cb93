// The pictures of the skinned interface, painted from text with Qt's own painting at the size
// and scale of the moment, so that they stay sharp on any screen: the four states of a push
// button and the page banners.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace ui {

enum class ButtonLook { kNormal, kHover, kPressed, kDisabled };

// The face of a push button in `rect`; an "&" in `text` underlines the access key after it.
void PaintButtonFace(QPainter& painter, const QRect& rect, const QString& text, ButtonLook look);
// The same face as a picture of `size` at the device pixel ratio `scale`.
QPixmap DrawButtonBitmap(const QString& text, QSize size, ButtonLook look, qreal scale = 1.0);
// A banner filling `rect` with its title at the left.
void PaintBanner(QPainter& painter, const QRect& rect, const QString& title);

}  // namespace ui
