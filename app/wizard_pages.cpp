// The wizard's eleven pages in one table: the only place that knows every page and every mode.
// The framework (wizard/) reaches a page's controller, its view, banner and help topic through
// this table alone, so no folder below needs to know the pages above it.
#include "app/complete/complete_recovery.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/lost/disk_page.h"
#include "app/lost/partition_page.h"
#include "app/lost/scan_page.h"
#include "app/pages/file_select_page.h"
#include "app/pages/file_type_page.h"
#include "app/pages/mode_page.h"
#include "app/pages/save_file_page.h"
#include "app/wizard/wizard.h"

namespace app {
namespace {

// The pages' header banners (ui::kBannerText + id); a page without one has kNoBanner.
constexpr int kNoBanner = 0;
constexpr int kBannerChooseMode = 437;
constexpr int kBannerChooseFileTypes = 523;
constexpr int kBannerChooseDisk = 524;
constexpr int kBannerChooseDestination = 525;
constexpr int kBannerChooseFoundPartitions = 526;
constexpr int kBannerChoosePartition = 527;
constexpr int kBannerResult = 528;
constexpr int kBannerChooseFiles = 529;

template <class Controller>
IWizardPageController& ControllerOf() {
  return Controller::GetInstance();
}

template <class Page>
CWizardPage* Make(QWidget* sheet) {
  return new Page(sheet);
}

// A mode's device page is the one device page, made from its controller's table.
template <class Controller>
CWizardPage* MakeDevicePage(QWidget* sheet) {
  return new CDevicePage(sheet, Controller::GetInstance());
}

template <class Page, class Controller>
constexpr WizardPageEntry Row(int banner, int helpId) {
  return {&ControllerOf<Controller>, &Make<Page>, banner, helpId};
}

template <class Controller>
constexpr WizardPageEntry DeviceRow(int banner, int helpId) {
  return {&ControllerOf<Controller>, &MakeDevicePage<Controller>, banner, helpId};
}

}  // namespace

const std::array<WizardPageEntry, kPageCount>& WizardPages() {
  static const std::array<WizardPageEntry, kPageCount> kPages = {
      Row<CRecoveryModeSelectPage, CRecoveryModeSelectController>(kBannerChooseMode, ui::kHelpChooseMode),
      DeviceRow<CDeleteRecoveryPartitionDeviceSelectController>(kBannerChoosePartition, ui::kHelpDeletedRecovery),
      DeviceRow<CCompleteRecoveryPartitionDeviceSelectController>(kBannerChoosePartition, ui::kHelpCompleteRecovery),
      DeviceRow<CLostRecoveryDiskDeviceSelectController>(kBannerChooseDisk, ui::kHelpPartitionRecovery),
      // Titled as the scan pages are: the partitions a search found, also when it found none.
      Row<CLostRecoveryPartitionDeviceSelectPage, CLostRecoveryPartitionDeviceSelectController>(
          kBannerChooseFoundPartitions, ui::kHelpPartitionRecovery),
      Row<CSaveResultPage, CSaveResultController>(kBannerResult, ui::kHelpResult),
      Row<CSaveFilePage, CSaveFileController>(kBannerChooseDestination, ui::kHelpDestination),
      Row<CCompleteRecoveryScanPartitionDeviceSelectPage, CCompleteRecoveryScanPartitionDeviceSelectController>(
          kBannerChooseFoundPartitions, ui::kHelpCompleteRecovery),
      Row<CLostRecoveryScanPartitionDeviceSelectPage, CLostRecoveryScanPartitionDeviceSelectController>(
          kBannerChooseFoundPartitions, ui::kHelpPartitionRecovery),
      Row<CFileSelectPage, CFileSelectController>(kBannerChooseFiles, ui::kHelpChooseFiles),
      Row<CTypeOfFileToRecoveryPage, CTypeOfFileToRecoveryController>(kBannerChooseFileTypes, ui::kHelpFileTypes),
  };
  return kPages;
}

}  // namespace app
