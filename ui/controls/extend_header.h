// The header the device view and the self-drawn list share: its own font and a grey caption
// colour, and columns that never start narrower than their caption.
#pragma once

#include <QHeaderView>

namespace ui {

class CExtendHeaderCtrl : public QHeaderView {
 public:
  explicit CExtendHeaderCtrl(QWidget* parent = nullptr);

  // Sum of the widths of all columns (0 without columns).
  int GetTotalWidth() const;
  // Gives column `logical` the width `wanted`, or the width its caption needs when that is more.
  void SetColumnWidth(int logical, int wanted);
};

}  // namespace ui
