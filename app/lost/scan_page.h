// Page 8 of the wizard for a Partition Recovery: the file systems the full scan of the disk
// found, drawn over the disk's layout. Next rebuilds the ticked ones (one to four) and shows
// their trees on the file-selection page.
#pragma once

#include <list>

#include "app/complete/scan_partition_page.h"

class CRawFileInfoList;
class IDIRBuildCallback;
class IRSData;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class IStorageDevice;

namespace app {

class CLostRecoveryScanPartitionDeviceSelectPage;

class CLostRecoveryScanPartitionDeviceSelectController : public CWizardPageControllerBase {
 public:
  static CLostRecoveryScanPartitionDeviceSelectController& GetInstance();
  ~CLostRecoveryScanPartitionDeviceSelectController() override;

  void Show() override;
  void Home() override;
  // Asks before the scan's results are given up.
  void Back() override;
  bool Next() override;
  // The saved scan of the disk the disk page found again; candidates that start past its end
  // are dropped.
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  int GetKind() override { return 4; }
  int GetMode() override { return m_pPrevious != nullptr ? m_pPrevious->GetMode() : 3; }
  void GetSelection(WizardSelection* selection) override;
  // Frees the candidates, the search controllers and the carved files.
  void Reset() override;
  void ShowOptions();

  // Takes the lists' contents and the carved files, shows the disk and the candidates, and
  // saves the wizard state.
  void SetSearchResults(std::list<CSearchedPartitionInfo*>& partitions,
                        std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles);
  const std::list<CSearchedPartitionInfo*>& Partitions() const { return m_partitions; }

  void SetPage(CLostRecoveryScanPartitionDeviceSelectPage* page) { m_pPage = page; }
  CLostRecoveryScanPartitionDeviceSelectPage* Page() const { return m_pPage; }

 private:
  CLostRecoveryScanPartitionDeviceSelectController() : CWizardPageControllerBase(kPageLostScan) {}
  IStorageDevice* Disk() const;

  CLostRecoveryScanPartitionDeviceSelectPage* m_pPage = nullptr;
  std::list<IFileSystemSearchController*> m_controllers;
  std::list<CSearchedPartitionInfo*> m_partitions;
  CRawFileInfoList* m_pRawFiles = nullptr;
};

class CLostRecoveryScanPartitionDeviceSelectPage : public CScanPartitionDeviceSelectPage {
 public:
  enum Command {
    kCmdOptions = 1020,
  };

  explicit CLostRecoveryScanPartitionDeviceSelectPage(QWidget* parent);
  ~CLostRecoveryScanPartitionDeviceSelectPage() override;
  IWizardPageController* GetController() override;
  int GetHelpId() override { return 51; }
  void OnCommand(int command);
  ui::CButtonPlus* OptionsButton() const { return m_pOptions; }

 private:
  ui::CButtonPlus* m_pOptions;
};

// The full scan of the disk the disk page chose: the intelligent search over the whole disk,
// then page 8 with what it found, or the carved files alone on the file-selection page.
// `previous` is where Back of the page shown leads.
bool StartLostDiskFullScan(IWizardPageController* previous, IStorageDevice* disk);

}  // namespace app
