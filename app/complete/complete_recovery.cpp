/*
 * Lets the user pick a volume, a disk image or a raw image file, scans it in full and offers the
 * partitions found for rebuilding. The first controller keeps the choice as one VolumeDeviceInfo
 * pointer, whatever its kind, and StartCompleteSearch hands that entry's device to the scan
 * together with the second controller, whose SetSearchResults takes the results, shows them and
 * saves the wizard state. That pointer and the rows' item data point into the volume list, the
 * opened images or the raw image entry, so they must be cleared before their owner goes. A restore
 * runs PrepareLoad, LoadState and ShowLoadedState in that order, and the first controller's load
 * supplies the device the second one's load needs.
 */
#include "app/complete/complete_recovery.h"

#include <QApplication>

#include <algorithm>
#include <cstring>

#include "app/common/device_enumeration.h"
#include "app/common/full_scan.h"
#include "app/common/wizard_state.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "devices/image_file_device.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/owned_lists.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_search_controller.h"
#include "output/image_reader.h"
#include "partitions/drive_letters.h"
#include "platform/log.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "ui/base/dialog_base.h"
#include "ui/base/file_dialog.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/dialogs/disk_image_create.h"
#include "ui/dialogs/disk_image_open.h"
#include "ui/views/device_view.h"
#include "ui/views/lost_partition_list.h"

namespace app {
namespace {

// Texts of page 2's own controls (the page has no template of its own); the first three are
// page 1's.
constexpr unsigned kTextOpenRawImage = ui::kTemplateText + 13051;
constexpr unsigned kTextRawImageFilter = ui::kTemplateText + 13052;
// What the scan page says when no partition, or more than four, are ticked.
constexpr unsigned kTextChooseOne = 136;
constexpr unsigned kTextAtMostFour = 137;

// The page: the image menu, a raw image file and the import on the left, Refresh and Options
// on the right.
constexpr DevicePageCommand kPageCommands[] = {
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdImageMenu, DeviceAction::kImageMenu, ui::kStrDiskImages, ButtonPlace::kLeft},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdOpenRawImage, DeviceAction::kOpenRawImage, kTextOpenRawImage, ButtonPlace::kLeft},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdImportState, DeviceAction::kImportState, ui::kStrImportState, ButtonPlace::kLeft},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdRefresh, DeviceAction::kRefresh, ui::kStrRefresh, ButtonPlace::kRight},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdOptions, DeviceAction::kOptions, ui::kStrOptionsButton, ButtonPlace::kRight},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdRecover, DeviceAction::kRecover},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdCreateImage, DeviceAction::kCreateImage},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdOpenImage, DeviceAction::kOpenImage},
    {CCompleteRecoveryPartitionDeviceSelectController::kCmdRemoveImage, DeviceAction::kRemove},
};

// A volume with letter D, label "Photos" and type name "FAT32" reads "D : Photos  (FAT32)";
// without a letter it starts with '*'. All three values go into one arg() call, so a label that
// itself contains "%2" is not taken for a place marker.
QString VolumeCaption(const VolumeDeviceInfo& entry) {
  return QStringLiteral("%1 : %2  (%3)")
      .arg(QChar::fromLatin1(entry.driveLetter != 0 ? entry.driveLetter : '*'), QString::fromUtf8(entry.label),
           QString::fromUtf8(GetVolumeTypeName(entry.fileSystemType, entry.device.get())));
}

// Copies at most size - 1 bytes into a zeroed buffer, so the result is always terminated: "abcdef"
// into 4 bytes gives "abc". The size must be at least 1, because size - 1 would wrap around at 0.
// The cut counts bytes, not characters.
void CopyText(char* out, size_t size, const std::string& text) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// Does nothing for a null entry or one without a device. The scan gets a plain pointer to the
// device, so the entry must stay alive while the scan runs.
void StartCompleteSearch(VolumeDeviceInfo* source, IWizardPageController* caller) {
  if (source == nullptr || !source->device) return;
  RunFullScan(source->device.get(), CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance(), caller);
}

