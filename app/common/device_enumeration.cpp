#include "app/common/device_enumeration.h"

#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "app/progress/build_directory.h"
#include "app/progress/member_notes.h"
#include "app/wizard/wizard.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"
#include "platform/log.h"

namespace app {
namespace {

constexpr unsigned kTextScanningTitle = 313;
constexpr unsigned kTextStopScanning = 339;

void CollectMachineDevices(DeviceLists& lists, const std::function<bool()>& cancelled) {
  CCollectDiskDevice().CollectDiskDevice(lists.disks, &lists.unreadable);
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

namespace {

// Everything a listing's work touches, owned by the work and its caller together: a listing
// left hung in a read frees it when the read returns, and nothing of it is shown.
struct Listing {
  // The work may outlive the dialog (Cancel leaves a listing hung in a read): it reaches the
  // dialog only through here, and the link is cut before the dialog goes.
  explicit Listing(CBuildDirectoryDlg* dialog) : link(dialog) {}
  CDIRBuildCallback link;
  DeviceCollector collect;
  std::function<void(const DeviceLists&)> more;
  DeviceLists found;
};

}  // namespace

bool CollectDeviceLists(QWidget* owner, DeviceLists* lists, const std::function<void(const DeviceLists&)>& more) {
  CBuildDirectoryDlg dialog(owner, ui::LoadString(kTextScanningTitle));
  dialog.SetCancelQuestion(kTextStopScanning);
  auto listing = std::make_shared<Listing>(&dialog);
  listing->collect = Collector();
  listing->more = more;
  dialog.ReportStage(ui::LoadString(ui::kStrScanningSystem), 2);
  ui::RunUnderProgressOrLeave(&dialog, dialog.Poster(), "device listing", [listing] {
    const std::function<bool()> cancelled = [&listing] { return listing->link.IsCancelled() != 0; };
    listing->collect(listing->found, cancelled);
    listing->link.Step(1);
    if (!cancelled() && listing->more) listing->more(listing->found);
    listing->link.End();
  }, dialog.CancelFlag());
  listing->link.Cut();
  if (dialog.IsCancelled()) return false;
  lists->volumes.clear();
  lists->disks.clear();
  lists->disks.swap(listing->found.disks);
  lists->volumes.swap(listing->found.volumes);
  lists->unreadable.swap(listing->found.unreadable);
  for (const UnreadableDisk& disk : lists->unreadable)
    LogError("The disk %s could not be opened or read: %s\r\n", disk.path.c_str(), std::strerror(disk.error));
  return true;
}

namespace {

// Why a disk gave no volumes, one line per disk.
constexpr unsigned kTextDiskMissing = ui::kTemplateText + 13015, kTextDiskDenied = ui::kTemplateText + 13016,
                   kTextDiskNotDisk = ui::kTemplateText + 13017, kTextDiskIoError = ui::kTemplateText + 13018,
                   kTextDiskOtherError = ui::kTemplateText + 13019;
// What to do about it.
constexpr unsigned kTextNeedsRights = ui::kTemplateText + 13014, kTextRefusedToAdministrator = 501011,
                   kTextCheckAndRefresh = 501012;
constexpr int kDiskIcon = 1;

}  // namespace

QString UnreadableDiskText(const UnreadableDisk& disk) {
  const QString path = QString::fromStdString(disk.path);
  switch (disk.error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return ui::LoadString(kTextDiskMissing).arg(path);
    case EACCES:
    case EPERM: return ui::LoadString(kTextDiskDenied).arg(path);
    case EINVAL:
    case EISDIR: return ui::LoadString(kTextDiskNotDisk).arg(path);
    case EIO: return ui::LoadString(kTextDiskIoError).arg(path);
    default: return ui::LoadString(kTextDiskOtherError).arg(path, QString::fromLocal8Bit(std::strerror(disk.error)));
  }
}

QString UnreadableDiskNextStep(const UnreadableDisk& disk) {
  switch (disk.error) {
    // Rights help only a user who lacks them; the administrator refused has someone to ask.
    case EACCES:
    case EPERM: return ui::LoadString(::geteuid() != 0 ? kTextNeedsRights : kTextRefusedToAdministrator);
    case EIO: return ui::LoadString(kTextCheckAndRefresh);
    default: return {};
  }
}

ui::DeviceItemInfo UnreadableDiskRow(const UnreadableDisk& disk) {
  ui::DeviceItemInfo row;
  row.iconKind = kDiskIcon;
  // The disk's own words, as the disk page names disks; its path when it has none.
  row.caption = QString::fromStdString(disk.description.empty() ? disk.path : disk.description);
  row.sizeInSectors = disk.sectorCount;
  QStringList info{UnreadableDiskText(disk)};
  if (const QString next = UnreadableDiskNextStep(disk); !next.isEmpty()) info << next;
  row.infoText = info.join(QLatin1Char('\n'));
  row.itemData = nullptr;
  row.enabled = false;
  return row;
}

void CUnreadableDiskRows::AddBefore(int driveNumber) {
  if (driveNumber < 0) return;
  for (; m_nNext < m_disks.size() && m_disks[m_nNext].driveNumber < driveNumber; ++m_nNext)
    if (m_pView != nullptr) m_pView->AddItem(UnreadableDiskRow(m_disks[m_nNext]));
}

void CUnreadableDiskRows::AddRest() { AddBefore(INT_MAX); }

bool StaysWhereListingBegan(IWizardPageController* previous) {
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  return previous != nullptr && sheet != nullptr && ControllerOfPage(sheet->CurrentPage()) == previous;
}

QString PartitionExtentNote(const VolumeDeviceInfo& entry) {
  // Each with its form for a count of one.
  constexpr unsigned kTextCutAtDiskEnd = 110440, kTextCutAtDiskEndOne = 509108;
  constexpr unsigned kTextPastDiskEnd = 110441, kTextPastDiskEndOne = 509109;
  const VolumeMember& member = entry.members[0];
  switch (entry.extent) {
    case PartitionExtent::kOnDisk: return {};
    case PartitionExtent::kCutAtDiskEnd:
      return ui::LoadString(member.sectorCount == 1 ? kTextCutAtDiskEndOne : kTextCutAtDiskEnd)
          .arg(member.sectorCount)
          .arg(entry.tableSectorCount);
    case PartitionExtent::kPastDiskEnd: {
      const uint64_t diskSectors = member.disk != nullptr ? member.disk->GetSectorCount() : 0;
      return ui::LoadString(diskSectors == 1 ? kTextPastDiskEndOne : kTextPastDiskEnd).arg(member.startSector).arg(diskSectors);
    }
  }
  return {};
}

QString VolumeRowInfoText(const VolumeDeviceInfo& entry) {
  QString text = QString::fromUtf8(entry.description, static_cast<int>(strnlen(entry.description, sizeof entry.description)));
  const QString note = PartitionExtentNote(entry);
  if (note.isEmpty()) return text;
  // An image given as a disk has no vendor or product: its description is blank.
  return text.trimmed().isEmpty() ? note : text + QStringLiteral("\n") + note;
}

QString VolumeInformation(const VolumeDeviceInfo& entry) {
  // The disks' description, with where the partition lies against its disk's end.
  QStringList lines;
  if (const QString described = VolumeRowInfoText(entry); !described.trimmed().isEmpty()) lines << described;
  if (const QString missing = MissingMembersLine(entry.device.get()); !missing.isEmpty()) lines << missing;
  return lines.join(QLatin1Char('\n'));
}

}  // namespace app
