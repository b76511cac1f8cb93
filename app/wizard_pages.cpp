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
      Row<CRecoveryModeSelectPage, CRecoveryModeSelectController>(437, 15),
      DeviceRow<CDeleteRecoveryPartitionDeviceSelectController>(527, 16),
      DeviceRow<CCompleteRecoveryPartitionDeviceSelectController>(527, 50),
      DeviceRow<CLostRecoveryDiskDeviceSelectController>(524, 51),
      Row<CLostRecoveryPartitionDeviceSelectPage, CLostRecoveryPartitionDeviceSelectController>(0, 51),
      Row<CSaveResultPage, CSaveResultController>(528, 27),
      Row<CSaveFilePage, CSaveFileController>(525, 25),
      Row<CCompleteRecoveryScanPartitionDeviceSelectPage, CCompleteRecoveryScanPartitionDeviceSelectController>(526, 50),
      Row<CLostRecoveryScanPartitionDeviceSelectPage, CLostRecoveryScanPartitionDeviceSelectController>(0, 51),
      Row<CFileSelectPage, CFileSelectController>(529, 23),
      Row<CTypeOfFileToRecoveryPage, CTypeOfFileToRecoveryController>(523, 52),
  };
  return kPages;
}

}  // namespace app
