// Page 4 of the wizard for a Partition Recovery: the partitions that the quick search found and
// the disk's table no longer lists. Next rebuilds the chosen partition's tree, or, with Full Scan
// ticked, scans the whole disk for file systems.
#pragma once

#include <functional>

#include "app/common/device_page.h"
#include "partitions/partition_search.h"

class IDIRBuildCallback;
class IRSData;
class QCheckBox;
class QLabel;

namespace app {

class CLostRecoveryPartitionDeviceSelectPage;

class CLostRecoveryPartitionDeviceSelectController : public CWizardPageControllerBase {
 public:
  static CLostRecoveryPartitionDeviceSelectController& GetInstance();
  ~CLostRecoveryPartitionDeviceSelectController() override;

  // Shows page 4, or goes straight to the full scan when no partition was found.
  void Show() override;
  void Home() override;
  void Back() override;
  bool Next() override;
  // The saved partitions, each a window of the disk the disk page found again; records whose
  // window does not lie on that disk are dropped.
  std::unique_ptr<CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                          std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) override;
  bool ShowLoadedState(CLoadedState& loaded) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  ControllerKind GetKind() override { return ControllerKind::kLostPartitions; }
  RecoveryMode GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : RecoveryMode::kNone; }
  WizardSelection GetSelection() override;
  // Frees the found partitions with their devices.
  void Reset() override;
  // Also unticks Full Scan and shows the hint again.
  void ResetRun() override;

  // Takes the partitions the search found (the list is left empty) and lists them.
  void SetFoundPartitions(FoundPartitionList& found);
  // Shows page 4 after a quick search that Cancel stopped, also with nothing found: the page says
  // how many partitions were found until then, and the longer search starts only from Next with
  // Full Scan ticked.
  void ShowStopped();
  // Shows page 4 after a quick search during which the disk stopped answering at `sector`: the
  // page says where, and how many partitions were found before; a whole-disk search, which would
  // read nothing more, does not start by itself.
  void ShowDiskStopped(uint64_t sector);
  // Shows page 4 after a quick search of which the disk answered no read, from its first
  // sector on: the page says so, and no whole-disk search starts.
  void ShowDiskAnsweredNothing();
  // Full Scan is held here alone; the page's box shows it.
  void SetFullScan(int fullScan);
  int GetFullScan() const { return m_nFullScan; }
  void ShowOptions();
  const FoundPartitionList& Partitions() const { return m_partitions; }
  FoundPartitionInfo* Selection() const { return m_pSelection; }
  // Whether the "Full scan" hint still shows after a partition's tree was built.
  bool HintEnabled() const { return m_bShowHint; }
  void SetHintEnabled(bool enabled) { m_bShowHint = enabled; }

  void SetPage(CLostRecoveryPartitionDeviceSelectPage* page) { m_pPage = page; }
  CLostRecoveryPartitionDeviceSelectPage* Page() const { return m_pPage; }

  // What the full scan of the disk does (StartLostDiskFullScan): `previous` is where Back of the
  // scan's page leads, `disk` the searched device. Tests put their own in its place.
  using FullScanStarter = std::function<bool(IWizardPageController* previous, IStorageDevice* disk)>;
  static void SetFullScanStarter(FullScanStarter starter);

 private:
  CLostRecoveryPartitionDeviceSelectController() : CWizardPageControllerBase(kPageLostPartitions) {}
  void FillPartitionDeviceList();
  bool RecoverFoundPartition();
  bool StartLostDiskFullScan();
  // Page 4 with `note` above its list.
  void ShowWithNote(const QString& note);

  CLostRecoveryPartitionDeviceSelectPage* m_pPage = nullptr;
  int m_nFullScan = 0;
  bool m_bShowHint = true;
  FoundPartitionList m_partitions;
  FoundPartitionInfo* m_pSelection = nullptr;
};

class CLostRecoveryPartitionDeviceSelectPage : public CDeviceSelectPage {
 public:
  enum Command {
    kCmdOptions = 1015,
    kCmdFullScan = 1016,
    kCmdRecover = 1017,
    kCmdProperties = 32776,
  };

  explicit CLostRecoveryPartitionDeviceSelectPage(QWidget* parent);
  ~CLostRecoveryPartitionDeviceSelectPage() override;
  IWizardPageController* GetController() override {
    return &CLostRecoveryPartitionDeviceSelectController::GetInstance();
  }
  int GetHelpId() override { return ui::kHelpPartitionRecovery; }

  void OnCommand(int command);
  QCheckBox* FullScanBox() const { return m_pFullScan; }
  // A line above Full Scan; hidden while empty.
  void SetNote(const QString& text);
  QLabel* Note() const { return m_pNote; }
  ui::CButtonPlus* OptionsButton() const { return m_pOptions; }

 private:
  void ContextMenu();

  QCheckBox* m_pFullScan;
  ui::CButtonPlus* m_pOptions;
  QLabel* m_pNote;
};

// The caption of a found partition's row: its label, "-", its file system.
QString FoundPartitionCaption(const FoundPartitionInfo& record);

}  // namespace app
