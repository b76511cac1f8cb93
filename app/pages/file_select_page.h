// Page 9 of the wizard, the file selection. For now its controller holds the tree that the
// device pages built and frees it when the user leaves; the page itself is still the wizard's
// placeholder.
#pragma once

#include "app/wizard/wizard.h"

class CFileSystemNode;

namespace app {

class CFileSelectController : public CWizardPageControllerBase {
 public:
  static CFileSelectController& GetInstance();
  ~CFileSelectController() override;

  bool Next() override { return GoTo(kPageDestination); }
  // The mode of the road the tree came from.
  int GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : 3; }
  // Frees the tree.
  void Reset() override;

  // Takes the tree; a tree held before is freed.
  void SetFileTree(CFileSystemNode* root);
  CFileSystemNode* GetFileTree() const { return m_pRoot; }

 private:
  CFileSelectController() : CWizardPageControllerBase(kPageFileSelect) {}
  CFileSystemNode* m_pRoot = nullptr;
};

}  // namespace app
