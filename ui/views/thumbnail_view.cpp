/*
 * Paints the thumbnail cells and turns scrolling, resizing, mouse and keyboard input on the grid
 * into calls on the owning list control. The delegate's geometry helpers fix where picture, check
 * box and name go, and the view uses the same helpers for its grid and its click tests, so what is
 * drawn and what is clicked agree. Scrolling, resizing and showing start a zero timer; when it
 * fires, the visible rows are worked out from the layout and handed to the owner. Painting never
 * waits for a picture: it asks the loader what it has for the row and draws an icon meanwhile.
 */
#include "ui/views/thumbnail_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/thumbnail_loader.h"
#include "ui/views/view_pictures.h"

namespace ui {

// ---- CThumbnailDelegate ----

CThumbnailDelegate::CThumbnailDelegate(CFileListCtrl* owner, QObject* parent)
    : QStyledItemDelegate(parent), m_pOwner(owner) {}

// The terms follow the cell from top to bottom: 4 above the picture, 80 for its box, 4 between,
// the name's line, 4 below. A font 15 pixels high gives 107. The name's rectangle in paint relies
// on the same sums.
QSize CThumbnailDelegate::CellSize(const QFontMetrics& metrics) {
  return {kCellWidth, kPictureTop + CThumbnailLoader::kBox + 4 + metrics.height() + 4};
}

QRect CThumbnailDelegate::PictureBox(const QRect& cell) {
  const int box = CThumbnailLoader::kBox;
  return {cell.left() + (cell.width() - box) / 2, cell.top() + kPictureTop, box, box};
}

// An 80 by 45 picture starts 17 pixels below the top of the box, and a 48 pixel icon 16 pixels in
// from both sides.
QRect CThumbnailDelegate::PictureRect(const QRect& cell, QSize size) {
  const QRect box = PictureBox(cell);
  return {box.left() + (box.width() - size.width()) / 2, box.top() + (box.height() - size.height()) / 2, size.width(),
          size.height()};
}

// The indicator's size comes from the style, so paint and the view's hit test both have to come
// through here to get the same rectangle.
QRect CThumbnailDelegate::CheckRect(const QStyleOptionViewItem& option) const {
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget);
  const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, widget);
  return {option.rect.left() + 3, option.rect.top() + 3, w, h};
}

QSize CThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return CellSize(option.fontMetrics);
}

void CThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  CFileNode* node = m_pOwner->Model()->NodeAt(index.row());
  // Leaves before the painter is saved, so save and restore stay paired.
  if (node == nullptr) return;
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  painter->save();
  // The style's own item background: selection and hover as in the list.
  item.features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                     QStyleOptionViewItem::HasDisplay);
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

  // The thumbnail when the loader made one; a broken picture when a picture did not decode;
  // the type's icon otherwise and while the loader has not come to the row.
  QImage picture;
  // The loader knows pictures by row number, not by node, so its cache has to be cleared whenever
  // rows come to mean other files.
  const CThumbnailLoader::State state = m_pOwner->Thumbnails()->Find(index.row(), &picture);
  QRect drawn;
  if (state == CThumbnailLoader::State::kReady) {
    drawn = PictureRect(option.rect, picture.size());
    painter->drawImage(drawn.topLeft(), picture);
  } else {
    drawn = PictureRect(option.rect, QSize(kIconSize, kIconSize));
    // A row without a thumbnail may also be a file that never was a picture; the second test keeps
    // the broken mark off those.
    if (state == CThumbnailLoader::State::kNoThumbnail && CThumbnailLoader::IsPictureFile(node))
      painter->drawPixmap(drawn.topLeft(), BrokenPictureMark(kIconSize));
    else
      m_pOwner->Model()->TypeIcon(node).paint(painter, drawn);
  }
  IFileProperties* props = node->GetProperties();
  // QRect's bottom() is the last row inside, hence the + 1: an icon covering rows 20 to 67 gets
  // the 11 pixel mark on rows 57 to 67, flush with its lower left corner.
  if (props->GetFileState() & kFileStateDeleted) {
    const QPixmap mark = DeletedMark();
    painter->drawPixmap(drawn.left(), drawn.bottom() + 1 - mark.height(), mark);
  }

  QStyleOptionViewItem check = item;
  check.rect = CheckRect(option);
  check.state = check.state & ~QStyle::State_HasFocus;
  // A row that gives no check state converts to 0, which is unchecked; a partly checked one is
  // drawn as off too.
  check.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
  style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);

  // The name under the picture, shortened in the middle so that both its start and its
  // extension stay readable.
  const QRect box = PictureBox(option.rect);
  // The box's bottom() lies 83 below the cell's top, so the name starts at 88, which is 4 + 80 + 4
  // as in CellSize.
  const QRect text(option.rect.left() + 2, box.bottom() + 5, option.rect.width() - 4, option.fontMetrics.height());
  const bool selected = item.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = item.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
  QColor colour = item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  const QVariant foreground = index.data(Qt::ForegroundRole);
  // A selected row ignores the file's own colour, which might not be readable on the highlight.
  if (!selected && foreground.canConvert<QBrush>()) colour = foreground.value<QBrush>().color();
  painter->setPen(colour);
  painter->setFont(option.font);
  const QString name = QString::fromUtf8(props->GetName());
  painter->drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(name, Qt::ElideMiddle, text.width()));

  if (item.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Copies just the fields common to all style options, so the option keeps its own type and the
    // style still takes it for a focus rectangle.
    focus.QStyleOption::operator=(item);
    focus.rect = option.rect.adjusted(1, 1, -1, -1);
    focus.backgroundColor = item.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
  }
  painter->restore();
}

