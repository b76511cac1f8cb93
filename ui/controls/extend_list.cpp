/*
 * Draws a flat list whose cells hold check boxes, icons and texts, and turns clicks, keys and
 * wheel turns into toggles, selection and scrolling. The delegate, HitTest and IsCellCut all take
 * their positions from PlaceCellEntries, so they must keep passing it the same font, or boxes
 * would be painted in one place and clicked in another. Columns have to be inserted before cells,
 * since the model refuses a cell beyond the last column. An accepted cell may raise its column's
 * value in m_contentWidths, from which FitColumnsToContents sets the widths.
 */
#include "ui/controls/extend_list.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

#include "ui/controls/extend_header.h"

namespace ui {
namespace {

constexpr int kBoxSize = 14;
constexpr int kIconSize = 20;
constexpr int kLineStep = 10;  // pixels per scroll line and per wheel step
const QColor kSelectedBackground(7, 132, 184);

Qt::Alignment ColumnAlignment(int format) {
  switch (format) {
    case kColumnRight: return Qt::AlignRight;
    case kColumnCentre: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

}  // namespace

// Walks x through the cell from left to right, each part moving it on. In a cell 100 wide and 20
// high at 0,0, a box goes to 2,3 and x becomes 18; a text 30 wide gets the pixels 20 to 95 and x
// becomes 50; the next entry starts at 54. Leaving the loop early keeps the remaining places
// empty.
std::array<EntryPlace, kMaxCellEntries> PlaceCellEntries(const ExtendListCell& cell, const QRect& cellRect,
                                                         const QFontMetrics& metrics) {
  std::array<EntryPlace, kMaxCellEntries> places{};
  const int right = cellRect.left() + cellRect.width();  // exclusive
  const int top = cellRect.top(), height = cellRect.height();
  int x = cellRect.left();
  const int count = std::clamp(cell.entryCount, 0, kMaxCellEntries);
  for (int i = 0; i < count; ++i) {
    const ExtendListEntry& entry = cell.entries[i];
    EntryPlace& place = places[i];
    if (entry.hasCheckBox) {
      // Clipped to the cell, so the part of a box beyond a narrow column cannot be hit.
      place.checkBox = QRect(x + 2, top + (height - kBoxSize) / 2, kBoxSize, kBoxSize) & cellRect;
      x += 18;
    }
    if (x + 2 >= right) break;
    if (!entry.icon.isNull()) {
      // The icon is centred, and an odd spare pixel goes into its height: a cell 25 high has 5 to
      // spare, so the icon starts 2 down and is 21 high.
      const int spare = std::max(0, height - kIconSize);
      place.icon = QRect(x + 2, top + spare / 2, kIconSize, kIconSize + spare % 2);
      x += 24;
    }
    if (x + 4 >= right) break;
    if (!entry.text.isEmpty()) {
      // The rectangle runs to 4 pixels before the cell's end whatever the text measures; this is
      // the room in which the delegate aligns and elides.
      const QRect text(QPoint(x + 2, top), QPoint(right - 4 - 1, top + height - 1));
      if (text.width() > 0) place.text = text;
      x += metrics.horizontalAdvance(entry.text) + 2;
    }
    if (x + 6 >= right) break;
    x += 4;
  }
  return places;
}

// Must change together with PlaceCellEntries. For a box and a text 30 wide it gives 18 + 2 + 30 +
// 5 = 55; a cell of that width offers the text the pixels 20 to 50, which is 31 and therefore
// enough.
int CellContentWidth(const ExtendListCell& cell, const QFontMetrics& metrics) {
  // The steps of PlaceCellEntries with no right edge: the text of an entry needs 2 pixels
  // before it and 4 after it, and a following entry starts 6 pixels after a text.
  int x = 0, needed = 0;
  const int count = std::clamp(cell.entryCount, 0, kMaxCellEntries);
  for (int i = 0; i < count; ++i) {
    const ExtendListEntry& entry = cell.entries[i];
    if (entry.hasCheckBox) x += 18;
    if (!entry.icon.isNull()) x += 24;
    // The smallest right edge that passes the x + 4 test in PlaceCellEntries, so entries without
    // text also get their room.
    needed = std::max(needed, x + 5);
    if (!entry.text.isEmpty()) {
      needed = std::max(needed, x + 2 + metrics.horizontalAdvance(entry.text) + 5);
      x += metrics.horizontalAdvance(entry.text) + 2;
    }
    x += 4;
  }
  return needed;
}

// The rows and their cells; the view shows them, the owner builds them.
class CExtendListModel : public QAbstractTableModel {
 public:
  struct Column {
    QString caption;
    int format;
  };

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
  }

  // Serves the texts for CellText and so for the tooltip; painting reads the cell itself through
  // Cell.
  QVariant data(const QModelIndex& index, int role) const override {
    const ExtendListCell* cell = Cell(index.row(), index.column());
    if (cell == nullptr) return {};
    if (role == Qt::DisplayRole) {
      QStringList texts;
      for (int i = 0; i < cell->entryCount; ++i)
        if (!cell->entries[i].text.isEmpty()) texts << cell->entries[i].text;
      return texts.join(QLatin1Char(' '));
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Alignment(index.column()));
    if (role == Qt::ForegroundRole) return QVariant::fromValue(cell->textColor);
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return m_columns[section].caption;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Alignment(section));
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  Qt::Alignment Alignment(int column) const {
    return ColumnAlignment(m_columns[column].format) | Qt::AlignVCenter;
  }

  // Rows may hold fewer cells than there are columns, so null means either a bad position or a
  // cell not yet filled. The pointer lasts until its row gets another cell or the rows are
  // cleared.
  const ExtendListCell* Cell(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0) return nullptr;
    const auto& cells = m_rows[row];
    return column < static_cast<int>(cells.size()) ? &cells[column] : nullptr;
  }
  ExtendListCell* Cell(int row, int column) {
    return const_cast<ExtendListCell*>(static_cast<const CExtendListModel*>(this)->Cell(row, column));
  }

