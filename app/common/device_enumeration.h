// The machine's disks and their volumes, listed on the engine's worker runner under a progress
// dialog with Cancel: a disk that retries a bad sector holds the list, never the window.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "partitions/device_collection.h"

class QWidget;

namespace ui {
class CDeviceSelectView;
struct DeviceItemInfo;
}  // namespace ui

namespace app {

class IWizardPageController;

// Volumes point at the disks: they are declared after them, so they go first.
// The disks that cannot be opened or read are in none of the lists but `unreadable`: every road
// lists them, greyed, with the reason.
struct DeviceLists {
  DiskDeviceList disks;
  VolumeDeviceList volumes;
  std::vector<UnreadableDisk> unreadable;
};

// Fills `lists` on the worker; `cancelled` answers true once the user confirmed Cancel and is
// read between the steps.
using DeviceCollector = std::function<void(DeviceLists& lists, const std::function<bool()>& cancelled)>;

// Lists the devices under the dialog over `owner`; `more` (optional) runs on the worker with
// the new lists after a listing that was not cancelled, for the probes a page adds. False when
// the user cancelled: `lists` is then empty and what the page listed before stays as it was.
// Cancel returns at once, also while a read hangs: the listing is left to end on its own, with
// a copy of `more`, which therefore owns what it writes (a shared pointer, never the caller's
// stack) for the caller to take only after a listing that returned true.
bool CollectDeviceLists(QWidget* owner, DeviceLists* lists,
                        const std::function<void(const DeviceLists& found)>& more = {});

// Where the listing comes from: the machine by default; tests put their own in. Empty restores
// the default.
void SetDeviceCollector(DeviceCollector collector);

// After a cancelled listing on the way into a device page whose previous controller is
// `previous`: true when the page shown now is that controller's, where the user stays. Coming
// back from a later page, whose controller has let go of what it showed, the device page is
// shown with what it listed before.
bool StaysWhereListingBegan(IWizardPageController* previous);

// The line that names an unreadable disk and says why.
QString UnreadableDiskText(const UnreadableDisk& disk);
// What the user can do about it: for a refused disk, how to get the rights (or, for the
// administrator, whom to ask); for a disk that does not read, to check it and refresh. Empty
// when there is nothing to do here.
QString UnreadableDiskNextStep(const UnreadableDisk& disk);
// The greyed row every road shows for an unreadable disk: it cannot be chosen, and its
// information column says why and what to do.
ui::DeviceItemInfo UnreadableDiskRow(const UnreadableDisk& disk);

// Adds the rows of unreadable disks among a page's rows in drive order, so that every road
// lists the disks in one order: each before the first row of a later disk, the rest at the end.
class CUnreadableDiskRows {
 public:
  CUnreadableDiskRows(ui::CDeviceSelectView* view, const std::vector<UnreadableDisk>& disks)
      : m_pView(view), m_disks(disks) {}
  // Before a row of drive `driveNumber` (negative for a row of no disk: nothing is added).
  void AddBefore(int driveNumber);
  void AddRest();

 private:
  ui::CDeviceSelectView* m_pView;
  const std::vector<UnreadableDisk>& m_disks;
  size_t m_nNext = 0;
};

// The words that a partition of a table runs past its disk's end (and is cut to it) or starts
// past it, in the interface's language; empty for anything else.
QString PartitionExtentNote(const VolumeDeviceInfo& entry);
// The row's description with that note on a line of its own.
QString VolumeRowInfoText(const VolumeDeviceInfo& entry);
// The information column of a volume's row: its disks, where it lies against its disk's end,
// then the member disks it lacks.
QString VolumeInformation(const VolumeDeviceInfo& entry);

}  // namespace app