// The title has two lines, split by "\r\n". An image entry is named by `imageName`, since it has
// no drive letter to show; any other entry uses its letter, label and type, as in "D: Photos
// (FAT32)".
std::string CompleteRecoveryTitle(const VolumeDeviceInfo& entry, const QString& imageName) {
  if (entry.entryKind == 1) return QStringLiteral("Results for \r\nImage File \"%1\"").arg(imageName).toStdString();
  return QStringLiteral("Results for \r\nPartition \"%1: %2 (%3)\"")
      .arg(QChar::fromLatin1(entry.driveLetter != 0 ? entry.driveLetter : '*'), QString::fromUtf8(entry.label),
           QString::fromUtf8(GetVolumeTypeName(entry.fileSystemType, entry.device.get())))
      .toStdString();
}

// ---------------------------------------------------------------------------------------------
// Page 2's controller

CCompleteRecoveryPartitionDeviceSelectController& CCompleteRecoveryPartitionDeviceSelectController::GetInstance() {
  // Built on the first call and destroyed at program exit. The controller therefore outlives the
  // pages it serves, which is why its methods test m_pPage before they touch the list.
  static CCompleteRecoveryPartitionDeviceSelectController controller;
  return controller;
}

CCompleteRecoveryPartitionDeviceSelectController::CCompleteRecoveryPartitionDeviceSelectController()
    : CDeviceSelectControllerBase(kPageCompleteSources, ui::kStrPreviousRecovery) {}

const DevicePageTable& CCompleteRecoveryPartitionDeviceSelectController::PageTable() const {
  static const DevicePageTable table{ui::CDeviceSelectCtrl::kPartitionCaption, kPageCommands, true, false};
  return table;
}

// Only the raw image file is handled here; every other action must still reach the base class.
void CCompleteRecoveryPartitionDeviceSelectController::RunDeviceAction(DeviceAction action) {
  if (action == DeviceAction::kOpenRawImage)
    OpenRawImageFile();
  else
    CDeviceSelectControllerBase::RunDeviceAction(action);
}

// Without a source the answer is FALSE for every letter.
BOOL CCompleteRecoveryPartitionDeviceSelectController::IsLetterOnSource(char letter) {
  if (m_pSelection == nullptr) return FALSE;
  return IsVolumeOnDriveLetter(m_pSelection, letter, ListedVolumes()) ? TRUE : FALSE;
}

// Reset comes first because it waits for work that may still be reading; CloseImages does not wait
// by itself before it lets go of the images.
CCompleteRecoveryPartitionDeviceSelectController::~CCompleteRecoveryPartitionDeviceSelectController() {
  Reset();
  CloseImages();
}

// Gives up the volume and disk lists but keeps the opened images and the raw image file, so a
// selection that points at one of those survives a refresh.
void CCompleteRecoveryPartitionDeviceSelectController::Reset() {
  // A build left by Cancel may still read the devices released here.
  ui::AwaitLeftWork();
  m_pCurrentItem = nullptr;
  if (m_pSelection != nullptr && m_pSelection != m_pRawImage.get() && ImageOf(m_pSelection) == nullptr)
    m_pSelection = nullptr;  // a volume: it goes with the list
  // The rows go before the devices, because their item data point into the list that
  // ReleaseDevices gives up. Image rows go too, and RefreshDeviceList adds them again from
  // m_images.
  if (m_pPage != nullptr) m_pPage->DeviceView()->RemoveAllItems();
  ReleaseDevices();
}

// The rows and both pointers are cleared before the entries they may point into. The selection is
// dropped even when it is a volume. A restore that still holds a share from PrepareLoad keeps its
// image entries alive beyond this call.
void CCompleteRecoveryPartitionDeviceSelectController::CloseImages() {
  if (m_pPage != nullptr) m_pPage->DeviceView()->RemoveAllItems();
  m_pCurrentItem = nullptr;
  m_pSelection = nullptr;
  m_images.clear();
  m_pRawImage.reset();
}

