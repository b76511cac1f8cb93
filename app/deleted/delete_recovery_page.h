// Page 1 of the wizard for a Deleted File Recovery: the machine's volumes and the disk images the
// user opened. Next builds the chosen volume's tree under the progress dialog, keeps only its
// deleted entries under one folder and hands that tree to the file-selection page.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/common/device_page.h"
#include "app/wizard/wizard.h"
#include "filetree/tree_deleter.h"
#include "partitions/device_collection.h"

class CFileNode;
class CFileSystemNode;
class IFileFilter;
class QLabel;

namespace ui {
class CButtonPlus;
class CDeviceSelectCtrl;
class CDeviceSelectView;
}  // namespace ui

namespace app {

// A disk image the user opened on page 1. `info` is what the list's row points at, so images and
// volumes are one kind of row; its entryKind is 1 and its device the opened image.
struct DeletedImageEntry {
  VolumeDeviceInfo info;
  int id = 0;
  std::string name;
  std::string path;
  uint64_t sectors = 0;
};

class CDeleteRecoveryPartitionDeviceSelectController : public CDevicePageControllerBase {
 public:
  // Commands of the page, by the ids of the controls that issue them.
  enum Command {
    kCmdOptions = 1006,
    kCmdRefresh = 1007,
    kCmdImageMenu = 1008,
    kCmdRecover = 1009,
    kCmdCreateImage = 32771,
    kCmdOpenImage = 32772,
    kCmdRemoveImage = 32773,
  };

  static CDeleteRecoveryPartitionDeviceSelectController& GetInstance();
  ~CDeleteRecoveryPartitionDeviceSelectController() override;

  // Refreshes the list, frees the tree of the last visit and shows page 1.
  void Show() override;
  // Builds the chosen volume's tree and shows the file-selection page with its deleted entries.
  bool Next() override;
  RecoveryMode GetMode() override { return RecoveryMode::kDeletedFiles; }
  WizardSelection GetSelection() override { return SelectionOf(m_pSelection); }
  // Whether the chosen volume is the one of `letter` or shares a disk with it.
  BOOL IsLetterOnSource(char letter) override;
  // Frees the volumes, the disks and the tree.
  void Reset() override;
  // Also closes the opened images and shows the hint again.
  void ResetRun() override {
    CWizardPageControllerBase::ResetRun();
    m_images.clear();
    m_bShowHint = true;
  }

  const DevicePageTable& PageTable() const override;
  // Lists the volumes anew; false when the user cancelled the listing, which leaves the list as
  // it was.
  bool RefreshDeviceList() override;
  void CreateDiskImage() override;
  void OpenDiskImage() override;
  void RemoveDiskImage() override;
  bool SelectCurrentItem() override;
  bool IsImageSelected() override;

  CFileNode* GetSourceTree() const { return m_pSourceTree.get(); }
  const VolumeDeviceList& Volumes() const { return m_volumes; }
  const DiskDeviceList& Disks() const { return m_disks; }
  // Disks of the machine that are listed but could not be opened or read.
  int InaccessibleDiskCount() const { return static_cast<int>(m_unreadableDisks.size()); }
  const std::vector<UnreadableDisk>& UnreadableDisks() const { return m_unreadableDisks; }
  int ImageCount() const { return static_cast<int>(m_images.size()); }
  // Whether the "Complete Recovery" hint is still shown after a successful Next.
  bool HintEnabled() const { return m_bShowHint; }
  void SetHintEnabled(bool enabled) { m_bShowHint = enabled; }

  // Adds an image row for an opened image; the entry takes the device. Public for tests.
  DeletedImageEntry* AddImage(std::unique_ptr<IStorageDevice> device, const std::string& name,
                              const std::string& path, uint64_t sectors);

 private:
  CDeleteRecoveryPartitionDeviceSelectController() : CDevicePageControllerBase(kPageDeletedVolumes) {}
  void AddImageRow(DeletedImageEntry* entry);
  // `sectorSizeNotRead`: the volume's boot sector names sectors this program does not read.
  static bool IsListable(const VolumeDeviceInfo& entry, bool sectorSizeNotRead);
  DeletedImageEntry* ImageOf(const void* item) const;
  void FreeSourceTree();

  FileTreePtr m_pSourceTree;
  std::list<std::unique_ptr<DeletedImageEntry>> m_images;
  int m_nImageFileSystem = FS_NONE;
  VolumeDeviceList m_volumes;
  DiskDeviceList m_disks;
  void* m_pCurrentItem = nullptr;
  int m_nNextImageId = 0;
  VolumeDeviceInfo* m_pSelection = nullptr;
  std::vector<UnreadableDisk> m_unreadableDisks;
  // Volumes of no known file system whose boot sector names a sector size not read, by entry.
  // The sector size, and whether the boot sector is NTFS's.
  std::map<const VolumeDeviceInfo*, std::pair<uint32_t, bool>> m_unreadSectorSizes;
  bool m_bShowHint = true;
};

// The file-system code a text names by its last characters, as "(FAT16)" or "(NTFS)";
// `previous` when it names none.
int GuessFileSystemCode(const std::string& text, int previous);

// The folder that holds the deleted entries: a file-system node named "Deleted Files", marked as
// borrowing its deeper nodes' properties.
CFileSystemNode* MakeDeletedFilesFolder();
// Copies below `folder` every entry of `source`'s tree that `filter` accepts, with the folders
// that lead to one; the copy shares the source's properties. The folder takes the source root's
// name, geometry and type. Iterative: damaged volumes give trees of any depth.
CFileSystemNode* CopyAcceptedEntries(CFileSystemNode* folder, IFileFilter* filter, CFileNode* source);

// The tree of the deleted entries of `source` under a new "Root"; null when it cannot be made.
CFileSystemNode* MakeDeletedFilesTree(CFileNode* source);

}  // namespace app
