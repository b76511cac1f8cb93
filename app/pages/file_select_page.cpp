#include "app/pages/file_select_page.h"

#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"

namespace app {

CFileSelectController& CFileSelectController::GetInstance() {
  static CFileSelectController controller;
  return controller;
}

CFileSelectController::~CFileSelectController() { Reset(); }

void CFileSelectController::Reset() {
  DeleteFileTree(m_pRoot);
  m_pRoot = nullptr;
}

void CFileSelectController::SetFileTree(CFileSystemNode* root) {
  if (root == m_pRoot) return;
  DeleteFileTree(m_pRoot);
  m_pRoot = root;
}

}  // namespace app
