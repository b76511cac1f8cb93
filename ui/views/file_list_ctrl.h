// The file list view: the files of the folder selected in the file tree, with sizes,
// types, times and a check box per file, sorted by any column; double-click and the
// context menu ask the page for a preview or a recovery.
#pragma once

#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <QWidget>

#include <array>
#include <memory>

#include "filetree/file_node.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_view_clicks.h"

class IStorageDevice;
class QAction;
class QMenu;

namespace ui {

class CCheckDelegate;
class CFileListCtrl;
class CFileListToolStrip;
class CFileTreeCtrl;
class CThumbnailLoader;
class CThumbnailView;

// The column header with the sort arrow drawn to the right of the caption.
class CSortHeader : public QHeaderView {
  Q_OBJECT

 public:
  explicit CSortHeader(QWidget* parent = nullptr);
  // One column shows `arrow` (SortArrow); every other column none.
  void SetArrow(int column, int arrow);
  int Arrow(int column) const { return column == m_iArrowColumn ? m_iArrow : 0; }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  int m_iArrowColumn = -1;
  int m_iArrow = 0;
};

// The list control: check boxes toggled on press, double-click and right click reported
// to its owner, sorting on column clicks.
class CListCtrlPlus : public QTreeView {
  Q_OBJECT

 public:
  explicit CListCtrlPlus(CFileListCtrl* owner);
  CSortHeader* SortHeader() const { return m_pHeader; }
  QRect CheckRect(const QModelIndex& index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  CFileListCtrl* m_pOwner;
  CCheckDelegate* m_pDelegate;
  CSortHeader* m_pHeader;
  CFileViewClicks m_Clicks;
};

class CFileListCtrl : public QWidget {
  Q_OBJECT

 public:
  // Commands the list reports to the page.
  static constexpr int kCommandOpen = 1207;      // double-click: preview the selected file
  static constexpr int kCommandPreview = 5002;   // context menu "Preview"
  static constexpr int kCommandRecovery = 5003;  // context menu "Recovery"
  // Commands the list handles itself.
  static constexpr int kCommandViewMenu = 1000;
  static constexpr int kCommandCheckAll = 1001;
  static constexpr int kCommandCheckNone = 1002;
  static constexpr int kCommandLegend = 1003;
  static constexpr int kCommandListMode = 1010;
  static constexpr int kCommandThumbnailMode = 1011;

  explicit CFileListCtrl(QWidget* parent = nullptr);
  // Ends the thumbnail loader and joins its thread.
  ~CFileListCtrl() override;

  CListCtrlPlus* List() const { return m_pList; }
  // The grid of the Thumbnail mode; it shares the list's model and selection.
  CThumbnailView* Grid() const { return m_pGrid; }
  CFileListToolStrip* ToolStrip() const { return m_pTools; }
  CFileListModel* Model() { return &m_Model; }
  void SetTree(CFileTreeCtrl* tree) { m_pTree = tree; }
  CFileTreeCtrl* Tree() const { return m_pTree; }
  void SetRootNode(CFileSystemNode* root) { m_pRoot = root; }
  CFileSystemNode* RootNode() const { return m_pRoot; }
  // The tree item of the folder shown now.
  void SetFolderItem(const QModelIndex& item) { m_FolderItem = item; }
  QModelIndex FolderItem() const { return m_FolderItem; }
  // The source device of the shown tree, for readers of file contents.
  void SetDevice(IStorageDevice* device);
  IStorageDevice* Device() const { return m_pDevice; }

  // Shows the files of a folder node (nothing happens for a file) and selects the first.
  void ShowFolder(CFileNode* folder);
  // Empties the list and goes back to the list mode; before a new tree and at a reset.
  void ResetItems();
  // Shows the file's folder in tree and list and selects the file; false when the list
  // then has no row for it.
  bool LocateNode(CFileNode* node);
  // Ticks (1) or clears (0) every file of the folder shown.
  void SetAllChecks(int target);
  // Ticks the file of a row, or clears it when it was ticked.
  void ToggleRowCheck(int row);
  // Sorts by a column: ascending first, then alternating, per column.
  void SortByColumn(int column);
  // The list's own commands (view menu, check all or none, legend, list or thumbnail
  // mode); 1207 is passed on to the page.
  void OnCommand(int command);
  // "Preview" and "Recovery" at a place on the screen.
  void ShowContextMenu(const QPoint& globalPos);
  QMenu* ContextMenu() const { return m_pContextMenu; }
  QMenu* ViewMenu() const { return m_pViewMenu; }
  bool IsThumbnailMode() const;
  // The file of the selected row; null without one.
  CFileNode* SelectedNode() const;

  // Queues thumbnails for the picture files among the rows first..last, the rows the grid
  // shows now.
  void OnThumbnailRequest(int first, int last);
  CThumbnailLoader* Thumbnails() const { return m_pThumbnails.get(); }

  // The check boxes read the nodes again.
  void RefreshChecks() { m_Model.RefreshChecks(); }
  void SetChecksFrozen(bool frozen);
  // Column widths for the captions of the language in use.
  void SizeColumns();
  // The name column takes the room the other columns leave in the list, never less than its
  // first width.
  void SpreadNameColumn();

 signals:
  // Check states changed: the page recounts its totals.
  void CheckStatesChanged();
  // kCommandOpen, kCommandPreview or kCommandRecovery, with the selected file.
  void CommandRequested(int command, CFileNode* node);

 private:
  friend class CListCtrlPlus;
  void changeEvent(QEvent* event) override;
  void UpdateTreeChecks();
  // The list or the grid, whichever is shown.
  QAbstractItemView* ShownView() const;
  // Shows the grid or the list in place of the other, with the same row at the top and the
  // selected row still in sight when it was.
  void SwitchView(bool grid);

  CFileListModel m_Model;
  CFileListToolStrip* m_pTools;
  CListCtrlPlus* m_pList;
  CThumbnailView* m_pGrid;
  CFileSystemNode* m_pRoot = nullptr;
  CFileTreeCtrl* m_pTree = nullptr;
  QPersistentModelIndex m_FolderItem;
  IStorageDevice* m_pDevice = nullptr;
  QMenu* m_pViewMenu;
  QAction* m_pListAction;
  QAction* m_pThumbnailAction;
  QMenu* m_pContextMenu;
  QAction* m_pPreviewAction;
  QAction* m_pRecoveryAction;
  // Per column: whether the next click sorts descending.
  std::array<bool, 10> m_SortDescending{};
  int m_iLastSorted = 0;
  int m_iNameWidth = 0;  // the name column's first width, for this font and language
  std::unique_ptr<CThumbnailLoader> m_pThumbnails;
};

}  // namespace ui
