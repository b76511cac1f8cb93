/*
 * Lists the partitions a quick search found on a disk and turns the user's choice into either a
 * rebuilt file tree or a scan of the whole disk. The controller owns the records; the view's rows
 * and m_pSelection only borrow pointers to them. Records arrive through SetFoundPartitions, or
 * through LoadState followed by ShowLoadedState, and both routes end in FillPartitionDeviceList.
 * The page sends its clicks through OnCommand to the controller, where Next picks between the two
 * recoveries by the Full Scan flag. The page registers itself with the controller and may be
 * absent, so the controller tests m_pPage before using it.
 */
#include "app/lost/partition_page.h"

#include <QCheckBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/common/full_scan.h"
#include "app/common/wizard_state.h"
#include "app/lost/disk_page.h"
#include "app/lost/scan_page.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "app/progress/build_loss_text.h"
#include "app/settings/advance_settings_dialog.h"
#include "devices/basic_partition_device.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "output/scan_result_sections.h"
#include "partitions/drive_letters.h"
#include "ui/base/format.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/base/progress_run.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/small_controls.h"
#include "ui/dialogs/properties_dlg.h"
#include "ui/views/device_view.h"

namespace app {
namespace {

constexpr unsigned kTextFullScan = ui::kTemplateText + 13040;
constexpr unsigned kTextQuickSearchStopped = 500200;
constexpr unsigned kTextSearchDiskStopped = 501000;
constexpr unsigned kTextSearchDiskAnsweredNothing = 501010;
constexpr unsigned kTextFullScanHint = 61250;


// Being a function static, the slot is built at its first use, and the reference lets
// SetFullScanStarter replace it. The initial value is the free function StartLostDiskFullScan, not
// the controller's member of the same name, which calls through this slot.
CLostRecoveryPartitionDeviceSelectController::FullScanStarter& FullScanStarterSlot() {
  static CLostRecoveryPartitionDeviceSelectController::FullScanStarter starter = StartLostDiskFullScan;
  return starter;
}

}  // namespace

// strnlen bounds the read for a label that fills its array without a terminator. A label "DATA"
// with the type name "NTFS" gives "DATA-NTFS"; an empty label leaves "-NTFS".
QString FoundPartitionCaption(const FoundPartitionInfo& record) {
  const QString label = QString::fromUtf8(record.label, static_cast<int>(strnlen(record.label, sizeof record.label)));
  return label + QLatin1Char('-') + QString::fromUtf8(GetVolumeTypeName(record.fileSystemType, record.device.get()));
}

// ---------------------------------------------------------------------------------------------
// The page

CLostRecoveryPartitionDeviceSelectPage::CLostRecoveryPartitionDeviceSelectPage(QWidget* parent)
    : CDeviceSelectPage(parent) {
  DeviceControl()->SetDeviceColumnCaption(ui::CDeviceSelectCtrl::kPartitionCaption);
  m_pFullScan = new QCheckBox(ui::LoadString(kTextFullScan), Footer());
  m_pFullScan->setObjectName(QStringLiteral("fullScan%1").arg(kCmdFullScan));
  // The box follows the controller's flag: the page sets both together.
  connect(m_pFullScan, &QCheckBox::clicked, this, [this] { OnCommand(kCmdFullScan); });
  m_pOptions = new ui::CButtonPlus(kCmdOptions, Footer());
  m_pOptions->LoadFittedTextBitmaps(ui::LoadString(ui::kStrOptionsButton), kPageButtonMinimum, kPageButtonPadding);
  connect(m_pOptions, &QAbstractButton::clicked, this, [this] { OnCommand(kCmdOptions); });
  m_pNote = new QLabel(Footer());
  m_pNote->setWordWrap(true);
  m_pNote->hide();
  auto* footer = new QVBoxLayout(Footer());
  footer->setContentsMargins(4, 2, 4, 4);
  footer->setSpacing(2);
  footer->addWidget(m_pNote);
  auto* row = new QHBoxLayout;
  footer->addLayout(row);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_pFullScan);
  row->addStretch();
  row->addWidget(m_pOptions);

  ui::CDeviceSelectView* view = DeviceView();
  // Row and Full Scan exclude each other: a change of row unticks the box here, and ticking the
  // box clears the row in OnCommand.
  connect(view, &ui::CDeviceSelectView::DeviceSelectionChanged, this,
          [] { CLostRecoveryPartitionDeviceSelectController::GetInstance().SetFullScan(0); });
  connect(view, &ui::CDeviceSelectView::DeviceDoubleClicked, this, [this] { OnCommand(kCmdRecover); });
  connect(view, &ui::CDeviceSelectView::DeviceRightClicked, this, [this] { ContextMenu(); });
  // Registration comes last because the controller uses the box, the note and the view without
  // testing them once it has a page.
  CLostRecoveryPartitionDeviceSelectController::GetInstance().SetPage(this);
}