  void AddColumn(const QString& caption, int format) {
    const int at = columnCount();
    beginInsertColumns({}, at, at);
    m_columns.push_back({caption, format});
    endInsertColumns();
  }
  int AddRow() {
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_rows.emplace_back();
    endInsertRows();
    return at;
  }
  // Cells fill strictly from left to right. The count is clamped in the stored copy, 7 becoming 4
  // and -1 becoming 0, which is why loops over entryCount elsewhere can index the entries without
  // a check.
  bool AddCell(int row, const ExtendListCell& cell) {
    if (row < 0 || row >= rowCount()) return false;
    auto& cells = m_rows[row];
    if (cells.size() >= m_columns.size()) return false;
    cells.push_back(cell);
    cells.back().entryCount = std::clamp(cell.entryCount, 0, kMaxCellEntries);
    const QModelIndex changed = index(row, static_cast<int>(cells.size()) - 1);
    emit dataChanged(changed, changed);
    return true;
  }
  // Drops the rows but keeps the columns. The reset also makes the view forget its selection, so
  // GetSelectedIndex then gives -1.
  void Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
  }
  // Needed after a cell was changed in place through Cell, since the view repaints only what it is
  // told about.
  void CellChanged(int row, int column) {
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed);
  }

 private:
  std::vector<Column> m_columns;
  std::vector<std::vector<ExtendListCell>> m_rows;
};

