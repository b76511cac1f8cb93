#include "app/deleted/delete_recovery_page.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "app/common/device_enumeration.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "app/progress/build_loss_text.h"
#include "app/settings/advance_settings_dialog.h"
#include "devices/volume_device.h"
#include "ext2/ext2_file_system.h"
#include "filetree/file_filters.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_dbr.h"
#include "output/image_reader.h"
#include "partitions/boot_sector_size.h"
#include "partitions/drive_letters.h"
#include "platform/log.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_properties.h"
#include "ui/base/dialog_base.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/small_controls.h"
#include "ui/dialogs/disk_image_create.h"
#include "ui/dialogs/disk_image_open.h"
#include "ui/views/device_icons.h"
#include "ui/views/device_view.h"

namespace app {
namespace {

// Texts of page 1's own controls (the page has no template of its own).
// No tree of a volume with features this step does not read: what is not read, and the way on.
constexpr unsigned kTextUnreadFeaturesRefusal = 110532;
// The page: the image menu's button on the left, Refresh and Options on the right.
constexpr DevicePageCommand kPageCommands[] = {
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdImageMenu, DeviceAction::kImageMenu, ui::kStrDiskImages, ButtonPlace::kLeft},
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdRefresh, DeviceAction::kRefresh, ui::kStrRefresh, ButtonPlace::kRight},
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdOptions, DeviceAction::kOptions, ui::kStrOptionsButton, ButtonPlace::kRight},
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdRecover, DeviceAction::kRecover},
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdCreateImage, DeviceAction::kCreateImage},
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdOpenImage, DeviceAction::kOpenImage},
    {CDeleteRecoveryPartitionDeviceSelectController::kCmdRemoveImage, DeviceAction::kRemove},
};

void MarkDerived(CFileSystemNode* node) {
  BYTE info[CFileSystemNode::kVolumeInfoSize];
  node->GetVolumeInfo(info);
  const uint32_t derived = 2;
  std::memcpy(info + 4, &derived, sizeof derived);
  node->SetVolumeInfo(info);
}

QString VolumeCaption(const VolumeDeviceInfo& entry, char letter) {
  return QStringLiteral("%1 : %2  (%3)")
      .arg(QChar::fromLatin1(letter), QString::fromUtf8(entry.label),
           QString::fromUtf8(GetVolumeTypeName(entry.fileSystemType, entry.device.get())));
}

// The sector size the volume's boot sector names when no reader here reads it, else 0; and
// whether that boot sector is NTFS's.
std::pair<uint32_t, bool> UnreadSectorSizeOf(const VolumeDeviceInfo& entry) {
  BYTE boot[kSectorSize] = {};
  if (!entry.device || !entry.device->ReadSectors(boot, 0, 1)) return {0, false};
  const uint32_t size = UnreadBootSectorSectorSize(boot);
  return {size, size != 0 && IsNTFSDBROEMID(boot)};
}

}  // namespace

const DevicePageTable& CDeleteRecoveryPartitionDeviceSelectController::PageTable() const {
  static const DevicePageTable table{ui::CDeviceSelectCtrl::kPartitionCaption, kPageCommands, false, false};
  return table;
}