CLostRecoveryPartitionDeviceSelectPage::~CLostRecoveryPartitionDeviceSelectPage() {
  auto& controller = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  // If another page has registered since, the controller's records belong to that page's rows and
  // stay. Otherwise Reset must run before SetPage(nullptr), because it empties the view through
  // m_pPage.
  if (controller.Page() == this) {
    controller.Reset();
    controller.SetPage(nullptr);
  }
}

void CLostRecoveryPartitionDeviceSelectPage::SetNote(const QString& text) {
  m_pNote->setText(text);
  m_pNote->setVisible(!text.isEmpty());
}

void CLostRecoveryPartitionDeviceSelectPage::OnCommand(int command) {
  ui::AwaitLeftWork();
  auto& controller = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  switch (command) {
    case kCmdOptions: controller.ShowOptions(); break;
    case kCmdFullScan:
      // A click toggles the controller's flag, which the box then shows; ticking it drops the
      // row choice.
      controller.SetFullScan(controller.GetFullScan() != 0 ? 0 : 1);
      if (controller.GetFullScan() != 0) DeviceView()->ClearSelection();
      break;
    case kCmdRecover: controller.Next(); break;
    case kCmdProperties: {
      ui::CDeviceSelectView* view = DeviceView();
      auto* record = static_cast<FoundPartitionInfo*>(view->GetItemData(view->GetSelectedIndex()));
      if (record == nullptr) break;
      // The pair is first sector and length, not first and last: {2048, 1000} stands for sectors
      // 2048 to 3047.
      const uint64_t range[2] = {record->startSector, record->sectorCount};
      ui::CScanPartitionPropertiesDlg dialog(nullptr, range, window());
      dialog.exec();
      break;
    }
    default: break;
  }
}

void CLostRecoveryPartitionDeviceSelectPage::ContextMenu() {
  ui::CXPMenu menu(this);
  menu.AddItem(ui::LoadString(ui::kStrRecover), kCmdRecover);
  menu.AddItem(ui::LoadString(ui::kStrProperties), kCmdProperties);
  // A menu closed without a choice returns null. Otherwise the action's data holds the command id,
  // so Recover here takes the same path as a double click.
  QAction* chosen = menu.exec(QCursor::pos());
  if (chosen != nullptr) OnCommand(chosen->data().toInt());
}

// ---------------------------------------------------------------------------------------------
// The controller

CLostRecoveryPartitionDeviceSelectController& CLostRecoveryPartitionDeviceSelectController::GetInstance() {
  static CLostRecoveryPartitionDeviceSelectController controller;
  return controller;
}

// Runs at program exit, as the controller is a function static. Reset reaches the view only
// through m_pPage, which the page's destructor has set to null if the page went first.
CLostRecoveryPartitionDeviceSelectController::~CLostRecoveryPartitionDeviceSelectController() { Reset(); }


void CLostRecoveryPartitionDeviceSelectController::SetFullScan(int fullScan) {
  m_nFullScan = fullScan != 0 ? 1 : 0;
  // setChecked does not emit clicked, so updating the box does not issue kCmdFullScan again and
  // toggle the flag back.
  if (m_pPage != nullptr) m_pPage->FullScanBox()->setChecked(m_nFullScan != 0);
}

// Takes effect from the next full scan on. An empty function must not be passed: calling it would
// throw std::bad_function_call.
void CLostRecoveryPartitionDeviceSelectController::SetFullScanStarter(FullScanStarter starter) {
  FullScanStarterSlot() = std::move(starter);
}

void CLostRecoveryPartitionDeviceSelectController::Show() {
  if (m_partitions.empty()) {
    StartLostDiskFullScan();
    return;
  }
  // Removes a note that ShowWithNote left; the empty text also hides the label.
  if (m_pPage != nullptr) m_pPage->SetNote({});
  RecordStage();
  CWizardPageControllerBase::Show();
}

void CLostRecoveryPartitionDeviceSelectController::ShowStopped() {
  // Going on to the whole-disk search would answer the user's Cancel with a longer search.
  ShowWithNote(ui::LoadString(kTextQuickSearchStopped).arg(m_partitions.size()));
}

