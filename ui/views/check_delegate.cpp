#include "ui/views/check_delegate.h"

#include <QApplication>
#include <QStyle>

namespace ui {

QRect CCheckDelegate::CheckRect(QStyleOptionViewItem option, const QModelIndex& index) const {
  initStyleOption(&option, index);
  if (!(option.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget);
}

}  // namespace ui
