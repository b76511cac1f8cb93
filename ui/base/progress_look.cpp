/*
 * Sets the shared look of progress windows: a white dialog background and a pale bar without text,
 * both done through palettes.
 */
#include "ui/base/progress_look.h"

#include <QColor>
#include <QPalette>
#include <QProgressBar>
#include <QWidget>

namespace ui {

void WhiteBackground(QWidget* dialog) {
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window, Qt::white);
  dialog->setPalette(palette);
  // Without this a child widget would not paint its Window colour.
  dialog->setAutoFillBackground(true);
}

// The parent owns the bar. Pass a maximum above 0, since Qt draws the range 0 to 0 as busy.
QProgressBar* NewProgressBar(QWidget* parent, int maximum) {
  auto* bar = new QProgressBar(parent);
  // A range from the start: never the busy animation.
  bar->setRange(0, maximum);
  bar->setValue(0);
  bar->setTextVisible(false);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Highlight, QColor(97, 185, 228));
  palette.setColor(QPalette::Base, QColor(242, 248, 250));
  palette.setColor(QPalette::Window, QColor(242, 248, 250));
  bar->setPalette(palette);
  return bar;
}

}  // namespace ui
