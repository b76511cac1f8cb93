// The file tree and the file list side by side, as the file-selection page shows them:
// the tree keeps its width (200 pixels at first, 100 to 400 after a drag), the list
// takes the rest.
#pragma once

#include <QWidget>

namespace ui {

class CExSplitterWnd;
class CFileListCtrl;
class CFileTreeCtrl;

class CFileSelectCtrlContainer : public QWidget {
  Q_OBJECT

 public:
  explicit CFileSelectCtrlContainer(QWidget* parent = nullptr);

  CExSplitterWnd* Splitter() const { return m_pSplitter; }
  // Pane (0, 0) and pane (0, 1); they know each other.
  CFileTreeCtrl* Tree() const { return m_pTree; }
  CFileListCtrl* List() const { return m_pList; }

 private:
  CExSplitterWnd* m_pSplitter;
  CFileTreeCtrl* m_pTree;
  CFileListCtrl* m_pList;
};

}  // namespace ui
