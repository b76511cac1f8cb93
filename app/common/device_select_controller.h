// What the device pages of the two modes that keep a wizard state share (page 2 of Complete
// Recovery, page 3 of Partition Recovery): the machine's disks and volumes, listed anew each time
// the page shows; the disk images the user opened, which stay until Back or Home; and the
// "Previous Recovery..." row, through which the last run's state is restored, removed or
// replaced by an imported one.
#pragma once

#include <memory>
#include <vector>

#include "app/common/device_enumeration.h"
#include "app/common/device_page.h"
#include "output/device_selection_sections.h"
#include "partitions/device_collection.h"

class QWidget;

namespace app {

// The disks of `lists`, for the look-ups that take plain pointers.
std::vector<CDiskDevice*> DiskPointersOf(const DeviceLists& lists);

class CDeviceSelectControllerBase : public CDevicePageControllerBase {
 public:
  // The first time after start the last run's state is committed; then the list is refreshed
  // and the page shown.
  void Show() override;
  // Frees the lists and closes every image.
  void Home() override;
  void Back() override;
  // Also closes the images; the next Show commits the last run's state, as after a start.
  void ResetRun() override;

  // Also imports a recovery state.
  void RunDeviceAction(DeviceAction action) override;
  // Closes every opened image.
  virtual void CloseImages() = 0;
  // Removes the "Previous Recovery..." row and its file; -1 without a selected row, 1 when the
  // selected row is another one (nothing is done), 0 when it was removed.
  int DeletePreviousRecovery();
  // Remove on the selected row: the "Previous Recovery..." row with its file, or an image.
  void RemoveSelectedEntry() override;
  // Imports a recovery-state package (.rsf) as the previous recovery.
  void ImportRecoveryState();
  // The disks last listed that could not be opened or read: listed greyed, with the reason.
  const std::vector<UnreadableDisk>& UnreadableDisks() const { return m_pDevices->unreadable; }

 protected:
  // `previousRecoveryText`: the caption of the "Previous Recovery..." row.
  CDeviceSelectControllerBase(int page, unsigned previousRecoveryText)
      : CDevicePageControllerBase(page), m_nPreviousRecoveryText(previousRecoveryText) {}

  // Collects the machine's disks and their volumes under the listing's dialog, then empties
  // the list (Reset) and takes them; false, with nothing changed, when the user cancelled.
  // `more` runs on the listing's worker with the new lists, as CollectDeviceLists says.
  bool CollectDevices(const std::function<void(const DeviceLists& found)>& more = {});
  // The "Previous Recovery..." row, when the last run left a state; it has no entry. It cannot
  // be chosen, and says why, while the disk the state was made on is not attached.
  void AddPreviousRecoveryItem();
  // Next on the "Previous Recovery..." row: the restore, or, when the state's disk is not
  // attached, `failedText` with the reason. False: the page stays (a restore that went through
  // has shown its own page).
  bool RestorePreviousRecovery(unsigned failedText);
  // The entry of the selected row; null without a selection and on the "Previous Recovery..." row.
  void* SelectedItem() const;

  // The machine's disks and volumes as last listed. A restore shares them: one that Cancel
  // left hung in a read of a disk keeps them until it ends, while the page lists anew.
  std::shared_ptr<DeviceLists> m_pDevices = std::make_shared<DeviceLists>();
  DiskDeviceList& Disks() const { return m_pDevices->disks; }
  VolumeDeviceList& ListedVolumes() const { return m_pDevices->volumes; }
  // Lets go of the lists (they are freed unless a restore still holds them).
  void ReleaseDevices() { m_pDevices = std::make_shared<DeviceLists>(); }

 private:
  unsigned m_nPreviousRecoveryText;
  bool m_bFirstShow = true;
  // Whether the disk of the last run's state was among the disks last listed.
  SavedSourcePresence m_savedSource{};

};

}  // namespace app
