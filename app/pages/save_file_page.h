// The last two pages of every recovery mode. The destination page (page 6) takes the folder
// that receives the recovered files, checks it (its path, that it is there and writable,
// whether it lies on the source, whether the ticked files fit) and runs the recovery under its
// progress dialog; the result page (page 5) says how many files came back and where they are.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>

#include "app/progress/recovering.h"
#include "app/wizard/wizard.h"

class CFileSystemNode;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ui {
class CButtonPlus;
class CHyperLink;
class CShellTreeCtrl;
}  // namespace ui

namespace app {

class CSaveFilePage;
class CSaveResultPage;

class CSaveFileController : public CWizardPageControllerBase {
 public:
  static CSaveFileController& GetInstance();
  ~CSaveFileController() override;

  // Checks the destination in order and recovers the ticked files into it; false keeps the page.
  bool Next() override;
  RecoveryMode GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : RecoveryMode::kNone; }

  // The tree whose ticked files are recovered (not owned), and what its build could not read,
  // which the recovery's closing message and the result page say again; the page starts afresh.
  void SetDestinationTree(CFileSystemNode* root, const TreeBuildLoss& loss = {});
  CFileSystemNode* GetDestinationTree() const { return m_pRoot; }
  // The figures of the last recovery.
  int GetTotalFileCount() const { return m_nTotal; }
  int GetRecoveredFileCount() const { return m_nRecovered; }
  QString GetRecoveredFolder(int index) const { return m_folders.value(index); }
  int GetRecoveredFolderCount() const { return static_cast<int>(m_folders.size()); }
  const QString& GetDestination() const { return m_strDestination; }
  // How the last recovery ended: cancelled, stopped, the files it left incomplete.
  const RecoveryOutcome& GetOutcome() const { return m_outcome; }

  void SetPage(CSaveFilePage* page) { m_pPage = page; }
  CSaveFilePage* Page() const { return m_pPage; }

 private:
  CSaveFileController() : CWizardPageControllerBase(kPageDestination) {}
  // Refuses a destination without room for the ticked files' data.
  bool CheckFreeSpace(const QString& path);

  CSaveFilePage* m_pPage = nullptr;
  CFileSystemNode* m_pRoot = nullptr;
  TreeBuildLoss m_treeLoss;
  int m_nTotal = 0;
  int m_nRecovered = 0;
  QStringList m_folders;
  QString m_strDestination;
  RecoveryOutcome m_outcome;
};

class CSaveResultController : public CWizardPageControllerBase {
 public:
  static CSaveResultController& GetInstance();
  // Hands the last recovery's figures to the page, then shows it.
  void Show() override;
  bool Next() override { return true; }
  RecoveryMode GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : RecoveryMode::kNone; }

  void SetPage(CSaveResultPage* page) { m_pPage = page; }
  CSaveResultPage* Page() const { return m_pPage; }

 private:
  CSaveResultController() : CWizardPageControllerBase(kPageResult) {}
  CSaveResultPage* m_pPage = nullptr;
};

class CSaveFilePage : public CWizardPage {
 public:
  static constexpr int kPathEditId = 1019;

  explicit CSaveFilePage(QWidget* parent);
  ~CSaveFilePage() override;
  IWizardPageController* GetController() override { return &CSaveFileController::GetInstance(); }
  int GetHelpId() override { return ui::kHelpDestination; }

  // The edit box's text without trailing white space.
  QString GetDestinationPath() const;
  // Empty path, fresh free space, the folder tree from its top.
  void ResetDestination();
  // The folder tree's choice becomes the path.
  void OnFolderSelected(const QString& path);
  // Reads the free space where the path lies again.
  void RefreshFreeSpace();
  uint64_t FreeSpace() const { return m_u64Free; }

  QLineEdit* PathEdit() const { return m_pPath; }
  ui::CShellTreeCtrl* FolderTree() const { return m_pFolders; }

 private:
  QLineEdit* m_pPath;
  ui::CShellTreeCtrl* m_pFolders;
  uint64_t m_u64Free = 0;
};

// The result, as the result page shows it: the status line, the counts, the files left
// incomplete with a link to their list, and where the files went as a link that opens the
// folders made.
class CFileSaveDlg : public QWidget {
 public:
  explicit CFileSaveDlg(QWidget* parent);
  void ShowResults(int total, int recovered, const QString& destination, const QStringList& folders,
                   const RecoveryOutcome& outcome = {});

  QLabel* StatusLine() const { return m_pStatus; }
  QLabel* CountsLine() const { return m_pCounts; }
  // The count and first names of the incomplete files; hidden when there are none.
  QLabel* IncompleteLine() const { return m_pIncomplete; }
  // The caption of that list, or that it could not be written; hidden when no file is incomplete.
  QLabel* ListLine() const { return m_pListedIn; }
  // What the tree's build could not read, with the counts; hidden when it lost nothing.
  QLabel* TreeLossLine() const { return m_pTreeLoss; }
  // Opens the list of incomplete files; hidden when none was written.
  ui::CHyperLink* ListLink() const { return m_pListLink; }
  ui::CHyperLink* PathLink() const { return m_pLink; }

 private:
  QLabel* m_pStatus;
  QLabel* m_pCounts;
  QLabel* m_pTreeLoss;
  QLabel* m_pIncomplete;
  QLabel* m_pListedIn;
  ui::CHyperLink* m_pListLink;
  QLabel* m_pSavedIn;
  ui::CHyperLink* m_pLink;
};

// The status line's text: 220 when nothing came back, 285 when everything did, else 221. When
// everything came back from a tree whose build lost part of it (`treeLossAny`), not 285 but
// that all files of the tree were recovered: the files it lacked are not among the counts.
unsigned ResultStatusTextId(int total, int recovered, bool treeLossAny = false);
// The status line after a recovery that ended early: the cancel or why it stopped; empty when it
// ran to its end.
QString ResultEndedEarlyText(const RecoveryOutcome& outcome);
// The page's title: "Saving is completed", or that saving was cancelled or stopped.
QString ResultTitleText(const RecoveryOutcome& outcome);
// "n files could not be recovered whole, among them a, b, c." (its own words for one) with the
// names of the first `named` files; empty when every file is whole.
QString ResultIncompleteText(const std::vector<FailedFile>& incomplete, size_t named = 3);
// "Files need to recover: t, total recovered files: r."
QString ResultCountsText(int total, int recovered);
// A destination longer than 40 characters is shown by its first 40 and ". . .".
QString ShortDestinationText(const QString& destination);

class CSaveResultPage : public CWizardPage {
 public:
  static constexpr int kCmdFiles = 1017;

  explicit CSaveResultPage(QWidget* parent);
  ~CSaveResultPage() override;
  IWizardPageController* GetController() override { return &CSaveResultController::GetInstance(); }
  int GetHelpId() override { return ui::kHelpResult; }
  void Draw(QPainter& painter) override;

  void ShowResults(int total, int recovered, const QString& destination, const QStringList& folders,
                   const RecoveryOutcome& outcome = {});
  CFileSaveDlg* ResultDialog() const { return m_pDialog; }
  ui::CButtonPlus* FilesButton() const { return m_pFiles; }
  QLabel* TitleLine() const { return m_pDone; }

 private:
  CFileSaveDlg* m_pDialog;
  ui::CButtonPlus* m_pFiles;
  QLabel* m_pTitle;
  QLabel* m_pDone;
};

}  // namespace app
