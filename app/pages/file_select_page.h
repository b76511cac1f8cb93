// Page 9 of the wizard, where every recovery mode ends up: the rebuilt tree on the left, the
// files of the chosen folder on the right, with check boxes for what to recover. From here
// the user previews, finds and searches files, looks at their properties, recovers one file
// at once, exports the recovery state (in the modes that keep one) and goes on to the
// destination page.
#pragma once

#include <QString>

#include "app/progress/build_directory.h"
#include "app/wizard/wizard.h"

class CFileNode;
class CFileSystemNode;
class IStorageDevice;
class QLabel;

namespace ui {
class CButtonPlus;
class CFileSelectCtrlContainer;
class CTabCtrlPlus;
}  // namespace ui

namespace app {

class CFileSelectPage;

class CFileSelectController : public CWizardPageControllerBase {
 public:
  static CFileSelectController& GetInstance();
  ~CFileSelectController() override;

  // Shows page 9 only while there is a tree to show; the first time after a build that could
  // not read all of its records, says what is missing.
  void Show() override;
  void Home() override;
  // Asks whether to leave the search, then frees the tree and shows the previous page.
  void Back() override;
  // On to the destination page when a file is ticked.
  bool Next() override;
  std::unique_ptr<CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                          std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) override;
  bool ShowLoadedState(CLoadedState& loaded) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  ControllerKind GetKind() override { return ControllerKind::kFileSelect; }
  // The mode of the road the tree came from.
  RecoveryMode GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : RecoveryMode::kNone; }
  WizardSelection GetSelection() override;
  // Frees the tree and empties the views.
  void Reset() override;

  // Takes the tree; a tree held before is freed. `loss` is what its build could not read.
  void SetFileTree(CFileSystemNode* root, const TreeBuildLoss& loss = {});
  CFileSystemNode* GetFileTree() const { return m_pRoot; }
  // What the build of the tree held could not read: told again with the recovery's result.
  const TreeBuildLoss& GetTreeBuildLoss() const { return m_treeLoss; }
  // The device the tree's files are read from: the selection of the road that built it.
  IStorageDevice* GetSourceDevice();

  void SetPage(CFileSelectPage* page) { m_pPage = page; }
  CFileSelectPage* Page() const { return m_pPage; }

 private:
  CFileSelectController() : CWizardPageControllerBase(kPageFileSelect) {}
  CFileSelectPage* m_pPage = nullptr;
  CFileSystemNode* m_pRoot = nullptr;
  TreeBuildLoss m_unsaidLoss;  // of the tree's build, until the page has said it
  TreeBuildLoss m_treeLoss;    // of the tree's build, as long as the tree is held
  bool m_bSourceUnsaid = false;  // what the source lacks, until the page has said it
};

class CFileSelectPage : public CWizardPage {
 public:
  // Commands of the page.
  enum Command {
    kCmdFind = 1205,
    kCmdSearch = 1206,
    kCmdOpen = 1207,
    kCmdExport = 1227,
    kCmdTreeProperties = 32776,
    kCmdProperties = 5001,
    kCmdPreview = 5002,
    kCmdRecover = 5003,
  };
  static constexpr int kTabControlId = 1314;

  explicit CFileSelectPage(QWidget* parent);
  ~CFileSelectPage() override;
  IWizardPageController* GetController() override { return &CFileSelectController::GetInstance(); }
  int GetHelpId() override { return ui::kHelpChooseFiles; }

  // Shows a tree (null: none); the page does not own it, the controller does.
  void SetFileTree(CFileSystemNode* root);
  // The totals follow the ticks.
  void UpdateStatus();
  void OnCommand(int command);
  // The file of the row that the properties and the quick recovery act on; null without one.
  CFileNode* ChosenRow() const;

  ui::CTabCtrlPlus* TabControl() const { return m_pTabs; }
  ui::CFileSelectCtrlContainer* Container() const { return m_pContainer; }
  ui::CButtonPlus* Button(int command) const;
  const QString& TotalText() const { return m_strTotal; }
  const QString& SelectedText() const { return m_strSelected; }
  // Why the tree holds no file, above the tree: a volume missing member disks. Hidden when the
  // tree holds files or nothing explains their absence.
  QLabel* EmptyNote() const { return m_pEmptyNote; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Search();
  void QuickRecover();
  void Export();
  void UpdateCommandButtons();

  ui::CTabCtrlPlus* m_pTabs;
  ui::CFileSelectCtrlContainer* m_pContainer;
  ui::CButtonPlus* m_pFind;
  ui::CButtonPlus* m_pSearch;
  ui::CButtonPlus* m_pProperties;
  ui::CButtonPlus* m_pExport;
  QLabel* m_pTotals;
  QLabel* m_pEmptyNote;
  CFileSystemNode* m_pRoot = nullptr;
  QString m_strTotal;
  QString m_strSelected;
};

// The default name of an exported package: "%04d-%02d-%02d_%02d_%02d_VMR%s.rsf" with the
// local time and "_CR" for Complete Recovery, "_PR" otherwise.
QString DefaultExportName(RecoveryMode mode);
// A package path always ends in ".rsf" (in that case): appended when it does not.
QString ExportPathWithExtension(const QString& path);

// A folder node named `name` that holds nothing of its own: its properties are those of an
// empty carved file with the directory attribute, so every view shows it as a folder.
CFileSystemNode* NewNamedFolder(const char* name);
// The root above every tree the wizard shows: a file-system node named "Root".
CFileSystemNode* CreateRootNode();

}  // namespace app
