#include "ui/views/file_list_ctrl.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/views/attributes_states.h"
#include "ui/views/check_delegate.h"
#include "ui/views/file_list_tools.h"
#include "ui/views/file_tree_ctrl.h"
#include "ui/views/thumbnail_loader.h"
#include "ui/views/thumbnail_view.h"
#include "ui/views/view_pictures.h"

namespace ui {
namespace {

constexpr int kColumnWidths[CFileListModel::kColumnCount] = {180, 100, 90, 140, 140, 140};

}  // namespace

// ---- CSortHeader ----

CSortHeader::CSortHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSortIndicatorShown(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CSortHeader::SetArrow(int column, int arrow) {
  const int old = m_iArrowColumn;
  m_iArrowColumn = arrow != kArrowNone ? column : -1;
  m_iArrow = arrow != kArrowNone ? arrow : kArrowNone;
  if (old >= 0) updateSection(old);
  if (m_iArrowColumn >= 0) updateSection(m_iArrowColumn);
}

void CSortHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // The base leaves the painter clipped to nothing: it draws on a saved state.
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  if (logicalIndex != m_iArrowColumn || !rect.isValid()) return;
  const QPixmap arrow = SortArrowPixmap(m_iArrow);
  painter->drawPixmap(rect.right() - arrow.width() - 4, rect.center().y() - arrow.height() / 2, arrow);
}

// ---- CListCtrlPlus ----

CListCtrlPlus::CListCtrlPlus(CFileListCtrl* owner)
    : QTreeView(owner), m_pOwner(owner), m_Clicks(owner, this, [this](const QModelIndex& i) { return CheckRect(i); }) {
  m_pDelegate = new CCheckDelegate(this);
  setItemDelegate(m_pDelegate);
  m_pHeader = new CSortHeader(this);
  setHeader(m_pHeader);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  m_pHeader->setStretchLastSection(false);
  connect(m_pHeader, &QHeaderView::sectionClicked, this, [this](int column) { m_pOwner->SortByColumn(column); });
}

QRect CListCtrlPlus::CheckRect(const QModelIndex& index) {
  if (!index.isValid() || index.column() != CFileListModel::kName) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  return m_pDelegate->CheckRect(option, index);
}

void CListCtrlPlus::mousePressEvent(QMouseEvent* event) {
  m_Clicks.Pressed(event);
  QTreeView::mousePressEvent(event);
}

void CListCtrlPlus::mouseDoubleClickEvent(QMouseEvent* event) {
  m_Clicks.DoubleClicking(event);
  QTreeView::mouseDoubleClickEvent(event);
  m_Clicks.DoubleClicked(event);
}

void CListCtrlPlus::mouseReleaseEvent(QMouseEvent* event) {
  m_Clicks.Released();
  QTreeView::mouseReleaseEvent(event);
}

void CListCtrlPlus::contextMenuEvent(QContextMenuEvent* event) { m_Clicks.ContextMenu(event); }

// ---- CFileListCtrl ----

namespace {
class CNameColumnSpreader : public QObject {
 public:
  explicit CNameColumnSpreader(CFileListCtrl* list) : QObject(list), m_pList(list) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) m_pList->SpreadNameColumn();
    return false;
  }

 private:
  CFileListCtrl* m_pList;
};
}  // namespace

