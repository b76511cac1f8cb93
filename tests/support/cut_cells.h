// The cells of a list that do not show their whole text at the columns' present widths, for
// screenshot tests that check that nothing a person must read is cut.
#pragma once

#include <string>
#include <vector>

#include "ui/controls/extend_list.h"
#include "ui/views/device_view.h"

namespace testsupport {

// "row R, column C: text" for every cut cell; empty when every text shows whole.
template <typename List>
std::vector<std::string> CutCells(const List& list, int rows, int columns) {
  std::vector<std::string> cut;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      if (list.IsCellCut(row, column))
        cut.push_back("row " + std::to_string(row) + ", column " + std::to_string(column) + ": " +
                      list.model()->index(row, column).data().toString().toStdString());
  return cut;
}

inline std::vector<std::string> CutCells(const ui::CExtendListCtrl& list) {
  return CutCells(list, list.GetRowCount(), list.model()->columnCount());
}
inline std::vector<std::string> CutCells(const ui::CDeviceSelectView& view) {
  return CutCells(view, view.GetItemCount(), view.model()->columnCount());
}

}  // namespace testsupport