BOOL CDeleteRecoveryPartitionDeviceSelectController::IsLetterOnSource(char letter) {
  if (m_pSelection == nullptr) return FALSE;
  return IsVolumeOnDriveLetter(m_pSelection, letter, m_volumes) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// The tree of deleted entries

int GuessFileSystemCode(const std::string& text, int previous) {
  if (text.size() < 3) return previous;
  const std::string pair = text.substr(text.size() - 3, 2);
  if (pair == "16") return FS_FAT16;
  if (pair == "12") return FS_FAT12;
  if (pair == "32") return FS_FAT32;
  if (pair == "FS") return FS_NTFS;
  return previous;
}

CFileSystemNode* MakeDeletedFilesFolder() {
  CFileSystemNode* folder = NewNamedFolder("Deleted Files");
  if (folder == nullptr) return nullptr;
  folder->SetClusterGeometry(0, 1);
  folder->SetFileSystemType(FS_NONE);
  MarkDerived(folder);
  return folder;
}

CFileSystemNode* CopyAcceptedEntries(CFileSystemNode* folder, IFileFilter* filter, CFileNode* source) {
  if (folder == nullptr || source == nullptr) return folder;
  if (IFileProperties* rootProperties = source->GetProperties(); rootProperties != nullptr) {
    if (auto* own = dynamic_cast<CRAWFileProperties*>(folder->GetProperties()); own != nullptr)
      own->SetName(rootProperties->GetName() != nullptr ? rootProperties->GetName() : "");
  }
  auto* sourceRoot = source->IsFileSystemNode() ? static_cast<CFileSystemNode*>(source) : nullptr;
  if (sourceRoot != nullptr) folder->SetName(sourceRoot->GetName());

  // One frame per folder on the way down, with a stack of our own rather than recursion:
  // a damaged volume can give a tree deeper than any thread's stack.
  struct Frame {
    CFileNode* next;  // the source child to look at next
    CFileNode* copy;  // the copy of this level's folder
    bool added;       // whether anything went below the copy
  };
  std::vector<Frame> frames;
  frames.push_back({source->GetFirstChild(), folder, false});
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == nullptr) {
      // The folder is done: it joins its parent's copy when it holds something.
      const Frame done = top;
      frames.pop_back();
      if (frames.empty()) break;
      if (done.added) {
        frames.back().copy->AddChild(done.copy);
        frames.back().added = true;
      } else {
        DeleteFileNode(done.copy);
      }
      continue;
    }
    CFileNode* child = top.next;
    top.next = child->GetNextSibling();
    IFileProperties* properties = child->GetProperties();
    if (child->GetFirstChild() != nullptr) {
      CFileNode* copy = NewFileNode();
      if (copy == nullptr) continue;
      copy->SetProperties(properties);
      frames.push_back({child->GetFirstChild(), copy, false});
      continue;
    }
    if (properties == nullptr || (properties->GetAttributes() & kFileAttributeDirectory) != 0) continue;
    if (!filter->Accept(properties)) continue;
    CFileNode* copy = NewFileNode();
    if (copy == nullptr) continue;
    copy->SetProperties(properties);
    top.copy->AddChild(copy);
    top.added = true;
  }
  uint64_t base = 0;
  int sectorsPerCluster = 0;
  if (source->GetClusterGeometry(&base, &sectorsPerCluster)) folder->SetClusterGeometry(base, sectorsPerCluster);
  folder->SetFileSystemType(source->GetFileSystemType());
  return folder;
}

CFileSystemNode* MakeDeletedFilesTree(CFileNode* source) {
  CFileSystemNode* root = CreateRootNode();
  if (root == nullptr) return nullptr;
  if (source != nullptr) {
    CFileStateFilter filter;
    CFileSystemNode* folder = MakeDeletedFilesFolder();
    if (folder != nullptr) {
      CopyAcceptedEntries(folder, &filter, source);
      MarkDerived(root);
      uint64_t base = 0;
      int sectorsPerCluster = 0;
      if (folder->GetClusterGeometry(&base, &sectorsPerCluster)) root->SetClusterGeometry(base, sectorsPerCluster);
      root->SetFileSystemType(folder->GetFileSystemType());
      root->AddChild(folder);
      root->RecomputeStatistics();
    }
  }
  return root;
}

// ---------------------------------------------------------------------------------------------
// The controller

CDeleteRecoveryPartitionDeviceSelectController& CDeleteRecoveryPartitionDeviceSelectController::GetInstance() {
  static CDeleteRecoveryPartitionDeviceSelectController controller;
  return controller;
}

CDeleteRecoveryPartitionDeviceSelectController::~CDeleteRecoveryPartitionDeviceSelectController() { Reset(); }

