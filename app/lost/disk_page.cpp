/*
 * Lets the user pick a physical disk or an opened disk image, runs the lost-partition search on it
 * and hands the result to the partition page. RefreshDeviceList turns the collected disks into
 * entries, and both disk and image entries sit in lists so that the view's rows can point straight
 * at them. An entry only borrows its device: the collected device lists or m_imageDevices own it,
 * so entries and selections have to go before devices do. Next starts either a search or, from the
 * row without an entry, a restore. A restore runs PrepareLoad, LoadState and ShowLoadedState in
 * that order, and only the last one changes the page.
 */
#include "app/lost/disk_page.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "app/common/device_enumeration.h"
#include "app/common/wizard_state.h"
#include "app/lost/partition_page.h"
#include "app/progress/lost_partition_search.h"
#include "devices/disk_device.h"
#include "output/image_reader.h"
#include "partitions/drive_letters.h"
#include "platform/log.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/dialogs/disk_image_create.h"
#include "ui/dialogs/disk_image_open.h"
#include "ui/views/device_view.h"

namespace app {
namespace {

// The device pages share their buttons' texts.
constexpr unsigned kTextSelectDisk = 140;
constexpr unsigned kTextRestoreFailed = 141;
constexpr unsigned kTextPreviousRecovery = 142;
constexpr int kUsbBusType = 7;
constexpr size_t kVolumeLineMax = 99;

// The page: the image menu and the import on the left, Refresh and Options on the right.
constexpr DevicePageCommand kPageCommands[] = {
    {CLostRecoveryDiskDeviceSelectController::kCmdImageMenu, DeviceAction::kImageMenu, ui::kStrDiskImages, ButtonPlace::kLeft},
    {CLostRecoveryDiskDeviceSelectController::kCmdImportState, DeviceAction::kImportState, ui::kStrImportState, ButtonPlace::kLeft},
    {CLostRecoveryDiskDeviceSelectController::kCmdRefresh, DeviceAction::kRefresh, ui::kStrRefresh, ButtonPlace::kRight},
    {CLostRecoveryDiskDeviceSelectController::kCmdOptions, DeviceAction::kOptions, ui::kStrOptionsButton, ButtonPlace::kRight},
    {CLostRecoveryDiskDeviceSelectController::kCmdRecover, DeviceAction::kRecover},
    {CLostRecoveryDiskDeviceSelectController::kCmdCreateImage, DeviceAction::kCreateImage},
    {CLostRecoveryDiskDeviceSelectController::kCmdOpenImage, DeviceAction::kOpenImage},
    {CLostRecoveryDiskDeviceSelectController::kCmdRemoveImage, DeviceAction::kRemove},
};

// Copies `text` into a fixed field, cut to fit with its terminator.
void CopyText(char* field, size_t size, const std::string& text) {
  // `size` has to be at least 1, since 0 - 1 would wrap to a huge length. With a field of 5 bytes,
  // "abcdef" is stored as "abcd" and the terminator.
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

// Gives one line for each volume with a member on the disk, followed by its extent note if it has
// one. Disks are matched by drive number, not by pointer, and a volume that spans several disks
// shows up under each of them. A null disk gives an empty text.
QString BuildDiskVolumesText(const CDiskDevice* disk, const VolumeDeviceList& volumes) {
  QStringList lines;
  if (disk == nullptr) return {};
  const int drive = disk->GetDriveNumber();
  for (const VolumeDeviceInfo& volume : volumes) {
    bool onDisk = false;
    for (const VolumeMember& member : volume.members) {
      // The first member without a disk ends the list of members in use.
      if (member.disk == nullptr) break;
      if (member.disk->GetDriveNumber() == drive) {
        // One match is enough: a volume with two members on this disk still gets a single line.
        onDisk = true;
        break;
      }
    }
    if (!onDisk) continue;
    const QChar letter = QChar::fromLatin1(volume.driveLetter != 0 ? volume.driveLetter : '*');
    // The label is measured with strnlen because it may fill its field without a terminator.
    // Letter D, label "Data" and type name "NTFS" give "D : Data  (NTFS)".
    QString line = QStringLiteral("%1 : %2  (%3)")
                       .arg(letter, QString::fromUtf8(volume.label, static_cast<int>(strnlen(volume.label, sizeof volume.label))),
                            QString::fromUtf8(GetVolumeTypeName(volume.fileSystemType, volume.device.get())));
    // The limit counts characters of the volume's own line; the extent note below is added uncut.
    lines.push_back(line.left(static_cast<int>(kVolumeLineMax)));
    if (const QString note = PartitionExtentNote(volume); !note.isEmpty()) lines.push_back(note);
  }
  return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------
// The controller

CLostRecoveryDiskDeviceSelectController& CLostRecoveryDiskDeviceSelectController::GetInstance() {
  static CLostRecoveryDiskDeviceSelectController controller;
  return controller;
}

CLostRecoveryDiskDeviceSelectController::CLostRecoveryDiskDeviceSelectController()
    : CDeviceSelectControllerBase(kPageLostDisks, kTextPreviousRecovery) {}

const DevicePageTable& CLostRecoveryDiskDeviceSelectController::PageTable() const {
  // Static because the method returns a reference, which has to outlive the call.
  static const DevicePageTable table{ui::CDeviceSelectCtrl::kDiskCaption, kPageCommands, true, false};
  return table;
}

// The partition page lets go of its state first, while the devices its partitions were searched on
// are still held here. Opened images stay open, as Reset does not close them.
void CLostRecoveryDiskDeviceSelectController::ReleasePage() {
  CLostRecoveryPartitionDeviceSelectController::GetInstance().Reset();
  Reset();
}

// Only a chosen disk can match; with an image chosen the answer is FALSE. A volume counts when one
// of its members lies on the disk: with members on drives 0 and 2 and drive 2 chosen, the result
// is TRUE.
BOOL CLostRecoveryDiskDeviceSelectController::IsLetterOnSource(char letter) {
  if (m_pSelection == nullptr || m_pSelection->kind != DiskDeviceEntry::kDisk || m_pSelection->disk == nullptr)
    return FALSE;
  const VolumeDeviceInfo* volume = FindVolumeDeviceInfoByDriveLetter(letter, ListedVolumes());
  if (volume == nullptr) return FALSE;
  const int drive = m_pSelection->disk->GetDriveNumber();
  for (const VolumeMember& member : volume->members) {
    if (member.disk == nullptr) break;
    if (member.disk->GetDriveNumber() == drive) return TRUE;
  }
  return FALSE;
}

// Reset leaves the images alone, so they are closed separately, after the view's rows that point
// at them are gone.
CLostRecoveryDiskDeviceSelectController::~CLostRecoveryDiskDeviceSelectController() {
  Reset();
  CloseImages();
}

// Pointers and rows are dropped before the entries they refer to. The image rows leave the view
// too, but m_images keeps its entries, and RefreshDeviceList adds their rows again.
void CLostRecoveryDiskDeviceSelectController::Reset() {
  m_pCurrentItem = nullptr;
  m_pSelection = nullptr;
  if (m_pPage != nullptr) m_pPage->DeviceView()->RemoveAllItems();
  // Volumes point at the disks: they go first.
  m_entries.clear();
  // The entries held raw pointers to these disks, so the devices are released only once the
  // entries are cleared.
  ReleaseDevices();
}

// A selection that is a disk survives; only pointers into m_images are reset. The entries go
// before m_imageDevices because they borrow their devices from it.
void CLostRecoveryDiskDeviceSelectController::CloseImages() {
  if (m_pSelection != nullptr && m_pSelection->kind == 1) m_pSelection = nullptr;
  if (m_pCurrentItem != nullptr && m_pCurrentItem->kind == 1) m_pCurrentItem = nullptr;
  m_images.clear();
  m_imageDevices.clear();
}

// Rows come in a fixed order: the previous recovery, the disks with the unreadable ones among
// them, then the images. When the listing fails, the method returns false before it adds an entry
// or a row.
bool CLostRecoveryDiskDeviceSelectController::RefreshDeviceList() {
  QWidget* mainWindow = m_pPage != nullptr ? MainWindow(m_pPage->window()) : nullptr;
  const bool listed = CollectDevices();
  // The listing's dialog took the activation; the window's access keys need it back.
  if (!listed) {
    if (mainWindow != nullptr) mainWindow->activateWindow();
    return false;
  }
  ui::CDeviceSelectView* view = m_pPage != nullptr ? m_pPage->DeviceView() : nullptr;
  // One listed disk is enough for this row, even if it cannot be read.
  if (!Disks().empty() || !UnreadableDisks().empty()) AddPreviousRecoveryItem();
  // Disks that cannot be opened or read stay listed in their place, greyed, with the reason.
  CUnreadableDiskRows unreadableRows(view, UnreadableDisks());
  for (std::unique_ptr<CDiskDevice>& disk : Disks()) {
    if (!disk) continue;
    unreadableRows.AddBefore(disk->GetDriveNumber());
    // List elements do not move when others are added, so the address of this entry can serve as
    // the row's item data below.
    DiskDeviceEntry& entry = m_entries.emplace_back();
    entry.kind = DiskDeviceEntry::kDisk;
    entry.disk = disk.get();
    entry.device = disk.get();
    // Next passes this on as the head count of the search and puts 255 in its place when it is not
    // positive.
    entry.heads = static_cast<int32_t>(disk->GetTracksPerCylinder());
    DiskDeviceProperties properties{};
    if (disk->GetDeviceProperties(&properties)) entry.isUsb = properties.dwBusType == kUsbBusType ? 1 : 0;
    std::string description = FormatDiskDescription(disk.get());
    // A disk that names no vendor or product (an image file offered as a disk) goes by its path.
    if (description.find_first_not_of(' ') == std::string::npos) description = disk->GetPath();
    CopyText(entry.description, sizeof entry.description, description);
    // Without a page the entry is still kept, so PrepareLoad and the selection code find the disk;
    // only its row is left out.
    if (view == nullptr) continue;
    ui::DeviceItemInfo row;
    row.iconKind = entry.isUsb ? 6 : 1;
    row.caption = QString::fromUtf8(entry.description);
    row.sizeInSectors = entry.device->GetSectorCount();
    row.infoText = BuildDiskVolumesText(entry.disk, ListedVolumes());
    row.itemData = &entry;
    view->AddItem(row);
  }
  unreadableRows.AddRest();
  DebugTrace("InitDiskDeviceSelectCtrl end");
  for (DiskDeviceEntry& image : m_images) AddImageRow(&image);
  if (mainWindow != nullptr) mainWindow->activateWindow();
  return true;
}

// Without a page just the row is skipped: the entry is already in m_images, and a later
// RefreshDeviceList shows it.
void CLostRecoveryDiskDeviceSelectController::AddImageRow(DiskDeviceEntry* entry) {
  if (m_pPage == nullptr) return;
  ui::DeviceItemInfo row;
  row.iconKind = 4;
  row.caption = ui::LoadString(ui::kStrImageFilePrefix) + QString::fromUtf8(entry->imageName);
  row.sizeInSectors = entry->sectorCount;
  row.itemData = entry;
  m_pPage->DeviceView()->AddItem(row);
}

// Takes ownership of the device and returns an entry that stays valid until the image is removed
// or the images are closed.
DiskDeviceEntry* CLostRecoveryDiskDeviceSelectController::AddImage(std::unique_ptr<IStorageDevice> device,
                                                                   const std::string& name, const std::string& path,
                                                                   uint64_t sectors, unsigned heads) {
  DiskDeviceEntry& entry = m_images.emplace_back();
  entry.kind = DiskDeviceEntry::kImage;
  // The raw pointer has to be taken before the next statement moves the device into
  // m_imageDevices, which leaves `device` null.
  entry.device = device.get();
  m_imageDevices.push_back(std::move(device));
  entry.heads = static_cast<int32_t>(heads);
  entry.imageId = m_nNextImageId++;
  CopyText(entry.imageName, sizeof entry.imageName, name);
  entry.sectorCount = sectors;
  CopyText(entry.imagePath, sizeof entry.imagePath, path);
  AddImageRow(&entry);
  return &entry;
}

bool CLostRecoveryDiskDeviceSelectController::SelectCurrentItem() {
  m_pCurrentItem = static_cast<DiskDeviceEntry*>(SelectedItem());
  return m_pCurrentItem != nullptr;
}

// Reads the view's selection anew, so m_pCurrentItem is up to date after the call. RemoveDiskImage
// relies on this.
bool CLostRecoveryDiskDeviceSelectController::IsImageSelected() {
  return SelectCurrentItem() && m_pCurrentItem->kind == 1;
}

void CLostRecoveryDiskDeviceSelectController::CreateDiskImage() {
  if (!SelectCurrentItem() || IsImageSelected() || m_pPage == nullptr) return;
  DiskDeviceEntry* source = m_pCurrentItem;
  // Heads and description are copied before the wizard runs; nothing after it goes through
  // `source` again.
  const int heads = source->heads;
  const std::string description = source->description;
  auto created = ui::CreateDiskImageWithWizard(m_pPage->window(), source->device, QString::fromStdString(description),
                                               heads);
  if (!created || !created->device) return;
  // Both ends are included: sectors 100 to 199 make 199 - 100 + 1 = 100 sectors.
  const uint64_t sectors = created->lastSector - created->firstSector + 1;
  AddImage(std::move(created->device), description, created->path.toStdString(), sectors,
           heads > 0 ? static_cast<unsigned>(heads) : 255);
}

void CLostRecoveryDiskDeviceSelectController::OpenDiskImage() {
  auto opened = ui::OpenDiskImageWithWizard(DialogOwner(m_pPage));
  if (!opened || !opened->device) return;
  // The buffer starts zeroed and is one byte longer than the length passed, so a description that
  // fills all 260 bytes still ends in a terminator.
  char description[261] = {};
  opened->device->GetSourceDescription(description, 260);
  // Heads and size are read while `opened` still holds the device; the move into AddImage empties
  // it.
  const int heads = opened->device->GetSourceHeads();
  const uint64_t sectors = opened->device->GetSectorCount();
  AddImage(std::move(opened->device), description, opened->path.toStdString(), sectors,
           heads > 0 ? static_cast<unsigned>(heads) : 255);
}

void CLostRecoveryDiskDeviceSelectController::RemoveDiskImage() {
  if (m_pPage == nullptr || !IsImageSelected()) return;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  DiskDeviceEntry* image = m_pCurrentItem;
  // The row goes first, since its item data points at the entry erased below.
  view->RemoveItem(view->GetSelectedIndex());
  if (m_pSelection == image) m_pSelection = nullptr;
  m_pCurrentItem = nullptr;
  // Kept aside because the entry is erased before its device is looked up in m_imageDevices.
  IStorageDevice* device = image->device;
  m_images.remove_if([image](const DiskDeviceEntry& e) { return &e == image; });
  // This drops the page's share only. A restore prepared earlier holds its own share, and the
  // device then lives until that state is freed.
  m_imageDevices.remove_if([device](const std::shared_ptr<IStorageDevice>& d) { return d.get() == device; });
}

// Returns true once the partition page has been shown, which includes a cancelled search and a
// disk that stopped answering. It returns false when no row is selected or the entry has no
// device.
bool CLostRecoveryDiskDeviceSelectController::Next() {
  // Cleared first, so that an early return leaves no earlier choice behind for IsLetterOnSource or
  // SaveState.
  m_pSelection = nullptr;
  if (m_pPage == nullptr) return false;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  const int row = view->GetSelectedIndex();
  if (row < 0) {
    ui::ShowMessageId(m_pPage, kTextSelectDisk, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return false;
  }
  auto* entry = static_cast<DiskDeviceEntry*>(view->GetItemData(row));
  if (entry == nullptr) {
    return RestorePreviousRecovery(kTextRestoreFailed);  // the "Previous Recovery..." row
  }
  if (entry->device == nullptr) return false;
  m_pSelection = entry;
  FoundPartitionList found;
  bool cancelled = false;
  // Counted before the search, so that the comparison afterwards covers the search's own reads and
  // not earlier ones.
  const std::optional<uint64_t> answeredBefore = entry->device->AnsweredReads();
  // A cancelled search goes on with what it found until then, and no further.
  RunLostPartitionSearch(entry->device, entry->heads > 0 ? static_cast<unsigned>(entry->heads) : 255, found,
                         &cancelled);
  auto& partitions = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  // The way back and the partitions are set before one of the branches below shows the page.
  partitions.SetPrevious(this);
  partitions.SetFoundPartitions(found);
  // A disk that stopped answering is said first: it explains what the search did not find, and
  // no longer search could read more of it.
  if (const std::optional<uint64_t> stopped = entry->device->StoppedAnsweringAt()) {
    // Where it stopped means nothing when the search had no answer at all.
    const std::optional<uint64_t> answeredAfter = entry->device->AnsweredReads();
    // With 40 answered reads before and 40 after, the search got no answer; with 40 and 52 the
    // place where the disk stopped is shown. If either count is missing, the place is shown as
    // well.
    if (answeredBefore && answeredAfter && *answeredAfter == *answeredBefore)
      partitions.ShowDiskAnsweredNothing();
    else
      partitions.ShowDiskStopped(*stopped);
  }
  else if (cancelled)
    partitions.ShowStopped();
  else
    partitions.Show();
  return true;
}

namespace {

// The disk or image a restore finds again. Prepared with copies of the page's rows and a share
// of the devices behind them, so that a load left hung in a read touches nothing of the page.
struct LoadedDiskSelection : CLoadedState {
  // The copied disk entries hold raw pointers into these lists, so this share has to live as long
  // as the copies.
  std::shared_ptr<DeviceLists> devices;
  std::list<DiskDeviceEntry> disks;
  std::list<DiskDeviceEntry> images;
  // Does the same for the copied image entries, which borrow their devices from here.
  std::vector<std::shared_ptr<IStorageDevice>> imageDevices;
  // One of the copies, or the image the load reopened.
  const DiskDeviceEntry* found = nullptr;
  // Set only for an image the load opened itself. If the state is dropped without being shown,
  // this entry and its device are freed with it.
  std::unique_ptr<DiskDeviceEntry> reopened;
  std::unique_ptr<IStorageDevice> reopenedDevice;
};

}  // namespace

// Takes everything LoadState needs from the page, as LoadState itself uses none of the
// controller's members and gives up when it gets no prepared state.
std::unique_ptr<CLoadedState> CLostRecoveryDiskDeviceSelectController::PrepareLoad() {
  auto state = std::make_unique<LoadedDiskSelection>();
  state->devices = m_pDevices;
  state->disks = m_entries;
  state->images = m_images;
  state->imageDevices.assign(m_imageDevices.begin(), m_imageDevices.end());
  return state;
}

std::unique_ptr<CLoadedState> CLostRecoveryDiskDeviceSelectController::LoadState(IRSData* reader, IDIRBuildCallback*,
                                                                                std::unique_ptr<CLoadedState> prepared,
                                                                                RestoreLoad& load) {
  if (prepared == nullptr) return nullptr;
  // The cast holds because PrepareLoad creates exactly this type; ownership passes from the base
  // pointer to `state`.
  std::unique_ptr<LoadedDiskSelection> state(static_cast<LoadedDiskSelection*>(prepared.release()));
  std::vector<DiskDeviceEntry*> images;
  for (DiskDeviceEntry& image : state->images) images.push_back(&image);
  // Counted before the section is loaded: only the first openImages pointers are copies of page
  // rows. With two images open, an entry found at a third place counts as reopened.
  const size_t openImages = images.size();
  // Stored before the section is loaded, so the caller has it even when nothing is found and the
  // method returns null.
  load.sourceAbsence = CheckDiskSelectionSection(reader, DiskPointersOf(*state->devices));
  DiskDeviceEntry* found = LoadDiskSelectionSection(images, reader, state->disks);
  if (found == nullptr) return nullptr;
  bool listed = std::find(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(openImages), found) !=
                images.begin() + static_cast<std::ptrdiff_t>(openImages);
  for (DiskDeviceEntry& disk : state->disks) listed = listed || &disk == found;
  if (!listed) {
    // An image reopened by the restore: it joins the image rows when the state is shown.
    state->reopened.reset(found);
    // The entry keeps its raw pointer while this member owns the device, until ShowLoadedState
    // hands the device to the page.
    state->reopenedDevice.reset(found->device);
    // Both names are later read as C strings, so a terminator is forced into the last byte of each
    // field.
    found->imageName[sizeof found->imageName - 1] = '\0';
    found->imagePath[sizeof found->imagePath - 1] = '\0';
    // What the file says of the image is not trusted: its size is the reader's, and heads
    // out of a disk geometry's range fall back to the search's default.
    found->sectorCount = found->device->GetSectorCount();
    // So 0, -1 and 300 all become 255, while 16 stays as it is.
    if (found->heads <= 0 || found->heads > 255) found->heads = 255;
  }
  state->found = found;
  // Borrowed from `state`: the pointer is good only while the returned state or another owner
  // keeps the device.
  load.source = found->device;
  return state;
}

bool CLostRecoveryDiskDeviceSelectController::ShowLoadedState(CLoadedState& loaded) {
  auto& state = static_cast<LoadedDiskSelection&>(loaded);
  if (state.reopened != nullptr) {
    // The entry is copied, yet its device pointer stays right: moving the owner into
    // m_imageDevices does not change the device's address.
    DiskDeviceEntry& entry = m_images.emplace_back(*state.reopened);
    // The page gives its own number here, as AddImage does, whatever id the loaded entry carried.
    entry.imageId = m_nNextImageId++;
    m_imageDevices.push_back(std::move(state.reopenedDevice));
    AddImageRow(&entry);
    m_pSelection = &entry;
    return true;
  }
  // The row of the page that the found copy was made of.
  auto same = [&state](const DiskDeviceEntry& row) {
    // `found` is a copy with an address of its own, so the row is recognised by its kind and by
    // the device both point at.
    return row.kind == state.found->kind && row.device == state.found->device;
  };
  m_pSelection = nullptr;
  for (std::list<DiskDeviceEntry>* rows : {&m_entries, &m_images})
    if (auto it = std::find_if(rows->begin(), rows->end(), same); it != rows->end()) m_pSelection = &*it;
  // False when no row uses that device any more, for example because the image was removed after
  // PrepareLoad; the selection is then null.
  return m_pSelection != nullptr;
}

// Writes nothing and returns FALSE without a selection. Otherwise the result's title is set first,
// then the section that LoadState looks the disk or image up from.
BOOL CLostRecoveryDiskDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  if (m_pSelection == nullptr) return FALSE;
  const QString title =
      m_pSelection->kind == DiskDeviceEntry::kImage
          ? QStringLiteral("Results for \r\nImage File \"%1\"").arg(QString::fromUtf8(m_pSelection->imageName))
          : QStringLiteral("Results for \r\nDisk \"%1\"").arg(QString::fromUtf8(m_pSelection->description));
  SetResultDescription(writer, title.toUtf8().constData());
  SaveDiskSelectionSection(m_pSelection, writer);
  return TRUE;
}

}  // namespace app
