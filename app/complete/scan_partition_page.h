// The found-partition pages (7 for Complete Recovery, 8 for Partition Recovery): the file
// systems a full scan found, in a list with a box per row above a layout of the source, and
// the helpers through which the controllers fill them. The user ticks the candidates whose
// trees are to be rebuilt; a candidate's options (which FAT copy, $MFT only) are set here.
#pragma once

#include <QString>

#include <list>

#include "app/wizard/wizard.h"

class CSearchedPartitionInfo;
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

class CScanPartitionDeviceSelectPage : public CWizardPage {
 public:
  // Commands of the pages, by the ids of the controls that issue them.
  enum Command {
    kCmdProperties = 32776,
  };

  explicit CScanPartitionDeviceSelectPage(QWidget* parent);

  ui::CLostPartitionCtrlContainer* Container() const { return m_pContainer; }
  ui::CMultipleChoosePartitionListCtrl* PartitionList() const;
  void Draw(QPainter& painter) override;

  // An option box of a row changed: the row's candidate takes the option.
  void OnPartitionOptionChanged(const ui::CheckBoxNotifyInfo& info);
  // The properties of the selected row's candidate, in a modal dialog; nothing without a row.
  void ShowPartitionProperties();

 protected:
  // What the page shows below the list (its buttons); the list takes the rest.
  QWidget* Footer() const { return m_pFooter; }

 private:
  void ContextMenu(const QPoint& viewportPos);

  ui::CLostPartitionCtrlContainer* m_pContainer;
  QWidget* m_pFooter;
};

// Page 7: the file systems the Complete Recovery search found.
class CCompleteRecoveryScanPartitionDeviceSelectPage : public CScanPartitionDeviceSelectPage {
 public:
  enum Command {
    kCmdOptions = 1020,
  };

  explicit CCompleteRecoveryScanPartitionDeviceSelectPage(QWidget* parent);
  ~CCompleteRecoveryScanPartitionDeviceSelectPage() override;
  IWizardPageController* GetController() override;
  int GetHelpId() override { return 50; }

  void OnCommand(int command);
  ui::CButtonPlus* OptionsButton() const { return m_pOptions; }

 private:
  ui::CButtonPlus* m_pOptions;
};

// Fills the page's list with `candidates` in their order, for mode 1 (Complete Recovery: only
// the best-ranked candidate starts ticked) or 4 (Partition Recovery: up to four of those the
// search marked). At most 100 rows per file-system family; dropped rows still count in the
// numbers of the rows after them.
void FillScanPartitionList(int mode, CScanPartitionDeviceSelectPage* page, std::list<CSearchedPartitionInfo*>& candidates);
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
