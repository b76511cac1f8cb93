#include "app/common/device_enumeration.h"

#include <mutex>

#include "app/progress/build_directory.h"
#include "app/wizard/wizard.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

constexpr unsigned kTextScanningTitle = 313;
constexpr unsigned kTextStopScanning = 339;

void CollectMachineDevices(DeviceLists& lists, const std::function<bool()>& cancelled) {
  CCollectDiskDevice().CollectDiskDevice(lists.disks);
  if (lists.disks.empty() || cancelled()) return;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(lists.disks, lists.volumes);
}

std::mutex g_collectorLock;
DeviceCollector g_collector;  // under g_collectorLock; empty for the machine's devices

DeviceCollector Collector() {
  std::lock_guard<std::mutex> lock(g_collectorLock);
  return g_collector ? g_collector : DeviceCollector(CollectMachineDevices);
}

}  // namespace

void SetDeviceCollector(DeviceCollector collector) {
  std::lock_guard<std::mutex> lock(g_collectorLock);
  g_collector = std::move(collector);
}

bool CollectDeviceLists(QWidget* owner, DeviceLists* lists, const std::function<void(const DeviceLists&)>& more) {
  CBuildDirectoryDlg dialog(owner, ui::LoadString(kTextScanningTitle));
  dialog.SetCancelQuestion(kTextStopScanning);
  const QString text = ui::LoadString(ui::kStrScanningSystem);
  const DeviceCollector collect = Collector();
  const std::function<bool()> cancelled = [&dialog] { return dialog.IsCancelled(); };
  DeviceLists found;
  dialog.ReportStage(text, 2);
  ui::RunUnderProgress(&dialog, dialog.Poster(), "device listing", [&] {
    collect(found, cancelled);
    dialog.ReportStep(1);
    if (!cancelled() && more) more(found);
    dialog.ReportEnd();
  });
  if (dialog.IsCancelled()) return false;
  lists->volumes.clear();
  lists->disks.clear();
  lists->disks.swap(found.disks);
  lists->volumes.swap(found.volumes);
  return true;
}

bool StaysWhereListingBegan(IWizardPageController* previous) {
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  return previous != nullptr && sheet != nullptr && ControllerOfPage(sheet->CurrentPage()) == previous;
}

}  // namespace app
