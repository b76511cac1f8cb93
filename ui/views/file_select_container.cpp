/*
 * Creates the splitter, puts the tree in its first pane and the list in its second, and lets the
 * splitter fill the whole widget.
 */
#include "ui/views/file_select_container.h"

#include <QVBoxLayout>

#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_tree_ctrl.h"
#include "ui/views/splitter.h"

namespace ui {

CFileSelectCtrlContainer::CFileSelectCtrlContainer(QWidget* parent) : QWidget(parent) {
  m_pSplitter = new CExSplitterWnd(this);
  m_pTree = new CFileTreeCtrl(m_pSplitter);
  m_pList = new CFileListCtrl(m_pSplitter);
  m_pSplitter->addWidget(m_pTree);
  m_pSplitter->addWidget(m_pList);
  // Both must exist by now, as each takes a pointer to the other.
  m_pList->SetTree(m_pTree);
  m_pTree->SetFileList(m_pList);
  m_pSplitter->SetLayoutRules(CExSplitterWnd::kColumns, 0, 200, 100, 400);
  m_pSplitter->SetColour(QColor(227, 227, 227));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pSplitter);
}

}  // namespace ui