// ---- CThumbnailView ----

CThumbnailView::CThumbnailView(CFileListCtrl* owner)
    : QListView(owner),
      m_pOwner(owner),
      m_pDelegate(new CThumbnailDelegate(owner, this)),
      m_Clicks(owner, this, [this](const QModelIndex& i) { return CheckRect(i); }) {
  // The view does not take ownership of a delegate set here; it is freed as the view's child.
  setItemDelegate(m_pDelegate);
  // A grid that fills its width line by line and scrolls down: the list view's own layout,
  // with one size for every cell so that no row is measured.
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  // Without wrapping, the left to right flow would put all rows on one endless line.
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setGridSize(CThumbnailDelegate::CellSize(fontMetrics()));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Whole rows, as the list selects them: both views share one selection.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(gridSize().height() / 3);

  m_RequestTimer.setSingleShot(true);
  m_RequestTimer.setInterval(0);
  connect(&m_RequestTimer, &QTimer::timeout, this, &CThumbnailView::SendRequest);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CThumbnailView::RequestShown);
}

std::pair<int, int> CThumbnailView::ShownRows() const {
  const QAbstractItemModel* rows = model();
  const int count = rows != nullptr ? rows->rowCount(rootIndex()) : 0;
  if (count == 0) return {0, -1};
  auto rectOf = [this, rows](int row) { return visualRect(rows->index(row, modelColumn(), rootIndex())); };
  const QRect first = rectOf(0);
  if (!first.isValid()) return {0, -1};
  // The cells of the first line, then the lines the viewport crosses.
  const int step = std::max(1, gridSize().width());
  // A first guess from the widths, which the two loops then correct against the tops of the cells
  // as really laid out.
  int perLine = std::clamp(viewport()->width() / step, 1, count);
  while (perLine > 1 && rectOf(perLine - 1).top() != first.top()) --perLine;
  while (perLine < count && rectOf(perLine).top() == first.top()) ++perLine;
  const int lineHeight = perLine < count ? rectOf(perLine).top() - first.top() : first.height();
  // Keeps the divisions below from dividing by zero; the answer is then every row.
  if (lineHeight <= 0) return {0, count - 1};
  const int top = std::max(0, -first.top());
  const int bottom = std::max(0, viewport()->height() - 1 - first.top());
  const int firstRow = (top / lineHeight) * perLine;
  if (firstRow >= count) return {0, -1};
  // The last line may be partly filled, hence the cap at count - 1; 64 bits keep the product from
  // overflowing before it is capped.
  const int lastRow = static_cast<int>(std::min<int64_t>(count - 1, (int64_t{bottom / lineHeight} + 1) * perLine - 1));
  return {firstRow, lastRow};
}

QRect CThumbnailView::CheckRect(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  return m_pDelegate->CheckRect(option);
}

void CThumbnailView::RequestShown() {
  // A request already waiting serves this call as well, because the rows are read when the timer
  // fires, not now.
  if (!m_RequestTimer.isActive()) m_RequestTimer.start();
}

void CThumbnailView::SendRequest() {
  // A request made while hidden is dropped; showEvent makes a new one.
  if (!isVisible()) return;
  const auto [first, last] = ShownRows();
  if (last >= first) m_pOwner->OnThumbnailRequest(first, last);
}

void CThumbnailView::mousePressEvent(QMouseEvent* event) {
  // Comes before the base class, whose handling of the press changes the selection.
  m_Clicks.Pressed(event);
  QListView::mousePressEvent(event);
}

void CThumbnailView::mouseDoubleClickEvent(QMouseEvent* event) {
  m_Clicks.DoubleClicking(event);
  QListView::mouseDoubleClickEvent(event);
  m_Clicks.DoubleClicked(event);
}

void CThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
  m_Clicks.Released();
  QListView::mouseReleaseEvent(event);
}

void CThumbnailView::contextMenuEvent(QContextMenuEvent* event) { m_Clicks.ContextMenu(event); }

void CThumbnailView::keyPressEvent(QKeyEvent* event) {
  // Space and Enter are kept from the base class, which has its own handling of them. The toggle
  // for Space is in keyReleaseEvent.
  switch (event->key()) {
    case Qt::Key_Space:
      // Toggled once, when let go; holding it repeats nothing.
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      if (!event->isAutoRepeat() && m_pOwner->SelectedNode() != nullptr)
        m_pOwner->OnCommand(CFileListCtrl::kCommandOpen);
      return;
    default:
      QListView::keyPressEvent(event);
  }
}

void CThumbnailView::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QListView::keyReleaseEvent(event);
    return;
  }
  event->accept();
  // A held key also sends repeated releases, marked as auto-repeat; the real one, at the end, is
  // not marked, so one hold toggles once.
  if (!event->isAutoRepeat() && currentIndex().isValid()) m_pOwner->ToggleRowCheck(currentIndex().row());
}

void CThumbnailView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // A new width can change the cells per line, and a new height the lines shown.
  RequestShown();
}

void CThumbnailView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  RequestShown();
}

void CThumbnailView::changeEvent(QEvent* event) {
  // The cell height contains the font's height, so a grid left as it was would no longer fit the
  // name.
  if (event->type() == QEvent::FontChange) setGridSize(CThumbnailDelegate::CellSize(fontMetrics()));
  QListView::changeEvent(event);
}

}  // namespace ui