bool CCompleteRecoveryPartitionDeviceSelectController::RefreshDeviceList() {
  // The search of the selection is over or never began: nothing points into the old lists,
  // which go with the reset that taking the new ones starts with.
  if (!CollectDevices()) return false;
  // Without a page the new lists are still taken; there are just no rows to fill.
  if (m_pPage == nullptr) return true;
  if (Disks().empty()) {
    // Disks that are there but cannot be read are said even when no other disk is.
    CUnreadableDiskRows(m_pPage->DeviceView(), UnreadableDisks()).AddRest();
    return true;
  }
  // Next tells the previous recovery row from the others by its null item data. The opened images
  // come last, and their entries outlived the reset that removed their rows.
  AddPreviousRecoveryItem();
  InitVolumeDeviceSelectCtrl();
  for (auto& image : m_images) AddImageDeviceItem(image.get());
  return true;
}

void CCompleteRecoveryPartitionDeviceSelectController::InitVolumeDeviceSelectCtrl() {
  DebugTrace("CCompleteRecoveryPartitionDeviceSelectController::InitVolumeDeviceSelectCtrl");
  // Disks that cannot be opened or read stay listed, greyed, with the reason, in drive order.
  CUnreadableDiskRows unreadableRows(m_pPage->DeviceView(), UnreadableDisks());
  for (VolumeDeviceInfo& entry : ListedVolumes()) {
    // The drive number comes from the volume's first member, and -1 stands for a volume with no
    // disk there. With volumes on drives 0 and 2 and an unreadable drive 1, the greyed row belongs
    // between the two.
    unreadableRows.AddBefore(entry.members[0].disk != nullptr ? entry.members[0].disk->GetDriveNumber() : -1);
    ui::DeviceItemInfo row;
    // The floppy test comes first, so a floppy drive attached by USB gets icon 0 and not 6.
    row.iconKind = entry.isFloppy ? 0 : (entry.isUsb ? 6 : 2);
    row.caption = VolumeCaption(entry);
    // A volume without a device is still listed, with size 0; Next will not search it.
    row.sizeInSectors = entry.device ? entry.device->GetSectorCount() : 0;
    row.infoText = VolumeInformation(entry);
    // Points into the listed volumes themselves, so the row is valid only as long as that list is.
    row.itemData = &entry;
    m_pPage->DeviceView()->AddItem(row);
  }
  unreadableRows.AddRest();
}

// Without a page the image simply stays in m_images, and the next refresh that fills the list adds
// its row.
void CCompleteRecoveryPartitionDeviceSelectController::AddImageDeviceItem(CompleteImageEntry* entry) {
  if (m_pPage == nullptr) return;
  ui::DeviceItemInfo row;
  row.iconKind = 4;
  row.caption = ui::LoadString(ui::kStrImageFileCaption) + QString::fromUtf8(entry->stored.name);
  row.sizeInSectors = entry->stored.sectorCount;
  // The row points at the `info` member and not at the entry, so that every row can be read as a
  // VolumeDeviceInfo; ImageOf finds the way back to the entry.
  row.itemData = &entry->info;
  m_pPage->DeviceView()->AddItem(row);
}

// Compares addresses and never reads through `item`, so it can be asked about a volume, the raw
// image file or an entry already freed. The result still belongs to m_images.
CompleteImageEntry* CCompleteRecoveryPartitionDeviceSelectController::ImageOf(const void* item) const {
  if (item == nullptr) return nullptr;
  for (const auto& image : m_images)
    if (&image->info == item) return image.get();
  return nullptr;
}

QString CCompleteRecoveryPartitionDeviceSelectController::ImageNameOf(const VolumeDeviceInfo* entry) const {
  CompleteImageEntry* image = ImageOf(entry);
  return image != nullptr ? QString::fromUtf8(image->stored.name) : QString();
}

// Goes by address, not by content: a copy of a listed volume does not count as listed.
bool CCompleteRecoveryPartitionDeviceSelectController::IsListedEntry(const VolumeDeviceInfo* entry) const {
  if (entry == nullptr) return false;
  if (ImageOf(entry) != nullptr) return true;
  for (const VolumeDeviceInfo& volume : ListedVolumes())
    if (&volume == entry) return true;
  return false;
}

// Reads the row anew for each command, so that m_pCurrentItem does not lag behind the list.
bool CCompleteRecoveryPartitionDeviceSelectController::SelectCurrentItem() {
  m_pCurrentItem = SelectedItem();
  return m_pCurrentItem != nullptr;
}