CFileListCtrl::CFileListCtrl(QWidget* parent) : QWidget(parent) {
  m_pList = new CListCtrlPlus(this);
  m_pList->setModel(&m_Model);
  // The tree view makes its header's sections clickable only with its own sorting, which
  // the list does not use: column clicks sort here.
  m_pList->header()->setSectionsClickable(true);
  SizeColumns();
  // The names take the room the other columns leave, whenever the list's width changes.
  m_pList->viewport()->installEventFilter(new CNameColumnSpreader(this));
  m_pTools = new CFileListToolStrip(this);
  connect(m_pTools, &CFileListToolStrip::CommandRequested, this, &CFileListCtrl::OnCommand);
  m_pGrid = new CThumbnailView(this);
  m_pGrid->setModel(&m_Model);
  // One selection for both views: switching keeps it, and every reader of the selected row
  // reads it from the list whichever view is shown.
  m_pGrid->setSelectionModel(m_pList->selectionModel());
  m_pGrid->setVisible(false);
  // Rows that change or finish loading may free room in the loader's queue for the rows
  // on screen.
  connect(&m_Model, &QAbstractItemModel::modelReset, m_pGrid, &CThumbnailView::RequestShown);
  connect(&m_Model, &QAbstractItemModel::layoutChanged, m_pGrid, &CThumbnailView::RequestShown);
  connect(&m_Model, &QAbstractItemModel::dataChanged, m_pGrid, &CThumbnailView::RequestShown);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_pTools);
  layout->addWidget(m_pList);
  layout->addWidget(m_pGrid);

  m_pViewMenu = new QMenu(this);
  auto* modes = new QActionGroup(m_pViewMenu);
  m_pListAction = m_pViewMenu->addAction(QString());
  m_pThumbnailAction = m_pViewMenu->addAction(QString());
  for (QAction* a : {m_pListAction, m_pThumbnailAction}) {
    a->setCheckable(true);
    modes->addAction(a);
  }
  m_pListAction->setChecked(true);
  connect(m_pListAction, &QAction::triggered, this, [this] { OnCommand(kCommandListMode); });
  connect(m_pThumbnailAction, &QAction::triggered, this, [this] { OnCommand(kCommandThumbnailMode); });

  m_pContextMenu = new QMenu(this);
  m_pPreviewAction = m_pContextMenu->addAction(QString());
  m_pRecoveryAction = m_pContextMenu->addAction(QString());
  connect(m_pPreviewAction, &QAction::triggered, this,
          [this] { emit CommandRequested(kCommandPreview, SelectedNode()); });
  connect(m_pRecoveryAction, &QAction::triggered, this,
          [this] { emit CommandRequested(kCommandRecovery, SelectedNode()); });

  m_pThumbnails = std::make_unique<CThumbnailLoader>(this, [this](int row) {
    // A row finished for the rows of before is harmless: only an existing row repaints.
    if (row < m_Model.rowCount()) m_Model.RefreshRow(row);
  });
}

CFileListCtrl::~CFileListCtrl() { m_pThumbnails->Shutdown(); }

void CFileListCtrl::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  m_pThumbnails->SetDevice(device);
}

void CFileListCtrl::OnThumbnailRequest(int first, int last) {
  // Without a source nothing can be read, and no picture may look broken for it.
  if (m_pDevice == nullptr) return;
  // Only pictures are read: every other file shows its type's icon without a look at it.
  m_pThumbnails->Request(first, last, [this](int row) {
    CFileNode* node = m_Model.NodeAt(row);
    return CThumbnailLoader::IsPictureFile(node) ? node : nullptr;
  });
}

QAbstractItemView* CFileListCtrl::ShownView() const {
  return m_pGrid->isVisibleTo(this) ? static_cast<QAbstractItemView*>(m_pGrid) : m_pList;
}

void CFileListCtrl::SwitchView(bool grid) {
  QAbstractItemView* from = grid ? static_cast<QAbstractItemView*>(m_pList) : m_pGrid;
  QAbstractItemView* to = grid ? static_cast<QAbstractItemView*>(m_pGrid) : m_pList;
  if (!from->isVisibleTo(this)) {
    from->setVisible(false);
    to->setVisible(true);
    return;
  }
  const QModelIndex current = m_pList->currentIndex();
  const int top = grid ? m_pList->indexAt(QPoint(1, 1)).row() : m_pGrid->ShownRows().first;
  const bool currentInSight =
      current.isValid() && from->viewport()->rect().intersects(from->visualRect(current));
  const bool hadFocus = from->hasFocus();
  from->setVisible(false);
  to->setVisible(true);
  // The view gets its size now, so that it scrolls in its real viewport.
  layout()->activate();
  if (top >= 0) to->scrollTo(m_Model.index(top, 0), QAbstractItemView::PositionAtTop);
  if (currentInSight) to->scrollTo(current);
  if (hadFocus) to->setFocus();
}

