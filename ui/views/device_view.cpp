/*
 * Lists devices in a flat three-column tree view whose delegate paints the cells entirely by
 * itself. The model copies each item into a row of its own, and a row's enabled flag decides
 * through the item flags whether it can be selected, is greyed and has its last cell wrapped.
 * Adding, removing and resizing all end in FitColumnsToContents, because the column widths decide
 * how text wraps and so how high the rows are. Mouse and navigation keys are handled here instead
 * of in the base class, so that one enabled row at most is selected through them.
 */
#include "ui/views/device_view.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/base/format.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/extend_header.h"
#include "ui/controls/extend_list.h"
#include "ui/views/device_icons.h"

namespace ui {
namespace {

// One slot for each entry of kDeviceBitmapIds; an icon kind outside 0 to 6 shows no icon.
constexpr int kIconKinds = 7;
// Added once to the text's height, so centred text gets 3 pixels above and 3 below.
constexpr int kTextPadding = 6;
const QColor kSelectedBackground(7, 132, 184);

enum : unsigned {
  kStrDevice = 318,
  kStrCapacity = 319,
  kStrDisk = 320,
  kStrInformation = 321,
};

// The cells are in column order. itemData is the caller's pointer: it is kept and handed back, but
// not followed or freed here.
struct DeviceRow {
  int iconKind;
  QString cells[3];
  void* itemData;
  bool enabled;
};

const QColor kDisabledText(0x80, 0x80, 0x80);

}  // namespace

// The rows of the view, copied from the pages' descriptions.
class CDeviceItemModel : public QAbstractTableModel {
 public:
  CDeviceItemModel() {
    m_captions[0] = LoadString(kStrDevice);
    m_captions[1] = LoadString(kStrCapacity);
    m_captions[2] = LoadString(kStrInformation);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent has no rows; otherwise the tree view would take every row to have children of
    // its own.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DeviceRow& row = m_rows[index.row()];
    if (role == Qt::DisplayRole) return row.cells[index.column()];
    if (role == Qt::DecorationRole && index.column() == 0) {
      const QPixmap* icon = Icon(row.iconKind);
      if (icon != nullptr) return *icon;
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3)
      return m_captions[section];
    return {};
  }

  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override {
    // Both roles are accepted, since setHeaderData uses EditRole when the caller names none, as
    // SetDeviceColumnCaption does.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 || section >= 3)
      return false;
    m_captions[section] = value.toString();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Without flags a row is neither enabled nor selectable. The delegate's grey text and Wraps
    // read the same flags, so the looks and the behaviour cannot drift apart.
    if (!index.isValid() || index.row() >= rowCount() || !m_rows[index.row()].enabled) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  // Null for a kind out of range and for a slot without a picture; data then returns no decoration
  // and the text starts at the cell's margin.
  const QPixmap* Icon(int kind) const {
    if (kind < 0 || kind >= kIconKinds || m_icons[kind].isNull()) return nullptr;
    return &m_icons[kind];
  }

  void SetIcons(std::span<const uint32_t> ids) {
    // Slots beyond the given ids are emptied, so a shorter list leaves no earlier icon behind; ids
    // past the seventh are ignored.
    for (int k = 0; k < kIconKinds; ++k) m_icons[k] = k < static_cast<int>(ids.size()) ? LoadDeviceBitmap(ids[k]) : QPixmap();
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
  }

  void Add(const DeviceItemInfo& item) {
    const int at = rowCount();
    // The begin and end calls must enclose the change of the vector, or attached views and
    // selections lose track of the rows.
    beginInsertRows({}, at, at);
    DeviceRow row{item.iconKind, {}, item.itemData, item.enabled};
    row.cells[0] = item.caption;
    // A size of zero leaves the cell blank instead of showing a zero capacity.
    if (item.sizeInSectors != 0) row.cells[1] = QString::fromStdString(FormatSectorsAsSize(item.sizeInSectors));
    row.cells[2] = item.infoText;
    m_rows.push_back(std::move(row));
    endInsertRows();
  }

  // The row must exist; RemoveItem checks that before calling.
  void Remove(int row) {
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
  }

  void Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
  }

  // Rows out of range are answered here and in Enabled, so that the -1 of an empty selection can
  // be passed on unchecked.
  void* ItemData(int row) const { return row >= 0 && row < rowCount() ? m_rows[row].itemData : nullptr; }
  bool Enabled(int row) const { return row >= 0 && row < rowCount() && m_rows[row].enabled; }

