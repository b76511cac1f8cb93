// Page 8 of the wizard for a Partition Recovery: the file systems the full scan of the disk
// found, drawn over the disk's layout. Next rebuilds the ticked ones (one to four) and shows
// their trees on the file-selection page.
#pragma once

#include <list>

#include "app/common/scan_partition_page.h"
#include "ui/base/string_ids.h"

class CRawFileInfoList;
class IDIRBuildCallback;
class IRSData;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class IStorageDevice;

namespace app {

class CLostRecoveryScanPartitionDeviceSelectPage;

class CLostRecoveryScanPartitionDeviceSelectController : public CScanPartitionDeviceSelectControllerBase {
 public:
  static CLostRecoveryScanPartitionDeviceSelectController& GetInstance();

  bool Next() override;
  // The saved scan of the disk the disk page found again; candidates that start past its end
  // are dropped.
  std::unique_ptr<CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                          std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) override;
  bool ShowLoadedState(CLoadedState& loaded) override;
  ControllerKind GetKind() override { return ControllerKind::kLostScan; }

  // Gives up what an earlier scan left first.
  void SetSearchResults(std::list<CSearchedPartitionInfo*>& partitions,
                        std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles) override;

  void SetPage(CLostRecoveryScanPartitionDeviceSelectPage* page);
  CLostRecoveryScanPartitionDeviceSelectPage* Page() const;

 private:
  CLostRecoveryScanPartitionDeviceSelectController() : CScanPartitionDeviceSelectControllerBase(kPageLostScan, ui::kStrReturnToDevices) {}
  IStorageDevice* Disk() const;
  void ShowSource();
};

class CLostRecoveryScanPartitionDeviceSelectPage : public CScanPartitionDeviceSelectPage {
 public:
  explicit CLostRecoveryScanPartitionDeviceSelectPage(QWidget* parent);
  ~CLostRecoveryScanPartitionDeviceSelectPage() override;
  IWizardPageController* GetController() override;
  int GetHelpId() override { return ui::kHelpPartitionRecovery; }
};

// The full scan of the disk the disk page chose: the intelligent search over the whole disk,
// then page 8 with what it found, or the carved files alone on the file-selection page.
// `previous` is where Back of the page shown leads.
bool StartLostDiskFullScan(IWizardPageController* previous, IStorageDevice* disk);

}  // namespace app
