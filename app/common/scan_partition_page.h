// The found-partition pages (7 for Complete Recovery, 8 for Partition Recovery): the file
// systems a full scan found, in a list with a box per row above a layout of the source, the
// part of their controllers that is the same for both, and the helpers through which the
// controllers fill them. The user ticks the candidates whose trees are to be rebuilt; a
// candidate's options (which FAT copy, $MFT only) are set here.
#pragma once

#include <QString>

#include <list>

#include "app/wizard/wizard.h"

class CRawFileInfoList;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class IStorageDevice;
class QLabel;
struct DiskDeviceEntry;
struct VolumeDeviceInfo;

namespace ui {
class CButtonPlus;
class CLostPartitionCtrlContainer;
class CMultipleChoosePartitionListCtrl;
struct CheckBoxNotifyInfo;
struct LostPartitionItem;
}  // namespace ui

namespace app {

class CScanPartitionDeviceSelectControllerBase;

class CScanPartitionDeviceSelectPage : public CWizardPage {
 public:
  // Commands of the pages, by the ids of the controls that issue them.
  enum Command {
    kCmdOptions = 1020,
    kCmdProperties = 32776,
  };

  // `controller` is the page's own; its Options button opens the settings through it.
  CScanPartitionDeviceSelectPage(QWidget* parent, CScanPartitionDeviceSelectControllerBase& controller);

  ui::CLostPartitionCtrlContainer* Container() const { return m_pContainer; }
  ui::CMultipleChoosePartitionListCtrl* PartitionList() const;
  void Draw(QPainter& painter) override;

  void OnCommand(int command);
  ui::CButtonPlus* OptionsButton() const { return m_pOptions; }
  // An option box of a row changed: the row's candidate takes the option.
  void OnPartitionOptionChanged(const ui::CheckBoxNotifyInfo& info);
  // The properties of the selected row's candidate, in a modal dialog; nothing without a row.
  void ShowPartitionProperties();

 private:
  void ContextMenu(const QPoint& viewportPos);

  CScanPartitionDeviceSelectControllerBase& m_controller;
  ui::CLostPartitionCtrlContainer* m_pContainer;
  ui::CButtonPlus* m_pOptions;
};

// What the controllers of pages 7 and 8 share: the candidates of a full scan, the search
// controllers that found them and the carved files, all held until Back, Home or Reset, and
// saved as the page's section of the wizard state.
class CScanPartitionDeviceSelectControllerBase : public CWizardPageControllerBase {
 public:
  ~CScanPartitionDeviceSelectControllerBase() override;

  // Records the stage and shows the page.
  void Show() override;
  // Asks before the scan's results are given up.
  void Back() override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  RecoveryMode GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : RecoveryMode::kNone; }
  // The previous controller's: the source that was scanned.
  WizardSelection GetSelection() override;
  // Frees the candidates, the search controllers and the carved files.
  void Reset() override;
  void ShowOptions();
  // Takes the lists' contents and the carved files, shows the source and the candidates, and
  // saves the wizard state.
  virtual void SetSearchResults(std::list<CSearchedPartitionInfo*>& partitions,
                                std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles) = 0;

  const std::list<CSearchedPartitionInfo*>& Partitions() const { return m_partitions; }

 protected:
  // `backQuestion`: the text Back asks with.
  CScanPartitionDeviceSelectControllerBase(int page, unsigned backQuestion)
      : CWizardPageControllerBase(page), m_nBackQuestion(backQuestion) {}
  // Appends the lists' contents to the candidates and controllers held; the carved files
  // replace those held.
  void TakeSearchResults(std::list<CSearchedPartitionInfo*>& partitions,
                         std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles);
  // A full scan's results as a restore loads them, apart from the controller until it takes them.
  struct LoadedSearchResults : CLoadedState {
    ~LoadedSearchResults() override;
    std::list<IFileSystemSearchController*> controllers;
    std::list<CSearchedPartitionInfo*> partitions;
    CRawFileInfoList* rawFiles = nullptr;
  };
  // The saved search controllers (reading `device` and feeding the saved carved files) and the
  // saved candidates. Touches nothing of the controller: a restore runs it on the worker.
  static std::unique_ptr<LoadedSearchResults> LoadSearchResults(IRSData* reader, IStorageDevice* device);
  // Takes what a restore loaded in place of the results held.
  void TakeLoadedResults(LoadedSearchResults& loaded);
  // Frees the candidates, the search controllers and the carved files, leaving the page alone.
  void FreeSearchResults();

  // The page's view, registered by the page of the mode.
  CScanPartitionDeviceSelectPage* m_pPage = nullptr;
  std::list<IFileSystemSearchController*> m_controllers;
  std::list<CSearchedPartitionInfo*> m_partitions;
  CRawFileInfoList* m_pRawFiles = nullptr;

 private:
  unsigned m_nBackQuestion;
};

// Fills the page's list with `candidates` in their order, for Complete Recovery (only the
// best-ranked candidate starts ticked, one may be ticked) or Partition Recovery (up to four of
// those the search marked). At most 100 rows per file-system family; dropped rows still count in
// the numbers of the rows after them.
void FillScanPartitionList(RecoveryMode mode, CScanPartitionDeviceSelectPage* page, std::list<CSearchedPartitionInfo*>& candidates);
// Marks only the candidate of highest rank (the first of a tie), and none when no rank is above 0.
void MarkBestCandidate(std::list<CSearchedPartitionInfo*>& candidates);
// Where "Medium" starts: the mean of the lowest and the highest rank up to 0.99, or 0.5.
double ComputeSuggestionThreshold(const std::list<CSearchedPartitionInfo*>& candidates);
// The row of one candidate as the list shows it, numbered `number`.
ui::LostPartitionItem MakePartitionRow(CSearchedPartitionInfo* candidate, int number);
// Sets or clears an option of a candidate from its row's box `option` in `column`; what the
// column and option do not name is left alone.
void ApplyPartitionOption(CSearchedPartitionInfo* candidate, int column, int option, int value);

// The source drawn above the layout's lanes: a volume ('*' for a volume without a letter), an
// opened image by `imageName`, or a disk.
void ShowVolumeLayout(const VolumeDeviceInfo* entry, CScanPartitionDeviceSelectPage* page,
                      const QString& imageName = {});
void ShowDiskLayout(const DiskDeviceEntry* entry, CScanPartitionDeviceSelectPage* page);

int GetPartitionRowCount(CScanPartitionDeviceSelectPage* page);
BOOL IsPartitionRowChecked(CScanPartitionDeviceSelectPage* page, int row);

}  // namespace app