// QString::arg replaces the lowest-numbered marker first, so the sector fills the first marker of
// the text and the partition count the next.
void CLostRecoveryPartitionDeviceSelectController::ShowDiskStopped(uint64_t sector) {
  ShowWithNote(ui::LoadString(kTextSearchDiskStopped).arg(static_cast<qulonglong>(sector)).arg(m_partitions.size()));
}

void CLostRecoveryPartitionDeviceSelectController::ShowDiskAnsweredNothing() {
  ShowWithNote(ui::LoadString(kTextSearchDiskAnsweredNothing));
}

// Deliberately does not test the list as Show does: with no partitions found, Show would start the
// full scan instead of showing the page.
void CLostRecoveryPartitionDeviceSelectController::ShowWithNote(const QString& note) {
  if (m_pPage != nullptr) m_pPage->SetNote(note);
  RecordStage();
  CWizardPageControllerBase::Show();
}

void CLostRecoveryPartitionDeviceSelectController::Home() {
  Reset();
  if (m_pPrevious != nullptr) m_pPrevious->Home();
  SetFullScan(0);
}

// Reset frees the records, so page 4 stays empty until SetFoundPartitions or a restore fills it
// again.
void CLostRecoveryPartitionDeviceSelectController::Back() {
  Reset();
  if (m_pPrevious != nullptr) m_pPrevious->Show();
  SetFullScan(0);
}

// m_pSelection is set by a recovery or a restore, not by merely highlighting a row. While it is
// null, the answer is the previous page's selection.
WizardSelection CLostRecoveryPartitionDeviceSelectController::GetSelection() {
  if (m_pSelection != nullptr) return m_pSelection;
  return m_pPrevious != nullptr ? m_pPrevious->GetSelection() : WizardSelection();
}

void CLostRecoveryPartitionDeviceSelectController::ResetRun() {
  CWizardPageControllerBase::ResetRun();
  SetFullScan(0);
  m_bShowHint = true;
}

// The order matters: the rows carry record pointers as item data, so they and the selection go
// before clear() frees the records. The Full Scan flag is left alone.
void CLostRecoveryPartitionDeviceSelectController::Reset() {
  m_pSelection = nullptr;
  if (m_pPage != nullptr) m_pPage->DeviceView()->RemoveAllItems();
  m_partitions.clear();
}

void CLostRecoveryPartitionDeviceSelectController::SetFoundPartitions(FoundPartitionList& found) {
  Reset();
  // splice moves the list nodes without copying the records, so pointers to them stay valid and
  // `found` ends up empty. The save comes last so that it sees the new list.
  m_partitions.splice(m_partitions.end(), found);
  FillPartitionDeviceList();
  SaveWizardStateChain(this, nullptr);
}

BOOL CLostRecoveryPartitionDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  std::list<FoundPartitionInfo*> records;
  for (const auto& record : m_partitions) records.push_back(record.get());
  return SaveLostPartitionListSection(records, m_pSelection, writer);
}

namespace {

// Carries the result from LoadState to ShowLoadedState. `selected` points to a record owned by
// `partitions`, or is null.
struct LoadedPartitions : CLoadedState {
  FoundPartitionList partitions;
  FoundPartitionInfo* selected = nullptr;
};

}  // namespace

// Builds everything in the returned object and leaves the controller's members and the page
// untouched; ShowLoadedState puts the result in place. Without a source disk there is nothing to
// place the windows on, so the result is null.
std::unique_ptr<CLoadedState> CLostRecoveryPartitionDeviceSelectController::LoadState(IRSData* reader,
                                                                                     IDIRBuildCallback*,
                                                                                     std::unique_ptr<CLoadedState>,
                                                                                     RestoreLoad& load) {
  IStorageDevice* disk = load.source;
  if (disk == nullptr) return nullptr;
  auto loaded = std::make_unique<LoadedPartitions>();
  std::list<FoundPartitionInfo*> records;
  FoundPartitionInfo* selected = nullptr;
  LoadLostPartitionListSection(records, &selected, disk, reader);
  const uint64_t diskSectors = disk->GetSectorCount();
  for (FoundPartitionInfo* raw : records) {
    // Takes ownership at once, so that a record skipped by `continue` is freed.
    std::unique_ptr<FoundPartitionInfo> record(raw);
    const uint64_t start = record->device ? record->device->GetStartSector() : 0;
    const uint64_t length = record->device ? record->device->GetSectorCount() : 0;
    // A window that reaches past the disk (or wraps) would read what is not the partition.
    const bool onDisk = record->device && length != 0 && start < diskSectors && length <= diskSectors - start;
    // On a disk of 1000 sectors, a start of 900 passes with length 100 but not with 101. The start
    // is tested first, so the subtraction cannot wrap. A selection that names a dropped record
    // must be cleared, or it would dangle.
    if (!onDisk) {
      if (selected == raw) selected = nullptr;
      continue;
    }
    // Guarantees a terminator whatever the saved bytes were, at the cost of the last character of
    // a label that fills the array.
    record->label[sizeof record->label - 1] = '\0';
    loaded->partitions.push_back(std::move(record));
  }
  loaded->selected = selected;
  return loaded;
}

