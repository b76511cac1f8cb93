// The item delegate of the file views: the style's own drawing, and where it puts an
// item's check box, so that the views can toggle on a press of that box themselves.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

class CCheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // `option` as the view prepares it for the item's cell; empty when the item has no box.
  QRect CheckRect(QStyleOptionViewItem option, const QModelIndex& index) const;
};

}  // namespace ui