 private:
  std::vector<DeviceRow> m_rows;
  QPixmap m_icons[kIconKinds];
  QString m_captions[3];
};

namespace {

bool IsMultiline(const QString& text) { return text.contains(QLatin1Char('\n')); }

// The last cell of a row that cannot be chosen says why, often at length: its lines wrap within
// the column's width, which the view keeps within its own.
bool Wraps(const QModelIndex& index) {
  return index.isValid() && index.column() == index.model()->columnCount() - 1 &&
         !index.flags().testFlag(Qt::ItemIsEnabled);
}

// A cell: the icon at the left, then the text, one line elided or a block of lines centred as
// a whole.
class CDeviceItemDelegate : public QStyledItemDelegate {
 public:
  // The view is the parent and also the source of the column width that sizeHint wraps to.
  explicit CDeviceItemDelegate(QTreeView* view) : QStyledItemDelegate(view), m_pView(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect cell = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter->save();
    painter->setClipRect(cell);
    painter->fillRect(cell, selected ? kSelectedBackground : QColor(Qt::white));
    painter->setFont(option.font);
    const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
    painter->setPen(selected ? QColor(Qt::white) : (enabled ? QColor(Qt::black) : kDisabledText));
    int textLeft = cell.left() + 4;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.typeId() == QMetaType::QPixmap) {
      const QPixmap icon = decoration.value<QPixmap>();
      // The icon starts 2 pixels in and the text 4 plus the icon's width, so a 48-pixel icon is
      // followed by text at 52 with a gap of 2.
      painter->drawPixmap(cell.left() + 2, cell.top() + (cell.height() - icon.height()) / 2, icon);
      textLeft += icon.width();
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    // A column narrower than margin and icon leaves no room for text. QRect's right is its last
    // pixel, hence the 1.
    if (textLeft < cell.right() + 1 && !text.isEmpty()) {
      QRect textRect(QPoint(textLeft, cell.top()), cell.bottomRight());
      const QFontMetrics metrics(option.font);
      if (Wraps(index)) {
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        // Measured with the width and flags of the drawing below, so that the lines break alike. A
        // block of 40 in a cell of 60 starts 10 below the top; one higher than the cell is clipped
        // equally at both ends.
        const int block = metrics.boundingRect(QRect(0, 0, textRect.width(), 0), flags, text).height();
        textRect.setTop(textRect.top() + (cell.height() - block) / 2);
        painter->drawText(textRect, flags, text);
      } else if (IsMultiline(text)) {
        const int block = metrics.boundingRect(QRect(), Qt::AlignLeft, text).height();
        textRect.setTop(textRect.top() + (cell.height() - block) / 2);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
      } else {
        painter->drawText(textRect, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideRight, textRect.width()));
      }
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFontMetrics metrics(option.font);
    const QString text = index.data(Qt::DisplayRole).toString();
    int width = 4 + metrics.horizontalAdvance(text);
    int iconWidth = 0, iconHeight = 0;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.typeId() == QMetaType::QPixmap) {
      const QPixmap icon = decoration.value<QPixmap>();
      iconWidth = icon.width();
      // Five pixels above and below: a 48-pixel icon asks for a row of 58, enough for a text block
      // of up to 52 with its padding.
      iconHeight = icon.height() + 10;
    }
    QRect block = metrics.boundingRect(QRect(), Qt::AlignLeft, text);
    if (Wraps(index)) {
      // As many lines as the column's present width makes of it.
      const int room = std::max(1, m_pView->header()->sectionSize(index.column()) - 4 - iconWidth);
      // The room is the column less the same margin and icon width that paint takes off, so the
      // height fits the lines that paint will draw.
      block = metrics.boundingRect(QRect(0, 0, room, 0), Qt::AlignLeft | Qt::TextWordWrap, text);
    }
    // A little air around the text, so that a block of lines does not touch the next row.
    const int height = std::max(kTextPadding + (text.isEmpty() ? metrics.height() : block.height()), iconHeight);
    return {width + iconWidth, height};
  }

 private:
  QTreeView* m_pView;
};

}  // namespace

CDeviceSelectView::CDeviceSelectView(QWidget* parent)
    : QTreeView(parent), m_pHeader(new CExtendHeaderCtrl(this)), m_pModel(new CDeviceItemModel) {
  // setModel does not take ownership, so the parent is what frees the model along with the view.
  m_pModel->setParent(this);
  QFont font = this->font();
  font.setPixelSize(15);
  font.setWeight(QFont::Normal);
  // CellWidth measures with this font, so it has to be the one the delegate paints with.
  setFont(font);
  setHeader(m_pHeader);
  setModel(m_pModel);
  setItemDelegate(new CDeviceItemDelegate(this));
  // Widths come after setModel, because the header has no sections until there is a model with
  // columns.
  m_pHeader->SetColumnWidth(0, 250);
  m_pHeader->SetColumnWidth(1, 150);
  m_pHeader->SetColumnWidth(2, 290);
  SetUpFlatList(this);
  // Icons and wrapped text make rows differ in height. It stands after SetUpFlatList so that this
  // setting has the last word.
  setUniformRowHeights(false);
}