namespace {

// Paints a cell's entries where PlaceCellEntries puts them.
class CExtendListDelegate : public QStyledItemDelegate {
 public:
  CExtendListDelegate(const CExtendListModel* model, CExtendListCtrl* list)
      : QStyledItemDelegate(list), m_pModel(model), m_pList(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect rect = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const ExtendListCell* cell = m_pModel->Cell(index.row(), index.column());
    painter->save();
    // An icon's place is not clipped to the cell, so without this it would spill into the next
    // column when the column is narrow.
    painter->setClipRect(rect);
    painter->fillRect(rect, selected ? kSelectedBackground : QColor(Qt::white));
    if (cell != nullptr) {
      painter->setFont(m_pList->font());
      const auto places = PlaceCellEntries(*cell, rect, QFontMetrics(m_pList->font()));
      const Qt::Alignment alignment = m_pModel->Alignment(index.column());
      for (int i = 0; i < cell->entryCount; ++i) {
        const ExtendListEntry& entry = cell->entries[i];
        const EntryPlace& place = places[i];
        if (!place.checkBox.isEmpty()) {
          QStyleOptionButton box;
          // Uses the full box size again, as the place may be clipped; the painter's clip then
          // cuts the box instead of the style squeezing it.
          box.rect = QRect(place.checkBox.left(), place.checkBox.top(), kBoxSize, kBoxSize);
          box.state = QStyle::State_Enabled | (entry.checked ? QStyle::State_On : QStyle::State_Off);
          box.palette = option.palette;
          m_pList->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_pList);
        }
        if (!place.icon.isEmpty()) entry.icon.paint(painter, place.icon);
        if (!place.text.isEmpty()) {
          painter->setPen(selected ? QColor(Qt::white) : cell->textColor);
          const QString shown =
              painter->fontMetrics().elidedText(entry.text, Qt::ElideRight, place.text.width(), Qt::TextSingleLine);
          painter->drawText(place.text, static_cast<int>(alignment) | Qt::TextSingleLine, shown);
        }
      }
    }
    painter->restore();
  }

  // The width is left at 0 because columns are sized from m_contentWidths; only the height counts.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, m_pList->RowHeight()};
  }

 private:
  const CExtendListModel* m_pModel;
  CExtendListCtrl* m_pList;
};

}  // namespace

CExtendListCtrl::CExtendListCtrl(QWidget* parent)
    : QTreeView(parent), m_pHeader(new CExtendHeaderCtrl(this)), m_pModel(new CExtendListModel) {
  // A view does not take ownership of its model, so the list becomes its parent; the delegate gets
  // the list as parent in its own constructor.
  m_pModel->setParent(this);
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  setFont(font);
  setHeader(m_pHeader);
  setModel(m_pModel);
  setItemDelegate(new CExtendListDelegate(m_pModel, this));
  SetUpFlatList(this);
  setUniformRowHeights(true);
}

CExtendListCtrl::~CExtendListCtrl() = default;

// The model must have the column first: SetColumnWidth ignores an index the header does not know
// yet, and the wanted width would be lost.
void CExtendListCtrl::InsertColumn(int format, const QString& text, int width) {
  m_pModel->AddColumn(text, format);
  m_pHeader->SetColumnWidth(m_pModel->columnCount() - 1, width);
}

int CExtendListCtrl::AddRow() { return m_pModel->AddRow(); }

bool CExtendListCtrl::SetCellText(int row, const ExtendListCell& cell) {
  // Counted before the cell is added, the number of filled cells is the index the new one gets.
  // For a bad row it is -1, which is never used because AddCell then fails.
  const int column = row >= 0 && row < m_pModel->rowCount() ? [&] {
    int filled = 0;
    while (m_pModel->Cell(row, filled) != nullptr) ++filled;
    return filled;
  }() : -1;
  if (!m_pModel->AddCell(row, cell)) return false;
  if (m_contentWidths.size() < static_cast<size_t>(m_pModel->columnCount()))
    m_contentWidths.resize(static_cast<size_t>(m_pModel->columnCount()), 0);
  int& widest = m_contentWidths[static_cast<size_t>(column)];
  const int width = CellContentWidth(*m_pModel->Cell(row, column), QFontMetrics(font()));
  // Refits only when the column's widest cell grows, which spares a new layout for each further
  // cell that fits.
  if (width > widest) {
    widest = width;
    FitColumnsToContents();
  }
  return true;
}