void CDeleteRecoveryPartitionDeviceSelectController::FreeSourceTree() { m_pSourceTree.reset(); }

void CDeleteRecoveryPartitionDeviceSelectController::Show() {
  if (!RefreshDeviceList() && StaysWhereListingBegan(m_pPrevious)) return;
  FreeSourceTree();
  CWizardPageControllerBase::Show();
}

void CDeleteRecoveryPartitionDeviceSelectController::Reset() {
  m_pCurrentItem = nullptr;
  m_pSelection = nullptr;
  if (m_pPage != nullptr) m_pPage->DeviceView()->RemoveAllItems();
  m_volumes.clear();
  m_unreadSectorSizes.clear();
  FreeSourceTree();
  m_disks.clear();
}

// A volume with a letter is listed only when it opens and can be read; an Ext2/3 volume, which
// has no letter here, always. A FAT or NTFS volume whose sectors are not 512 bytes long is
// listed too, so that choosing it says why it is not read. A dynamic volume is read through
// its own device, never through the one run of a disk that a letter names.
bool CDeleteRecoveryPartitionDeviceSelectController::IsListable(const VolumeDeviceInfo& entry, bool sectorSizeNotRead) {
  const bool ext = entry.fileSystemType == FS_EXT2 || entry.fileSystemType == FS_EXT3;
  if (entry.fileSystemType == FS_NONE && !sectorSizeNotRead) return false;
  if (entry.driveLetter == 0 && !ext) return false;
  if (entry.driveLetter == 0 || ext) return true;
  if (entry.isDynamicVolume) {
    BYTE first[kSectorSize];
    return entry.device && entry.device->ReadSectors(first, 0, 1);
  }
  CVolumeDevice probe(entry.driveLetter);
  return probe.IsOpen() && probe.IsAccessible();
}

bool CDeleteRecoveryPartitionDeviceSelectController::RefreshDeviceList() {
  QWidget* mainWindow = m_pPage != nullptr ? MainWindow(m_pPage->window()) : nullptr;
  DeviceLists lists;
  struct Probes {
    std::set<const VolumeDeviceInfo*> listable;
    std::map<const VolumeDeviceInfo*, std::pair<uint32_t, bool>> unreadSectorSizes;
  };
  // The probes read the disks as the listing does: they run on the worker with it, and a
  // cancelled listing may still be in them after this returns, so they own what they find.
  auto probes = std::make_shared<Probes>();
  const bool listed = CollectDeviceLists(mainWindow, &lists, [probes](const DeviceLists& found) {
    for (const VolumeDeviceInfo& entry : found.volumes) {
      const auto unread = entry.fileSystemType == FS_NONE ? UnreadSectorSizeOf(entry) : std::pair<uint32_t, bool>{};
      if (unread.first != 0) probes->unreadSectorSizes[&entry] = unread;
      if (IsListable(entry, unread.first != 0)) probes->listable.insert(&entry);
    }
  });
  if (!listed) return false;
  const std::set<const VolumeDeviceInfo*>& listable = probes->listable;
  ui::CDeviceSelectView* view = m_pPage != nullptr ? m_pPage->DeviceView() : nullptr;
  m_pCurrentItem = nullptr;
  m_pSelection = nullptr;
  if (view != nullptr) view->RemoveAllItems();
  m_volumes.clear();
  m_disks.clear();
  m_disks.swap(lists.disks);
  m_volumes.swap(lists.volumes);
  DebugTrace("collect device end");
  // Disks the system lists that cannot be opened or read stay listed, greyed, with the reason.
  m_unreadableDisks = std::move(lists.unreadable);
  m_unreadSectorSizes = std::move(probes->unreadSectorSizes);
  if (view == nullptr) return true;
  CUnreadableDiskRows unreadableRows(view, m_unreadableDisks);
  for (VolumeDeviceInfo& entry : m_volumes) {
    if (listable.count(&entry) == 0) continue;
    unreadableRows.AddBefore(entry.members[0].disk != nullptr ? entry.members[0].disk->GetDriveNumber() : -1);
    const bool ext = entry.fileSystemType == FS_EXT2 || entry.fileSystemType == FS_EXT3;
    const char letter = entry.driveLetter == 0 && ext ? '*' : entry.driveLetter;
    ui::DeviceItemInfo row;
    row.iconKind = entry.isFloppy ? 0 : (entry.isUsb ? 6 : 2);
    row.caption = VolumeCaption(entry, letter);
    row.sizeInSectors = entry.device ? entry.device->GetSectorCount() : 0;
    row.infoText = VolumeInformation(entry);
    row.itemData = &entry;
    view->AddItem(row);
  }
  unreadableRows.AddRest();
  DebugTrace("InitVolumeDeviceSelectCtrl end");
  for (auto& image : m_images) AddImageRow(image.get());
  return true;
}