CDeviceSelectView::~CDeviceSelectView() = default;

void CDeviceSelectView::LoadItemBitmaps(std::span<const uint32_t> ids) {
  m_pModel->SetIcons(ids);
  // Icons count in the size hints, so the rows are laid out afresh.
  doItemsLayout();
}

void CDeviceSelectView::AddItem(const DeviceItemInfo& item) {
  m_pModel->Add(item);
  FitColumnsToContents();
}

void CDeviceSelectView::RemoveAllItems() {
  m_pModel->Clear();
  FitColumnsToContents();
}

void CDeviceSelectView::RemoveItem(int index) {
  if (index < 0 || index >= m_pModel->rowCount()) return;
  m_pModel->Remove(index);
  FitColumnsToContents();
}

// Follows the delegate's layout and must change with it: 48 pixels of icon and 100 of text make 4
// + 48 + 100 + 2 = 154. For text of several lines the widest line counts.
int CDeviceSelectView::CellWidth(int row, int column) const {
  const QModelIndex index = m_pModel->index(row, column);
  const QString text = index.data(Qt::DisplayRole).toString();
  const QFontMetrics metrics(font());
  int width = 4 + 2;  // the text's left margin and a little air on its right
  const QVariant decoration = index.data(Qt::DecorationRole);
  if (decoration.typeId() == QMetaType::QPixmap) width += decoration.value<QPixmap>().width();
  if (!text.isEmpty())
    width += IsMultiline(text) ? metrics.boundingRect(QRect(), Qt::AlignLeft, text).width() : metrics.horizontalAdvance(text);
  return width;
}

void CDeviceSelectView::FitColumnsToContents() {
  const int last = m_pModel->columnCount() - 1;
  int widestLast = 0;
  bool wrapping = false;
  // Besides measuring, the callback notes whether a cell wraps and how wide the last column's
  // other cells are; the step after this call relies on both.
  m_pHeader->FitColumns(
      [&](int column) {
        int widest = 0;
        // A wrapping cell takes the width the others leave it, and makes no column wider.
        for (int row = 0; row < m_pModel->rowCount(); ++row) {
          if (Wraps(m_pModel->index(row, column)))
            wrapping = true;
          else
            widest = std::max(widest, CellWidth(row, column));
        }
        if (column == last) widestLast = widest;
        return widest;
      },
      viewport()->width(), last);
  if (wrapping && last > 0) {
    // Within the list's width, below the column's first width if need be, but never so narrow that
    // a row that can be chosen is cut.
    constexpr int kNarrowest = 120;
    const int room = viewport()->width() - m_pHeader->sectionPosition(last);
    // With a viewport of 600 and the last column starting at 400, the room is 200, so a column of
    // 290 shrinks to 200, or to 230 if a selectable row needs that much.
    if (room < m_pHeader->sectionSize(last)) m_pHeader->resizeSection(last, std::max({room, widestLast, kNarrowest}));
  }
  // The wrapping cells' heights follow the width they were given.
  scheduleDelayedItemsLayout();
}

// Wrapping cells do not count as cut, nor do positions outside the table. A cell with CellWidth
// 154 is whole in a column of 152 and cut in one of 151.
bool CDeviceSelectView::IsCellCut(int row, int column) const {
  if (row < 0 || row >= m_pModel->rowCount() || column < 0 || column >= m_pModel->columnCount()) return false;
  if (Wraps(m_pModel->index(row, column))) return false;
  // The paint leaves the text the cell less its margin and icon; the air on the right may go.
  return CellWidth(row, column) - 2 > m_pHeader->sectionSize(column);
}

void CDeviceSelectView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  // A new width changes the room for the wrapping column, and with it the row heights.
  FitColumnsToContents();
}

bool CDeviceSelectView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  // Only a cell that cuts its text shows it whole.
  AnswerToolTip(event, viewport(), [this](QPoint at) {
    const QModelIndex index = indexAt(at);
    return index.isValid() && IsCellCut(index.row(), index.column()) ? index.data(Qt::DisplayRole).toString() : QString();
  });
  // Consumed even when there is nothing to show, so that the base class does not answer with a tip
  // of its own.
  return true;
}