void CExtendListCtrl::DeleteAllRows() {
  m_pModel->Clear();
  // Without zeroing these, columns would stay as wide as the deleted cells instead of falling back
  // to their least widths.
  m_contentWidths.assign(m_contentWidths.size(), 0);
  FitColumnsToContents();
}

// With needs of 120 and 90 in a viewport of 400, the last column gets 90 + 190 = 280. Without
// columns the stretch index is -1, which FitColumns skips.
void CExtendListCtrl::FitColumnsToContents() {
  m_pHeader->FitColumns(
      [this](int column) {
        return static_cast<size_t>(column) < m_contentWidths.size() ? m_contentWidths[static_cast<size_t>(column)] : 0;
      },
      viewport()->width(), m_pModel->columnCount() - 1);
}

// A text counts as cut when it got no place at all or less than it measures: in a column 50 wide,
// a lone text 60 wide has only 44 pixels.
bool CExtendListCtrl::IsCellCut(int row, int cell) const {
  const ExtendListCell* filled = m_pModel->Cell(row, cell);
  if (filled == nullptr) return false;
  const QFontMetrics metrics(font());
  const QRect rect(0, 0, m_pHeader->sectionSize(cell), RowHeight());
  const auto places = PlaceCellEntries(*filled, rect, metrics);
  for (int i = 0; i < filled->entryCount; ++i) {
    const QString& text = filled->entries[i].text;
    if (!text.isEmpty() && (places[i].text.isEmpty() || metrics.horizontalAdvance(text) > places[i].text.width()))
      return true;
  }
  return false;
}

QString CExtendListCtrl::CellText(int row, int cell) const {
  return m_pModel->data(m_pModel->index(row, cell), Qt::DisplayRole).toString();
}

void CExtendListCtrl::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  FitColumnsToContents();
}

bool CExtendListCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  // Only a cell that cuts a text shows it whole.
  AnswerToolTip(event, viewport(), [this](QPoint at) {
    const QModelIndex index = indexAt(at);
    return index.isValid() && IsCellCut(index.row(), index.column()) ? CellText(index.row(), index.column()) : QString();
  });
  return true;
}

// The event must be a QHelpEvent, as the cast is unchecked; callers test for QEvent::ToolTip
// first. An empty text hides a tip still showing from another spot.
void AnswerToolTip(QEvent* event, QWidget* viewport, const std::function<QString(QPoint)>& textAt) {
  auto* help = static_cast<QHelpEvent*>(event);
  const QString text = textAt(help->pos());
  if (text.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), text, viewport);
}

// Gives the topmost row should several be selected.
int CExtendListCtrl::GetSelectedIndex() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  int first = rows.front().row();
  for (const QModelIndex& r : rows) first = std::min(first, r.row());
  return first;
}

// Moves the bar by just the hidden part: in a viewport 200 high, a row whose bottom is at 215
// scrolls by 216 - 200 = 16. Rows outside the list are ignored, and the focus then stays where it
// is.
void CExtendListCtrl::SelectRow(int row) {
  if (row < 0 || row >= m_pModel->rowCount()) return;
  selectionModel()->select(m_pModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Only vertically: the band below the header shows the whole row.
  const QRect rect = visualRect(m_pModel->index(row, 0));
  QScrollBar* bar = verticalScrollBar();
  if (rect.top() < 0)
    bar->setValue(bar->value() + rect.top());
  else if (rect.bottom() >= viewport()->height())
    bar->setValue(bar->value() + rect.bottom() + 1 - viewport()->height());
  setFocus(Qt::OtherFocusReason);
}

int CExtendListCtrl::GetRowCount() const { return m_pModel->rowCount(); }

const ExtendListCell* CExtendListCtrl::GetCell(int row, int cell) const { return m_pModel->Cell(row, cell); }

// The floor of 20 lets an icon fit whole; a font 19 high gives 22.
int CExtendListCtrl::RowHeight() const { return std::max(20, fontMetrics().height() + 3); }

ExtendListHit CExtendListCtrl::HitTest(QPoint viewportPos) const {
  const QModelIndex index = indexAt(viewportPos);
  const ExtendListCell* cell = index.isValid() ? m_pModel->Cell(index.row(), index.column()) : nullptr;
  if (cell == nullptr) return {};
  const auto places = PlaceCellEntries(*cell, visualRect(index), QFontMetrics(font()));
  for (int i = 0; i < cell->entryCount; ++i)
    if (cell->entries[i].hasCheckBox && places[i].checkBox.contains(viewportPos)) return {index.row(), index.column(), i};
  return {};
}

// The box is toggled before its notify is called, so the callback already reads the new state
// through GetCell. Notify and state are copied out first, and after the callback only the row
// number is used, which SelectRow checks again in case the rows have changed.
int CExtendListCtrl::ClickAt(QPoint pos) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return -1;
  const int row = index.row();
  const ExtendListHit hit = HitTest(pos);
  if (hit.row >= 0) {
    ExtendListEntry& entry = m_pModel->Cell(hit.row, hit.cell)->entries[hit.entry];
    entry.checked = !entry.checked;
    ICheckBoxNotify* notify = entry.notify;
    const int state = entry.checked ? 1 : 0;
    m_pModel->CellChanged(hit.row, hit.cell);
    if (notify != nullptr) notify->OnCheckBoxChange(state, static_cast<unsigned>(hit.row), hit.cell, hit.entry);
  }
  SelectRow(row);
  return row;
}

