// The pictures of the skinned interface, drawn from text with Qt's own painting: the four
// states of a push button and the page banners.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace ui {

enum class ButtonLook { kNormal, kHover, kPressed, kDisabled };

QPixmap DrawButtonBitmap(const QString& text, QSize size, ButtonLook look);
// A banner of `width` x `height` with its title at the left.
QPixmap DrawBanner(const QString& title, int width, int height);

}  // namespace ui
