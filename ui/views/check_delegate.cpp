/*
 * Paints a partly checked item in two steps: the base class draws it with an unchecked box, then
 * paint rules a dash across that box. The base paint calls initStyleOption, so a flag raised
 * around that call is how the state gets swapped for the drawing alone.
 */
#include "ui/views/check_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace ui {

QRect CCheckDelegate::CheckRect(QStyleOptionViewItem option, const QModelIndex& index) const {
  initStyleOption(&option, index);
  if (!(option.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget);
}

void CCheckDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (m_bPartialAsEmpty && option->checkState == Qt::PartiallyChecked) option->checkState = Qt::Unchecked;
}

void CCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(Qt::CheckStateRole).toInt() != Qt::PartiallyChecked) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  m_bPartialAsEmpty = true;
  QStyledItemDelegate::paint(painter, option, index);
  // Lowered right after the base paint, because initStyleOption serves each later item too and
  // would show partly checked ones as unchecked.
  m_bPartialAsEmpty = false;
  const QRect box = CheckRect(option, index);
  if (!box.isValid()) return;
  painter->save();
  painter->setPen(QPen(option.palette.color(QPalette::Text), 2));
  const int y = box.center().y();
  painter->drawLine(box.left() + 3, y, box.right() - 3, y);
  painter->restore();
}

}  // namespace ui
