// Complete Recovery, for volumes whose file system is damaged or reformatted. Page 2 lists the
// machine's volumes and the opened disk images; Next reads the whole source once with the
// FAT, NTFS, Ext2 and RAW search controllers under the intelligent-search dialog. Page 7 shows
// the file systems found; the trees of the ticked ones (each with the carved files of its free
// clusters under "Raw Files") go to the file-selection page. Without a file system, the carved
// files alone form the tree.
//
// The helpers at the end are the steps a full scan shares with Partition Recovery.
#pragma once

#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/complete/device_select_controller.h"
#include "app/complete/scan_partition_page.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/wizard/wizard.h"
#include "output/device_selection_sections.h"
#include "partitions/device_collection.h"

class CFileSystemNode;
class CRawFileInfoList;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class IStorageDevice;

namespace ui {
class CButtonPlus;
}

namespace app {

// "No files found!", and the Partition Recovery full scan's "Vemorant can not find any files on
// this device.".
inline constexpr unsigned kStrNoFilesFound = 61248;
inline constexpr unsigned kStrNothingOnDevice = 61251;

// A disk image opened on page 2. `info` is what the list's row points at (entryKind 1, the
// image's reader as device), so that every row and selection is a VolumeDeviceInfo; `stored`
// is the same image in the record the saved state keeps (its device is info's).
struct CompleteImageEntry {
  VolumeDeviceInfo info;
  ImageDeviceEntry stored;
};

class CCompleteRecoveryPartitionDeviceSelectPage;
class CCompleteRecoveryScanPartitionDeviceSelectPage;

class CCompleteRecoveryPartitionDeviceSelectController : public CDeviceSelectControllerBase {
 public:
  static CCompleteRecoveryPartitionDeviceSelectController& GetInstance();
  ~CCompleteRecoveryPartitionDeviceSelectController() override;

  // Searches the chosen source, or restores the previous recovery.
  bool Next() override;
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  // FALSE for a source a later run cannot find again (a raw image file opened for this run).
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  int GetKind() override { return 0; }
  int GetMode() override { return 1; }
  WizardSelection GetSelection() override { return SelectionOf(m_pSelection); }
  // Frees the volumes and the disks.
  void Reset() override;

  void RefreshDeviceList() override;
  void CreateDiskImage();
  void OpenDiskImage();
  void RemoveDiskImage() override;
  bool SelectCurrentItem() override;
  bool IsImageSelected() override;
  // Searches a raw image file (.img, .dd) the user chooses.
  void OpenRawImageFile();

  void SetPage(CCompleteRecoveryPartitionDeviceSelectPage* page);
  CCompleteRecoveryPartitionDeviceSelectPage* Page() const;
  const VolumeDeviceList& Volumes() const { return m_volumes; }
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
  CompleteImageEntry* AdoptImage(ImageDeviceEntry* stored);

  std::vector<std::unique_ptr<CompleteImageEntry>> m_images;
  void* m_pCurrentItem = nullptr;
  int m_nNextImageId = 0;
  VolumeDeviceInfo* m_pSelection = nullptr;
  // The raw image file of the last OpenRawImageFile, the source while it is searched.
  std::unique_ptr<VolumeDeviceInfo> m_pRawImage;
};

class CCompleteRecoveryScanPartitionDeviceSelectController : public CScanPartitionDeviceSelectControllerBase {
 public:
  static CCompleteRecoveryScanPartitionDeviceSelectController& GetInstance();

  // Builds the trees of the ticked candidates (one to four) under one "Root".
  bool Next() override;
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  int GetKind() override { return 1; }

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
  CCompleteRecoveryScanPartitionDeviceSelectController()
      : CScanPartitionDeviceSelectControllerBase(kPageCompleteScan, 134) {}
  VolumeDeviceInfo* Source();
  void ShowSource();
};

// Page 2: the volumes and images a Complete Recovery can search.
class CCompleteRecoveryPartitionDeviceSelectPage : public CDeviceSelectPage {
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

  explicit CCompleteRecoveryPartitionDeviceSelectPage(QWidget* parent);
  ~CCompleteRecoveryPartitionDeviceSelectPage() override;
  IWizardPageController* GetController() override;
  int GetHelpId() override { return 50; }

  void OnCommand(int command);
  // The buttons that issue 1009, 1010, 1011, 1013 and 32777.
  ui::CButtonPlus* Button(int command) const;

 private:
  void ImageMenu();
  void ContextMenu();

  ui::CButtonPlus* m_pOptions;
  ui::CButtonPlus* m_pRefresh;
  ui::CButtonPlus* m_pImages;
  ui::CButtonPlus* m_pImport;
  ui::CButtonPlus* m_pRawImage;
};

// The search controllers the settings ask for, new: FAT, NTFS and Ext2 unless only carved files
// are wanted, then RAW when carved files are wanted.
void CreateSearchControllers(std::list<IFileSystemSearchController*>& out);
// Reads the whole of `source` with `controllers` under the search dialog, then appends their
// candidates to `results` ranked, highest first, with the best ones that do not overlap marked.
void RunIntelligentSearch(std::list<IFileSystemSearchController*>& controllers, IStorageDevice* source,
                          std::list<CSearchedPartitionInfo*>& results);
// The tree of `rawFiles` ("Raw Files" by type) built under the progress dialog and added below
// `root`; nothing when there is no carved file or the build was cancelled.
void BuildRawFilesTree(CRawFileInfoList* rawFiles, IStorageDevice* device, CFileSystemNode* root);
// The full scan of `device` and what follows it: `scan`'s page with the candidates, or the tree
// of carved files on the file-selection page, or "No files found!". `caller` becomes the
// previous controller of the page shown. False when nothing was found.
// `nothingFoundText` is what it says when neither a file system nor a carved file was found.
bool RunFullScan(IStorageDevice* device, CScanPartitionDeviceSelectControllerBase& scan,
                 IWizardPageController* caller, unsigned nothingFoundText = kStrNoFilesFound);
// The full scan of `source`, with page 7 for the candidates.
void StartCompleteSearch(VolumeDeviceInfo* source, IWizardPageController* caller);
// Hands a finished tree to the file-selection page (saving the wizard state of the modes that
// keep one), or frees it and says that nothing was found when it is empty.
void ShowFileTreeOrNothingFound(CFileSystemNode* root, IWizardPageController* caller, QWidget* owner,
                                unsigned nothingFoundText = kStrNoFilesFound);
// Next of a found-file-system page: builds the trees of the rows ticked in `page`'s list (one to
// four, else it says `noneText` or `tooManyText`) from `device` under one "Root", under one
// progress dialog whose Cancel frees what was built, and shows the tree. False when it stays.
bool BuildTickedCandidates(CScanPartitionDeviceSelectPage* page, std::list<IFileSystemSearchController*>& controllers,
                           IStorageDevice* device, unsigned noneText, unsigned tooManyText,
                           IWizardPageController* caller);

// The title a saved Complete Recovery shows on its "Previous Recovery..." row.
std::string CompleteRecoveryTitle(const VolumeDeviceInfo& entry, const QString& imageName);

}  // namespace app