bool CLostRecoveryPartitionDeviceSelectController::ShowLoadedState(CLoadedState& loaded) {
  // The cast relies on `loaded` coming from this class's LoadState. Moving the list keeps the
  // records at their addresses, so `selected` remains valid.
  auto& found = static_cast<LoadedPartitions&>(loaded);
  m_partitions = std::move(found.partitions);
  m_pSelection = found.selected;
  FillPartitionDeviceList();
  return true;
}

void CLostRecoveryPartitionDeviceSelectController::FillPartitionDeviceList() {
  if (m_pPage == nullptr) return;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  view->RemoveAllItems();
  for (const auto& record : m_partitions) {
    ui::DeviceItemInfo row;
    row.iconKind = 3;
    row.caption = FoundPartitionCaption(*record);
    row.sizeInSectors = record->sectorCount;
    // A borrowed pointer, cast back to FoundPartitionInfo in OnCommand and RecoverFoundPartition;
    // another type stored here would break both.
    row.itemData = record.get();
    view->AddItem(row);
  }
}

void CLostRecoveryPartitionDeviceSelectController::ShowOptions() {
  ShowAdvanceSettings(DialogOwner(m_pPage), false);
}

bool CLostRecoveryPartitionDeviceSelectController::Next() {
  return m_nFullScan != 0 ? StartLostDiskFullScan() : RecoverFoundPartition();
}

bool CLostRecoveryPartitionDeviceSelectController::RecoverFoundPartition() {
  if (m_pPage == nullptr) return false;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  auto* record = static_cast<FoundPartitionInfo*>(view->GetItemData(view->GetSelectedIndex()));
  if (record == nullptr) {
    ui::ShowMessageId(m_pPage, ui::kStrSelectPartition, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return false;
  }
  if (!record->device) return false;
  // Set before the build, so a cancelled or failed build leaves this partition as the selection.
  m_pSelection = record;
  // A lost partition's files were not deleted: its tree lists every file.
  BuiltTree built = BuildVolumeTree(record->device.get(), record->fileSystemType, FATListing::kAll);
  if (built.outcome == BuildOutcome::kCancelled) return false;
  if (built.outcome == BuildOutcome::kFailed) {
    ShowBuildFailure(m_pPage, kStrNoFilesFound, built);
    return false;
  }
  FileSystemTreePtr root(CreateRootNode());
  if (!root) return false;
  // release() hands the built tree to the root. The statistics are recomputed afterwards so that
  // they include it.
  root->AddChild(built.tree.release());
  root->RecomputeStatistics();
  if (m_bShowHint) {
    ui::CHasCheckboxPromptDlg hint(ui::LoadString(kTextFullScanHint), m_pPage->window());
    hint.exec();
    // A non-zero result keeps the hint away until ResetRun or SetHintEnabled turns it on again.
    if (hint.Result() != 0) m_bShowHint = false;
  }
  // The hand-over saves the wizard state; an empty tree says that nothing was found.
  ShowFileTreeOrNothingFound(std::move(root), this, m_pPage, kStrNoFilesFound, built.loss);
  return true;
}

bool CLostRecoveryPartitionDeviceSelectController::StartLostDiskFullScan() {
  // With no partition selected, GetSelection falls through to the previous page's choice. The disk
  // to scan comes from the disk page's own selection, not from a row here.
  m_pSelection = nullptr;
  auto& disks = CLostRecoveryDiskDeviceSelectController::GetInstance();
  DiskDeviceEntry* entry = disks.Selection();
  if (entry == nullptr || entry->device == nullptr) return false;
  // Back from the scan skips an empty page 4.
  IWizardPageController* previous = m_partitions.empty() ? static_cast<IWizardPageController*>(&disks) : this;
  return FullScanStarterSlot()(previous, entry->device);
}

}  // namespace app