// The left button acts on press, the right one on release; the right press is swallowed so that
// one click does not count twice.
void CExtendListCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    ClickAt(event->position().toPoint());
    event->accept();
    return;
  }
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void CExtendListCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The signal follows a click on any row, whether or not a box was hit there.
    if (ClickAt(event->position().toPoint()) >= 0) emit CheckStatesChanged();
    event->accept();
    return;
  }
  event->accept();
}

void CExtendListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  // The double-click stands in for the second press: a box toggles once more.
  if (event->button() == Qt::LeftButton) ClickAt(event->position().toPoint());
  event->accept();
}

void CExtendListCtrl::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// Up and Down move an existing selection and stop at both ends. Other keys skip QTreeView's own
// handling, which would move its current item, and go straight to the scroll area.
void CExtendListCtrl::keyPressEvent(QKeyEvent* event) {
  const int selected = GetSelectedIndex();
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    if (selected >= 0) {
      const int next = selected + (event->key() == Qt::Key_Up ? -1 : 1);
      if (next >= 0 && next < m_pModel->rowCount()) SelectRow(next);
    }
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void CExtendListCtrl::wheelEvent(QWheelEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  if (bar->maximum() <= 0) {
    // With nothing to scroll, the event is left to the parent widget.
    event->ignore();
    return;
  }
  m_wheelRest += event->angleDelta().y();
  // Small turns add up to steps of 120: three of 50 make 150, which scrolls one step of 10 pixels
  // and leaves 30. The division rounds towards zero, so turns the other way keep a negative rest.
  const int steps = m_wheelRest / QWheelEvent::DefaultDeltasPerStep;
  m_wheelRest -= steps * QWheelEvent::DefaultDeltasPerStep;
  bar->setValue(bar->value() - steps * kLineStep);  // the bar keeps it within 0 .. total - page
  event->accept();
}

void CExtendListCtrl::updateGeometries() {
  QTreeView::updateGeometries();
  verticalScrollBar()->setSingleStep(kLineStep);
  horizontalScrollBar()->setSingleStep(kLineStep);
}

// NoSelection stops only the view's own handling; calls on the selection model still work, and
// SelectRow depends on that. It also adds pixel distances to the bar's value, which is right only
// with ScrollPerPixel.
void SetUpFlatList(QTreeView* view) {
  view->setRootIsDecorated(false);
  view->setIndentation(0);
  view->setItemsExpandable(false);
  // Selection is the owner's business: clicks and keys select through its own calls.
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setAutoScroll(false);
  view->setFocusPolicy(Qt::StrongFocus);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Base, Qt::white);
  view->setPalette(palette);
}

}  // namespace ui
