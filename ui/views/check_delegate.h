// The item delegate of the file views: the style's own drawing with a dash in the box of
// a partly ticked folder, and where it puts an item's check box, so that the views can
// toggle on a press of that box themselves.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

class CCheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // `option` as the view prepares it for the item's cell; empty when the item has no box.
  QRect CheckRect(QStyleOptionViewItem option, const QModelIndex& index) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  // Set while a partly ticked box is drawn empty, for the dash to go in.
  mutable bool m_bPartialAsEmpty = false;
};

}  // namespace ui
