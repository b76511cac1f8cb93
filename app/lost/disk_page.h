// Page 3 of the wizard for a Partition Recovery: the machine's disks and the disk images the user
// opened. Next searches the chosen disk for partitions that its table no longer lists and hands
// them to page 4.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "app/common/device_select_controller.h"
#include "app/common/device_page.h"
#include "output/device_selection_sections.h"
#include "partitions/device_collection.h"

class CDiskDevice;
class IDIRBuildCallback;
class IRSData;
class IStorageDevice;

namespace app {

// Page 3: the disks and images a Partition Recovery can search.
class CLostRecoveryDiskDeviceSelectController : public CDeviceSelectControllerBase {
 public:
  // Commands of the page, by the ids of the controls that issue them.
  enum Command {
    kCmdOptions = 1012,
    kCmdRefresh = 1013,
    kCmdImageMenu = 1014,
    kCmdRecover = 1015,
    kCmdImportState = 1016,
    kCmdCreateImage = 32771,
    kCmdOpenImage = 32772,
    kCmdRemoveImage = 32773,
  };

  static CLostRecoveryDiskDeviceSelectController& GetInstance();
  ~CLostRecoveryDiskDeviceSelectController() override;

  // Searches the chosen disk for lost partitions and goes on to page 4 (or to the full scan
  // when none was found).
  bool Next() override;
  // Finds the saved disk again among the listed disks (by its identity) or reopens the saved
  // image; FALSE when neither is there any more.
  // Copies of the rows and a share of their devices, for the load to read.
  std::unique_ptr<CLoadedState> PrepareLoad() override;
  std::unique_ptr<CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                          std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) override;
  bool ShowLoadedState(CLoadedState& loaded) override;
  // The title of the "Previous Recovery..." row and the chosen disk or image.
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  ControllerKind GetKind() override { return ControllerKind::kLostDisks; }
  RecoveryMode GetMode() override { return RecoveryMode::kPartition; }
  WizardSelection GetSelection() override { return SelectionOf(m_pSelection); }
  // Whether the chosen disk holds the volume of `letter`: one of the disks any member of that
  // volume lies on. An image is never the destination's.
  BOOL IsLetterOnSource(char letter) override;
  // Frees the disk entries and the volumes; opened images stay.
  void Reset() override;

  const DevicePageTable& PageTable() const override;
  // The found partitions read from the listed disks: they go first.
  void ReleasePage() override;
  // Lists the disks again.
  bool RefreshDeviceList() override;
  void CreateDiskImage() override;
  void OpenDiskImage() override;
  void RemoveDiskImage() override;
  bool SelectCurrentItem() override;
  bool IsImageSelected() override;

  DiskDeviceEntry* Selection() const { return m_pSelection; }
  // The volumes of the listed disks, for the destination's check against the source.
  VolumeDeviceList& Volumes() { return ListedVolumes(); }
  // The rows of page 3 (DiskDeviceEntry, kind 0 a disk, kind 1 an image); the controller owns
  // their devices.
  const std::list<DiskDeviceEntry>& Entries() const { return m_entries; }
  int ImageCount() const { return static_cast<int>(m_images.size()); }

  // Adds an image row for an opened image; the entry takes the device. Public for tests.
  DiskDeviceEntry* AddImage(std::unique_ptr<IStorageDevice> device, const std::string& name, const std::string& path,
                            uint64_t sectors, unsigned heads);
  void CloseImages() override;

 private:
  CLostRecoveryDiskDeviceSelectController();
  void AddImageRow(DiskDeviceEntry* entry);

  DiskDeviceEntry* m_pCurrentItem = nullptr;
  std::list<DiskDeviceEntry> m_entries;
  std::list<DiskDeviceEntry> m_images;
  // Shared with a restore that may outlive the rows (see PrepareLoad).
  std::list<std::shared_ptr<IStorageDevice>> m_imageDevices;
  int m_nNextImageId = 0;
  DiskDeviceEntry* m_pSelection = nullptr;
};

// The third column of a disk's row: one line "letter : label  (type)" per volume that lies on
// `disk`, '*' for a volume without letter.
QString BuildDiskVolumesText(const CDiskDevice* disk, const VolumeDeviceList& volumes);

}  // namespace app