void CDeleteRecoveryPartitionDeviceSelectController::AddImageRow(DeletedImageEntry* entry) {
  if (m_pPage == nullptr) return;
  ui::DeviceItemInfo row;
  row.iconKind = 4;
  row.caption = ui::LoadString(ui::kStrImageFilePrefix) + QString::fromStdString(entry->name);
  row.sizeInSectors = entry->sectors;
  row.itemData = &entry->info;
  m_pPage->DeviceView()->AddItem(row);
}

DeletedImageEntry* CDeleteRecoveryPartitionDeviceSelectController::AddImage(std::unique_ptr<IStorageDevice> device,
                                                                            const std::string& name,
                                                                            const std::string& path,
                                                                            uint64_t sectors) {
  auto entry = std::make_unique<DeletedImageEntry>();
  entry->info.entryKind = 1;
  entry->info.device = std::move(device);
  entry->info.fileSystemType = m_nImageFileSystem;
  std::strncpy(entry->info.label, name.c_str(), sizeof entry->info.label - 1);
  entry->id = m_nNextImageId++;
  entry->name = name;
  entry->path = path;
  entry->sectors = sectors;
  DeletedImageEntry* added = entry.get();
  m_images.push_back(std::move(entry));
  AddImageRow(added);
  return added;
}

DeletedImageEntry* CDeleteRecoveryPartitionDeviceSelectController::ImageOf(const void* item) const {
  for (const auto& image : m_images)
    if (&image->info == item) return image.get();
  return nullptr;
}

bool CDeleteRecoveryPartitionDeviceSelectController::SelectCurrentItem() {
  m_pCurrentItem = nullptr;
  if (m_pPage != nullptr) {
    ui::CDeviceSelectView* view = m_pPage->DeviceView();
    m_pCurrentItem = view->GetItemData(view->GetSelectedIndex());
  }
  return m_pCurrentItem != nullptr;
}

bool CDeleteRecoveryPartitionDeviceSelectController::IsImageSelected() {
  return m_pCurrentItem != nullptr && static_cast<const VolumeDeviceInfo*>(m_pCurrentItem)->entryKind == 1;
}

void CDeleteRecoveryPartitionDeviceSelectController::CreateDiskImage() {
  if (!SelectCurrentItem() || IsImageSelected() || m_pPage == nullptr) return;
  auto* entry = static_cast<VolumeDeviceInfo*>(m_pCurrentItem);
  const std::string caption = QStringLiteral("%1 (%2:\\ %3)")
                                  .arg(QString::fromUtf8(entry->label), QChar::fromLatin1(entry->driveLetter ? entry->driveLetter : '*'),
                                       QString::fromUtf8(GetVolumeTypeName(entry->fileSystemType, entry->device.get())))
                                  .toStdString();
  auto created = ui::CreateDiskImageWithWizard(m_pPage->window(), entry->device.get(), QString::fromStdString(caption));
  if (!created) return;
  m_nImageFileSystem = GuessFileSystemCode(caption, m_nImageFileSystem);
  const uint64_t sectors = created->lastSector - created->firstSector + 1;
  AddImage(std::move(created->device), caption, created->path.toStdString(), sectors);
}

