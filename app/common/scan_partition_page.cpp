/*
 * Turns the candidates of a full scan into list rows the user can tick, and keeps those candidates
 * together with their search controllers and carved files. Results come in through
 * TakeSearchResults after a scan, or through LoadSearchResults and TakeLoadedResults after a
 * restore; the source is then drawn and FillScanPartitionList makes the rows. A row holds a plain
 * pointer to its candidate, so a changed option box is written straight into the candidate, and
 * rows must go before the candidates are freed. A build left by Cancel may still be reading the
 * same objects, which is why Reset and OnCommand wait for it first.
 */
#include "app/common/scan_partition_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/device_page.h"
#include "app/settings/advance_settings_dialog.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/owned_lists.h"
#include "filetree/search_controller.h"
#include "ntfs/ntfs_searched_partition.h"
#include "output/device_selection_sections.h"
#include "output/scan_result_sections.h"
#include "partitions/device_collection.h"
#include "partitions/drive_letters.h"
#include "raw/raw_file_info.h"
#include "ui/base/format.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/base/progress_run.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/small_controls.h"
#include "ui/dialogs/properties_dlg.h"
#include "ui/views/lost_partition_list.h"
#include "ui/views/partition_layout.h"

namespace app {
namespace {

// Menu 318 of the list.
constexpr unsigned kTextProperties = ui::kTemplateText + 3180;

// A row's name with the mark of a file system that runs past the end of its source.
constexpr unsigned kTextCutAtSourceEnd = 500800;

// At most this many rows of one file-system family are listed.
constexpr int kRowsPerFamily = 100;

// The last sector of `count` sectors from `start`; a candidate without a size covers its
// first sector only.
uint64_t LastSector(uint64_t start, uint64_t count) { return start + std::max<uint64_t>(count, 1) - 1; }

// Boxes are packed from slot 0, so the slot does not name the copy: with FAT1 and FAT2 seen they
// are boxes 0 and 1, but with FAT2 alone seen it is box 0. ApplyPartitionOption undoes the same
// packing from the same Seen flags, so the two must change together.
void SetFATPartitionOptions(CFATSearchedPartitionInfo* candidate, ui::LostPartitionItem* row) {
  const uint32_t flags = candidate->GetFlags();
  int n = 0;
  if (flags & kFATFlagFAT1Seen) row->options[n++] = {(flags & kFATFlagUseFAT1) ? 1 : 0, QStringLiteral("FAT1")};
  if (flags & kFATFlagFAT2Seen) row->options[n++] = {(flags & kFATFlagUseFAT2) ? 1 : 0, QStringLiteral("FAT2")};
  row->optionCount = n;
  row->startSector = candidate->i64PartitionStartSector;
  // The end is inclusive: a start of 63 with 100 sectors gives 162.
  row->endSector = LastSector(row->startSector, candidate->GetSectorCount());
}

// The box is offered only when the position of the MFT is known. ApplyPartitionOption makes the
// same test before it stores a change, so the two conditions must stay equal.
void SetNTFSPartitionOptions(CSearchedNTFSPartitionInfo* candidate, ui::LostPartitionItem* row) {
  row->optionCount = 0;
  if (candidate->i64MFTSector != CSearchedNTFSPartitionInfo::kUnknown) {
    constexpr unsigned kTextMFTOnly = ui::kDrawnText + 6;
    row->options[0] = {candidate->dwProcessFilesFromMFTOnly != 0 ? 1 : 0, ui::LoadString(kTextMFTOnly)};
    row->optionCount = 1;
  }
  // An NTFS volume starts where its cluster numbering does.
  row->startSector = candidate->i64DataAreaStartSector;
  row->endSector = LastSector(row->startSector, candidate->GetSectorCount());
}

// Touches the given bit alone, so ticking a Use flag leaves the Seen flags, which decide what each
// box means, as they were.
void SetFlag(CFATSearchedPartitionInfo* candidate, uint32_t bit, int value) {
  if (value != 0)
    candidate->dwFlags |= bit;
  else
    candidate->dwFlags &= ~bit;
}

QString VolumeLayoutName(const VolumeDeviceInfo& entry) {
  return QStringLiteral("%1 : %2  (%3)")
      .arg(QChar::fromLatin1(entry.driveLetter != 0 ? entry.driveLetter : '*'), QString::fromUtf8(entry.label),
           QString::fromUtf8(GetVolumeTypeName(entry.fileSystemType, entry.device.get())));
}

// An Ext candidate is named by its superblock's features; one restored from a saved state
// that kept no superblock, by its code.
QString CandidateTypeText(CSearchedPartitionInfo* candidate) {
  if (auto* ext2 = dynamic_cast<CExt2SearchedPartitionInfo*>(candidate); ext2 != nullptr) {
    const CExt2SuperBlock sb(ext2->GetStoredSuperBlock());
    if (sb.GetMagic() == CExt2SuperBlock::kMagic) return QString::fromUtf8(Ext2TypeName(sb));
  }
  return QString::fromStdString(ui::GetFileSystemTypeText(static_cast<int>(candidate->dwFileSystemType)));
}

// Empties the lanes before the frame is laid out again, since the frame's layout follows the
// view's. The source drawn above the lanes is not replaced here.
void ClearLayout(CScanPartitionDeviceSelectPage* page) {
  ui::CPartitionLayoutView* view = page->Container()->LayoutView();
  view->RemoveAllItems();
  view->RecalcLayout();
  page->Container()->LayoutFrame()->RecalcLayout();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

void MarkBestCandidate(std::list<CSearchedPartitionInfo*>& candidates) {
  // Marks left by the search are wiped in the same pass that looks for the best. The strict
  // comparison keeps the earlier of two equals: ranks 0.4, 0.9, 0.9 mark the second candidate, and
  // a list of zeros marks none.
  CSearchedPartitionInfo* best = nullptr;
  for (CSearchedPartitionInfo* c : candidates) {
    c->bSelected = 0;
    if (c->dRank > 0.0 && (best == nullptr || c->dRank > best->dRank)) best = c;
  }
  if (best != nullptr) best->bSelected = 1;
}

double ComputeSuggestionThreshold(const std::list<CSearchedPartitionInfo*>& candidates) {
  double lowest = 0.99, highest = 0.0;
  for (const CSearchedPartitionInfo* c : candidates) {
    if (c->dRank > 0.99) continue;
    lowest = std::min(lowest, c->dRank);
    highest = std::max(highest, c->dRank);
  }
  return lowest <= highest ? (lowest + highest) / 2.0 : 0.5;
}

// The type code picks the family, and the cast then checks that the object really is of that
// family's class. A candidate with a FAT or NTFS code but another class still gets its sector
// range, only without option boxes. A type outside the three families keeps the sectors the row
// was constructed with.
ui::LostPartitionItem MakePartitionRow(CSearchedPartitionInfo* candidate, int number) {
  ui::LostPartitionItem row;
  const int type = static_cast<int>(candidate->dwFileSystemType);
  row.typeName = CandidateTypeText(candidate);
  row.name = QStringLiteral("Partition %1 %2").arg(number).arg(row.typeName);
  row.fileSystemType = candidate->dwFileSystemType;
  row.filesMatched = static_cast<uint32_t>(candidate->i64FilesMatch);
  row.foldersMatched = static_cast<uint32_t>(candidate->i64FoldersMatch);
  row.rank = candidate->dRank;
  // Marks 1 and 2 pass through to the row; other values become 0. The mark is copied, so it has to
  // be final before the row is made.
  row.kind = candidate->bSelected == 1 || candidate->bSelected == 2 ? static_cast<int>(candidate->bSelected) : 0;
  row.partition = candidate;
  // The range test needs the FAT codes to stay next to each other, from FS_FAT12 to FS_FAT32.
  if (type >= FS_FAT12 && type <= FS_FAT32) {
    if (auto* fat = dynamic_cast<CFATSearchedPartitionInfo*>(candidate); fat != nullptr) {
      SetFATPartitionOptions(fat, &row);
    } else {
      row.startSector = candidate->i64PartitionStartSector;
      row.endSector = LastSector(row.startSector, candidate->GetSectorCount());
    }
  } else if (type == FS_NTFS) {
    if (auto* ntfs = dynamic_cast<CSearchedNTFSPartitionInfo*>(candidate); ntfs != nullptr) {
      SetNTFSPartitionOptions(ntfs, &row);
    } else {
      row.startSector = candidate->i64DataAreaStartSector;
      row.endSector = LastSector(row.startSector, candidate->GetSectorCount());
    }
  } else if (type == FS_EXT2 || type == FS_EXT3) {
    row.startSector = candidate->i64PartitionStartSector;
    row.endSector = LastSector(row.startSector, candidate->GetSectorCount());
  }
  return row;
}

// The change goes directly into the candidate, with no later step to apply it. Notifications from
// other columns, other box numbers, or rows without a candidate are ignored.
void ApplyPartitionOption(CSearchedPartitionInfo* candidate, int column, int option, int value) {
  if (candidate == nullptr || column != ui::CMultipleChoosePartitionListCtrl::kColumnOption) return;
  if (option != 0 && option != 1) return;
  if (auto* fat = dynamic_cast<CFATSearchedPartitionInfo*>(candidate); fat != nullptr) {
    // Box 0 is FAT1 if that copy was seen. Otherwise FAT2 takes the box whose number matches
    // whether FAT1 is present: with both seen, box 1 sets FAT2; with only FAT2 seen, box 0 does.
    // With only FAT1 seen, box 1 changes nothing.
    const uint32_t flags = fat->GetFlags();
    if (option == 0 && (flags & kFATFlagFAT1Seen))
      SetFlag(fat, kFATFlagUseFAT1, value);
    else if ((option == 0 || option == 1) && (flags & kFATFlagFAT2Seen) && (option == 1) == ((flags & kFATFlagFAT1Seen) != 0))
      SetFlag(fat, kFATFlagUseFAT2, value);  // "FAT2" is the first box without FAT1, else the second
    return;
  }
  if (auto* ntfs = dynamic_cast<CSearchedNTFSPartitionInfo*>(candidate); ntfs != nullptr) {
    if (option == 0 && ntfs->i64MFTSector != CSearchedNTFSPartitionInfo::kUnknown)
      ntfs->dwProcessFilesFromMFTOnly = value != 0 ? 1 : 0;
  }
}

// The source should be drawn before this runs: its size is read from the layout below, and
// ShowVolumeLayout and ShowDiskLayout clear the layout's items. For Complete Recovery the best
// candidate is marked first, because MakePartitionRow copies the mark into the row.
void FillScanPartitionList(RecoveryMode mode, CScanPartitionDeviceSelectPage* page, std::list<CSearchedPartitionInfo*>& candidates) {
  if (page == nullptr) return;
  if (mode == RecoveryMode::kComplete) MarkBestCandidate(candidates);
  ui::CMultipleChoosePartitionListCtrl* list = page->PartitionList();
  list->RemoveAllItems();
  // The layout shows the ticked rows: none of the old ones stays.
  page->Container()->LayoutView()->RemoveAllItems();
  page->Container()->LayoutView()->RecalcLayout();
  // Complete Recovery ticks one file system at a time, Partition Recovery up to four.
  list->SetCheckLimit(mode == RecoveryMode::kComplete ? 1 : 4);
  // Computed over the whole candidate list, including those that the row limit will drop.
  list->SetMediumThreshold(ComputeSuggestionThreshold(candidates));
  // The source the layout shows: a file system that reaches past its end lies on a disk cut
  // short (an imaging that stopped), and its files past that end come back only in part.
  const uint64_t sourceSectors = page->Container()->LayoutView()->TotalSectors();
  int fat = 0, ntfs = 0, ext2 = 0;
  for (CSearchedPartitionInfo* candidate : candidates) {
    // The number is taken before the counter moves, and dropped candidates still move it. With 120
    // NTFS candidates followed by one FAT candidate, NTFS rows 1 to 100 are listed, 20 are
    // skipped, and the FAT row is number 121.
    const int number = fat + ntfs + ext2 + 1;
    const int type = static_cast<int>(candidate->dwFileSystemType);
    int* counter = nullptr;
    if (type >= FS_FAT12 && type <= FS_FAT32)
      counter = &fat;
    else if (type == FS_NTFS)
      counter = &ntfs;
    else if (type == FS_EXT2 || type == FS_EXT3)
      counter = &ext2;
    if (counter != nullptr && ++*counter > kRowsPerFamily) continue;
    ui::LostPartitionItem row = MakePartitionRow(candidate, number);
    // Sectors count from 0, so a source of 1000 sectors ends at 999: a file system from 100 to 999
    // fits, one that ends at 1000 is marked. A size of 0 means there is no end to compare with,
    // and a candidate without a size, whose end equals its start, is not marked.
    if (sourceSectors != 0 && row.endSector >= sourceSectors && row.endSector > row.startSector)
      row.name = ui::LoadString(kTextCutAtSourceEnd).arg(row.name);
    list->AddItem(row);
  }
}

// The old items are cleared even when there is no entry, so the ticked rows of an earlier source
// do not linger. An entry without a device is drawn with a size of 0.
void ShowVolumeLayout(const VolumeDeviceInfo* entry, CScanPartitionDeviceSelectPage* page, const QString& imageName) {
  if (page == nullptr) return;
  ClearLayout(page);
  if (entry == nullptr) return;
  ui::PartitionLayoutSource source;
  source.sizeInSectors = entry->device ? entry->device->GetSectorCount() : 0;
  if (entry->entryKind == 1) {
    source.name = imageName;
    source.kind = ui::PartitionLayoutSource::kDiskImage;
  } else {
    source.name = VolumeLayoutName(*entry);
    source.kind = ui::PartitionLayoutSource::kVolume;
  }
  page->Container()->LayoutFrame()->SetSource(source);
}

// Works as ShowVolumeLayout does for a disk entry, except that an image brings its own name and a
// disk is told apart by its USB flag.
void ShowDiskLayout(const DiskDeviceEntry* entry, CScanPartitionDeviceSelectPage* page) {
  if (page == nullptr) return;
  ClearLayout(page);
  if (entry == nullptr) return;
  ui::PartitionLayoutSource source;
  source.sizeInSectors = entry->device != nullptr ? entry->device->GetSectorCount() : 0;
  if (entry->kind == DiskDeviceEntry::kImage) {
    source.name = QString::fromUtf8(entry->imageName);
    source.kind = ui::PartitionLayoutSource::kDiskImage;
  } else {
    source.name = QString::fromUtf8(entry->description);
    source.kind = entry->isUsb ? ui::PartitionLayoutSource::kUsbDisk : ui::PartitionLayoutSource::kHardDisk;
  }
  page->Container()->LayoutFrame()->SetSource(source);
}

int GetPartitionRowCount(CScanPartitionDeviceSelectPage* page) {
  return page != nullptr ? page->PartitionList()->GetItemCount() : 0;
}

// A missing page or a row outside the list counts as unticked, so callers need not check the range
// first.
BOOL IsPartitionRowChecked(CScanPartitionDeviceSelectPage* page, int row) {
  if (page == nullptr || row < 0 || row >= GetPartitionRowCount(page)) return FALSE;
  return page->PartitionList()->IsRowChecked(row) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// The controllers

CScanPartitionDeviceSelectControllerBase::~CScanPartitionDeviceSelectControllerBase() { Reset(); }

void CScanPartitionDeviceSelectControllerBase::Show() {
  RecordStage();
  CWizardPageControllerBase::Show();
}

// Any answer but Yes, including a dismissed question, leaves the page and its results in place.
void CScanPartitionDeviceSelectControllerBase::Back() {
  if (ui::ShowMessageId(m_pPage, m_nBackQuestion, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion) != ui::kIdYes)
    return;
  CWizardPageControllerBase::Back();
}

// The destructor calls this too, so a page that is registered must still be alive when its
// controller is destroyed; otherwise m_pPage has to be null by then.
void CScanPartitionDeviceSelectControllerBase::Reset() {
  // A build left by Cancel may still read through these controllers and candidates.
  ui::AwaitLeftWork();
  // The list's rows point at the candidates: they go first.
  if (m_pPage != nullptr) {
    m_pPage->PartitionList()->RemoveAllItems();
    ClearLayout(m_pPage);
  }
  FreeSearchResults();
}

// The pointer is cleared because this can run again, from Reset or TakeLoadedResults, and
// TakeSearchResults deletes whatever it still holds.
void CScanPartitionDeviceSelectControllerBase::FreeSearchResults() {
  DeleteOwnedObjectList(m_partitions);
  DeleteOwnedObjectList(m_controllers);
  delete m_pRawFiles;
  m_pRawFiles = nullptr;
}

WizardSelection CScanPartitionDeviceSelectControllerBase::GetSelection() {
  return m_pPrevious != nullptr ? m_pPrevious->GetSelection() : WizardSelection();
}

void CScanPartitionDeviceSelectControllerBase::ShowOptions() {
  ShowAdvanceSettings(DialogOwner(m_pPage), true);
}

// Splicing moves the list nodes, so the caller's lists end up empty and ownership passes here. The
// carved files come as a plain pointer: the caller must stop using its copy as an owner.
void CScanPartitionDeviceSelectControllerBase::TakeSearchResults(std::list<CSearchedPartitionInfo*>& partitions,
                                                                 std::list<IFileSystemSearchController*>& controllers,
                                                                 CRawFileInfoList* rawFiles) {
  m_controllers.splice(m_controllers.end(), controllers);
  m_partitions.splice(m_partitions.end(), partitions);
  // Handing in the list already held must not delete it, or the member would be left pointing at
  // freed memory.
  if (rawFiles != m_pRawFiles) {
    delete m_pRawFiles;
    m_pRawFiles = rawFiles;
  }
}

// The three sections are written in the order in which LoadSearchResults reads them; a change to
// one order needs the same change in the other.
BOOL CScanPartitionDeviceSelectControllerBase::SaveState(IRSData* writer, IDIRBuildCallback*) {
  SaveSearchControllersSection(m_controllers, writer);
  SaveRawFileInfoListSection(m_pRawFiles, writer);
  SaveSearchedPartitionsSection(m_partitions, writer);
  return TRUE;
}

// Frees only what was not taken. After TakeLoadedResults the lists are empty and the pointer is
// null, while a restore that is abandoned or throws midway loses nothing.
CScanPartitionDeviceSelectControllerBase::LoadedSearchResults::~LoadedSearchResults() {
  DeleteOwnedObjectList(partitions);
  DeleteOwnedObjectList(controllers);
  delete rawFiles;
}

std::unique_ptr<CScanPartitionDeviceSelectControllerBase::LoadedSearchResults>
CScanPartitionDeviceSelectControllerBase::LoadSearchResults(IRSData* reader, IStorageDevice* device) {
  auto loaded = std::make_unique<LoadedSearchResults>();
  LoadSearchControllersSection(loaded->controllers, reader);
  loaded->rawFiles = LoadRawFileInfoListSection(reader);
  // The carved-file list is loaded before this loop because each controller is given a pointer to
  // it. That pointer stays good when the results are taken, since the list object itself does not
  // move.
  for (IFileSystemSearchController* controller : loaded->controllers) {
    controller->SetResultSink(loaded->rawFiles);
    controller->SetDevice(device);
  }
  LoadSearchedPartitionsSection(loaded->partitions, reader);
  return loaded;
}

// The old results are freed first because TakeSearchResults appends to the lists. Rows already on
// the page are not touched, so they must be removed or refilled before their candidates are used
// again.
void CScanPartitionDeviceSelectControllerBase::TakeLoadedResults(LoadedSearchResults& loaded) {
  FreeSearchResults();
  TakeSearchResults(loaded.partitions, loaded.controllers, loaded.rawFiles);
  // Without this the destructor of `loaded` would delete the carved files the controller now owns.
  loaded.rawFiles = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The pages

CScanPartitionDeviceSelectPage::CScanPartitionDeviceSelectPage(QWidget* parent,
                                                               CScanPartitionDeviceSelectControllerBase& controller)
    : CWizardPage(parent), m_controller(controller) {
  m_pContainer = new ui::CLostPartitionCtrlContainer(this);
  auto* footer = new QWidget(this);
  auto* layout = new QVBoxLayout(this);
  // On the grey field that Draw paints: 11 pixels from the left, 22 from the right.
  layout->setContentsMargins(11, 1, 22, 2);
  layout->setSpacing(4);
  // The stretch of 1 gives spare height to the list and layout; the footer keeps its own height.
  layout->addWidget(m_pContainer, 1);
  layout->addWidget(footer);

  m_pOptions = new ui::CButtonPlus(kCmdOptions, footer);
  m_pOptions->LoadFittedTextBitmaps(ui::LoadString(ui::kStrOptionsButton), kPageButtonMinimum, kPageButtonPadding);
  connect(m_pOptions, &QAbstractButton::clicked, this, [this] { OnCommand(kCmdOptions); });
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(4, 2, 4, 4);
  buttons->addStretch();
  buttons->addWidget(m_pOptions);

  ui::CMultipleChoosePartitionListCtrl* list = PartitionList();
  connect(list, &ui::CMultipleChoosePartitionListCtrl::OptionCheckBoxChanged, this,
          [this](const ui::CheckBoxNotifyInfo& info) { OnPartitionOptionChanged(info); });
  list->List()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list->List(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ContextMenu(pos); });
  // Focus given to the page lands on the list, so the keyboard works on the rows at once.
  setFocusProxy(list->List());
}

ui::CMultipleChoosePartitionListCtrl* CScanPartitionDeviceSelectPage::PartitionList() const { return m_pContainer->List(); }

void CScanPartitionDeviceSelectPage::Draw(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(227, 227, 227));
  painter.setRenderHint(QPainter::Antialiasing);
  // The field runs from 10 to 20 pixels short of the right edge: 10 to 780 on a page 800 wide. The
  // layout margins of 11 and 22 keep the children inside it. The lower bound of 0 covers a page
  // narrower than 30 pixels.
  painter.drawRoundedRect(QRectF(10, 0, std::max(0, width() - 30), height()), 5, 5);
}

void CScanPartitionDeviceSelectPage::OnCommand(int command) {
  ui::AwaitLeftWork();
  switch (command) {
    case kCmdOptions: m_controller.ShowOptions(); break;
    case kCmdProperties: ShowPartitionProperties(); break;
    default: break;
  }
}

// A row without a candidate yields a null pointer, which ApplyPartitionOption ignores.
void CScanPartitionDeviceSelectPage::OnPartitionOptionChanged(const ui::CheckBoxNotifyInfo& info) {
  ApplyPartitionOption(PartitionList()->GetItemPartition(info.row), info.column, info.entry, info.state);
}

// Works on the selected row, which is independent of the ticked ones.
void CScanPartitionDeviceSelectPage::ShowPartitionProperties() {
  ui::CMultipleChoosePartitionListCtrl* list = PartitionList();
  CSearchedPartitionInfo* candidate = list->GetItemPartition(list->List()->GetSelectedIndex());
  if (candidate == nullptr) return;
  ui::CScanPartitionPropertiesDlg dialog(candidate, nullptr, window());
  dialog.exec();
}

// The position is in viewport coordinates, as item views report it, so it is used directly for the
// hit test and mapped through the viewport for the menu. A click below the last row opens no menu.
void CScanPartitionDeviceSelectPage::ContextMenu(const QPoint& viewportPos) {
  ui::CExtendListCtrl* view = PartitionList()->List();
  const int row = view->indexAt(viewportPos).row();
  if (row < 0) return;
  // ShowPartitionProperties reads the selection, so the clicked row has to be selected before the
  // menu opens.
  if (view->GetSelectedIndex() != row) view->SelectRow(row);
  ui::CXPMenu menu(this);
  menu.AddItem(ui::LoadString(kTextProperties), kCmdProperties);
  QAction* chosen = menu.exec(view->viewport()->mapToGlobal(viewportPos));
  if (chosen != nullptr && chosen->data().toInt() == kCmdProperties) ShowPartitionProperties();
}

}  // namespace app