void CFileListCtrl::SizeColumns() {
  // The widths the columns were designed with, widened where this font or this language
  // needs more for the caption with its arrow or for a long time.
  const QFontMetrics& metrics = m_pList->fontMetrics();
  const QFontMetrics headerMetrics(m_pList->header()->font());
  const int timeWidth = metrics.horizontalAdvance(QStringLiteral("8888-88-88 88:88:88")) + 16;
  for (int c = 0; c < CFileListModel::kColumnCount; ++c) {
    int width = std::max(kColumnWidths[c],
                         headerMetrics.horizontalAdvance(m_Model.headerData(c, Qt::Horizontal).toString()) + 32);
    if (c >= CFileListModel::kModified) width = std::max(width, timeWidth);
    m_pList->header()->resizeSection(c, width);
    if (c == CFileListModel::kName) m_iNameWidth = width;
  }
  SpreadNameColumn();
}

void CFileListCtrl::SpreadNameColumn() {
  QHeaderView* header = m_pList->header();
  int others = 0;
  for (int c = 0; c < header->count(); ++c)
    if (c != CFileListModel::kName) others += header->sectionSize(c);
  header->resizeSection(CFileListModel::kName, std::max(m_iNameWidth, m_pList->viewport()->width() - others));
}

void CFileListCtrl::changeEvent(QEvent* event) {
  // The captions follow the language; the widths follow the captions.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) SizeColumns();
  QWidget::changeEvent(event);
}

void CFileListCtrl::ShowFolder(CFileNode* folder) {
  IFileProperties* p = folder != nullptr ? folder->GetProperties() : nullptr;
  if (p == nullptr || !(p->GetAttributes() & kFileAttributeDirectory)) return;
  m_pThumbnails->Clear(false);
  m_Model.ShowFiles(folder);
  // A new folder is shown in its own order: no column claims it.
  m_pList->SortHeader()->SetArrow(m_iLastSorted, kArrowNone);
  const QModelIndex first = m_Model.index(0, 0);
  if (first.isValid()) {
    m_pList->setCurrentIndex(first);
    ShownView()->scrollTo(first);
  }
}

void CFileListCtrl::ResetItems() {
  // The tree may be freed next: a row being loaded is given up first.
  m_pThumbnails->Clear(true);
  m_Model.Clear();
  m_FolderItem = QPersistentModelIndex();
  m_pListAction->setChecked(true);
  m_pGrid->setVisible(false);
  m_pList->setVisible(true);
}

CFileNode* CFileListCtrl::SelectedNode() const {
  const QModelIndexList rows = m_pList->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : m_Model.NodeAt(rows.first().row());
}

bool CFileListCtrl::LocateNode(CFileNode* node) {
  if (node == nullptr) return false;
  auto selectRow = [this](int row) {
    const QModelIndex index = m_Model.index(row, 0);
    m_pList->setCurrentIndex(index);
    ShownView()->scrollTo(index);
  };
  int row = m_Model.RowOf(node);
  if (row >= 0) {
    // The tree already shows this folder, so selecting it there changes nothing here.
    if (m_pTree != nullptr) m_pTree->Tree()->SelectNode(node->GetParent());
    row = m_Model.RowOf(node);
    if (row >= 0) selectRow(row);
    return true;
  }
  CFileNode* folder = node->GetParent();
  if (m_pTree != nullptr && m_pTree->Tree()->SelectNode(folder)) {
    // Selecting the folder in the tree has shown it here.
    m_FolderItem = m_pTree->Tree()->currentIndex();
  } else {
    m_FolderItem = QPersistentModelIndex();
    ShowFolder(folder);
  }
  row = m_Model.RowOf(node);
  if (row < 0) return false;
  selectRow(row);
  return true;
}

void CFileListCtrl::UpdateTreeChecks() {
  if (m_pTree == nullptr || !m_FolderItem.isValid()) return;
  m_pTree->UpdateSubtreeCheckImages(m_FolderItem);
  m_pTree->UpdateAncestorCheckImages(m_FolderItem);
}

