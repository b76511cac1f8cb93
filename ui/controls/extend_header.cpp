#include "ui/controls/extend_header.h"

#include <QFont>
#include <QPalette>

#include <algorithm>

namespace ui {

CExtendHeaderCtrl::CExtendHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::ButtonText, QColor(93, 93, 93));
  palette.setColor(QPalette::WindowText, QColor(93, 93, 93));
  setPalette(palette);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setSectionsMovable(false);
  setSectionsClickable(false);
  setHighlightSections(false);
  setStretchLastSection(false);
  setSectionResizeMode(QHeaderView::Interactive);
  setMinimumSectionSize(8);
}

int CExtendHeaderCtrl::GetTotalWidth() const { return length(); }

void CExtendHeaderCtrl::SetColumnWidth(int logical, int wanted) {
  if (logical < 0 || logical >= count()) return;
  resizeSection(logical, std::max(wanted, sectionSizeFromContents(logical).width()));
}

}  // namespace ui
