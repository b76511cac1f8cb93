// The header the device view and the self-drawn list share: its own font and a grey caption
// colour, and columns that never start narrower than their caption.
#pragma once

#include <QHeaderView>

#include <algorithm>
#include <vector>

namespace ui {

class CExtendHeaderCtrl : public QHeaderView {
 public:
  explicit CExtendHeaderCtrl(QWidget* parent = nullptr);

  // Sum of the widths of all columns (0 without columns).
  int GetTotalWidth() const;
  // Gives column `logical` the width `wanted`, or the width its caption needs when that is more;
  // that width stays the column's least in FitColumns.
  void SetColumnWidth(int logical, int wanted);
  // Widens every column to what its cells need (`contentWidth` of the column), never below its
  // least width, and gives the room left in `available` pixels to column `stretch`.
  template <typename ContentWidth>
  void FitColumns(ContentWidth contentWidth, int available, int stretch) {
    std::vector<int> widths(static_cast<size_t>(count()));
    int total = 0;
    for (int c = 0; c < count(); ++c) total += widths[static_cast<size_t>(c)] = std::max(LeastWidth(c), contentWidth(c));
    if (stretch >= 0 && stretch < count() && total < available) widths[static_cast<size_t>(stretch)] += available - total;
    for (int c = 0; c < count(); ++c) resizeSection(c, widths[static_cast<size_t>(c)]);
  }
  int LeastWidth(int logical) const;

 private:
  std::vector<int> m_leastWidths;
};

}  // namespace ui
