// The file tree view: the folders of a rebuilt tree with tri-state check boxes, driving
// the file list to the folder the user selects. Ticking a folder ticks its whole subtree
// in the engine's tree, on a worker, under the waiting dialog.
#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>
#include <QWidget>

#include <functional>

#include "ui/views/file_tree_model.h"

class CFileNode;
class CFileSystemNode;

namespace ui {

class CCheckDelegate;
class CFileListCtrl;
class CFileTreeCtrl;

// The tree control: mouse and keyboard handling of the check boxes, and finding and
// selecting a folder's item.
class CTreeCtrlPlus : public QTreeView {
  Q_OBJECT

 public:
  // Qt's tree view lays out open folders one stack frame per level; a path is opened
  // only down to this level (the top level is 1).
  static constexpr int kDeepestShownLevel = 10000;

  explicit CTreeCtrlPlus(CFileTreeCtrl* owner);

  // Selects the item of a folder node, opening its ancestors and scrolling it to the top
  // (the first top-level item is only scrolled into view). False, with nothing changed,
  // when no item shows the node or it lies deeper than kDeepestShownLevel.
  bool SelectNode(CFileNode* node);
  // Where the check box of an item is drawn; empty when it has none.
  QRect CheckRect(const QModelIndex& index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The item whose check box the left button hit; invalid elsewhere.
  QModelIndex CheckBoxAt(QMouseEvent* event);

  CFileTreeCtrl* m_pOwner;
  CCheckDelegate* m_pDelegate;
  // Whether the click under way came with a press of its own: some platforms send the
  // second press of a double-click, others only the double-click.
  bool m_bPressed = false;
};

class CFileTreeCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CFileTreeCtrl(QWidget* parent = nullptr);

  CTreeCtrlPlus* Tree() const { return m_pTree; }
  CFileTreeModel* Model() { return &m_Model; }
  void SetFileList(CFileListCtrl* list) { m_pFileList = list; }
  CFileListCtrl* FileList() const { return m_pFileList; }
  CFileSystemNode* RootNode() const { return m_pRoot; }

  // Shows the folders of a new tree (null: none), selects the first top-level folder,
  // which makes the file list show it, and opens it when it stands alone.
  void SetRootNode(CFileSystemNode* root);
  // The check boxes read the nodes again: every item, after ticks were made elsewhere.
  void RefreshCheckImages();
  // ... of an item and every item below it.
  void UpdateSubtreeCheckImages(const QModelIndex& item);
  // ... of an item and its ancestors.
  void UpdateAncestorCheckImages(const QModelIndex& item);
  // Ticks the item's folder with its subtree, or clears it when it was ticked, on a worker
  // while the waiting dialog shows; then the boxes, the page's totals and the file list
  // follow.
  void ToggleItemCheck(const QModelIndex& item);
  // True while a toggle runs.
  bool IsToggling() const { return m_bToggling; }

  // How the check worker is run; a test may put a runner of its own in place. The
  // runner returns false when it could not start the work.
  using WorkRunner = std::function<bool(const std::function<void()>&)>;
  void SetWorkRunner(WorkRunner runner) { m_Runner = std::move(runner); }

 signals:
  // Check states changed: the page recounts its totals.
  void CheckStatesChanged();

 private:
  void OnCurrentChanged(const QModelIndex& current);
  void FreezeChecks(bool frozen);

  CFileTreeModel m_Model;
  CTreeCtrlPlus* m_pTree;
  CFileListCtrl* m_pFileList = nullptr;
  CFileSystemNode* m_pRoot = nullptr;
  // The running toggle's node and item.
  CFileNode* m_pToggleNode = nullptr;
  QPersistentModelIndex m_ToggleItem;
  bool m_bToggling = false;
  WorkRunner m_Runner;
};

// Runs `work` on a worker thread while this thread keeps the interface alive, and returns
// when it is done; false when no thread could be started. Nothing `work` throws escapes.
bool RunViewWorker(const std::function<void()>& work);

}  // namespace ui
