/*
 * Shows a folder tree with check boxes and carries selections and ticks from it to the file list.
 * CTreeCtrlPlus turns mouse and key events into calls of ToggleItemCheck on its owner, while a
 * change of the current item reaches OnCurrentChanged, which points the file list at that folder.
 * A toggle runs on a worker behind a waiting dialog, with the boxes of both views frozen until it
 * ends; then the subtree, the ancestors and, where it is affected, the list are refreshed. Neither
 * path does anything until SetRootNode has supplied a root.
 */
#include "ui/views/file_tree_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "platform/worker.h"
#include "ui/base/dialog_base.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/check_delegate.h"
#include "ui/views/file_list_ctrl.h"

namespace ui {

bool RunViewWorker(const std::function<void()>& work) {
  // Only a worker that never started gives false; after any other outcome states may have changed,
  // so ToggleItemCheck refreshes the boxes.
  return platform::RunWorker("file tree check toggle", work) != platform::WorkerOutcome::kNotStarted;
}

// ---- CTreeCtrlPlus ----

CTreeCtrlPlus::CTreeCtrlPlus(CFileTreeCtrl* owner) : QTreeView(owner), m_pOwner(owner) {
  m_pDelegate = new CCheckDelegate(this);
  setItemDelegate(m_pDelegate);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setRootIsDecorated(true);
  setExpandsOnDoubleClick(true);
  // A long folder name scrolls the tree sideways rather than being cut.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(false);
}

QRect CTreeCtrlPlus::CheckRect(const QModelIndex& index) {
  if (!index.isValid()) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  return m_pDelegate->CheckRect(option, index);
}

QModelIndex CTreeCtrlPlus::CheckBoxAt(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return {};
  const QPoint at = event->position().toPoint();
  const QModelIndex index = indexAt(at);
  return index.isValid() && CheckRect(index).contains(at) ? index : QModelIndex();
}

void CTreeCtrlPlus::mousePressEvent(QMouseEvent* event) {
  m_bPressed = true;
  if (const QModelIndex box = CheckBoxAt(event); box.isValid()) {
    m_pOwner->ToggleItemCheck(box);
    // The base class does not see this press, so ticking a box does not make its folder current
    // and the file list stays where it is.
    event->accept();
    return;
  }
  if (event->button() == Qt::RightButton) {
    // A right press selects the folder under it before anything else happens.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) setCurrentIndex(index);
  }
  QTreeView::mousePressEvent(event);
}

void CTreeCtrlPlus::mouseDoubleClickEvent(QMouseEvent* event) {
  if (const QModelIndex box = CheckBoxAt(event); box.isValid()) {
    // Each click of a double-click on a box toggles it once; the second click's press
    // has toggled already when the platform sent one.
    if (!m_bPressed) m_pOwner->ToggleItemCheck(box);
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void CTreeCtrlPlus::mouseReleaseEvent(QMouseEvent* event) {
  // Where a platform sends only the double-click, the order is press (toggle), release (flag
  // cleared), double-click (toggle): two clicks, two toggles. Where a second press comes first, it
  // sets the flag again and the double-click adds nothing.
  m_bPressed = false;
  QTreeView::mouseReleaseEvent(event);
}

void CTreeCtrlPlus::keyPressEvent(QKeyEvent* event) {
  // Space toggles once, when it is let go; holding it repeats nothing.
  if (event->key() == Qt::Key_Space) {
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void CTreeCtrlPlus::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    event->accept();
    // A held key may send repeated releases marked as auto-repeat; only the real one at the end
    // toggles.
    if (!event->isAutoRepeat() && currentIndex().isValid()) m_pOwner->ToggleItemCheck(currentIndex());
    return;
  }
  QTreeView::keyReleaseEvent(event);
}

bool CTreeCtrlPlus::SelectNode(CFileNode* node) {
  auto* model = static_cast<CFileTreeModel*>(this->model());
  const QModelIndex index = model->IndexOf(node);
  if (!index.isValid()) return false;
  // Counted before anything is opened, so that a refusal leaves the tree as it was. An item with
  // two ancestors counts 1, 2, 3 and is at level 3.
  int level = 1;  // the top level is level 1
  for (QModelIndex above = index.parent(); above.isValid(); above = above.parent())
    if (++level > kDeepestShownLevel) return false;
  if (index == model->index(0, 0)) {
    expand(index);
    scrollTo(index, EnsureVisible);
  } else {
    for (QModelIndex above = index.parent(); above.isValid(); above = above.parent()) expand(above);
    scrollTo(index, PositionAtTop);
  }
  setCurrentIndex(index);
  return true;
}

// ---- CFileTreeCtrl ----

CFileTreeCtrl::CFileTreeCtrl(QWidget* parent) : QWidget(parent) {
  m_pTree = new CTreeCtrlPlus(this);
  m_pTree->setModel(&m_Model);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pTree);
  connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  m_Runner = RunViewWorker;
}

void CFileTreeCtrl::SetRootNode(CFileSystemNode* root) {
  // Selection changes while the old items go must not reach the file list.
  m_pRoot = nullptr;
  m_Model.SetRoot(root);
  m_pRoot = root;
  const QModelIndex first = m_Model.index(0, 0);
  if (!first.isValid()) return;
  // This leads straight to OnCurrentChanged, which passes the folder on only when m_pRoot is
  // already set.
  m_pTree->setCurrentIndex(first);
  m_pTree->setFocus();
  if (m_Model.rowCount() == 1) m_pTree->expand(first);
}

void CFileTreeCtrl::OnCurrentChanged(const QModelIndex& current) {
  CFileNode* node = m_Model.NodeOf(current);
  if (m_pRoot == nullptr || node == nullptr || m_pFileList == nullptr) return;
  m_pFileList->SetRootNode(m_pRoot);
  // ToggleItemCheck reads this item back to learn whether the shown folder lies in the toggled
  // subtree.
  m_pFileList->SetFolderItem(current);
  m_pFileList->ShowFolder(node);
}

void CFileTreeCtrl::RefreshCheckImages() { m_Model.RefreshAll(); }

void CFileTreeCtrl::UpdateSubtreeCheckImages(const QModelIndex& item) { m_Model.RefreshSubtree(item); }

void CFileTreeCtrl::UpdateAncestorCheckImages(const QModelIndex& item) { m_Model.RefreshAncestors(item); }

void CFileTreeCtrl::FreezeChecks(bool frozen) {
  m_Model.SetChecksFrozen(frozen);
  m_pTree->setUpdatesEnabled(!frozen);
  if (m_pFileList != nullptr) m_pFileList->SetChecksFrozen(frozen);
}

void CFileTreeCtrl::ToggleItemCheck(const QModelIndex& item) {
  CFileNode* node = m_Model.NodeOf(item);
  // The interface stays alive while the worker runs, so another click can arrive here; m_bToggling
  // turns it away.
  if (m_bToggling || m_pRoot == nullptr || node == nullptr) return;
  m_bToggling = true;
  m_pToggleNode = node;
  m_ToggleItem = item;

  bool ran = false;
  {
    CWaitingDlg waiting(window());
    waiting.SetText(LoadString(kStrManyFilesWait));
    waiting.show();
    PumpDialogMessages(&waiting);
    // The worker changes check states only; the views neither read nor paint them
    // until it is done.
    FreezeChecks(true);
    CFileSystemNode* root = m_pRoot;
    ran = m_Runner([root, node] { root->ToggleCheckState(node, FALSE); });
    // Has to come before the refreshes below: until then the tree does not paint and the boxes are
    // not read.
    FreezeChecks(false);
    if (ran) {
      UpdateSubtreeCheckImages(m_ToggleItem);
      UpdateAncestorCheckImages(m_ToggleItem);
      emit CheckStatesChanged();
    }
    waiting.close();
  }

  if (ran && m_pFileList != nullptr) {
    // Climbs from the folder in the list towards the top. With the list on A/B/C, a toggle of A is
    // met on the third step and the boxes are refreshed; a toggle of A/B/C/D is never met, as it
    // ticks no file shown.
    for (QModelIndex shown = m_pFileList->FolderItem(); shown.isValid(); shown = shown.parent()) {
      if (shown == m_ToggleItem) {
        m_pFileList->RefreshChecks();
        break;
      }
    }
  }
  m_pToggleNode = nullptr;
  m_ToggleItem = QPersistentModelIndex();
  m_bToggling = false;
}

}  // namespace ui
