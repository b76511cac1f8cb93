/*
 * Styles a horizontal header and keeps a least width for its columns. SetColumnWidth stores the
 * larger of the wanted and the caption width, and LeastWidth compares that stored value with the
 * caption as it measures now, so a longer caption still raises the floor.
 */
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
  const int width = std::max(wanted, sectionSizeFromContents(logical).width());
  // Grown on demand. Columns never given a width hold 0 here, which leaves LeastWidth with their
  // caption width alone.
  if (m_leastWidths.size() < static_cast<size_t>(count())) m_leastWidths.resize(static_cast<size_t>(count()), 0);
  m_leastWidths[static_cast<size_t>(logical)] = width;
  resizeSection(logical, width);
}

int CExtendHeaderCtrl::LeastWidth(int logical) const {
  const int caption = logical >= 0 && logical < count() ? sectionSizeFromContents(logical).width() : 0;
  const int set = logical >= 0 && static_cast<size_t>(logical) < m_leastWidths.size() ? m_leastWidths[static_cast<size_t>(logical)] : 0;
  return std::max(set, caption);
}

}  // namespace ui
