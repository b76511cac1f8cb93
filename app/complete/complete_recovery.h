// Complete Recovery, for volumes whose file system is damaged or reformatted. Page 2 lists the
// machine's volumes and the opened disk images; Next reads the whole source once with the
// FAT, NTFS, Ext2 and RAW search controllers under the intelligent-search dialog. Page 7 shows
// the file systems found; the trees of the ticked ones (each with the carved files of its free
// clusters under "Raw Files") go to the file-selection page. Without a file system, the carved
// files alone form the tree.
#pragma once

#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/common/device_page.h"
#include "app/common/device_select_controller.h"
#include "app/common/scan_partition_page.h"
#include "app/wizard/wizard.h"
#include "output/device_selection_sections.h"
#include "partitions/device_collection.h"

class CFileSystemNode;
class CRawFileInfoList;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class IStorageDevice;

namespace app {

// A disk image opened on page 2. `info` is what the list's row points at (entryKind 1, the
// image's reader as device), so that every row and selection is a VolumeDeviceInfo; `stored`
// is the same image in the record the saved state keeps (its device is info's).
struct CompleteImageEntry {
  VolumeDeviceInfo info;
  ImageDeviceEntry stored;
};

class CCompleteRecoveryScanPartitionDeviceSelectPage;

// Page 2: the volumes and images a Complete Recovery can search.
class CCompleteRecoveryPartitionDeviceSelectController : public CDeviceSelectControllerBase {
 public:
  // Commands of the page, by the ids of the controls that issue them.
  enum Command {
    kCmdOptions = 1009,
    kCmdRefresh = 1010,
    kCmdImageMenu = 1011,
    kCmdRecover = 1012,
    kCmdImportState = 1013,
    kCmdCreateImage = 32771,
    kCmdOpenImage = 32772,
    kCmdRemoveImage = 32773,
    kCmdOpenRawImage = 32777,
  };

  static CCompleteRecoveryPartitionDeviceSelectController& GetInstance();
  ~CCompleteRecoveryPartitionDeviceSelectController() override;

  // Searches the chosen source, or restores the previous recovery.
  bool Next() override;
  // A share of the listed volumes and of the open images, for the load to read.
  std::unique_ptr<CLoadedState> PrepareLoad() override;
  std::unique_ptr<CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                          std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) override;
  bool ShowLoadedState(CLoadedState& loaded) override;
  // FALSE for a source a later run cannot find again (a raw image file opened for this run).
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  ControllerKind GetKind() override { return ControllerKind::kCompleteDevices; }
  RecoveryMode GetMode() override { return RecoveryMode::kComplete; }
  WizardSelection GetSelection() override { return SelectionOf(m_pSelection); }
  // Whether the volume this mode searches is the one of `letter` or shares a disk with it.
  BOOL IsLetterOnSource(char letter) override;
  // Frees the volumes and the disks.
  void Reset() override;

  const DevicePageTable& PageTable() const override;
  // Also searches a raw image file (.img, .dd) the user chooses.
  void RunDeviceAction(DeviceAction action) override;
  bool RefreshDeviceList() override;
  void CreateDiskImage() override;
  void OpenDiskImage() override;
  void RemoveDiskImage() override;
  bool SelectCurrentItem() override;
  bool IsImageSelected() override;
  // Searches a raw image file (.img, .dd) the user chooses.
  void OpenRawImageFile();

  const VolumeDeviceList& Volumes() const { return ListedVolumes(); }
  int ImageCount() const { return static_cast<int>(m_images.size()); }
  // The name an image entry was opened under; empty for other entries.
  QString ImageNameOf(const VolumeDeviceInfo* entry) const;
  // Whether `entry` is a row of the list (a volume or an opened image), which a later run can
  // find again.
  bool IsListedEntry(const VolumeDeviceInfo* entry) const;
  // Closes every image and forgets the raw image file.
  void CloseImages() override;

  // Opens the image of `path` and adds its row, unless it is open already or fails its check.
  // Public for tests.
  CompleteImageEntry* OpenImageEntry(uint64_t sectors, const std::string& name, const std::string& path);

 private:
  CCompleteRecoveryPartitionDeviceSelectController();
  void AddImageDeviceItem(CompleteImageEntry* entry);
  void InitVolumeDeviceSelectCtrl();
  CompleteImageEntry* ImageOf(const void* item) const;

  // Shared with a restore that may outlive the rows (see PrepareLoad).
  std::vector<std::shared_ptr<CompleteImageEntry>> m_images;
  void* m_pCurrentItem = nullptr;
  int m_nNextImageId = 0;
  VolumeDeviceInfo* m_pSelection = nullptr;
  // The raw image file of the last OpenRawImageFile, the source while it is searched.
  std::unique_ptr<VolumeDeviceInfo> m_pRawImage;
};

// Page 7: the file systems the Complete Recovery search found.
class CCompleteRecoveryScanPartitionDeviceSelectPage : public CScanPartitionDeviceSelectPage {
 public:
  explicit CCompleteRecoveryScanPartitionDeviceSelectPage(QWidget* parent);
  ~CCompleteRecoveryScanPartitionDeviceSelectPage() override;
  IWizardPageController* GetController() override;
  int GetHelpId() override { return ui::kHelpCompleteRecovery; }
};

class CCompleteRecoveryScanPartitionDeviceSelectController : public CScanPartitionDeviceSelectControllerBase {
 public:
  static CCompleteRecoveryScanPartitionDeviceSelectController& GetInstance();

  // Builds the trees of the ticked candidates (one to four) under one "Root".
  bool Next() override;
  std::unique_ptr<CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                          std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) override;
  bool ShowLoadedState(CLoadedState& loaded) override;
  ControllerKind GetKind() override { return ControllerKind::kCompleteScan; }

  // Appends the lists' contents to what it holds.
  void SetSearchResults(std::list<CSearchedPartitionInfo*>& partitions,
                        std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles) override;

  void SetPage(CCompleteRecoveryScanPartitionDeviceSelectPage* page) { m_pPage = page; }
  CCompleteRecoveryScanPartitionDeviceSelectPage* Page() const {
    return static_cast<CCompleteRecoveryScanPartitionDeviceSelectPage*>(m_pPage);
  }
  const std::list<IFileSystemSearchController*>& Controllers() const { return m_controllers; }
  CRawFileInfoList* RawFiles() const { return m_pRawFiles; }

 private:
  static constexpr unsigned kTextReturnToDevices = 134;  // "Return to devices list?"

  CCompleteRecoveryScanPartitionDeviceSelectController()
      : CScanPartitionDeviceSelectControllerBase(kPageCompleteScan, kTextReturnToDevices) {}
  VolumeDeviceInfo* Source();
  void ShowSource();
};

// The full scan of `source`, with page 7 for the candidates.
void StartCompleteSearch(VolumeDeviceInfo* source, IWizardPageController* caller);
// The title a saved Complete Recovery shows on its "Previous Recovery..." row.
std::string CompleteRecoveryTitle(const VolumeDeviceInfo& entry, const QString& imageName);

}  // namespace app