// Also updates m_pCurrentItem, which RemoveDiskImage relies on. The cast holds because volume rows
// and image rows both carry a VolumeDeviceInfo.
bool CCompleteRecoveryPartitionDeviceSelectController::IsImageSelected() {
  return SelectCurrentItem() && static_cast<const VolumeDeviceInfo*>(m_pCurrentItem)->entryKind == 1;
}

// Returns null, after a message, when the image is already open or fails its check; nothing is
// added then. The caller supplies the sector count, which becomes the size shown in the row.
CompleteImageEntry* CCompleteRecoveryPartitionDeviceSelectController::OpenImageEntry(uint64_t sectors,
                                                                                    const std::string& name,
                                                                                    const std::string& path) {
  QWidget* owner = DialogOwner(m_pPage);
  for (const auto& image : m_images) {
    // An exact text comparison, so the same file reached by two spellings of its path counts as
    // two images.
    if (path == image->stored.path) {
      ui::ShowMessageId(owner, ui::kStrImageFileOpen, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
      return nullptr;
    }
  }
  auto device = std::make_unique<CImageFileDeviceWithDecompress>(path.c_str());
  if (!device->CheckImageFiles()) {
    ui::ShowMessageId(owner, ui::kStrImageInvalid, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return nullptr;
  }
  auto entry = std::make_shared<CompleteImageEntry>();
  entry->info.entryKind = 1;
  entry->info.fileSystemType = FS_NONE;
  CopyText(entry->info.label, sizeof entry->info.label, name);
  entry->stored.kind = 1;
  // A plain pointer to the device that `info` will own. It has to be taken before the move below,
  // which leaves `device` empty.
  entry->stored.device = device.get();
  // The counter only goes up, so the id of a removed image is not handed out again to a later one.
  entry->stored.id = m_nNextImageId++;
  CopyText(entry->stored.name, sizeof entry->stored.name, name);
  entry->stored.sectorCount = sectors;
  CopyText(entry->stored.path, sizeof entry->stored.path, path);
  entry->info.device = std::move(device);
  // Taken before the move, after which `entry` is null.
  CompleteImageEntry* added = entry.get();
  // The vector holds pointers to the entries, so when it grows the entries stay where they are and
  // the item data of existing rows remain valid.
  m_images.push_back(std::move(entry));
  AddImageDeviceItem(added);
  return added;
}

// Images are refused as a source here; only a volume row can be copied to an image.
void CCompleteRecoveryPartitionDeviceSelectController::CreateDiskImage() {
  if (m_pPage == nullptr || !SelectCurrentItem() || IsImageSelected()) return;
  auto* entry = static_cast<VolumeDeviceInfo*>(m_pCurrentItem);
  const QString caption = VolumeCaption(*entry);
  auto created = ui::CreateDiskImageWithWizard(m_pPage->window(), entry->device.get(), caption);
  if (!created) return;
  // Both ends are included: sectors 0 to 999 make 1000.
  const uint64_t sectors = created->lastSector - created->firstSector + 1;
  // The new image is opened at once as a row of its own, named after the volume it was made from.
  OpenImageEntry(sectors, caption.toStdString(), created->path.toStdString());
}

void CCompleteRecoveryPartitionDeviceSelectController::OpenDiskImage() {
  QWidget* owner = DialogOwner(m_pPage);
  auto opened = ui::OpenDiskImageWithWizard(owner);
  if (!opened || !opened->device) return;
  char description[261] = {};
  // The buffer is zeroed and one byte larger than the size passed, which leaves room for a
  // terminator after 260 characters.
  opened->device->GetSourceDescription(description, 260);
  // The size and the description have to be read before the probe is closed on the next line.
  const uint64_t sectors = opened->device->GetSectorCount();
  opened->device.reset();  // the probe; the entry opens its own
  if (sectors == 0) {
    ui::ShowMessageId(owner, ui::kStrImageDestroyed, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return;
  }
  OpenImageEntry(sectors, description, opened->path.toStdString());
}

// IsImageSelected has just refreshed m_pCurrentItem, so the lookup below is for the row that is
// selected now.
void CCompleteRecoveryPartitionDeviceSelectController::RemoveDiskImage() {
  if (m_pPage == nullptr || !IsImageSelected()) return;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  CompleteImageEntry* image = ImageOf(m_pCurrentItem);
  // The row goes first, since its item data point into the entry erased below.
  view->RemoveItem(view->GetSelectedIndex());
  m_pCurrentItem = nullptr;
  if (image == nullptr) return;
  // Copied out because the entry can be freed in the middle of the erase, while the predicate is
  // still comparing the remaining ones.
  const int id = image->stored.id;
  if (m_pSelection == &image->info) m_pSelection = nullptr;
  std::erase_if(m_images, [id](const std::shared_ptr<CompleteImageEntry>& e) { return e->stored.id == id; });
}

void CCompleteRecoveryPartitionDeviceSelectController::OpenRawImageFile() {
  QWidget* owner = DialogOwner(m_pPage);
  // The dialog title reuses the button's text, so the '&' that marks its shortcut key is taken
  // out.
  const QString path = ui::AskForPath({owner, ui::FileDialogKind::kOpenFile, ui::LoadString(kTextOpenRawImage).remove(QLatin1Char('&')),
                                       QString(), ui::LoadString(kTextRawImageFilter)});
  if (path.isEmpty()) return;
  auto device = std::make_unique<CImageFileDevice>(path.toLocal8Bit().constData());
  // Rejecting the file here leaves the previous selection and the previous raw image as they were.
  if (!device->IsOpen() || device->GetSectorCount() == 0) {
    ui::ShowMessageId(owner, ui::kStrNotAnImage, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
    return;
  }
  // Not a row of the list: a later run cannot find it again, so its search is not saved.
  m_pSelection = nullptr;
  // This frees the raw image of an earlier run. The selection may have pointed at it, which is why
  // it was cleared first.
  m_pRawImage = std::make_unique<VolumeDeviceInfo>();
  m_pRawImage->fileSystemType = FS_NONE;
  // The label is the last part of the path: "/data/disk.img" becomes "disk.img".
  CopyText(m_pRawImage->label, sizeof m_pRawImage->label, path.section(QLatin1Char('/'), -1).toStdString());
  m_pRawImage->device = std::move(device);
  m_pSelection = m_pRawImage.get();
  StartCompleteSearch(m_pSelection, this);
}

// Returns true once a search was started; for the previous recovery row the result is that of the
// restore.
bool CCompleteRecoveryPartitionDeviceSelectController::Next() {
  if (m_pPage == nullptr) return false;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  const int row = view->GetSelectedIndex();
  // A raw image file searched before is no longer the source of anything.
  m_pSelection = nullptr;
  // Must follow the clearing of m_pSelection, which may point at this entry.
  m_pRawImage.reset();
  if (row < 0) {
    ui::ShowMessageId(m_pPage, ui::kStrSelectPartitionToRecover, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return false;
  }
  if (auto* entry = static_cast<VolumeDeviceInfo*>(view->GetItemData(row)); entry != nullptr) {
    m_pSelection = entry;
    // The entry stays selected, but without a device there is nothing to scan.
    if (!entry->device) return false;
    StartCompleteSearch(entry, this);
    return true;
  }
  return RestorePreviousRecovery(ui::kStrRestoreFailed);  // the "Previous Recovery..." row
}

namespace {

// The volume or image a restore finds again. Prepared with a share of the listed volumes and of
// the open images, so that a load left hung in a read of a member disk touches nothing the page
// may free.
struct LoadedVolumeSelection : CLoadedState {
  std::shared_ptr<DeviceLists> devices;
  std::vector<std::shared_ptr<CompleteImageEntry>> images;
  // LoadState returns a state with either `volume` or `image` set, never both, and ShowLoadedState
  // tests the volume first.
  VolumeDeviceInfo* volume = nullptr;  // in devices
  // One of images, or the image the load reopened (without an id until it is shown).
  std::shared_ptr<CompleteImageEntry> image;
};

}  // namespace

// Copies the shares, not the entries. The load then works on the lists as they were at this
// moment, whatever is refreshed, opened or removed on the page meanwhile.
std::unique_ptr<CLoadedState> CCompleteRecoveryPartitionDeviceSelectController::PrepareLoad() {
  auto state = std::make_unique<LoadedVolumeSelection>();
  state->devices = m_pDevices;
  state->images = m_images;
  return state;
}

// Looks for the saved source in the prepared shares only and does not touch the controller's own
// lists or the page; ShowLoadedState does that afterwards. Null means that no source was found.
std::unique_ptr<CLoadedState> CCompleteRecoveryPartitionDeviceSelectController::LoadState(
    IRSData* reader, IDIRBuildCallback*, std::unique_ptr<CLoadedState> prepared, RestoreLoad& load) {
  if (prepared == nullptr) return nullptr;
  // The cast requires a state made by this controller's PrepareLoad. Ownership moves over, so an
  // early return frees the shares.
  std::unique_ptr<LoadedVolumeSelection> state(static_cast<LoadedVolumeSelection*>(prepared.release()));
  std::vector<ImageDeviceEntry*> images;
  for (auto& image : state->images) images.push_back(&image->stored);
  // Set before the search for the source, so the caller has it even when this method returns null.
  load.sourceAbsence = CheckVolumeSelectionSection(reader, DiskPointersOf(*state->devices));
  const VolumeSelection found = LoadVolumeSelectionSection(state->devices->volumes, images, reader);
  if (found.volume != nullptr) {
    state->volume = found.volume;
    load.source = found.volume->device.get();
    return state;
  }
  if (found.image == nullptr) return nullptr;
  // The image found is either one of the records passed in, recognized by its address, or a new
  // one that this method has to take over.
  for (auto& image : state->images)
    if (&image->stored == found.image) state->image = image;
  if (state->image == nullptr) {
    // Reopened by the restore: the new record and its device become an entry of the list.
    std::unique_ptr<ImageDeviceEntry> stored(found.image);
    auto entry = std::make_shared<CompleteImageEntry>();
    entry->info.entryKind = 1;
    entry->info.fileSystemType = FS_NONE;
    // As in OpenImageEntry, `info` owns the device. The record copied below keeps only a plain
    // pointer to it, and the loader's own record is freed at the end of the block.
    entry->info.device.reset(stored->device);
    CopyText(entry->info.label, sizeof entry->info.label, stored->name);
    entry->stored = *stored;
    state->image = std::move(entry);
  }
  // A plain pointer into the state, so the state must be kept while the scan results are loaded
  // from this device.
  load.source = state->image->info.device.get();
  return state;
}

bool CCompleteRecoveryPartitionDeviceSelectController::ShowLoadedState(CLoadedState& loaded) {
  auto& state = static_cast<LoadedVolumeSelection&>(loaded);
  if (state.volume != nullptr) {
    // Volumes of another listing than the page's would not be its rows.
    if (state.devices != m_pDevices) return false;
    m_pSelection = state.volume;
    return true;
  }
  if (state.image == nullptr) return false;
  // True for an image the load reopened, and also for one that was open at PrepareLoad but has
  // been closed since. Both get a fresh id and a row; an image still listed is only selected, so
  // it does not appear twice.
  if (ImageOf(&state.image->info) == nullptr) {
    state.image->stored.id = m_nNextImageId++;
    m_images.push_back(state.image);
    AddImageDeviceItem(state.image.get());
  }
  m_pSelection = &state.image->info;
  return true;
}

BOOL CCompleteRecoveryPartitionDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  // A raw image file opened for one run is no row a later run could find again.
  if (!IsListedEntry(m_pSelection)) return FALSE;
  CompleteImageEntry* image = ImageOf(m_pSelection);
  const std::string title = CompleteRecoveryTitle(*m_pSelection, image != nullptr ? QString::fromUtf8(image->stored.name) : QString());
  SetResultDescription(writer, title.c_str());
  // An image is saved from its `stored` record, which holds the path it can be reopened by; a
  // volume is saved from its list entry.
  if (image != nullptr)
    SaveVolumeSelectionSection(image->stored, writer);
  else
    SaveVolumeSelectionSection(*m_pSelection, writer);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Page 7's controller

CCompleteRecoveryScanPartitionDeviceSelectController& CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance() {
  static CCompleteRecoveryScanPartitionDeviceSelectController controller;
  return controller;
}

// Null when the selection holds something other than a volume entry. The variant is kept in a
// local because get_if returns a pointer into it; what is returned is the entry pointer copied out
// of it.
VolumeDeviceInfo* CCompleteRecoveryScanPartitionDeviceSelectController::Source() {
  const WizardSelection selection = GetSelection();
  VolumeDeviceInfo* const* source = std::get_if<VolumeDeviceInfo*>(&selection);
  return source != nullptr ? *source : nullptr;
}

// Draws the source first and then fills the list from m_partitions, so the results must have been
// taken over before this is called. The image name is empty for a volume.
void CCompleteRecoveryScanPartitionDeviceSelectController::ShowSource() {
  VolumeDeviceInfo* source = Source();
  ShowVolumeLayout(source, m_pPage, CCompleteRecoveryPartitionDeviceSelectController::GetInstance().ImageNameOf(source));
  FillScanPartitionList(RecoveryMode::kComplete, m_pPage, m_partitions);
}

// The order matters: the results are taken first, because the display and the saved state are both
// made from what the controller holds. Override cursors stack, so each one set needs its restore.
void CCompleteRecoveryScanPartitionDeviceSelectController::SetSearchResults(
    std::list<CSearchedPartitionInfo*>& partitions, std::list<IFileSystemSearchController*>& controllers,
    CRawFileInfoList* rawFiles) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TakeSearchResults(partitions, controllers, rawFiles);
  ShowSource();
  SaveWizardStateChain(this, nullptr);
  QApplication::restoreOverrideCursor();
}

std::unique_ptr<CLoadedState> CCompleteRecoveryScanPartitionDeviceSelectController::LoadState(
    IRSData* reader, IDIRBuildCallback*, std::unique_ptr<CLoadedState>, RestoreLoad& load) {
  // The device comes from the load of the source page. Without it the saved results have nothing
  // to read from, so the restore stops here.
  if (load.source == nullptr) return nullptr;
  return LoadSearchResults(reader, load.source);
}

bool CCompleteRecoveryScanPartitionDeviceSelectController::ShowLoadedState(CLoadedState& loaded) {
  // The cast relies on the state coming from LoadState above, which returns what LoadSearchResults
  // made.
  TakeLoadedResults(static_cast<LoadedSearchResults&>(loaded));
  ShowSource();
  return true;
}

// An empty list is reported here. The number of ticked rows is checked in BuildTickedCandidates,
// which gets one text for none ticked and one for more than four, so 0 and 5 are refused while 1
// to 4 go on.
bool CCompleteRecoveryScanPartitionDeviceSelectController::Next() {
  if (m_pPage == nullptr) return false;
  if (m_partitions.empty()) {
    ui::ShowMessageId(m_pPage, ui::kStrSelectDevice, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return false;
  }
  VolumeDeviceInfo* source = Source();
  return BuildTickedCandidates(m_pPage, m_controllers, source != nullptr ? source->device.get() : nullptr,
                               kTextChooseOne, kTextAtMostFour, this);
}

// ---------------------------------------------------------------------------------------------
// Page 7

CCompleteRecoveryScanPartitionDeviceSelectPage::CCompleteRecoveryScanPartitionDeviceSelectPage(QWidget* parent)
    : CScanPartitionDeviceSelectPage(parent, CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance()) {
  // The controller reaches its page only through this pointer, so it is set as soon as the page
  // exists and taken back in the destructor.
  CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance().SetPage(this);
}

CCompleteRecoveryScanPartitionDeviceSelectPage::~CCompleteRecoveryScanPartitionDeviceSelectPage() {
  // A newer sheet may have registered its own page already.
  auto& controller = CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
  if (controller.Page() == this) controller.SetPage(nullptr);
}

IWizardPageController* CCompleteRecoveryScanPartitionDeviceSelectPage::GetController() {
  return &CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
}

}  // namespace app