// The topmost selected row, or -1 for none. The minimum is taken because selectedRows promises no
// order.
int CDeviceSelectView::GetSelectedIndex() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  int first = -1;
  for (const QModelIndex& r : rows) first = first < 0 ? r.row() : std::min(first, r.row());
  return first;
}

void* CDeviceSelectView::GetItemData(int index) const { return m_pModel->ItemData(index); }

void CDeviceSelectView::ClearSelection() { selectionModel()->clearSelection(); }

int CDeviceSelectView::GetItemCount() const { return m_pModel->rowCount(); }

bool CDeviceSelectView::IsRowEnabled(int row) const { return m_pModel->Enabled(row); }

// A disabled or missing row is ignored and the selection stays. Only the selection is set, not the
// view's current index, so the code here works from GetSelectedIndex. No signal of this class is
// emitted.
void CDeviceSelectView::SelectRow(int row) {
  if (!m_pModel->Enabled(row)) return;
  selectionModel()->select(m_pModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ScrollRowIntoView(row);
}

void CDeviceSelectView::ScrollRowIntoView(int row) {
  // Vertically only: the horizontal position is the user's.
  const QRect rect = visualRect(m_pModel->index(row, 0));
  // The bar moves by just the hidden pixels: a row whose bottom is 329 in a viewport 300 high
  // moves it by 30, and a row in full view leaves it alone.
  QScrollBar* bar = verticalScrollBar();
  if (rect.top() < 0)
    bar->setValue(bar->value() + rect.top());
  else if (rect.bottom() >= viewport()->height())
    bar->setValue(bar->value() + rect.bottom() + 1 - viewport()->height());
}

void CDeviceSelectView::mousePressEvent(QMouseEvent* event) {
  // Left and right both select, so that a right click acts on the row under the pointer.
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) {
    QTreeView::mousePressEvent(event);
    return;
  }
  event->accept();
  setFocus(Qt::MouseFocusReason);
  // A click beside the rows keeps the selection; one on the selected row changes nothing.
  const QModelIndex hit = indexAt(event->position().toPoint());
  if (!hit.isValid() || hit.row() == GetSelectedIndex() || !IsRowEnabled(hit.row())) return;
  SelectRow(hit.row());
  // Sent after the selection has moved, so a receiver that asks for the selected index gets the
  // new row.
  emit DeviceSelectionChanged();
}

void CDeviceSelectView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Sent on release, by which time the press has settled the selection.
  if (event->button() == Qt::RightButton && GetSelectedIndex() >= 0) emit DeviceRightClicked();
}

void CDeviceSelectView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The press before this event has already selected the row under the pointer.
  event->accept();
  if (event->button() == Qt::LeftButton && GetSelectedIndex() >= 0) emit DeviceDoubleClicked();
}

// Kept from the base class, which would otherwise change the selection while dragging with a
// button down.
void CDeviceSelectView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void CDeviceSelectView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End) {
    // Goes past QTreeView and QAbstractItemView, so their own key handling, such as search by
    // typing, does not run.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
  const int selected = GetSelectedIndex();
  const int last = m_pModel->rowCount() - 1;
  if (last < 0) return;
  // Up and Down without a selection leave next at -1 and so do nothing; Home and End work
  // regardless. Each key also sets the direction for skipping: Up from row 3 over a disabled row 2
  // lands on row 1, and Home searches downwards.
  int next = -1, step = 1;
  if (key == Qt::Key_Home) next = 0;
  else if (key == Qt::Key_End) next = last, step = -1;
  else if (selected >= 0) step = key == Qt::Key_Up ? -1 : 1, next = selected + step;
  // Rows that cannot be chosen are passed over.
  while (next >= 0 && next <= last && !IsRowEnabled(next)) next += step;
  // Running off either end means there is no selectable row that way, so the selection stays where
  // it is.
  if (next < 0 || next > last || next == selected) return;
  SelectRow(next);
}

CDeviceSelectCtrl::CDeviceSelectCtrl(QWidget* parent) : QWidget(parent), m_pView(new CDeviceSelectView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pView);
}

void CDeviceSelectCtrl::SetDeviceColumnCaption(int kind) {
  static constexpr unsigned kIds[] = {kStrDevice, kStrDisk, kStrPartition};
  // Kinds 0, 1 and 2 pick the device, disk and partition captions; any other value keeps the
  // present one.
  if (kind < 0 || kind > 2) return;
  m_pView->model()->setHeaderData(0, Qt::Horizontal, LoadString(kIds[kind]));
  m_pView->Header()->SetColumnWidth(0, m_pView->Header()->sectionSize(0));  // room for the new caption
}

}  // namespace ui