void CFileListCtrl::ToggleRowCheck(int row) {
  CFileNode* node = m_Model.NodeAt(row);
  if (node == nullptr || m_pRoot == nullptr) return;
  m_pRoot->ToggleCheckState(node, FALSE);
  m_Model.RefreshRow(row);
  UpdateTreeChecks();
  emit CheckStatesChanged();
}

void CFileListCtrl::SetAllChecks(int target) {
  if (m_pRoot == nullptr) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (CFileNode* node : m_Model.Rows()) {
    const BYTE state = node->GetProperties()->GetCheckState();
    if ((target == 1 && state != kCheckChecked) || (target == 0 && state == kCheckChecked))
      m_pRoot->ToggleCheckState(node, TRUE);
  }
  m_pRoot->RefreshCheckStates();
  // The figures of every file system above the folder changed too, not only the root's.
  for (CFileNode* above = m_FolderItem.isValid() ? static_cast<CFileNode*>(m_FolderItem.internalPointer()) : nullptr;
       above != nullptr && above != m_pRoot; above = above->GetParent())
    if (above->IsFileSystemNode()) static_cast<CFileSystemNode*>(above)->RecomputeStatistics();
  m_Model.RefreshChecks();
  UpdateTreeChecks();
  emit CheckStatesChanged();
  QApplication::restoreOverrideCursor();
}

void CFileListCtrl::SortByColumn(int column) {
  if (column < 0 || column >= CFileListModel::kColumnCount) return;
  const bool descending = m_SortDescending[static_cast<size_t>(column)];
  m_SortDescending[static_cast<size_t>(column)] = !descending;
  // The rows now show other files: pictures made for the old order are forgotten.
  m_pThumbnails->Clear(false);
  m_Model.Sort(column, descending);
  m_pList->SortHeader()->SetArrow(column, descending ? kArrowDown : kArrowUp);
  m_iLastSorted = column;
  const QModelIndex current = m_pList->currentIndex();
  if (current.isValid()) ShownView()->scrollTo(current);
}

bool CFileListCtrl::IsThumbnailMode() const { return m_pThumbnailAction->isChecked(); }

void CFileListCtrl::OnCommand(int command) {
  switch (command) {
    case kCommandViewMenu:
      m_pListAction->setText(LoadString(kStrListView));
      m_pThumbnailAction->setText(LoadString(kStrThumbnailView));
      // Below its button, where the eye already is.
      if (QWidget* button = m_pTools->Button(kCommandViewMenu); button->isVisible())
        m_pViewMenu->popup(button->mapToGlobal(QPoint(0, button->height() + 1)));
      else
        m_pViewMenu->popup(mapToGlobal(QPoint(0, height() + 1)));
      break;
    case kCommandCheckAll:
      SetAllChecks(1);
      break;
    case kCommandCheckNone:
      SetAllChecks(0);
      break;
    case kCommandLegend: {
      CAttributesStates legend(this);
      legend.exec();
      break;
    }
    case kCommandListMode:
      m_pListAction->setChecked(true);
      SwitchView(false);
      break;
    case kCommandThumbnailMode:
      m_pThumbnails->ClearCache();
      m_pThumbnailAction->setChecked(true);
      SwitchView(true);
      break;
    case kCommandOpen:
      emit CommandRequested(kCommandOpen, SelectedNode());
      break;
    default:
      break;
  }
}

void CFileListCtrl::ShowContextMenu(const QPoint& globalPos) {
  m_pPreviewAction->setText(LoadString(kStrPreviewCommand));
  m_pRecoveryAction->setText(LoadString(kStrRecoveryCommand));
  m_pContextMenu->popup(globalPos);
}

void CFileListCtrl::SetChecksFrozen(bool frozen) {
  m_Model.SetChecksFrozen(frozen);
  m_pList->setUpdatesEnabled(!frozen);
  m_pGrid->setUpdatesEnabled(!frozen);
}

}  // namespace ui