void CDeleteRecoveryPartitionDeviceSelectController::OpenDiskImage() {
  auto opened = ui::OpenDiskImageWithWizard(DialogOwner(m_pPage));
  if (!opened || !opened->device) return;
  char description[261] = {};
  opened->device->GetSourceDescription(description, 260);
  const std::string name = description;
  m_nImageFileSystem = GuessFileSystemCode(name, m_nImageFileSystem);
  const uint64_t sectors = opened->device->GetSectorCount();
  AddImage(std::move(opened->device), name, opened->path.toStdString(), sectors);
}

void CDeleteRecoveryPartitionDeviceSelectController::RemoveDiskImage() {
  if (m_pPage == nullptr || !SelectCurrentItem() || !IsImageSelected()) return;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  DeletedImageEntry* image = ImageOf(m_pCurrentItem);
  view->RemoveItem(view->GetSelectedIndex());
  if (image == nullptr) return;
  const int id = image->id;
  // The row is gone; the entry goes with it (nothing else points at it once its row is removed).
  if (m_pSelection == &image->info) m_pSelection = nullptr;
  m_pCurrentItem = nullptr;
  m_images.remove_if([id](const std::unique_ptr<DeletedImageEntry>& e) { return e->id == id; });
}

bool CDeleteRecoveryPartitionDeviceSelectController::Next() {
  if (m_pPage == nullptr) return false;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  m_pSelection = static_cast<VolumeDeviceInfo*>(view->GetItemData(view->GetSelectedIndex()));
  if (m_pSelection == nullptr) {
    ui::ShowMessageId(m_pPage, ui::kStrSelectPartition, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return false;
  }
  FreeSourceTree();
  if (const auto unread = m_unreadSectorSizes.find(m_pSelection); unread != m_unreadSectorSizes.end()) {
    BuiltTree refused;
    refused.unreadSectorSize = unread->second.first;
    refused.unreadSectorSizeNTFS = unread->second.second;
    ShowBuildFailure(m_pPage, ui::kStrNoFilesTryComplete, refused);
    return true;  // as any build that gives no tree
  }
  BuiltTree built = BuildDirectoryForVolume(m_pSelection);
  if (built.outcome == BuildOutcome::kCancelled) return false;
  if (built.outcome == BuildOutcome::kFailed) {
    // A volume of a later Ext version: the features it uses are the answer, and no tree comes.
    // Complete Recovery reads the files it can and finds the others by their contents: the way on.
    if (built.loss.unreadFeatures != 0) {
      const QString features = QString::fromStdString(Ext2FeatureNames(static_cast<uint32_t>(built.loss.unreadFeatures)));
      ui::ShowMessage(m_pPage, ui::LoadString(kTextUnreadFeaturesRefusal).arg(features), ui::MessageButtons::kOk,
                      ui::MessageIcon::kInformation);
      return true;
    }
    // A build can fail because the records it needed could not be read: then it says how many.
    ShowBuildFailure(m_pPage, ui::kStrNoFilesTryComplete, built);
    return true;
  }
  // The source tree stays here: the derived tree shown borrows its properties.
  m_pSourceTree = std::move(built.tree);
  FileSystemTreePtr root(MakeDeletedFilesTree(m_pSourceTree.get()));
  if (!root) return false;
  if (m_bShowHint) {
    ui::CHasCheckboxPromptDlg hint(ui::LoadString(ui::kStrTryCompleteRecovery), m_pPage->window());
    hint.exec();
    if (hint.Result() != 0) m_bShowHint = false;
  }
  CFileSelectController& files = CFileSelectController::GetInstance();
  files.SetPrevious(this);
  files.SetFileTree(root.release(), built.loss);  // the file page keeps it from here on
  files.Show();
  return true;
}

}  // namespace app
