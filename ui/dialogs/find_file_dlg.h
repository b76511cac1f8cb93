// The find-file dialog: Find Next selects the next file whose name matches a mask, first
// among the rows of the file list after the selected one, then folder by folder through
// the file tree, until the search comes back to the file where its round began.
#pragma once

#include <QModelIndex>
#include <QString>

#include "ui/base/dialog_base.h"
#include "ui/base/help_request.h"

class CFileNode;
class CFileNameMatcher;
class CFileSystemNode;
class QCheckBox;
class QLineEdit;

namespace ui {

class CButtonPlus;
class CFileListCtrl;

class CFindFileDlg : public CSearchSuperDlg {
 public:
  static constexpr int kHelpTopic = kHelpChooseFiles;
  // What a search came to.
  enum FindResult { kNotFound = 1, kRoundDone = 2, kFound = 4 };

  // `fileList` is the list pane of the file-selection page; its tree is searched too.
  CFindFileDlg(CFileSystemNode* root, CFileListCtrl* fileList, QWidget* parent = nullptr);

  // Find Next: selects the next match in list and tree, or tells the operator that there is
  // none (or no more) and closes.
  void OnFindNext();

  QLineEdit* MaskEdit() const { return m_pMask; }
  QCheckBox* MatchCaseBox() const { return m_pMatchCase; }
  QCheckBox* WholeWordBox() const { return m_pWholeWord; }
  CButtonPlus* FindNextButton() const { return m_pFindNext; }
  CButtonPlus* CloseButton() const { return m_pClose; }
  // The file where the present round began; null before the first search.
  CFileNode* StartNode() const { return m_pStartNode; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int FindNext(const CFileNameMatcher& matcher);
  // Searches the list's rows from the selected one (after it with `fromNext`).
  int FindInFileList(const CFileNameMatcher& matcher, bool fromNext);
  int SelectedRow() const;
  CFileNode* CurrentListNode() const;
  // The tree item after `item` in depth-first order, children first, going round to the
  // first top-level item at the end; invalid when there is nowhere to go.
  QModelIndex NextTreeItem(const QModelIndex& item) const;
  void SelectTreeItem(const QModelIndex& item);

  CFileSystemNode* m_pRoot;
  CFileListCtrl* m_pFileList;
  QLineEdit* m_pMask;
  QCheckBox* m_pMatchCase;
  QCheckBox* m_pWholeWord;
  CButtonPlus* m_pFindNext;
  CButtonPlus* m_pClose;
  QString m_strLastMask;
  bool m_bLastMatchCase = false;
  bool m_bLastWholeWord = false;
  CFileNode* m_pStartNode = nullptr;
  bool m_bSearched = false;
};

}  // namespace ui
