/*
 * Lists the devices for a page whose mode keeps a wizard state, and offers that state as a row to
 * restore, remove or replace by an imported one. CollectDevices stores the new lists together with
 * the answer whether the state's disk is among them; AddPreviousRecoveryItem reads that answer, so
 * it belongs after the listing. Opened images outlast a refresh and are closed by Back, Home and
 * ResetRun.
 */
#include "app/common/device_select_controller.h"

#include <QString>

#include "app/common/wizard_state.h"
#include "app/common/device_enumeration.h"
#include "app/common/device_page.h"
#include "app/settings/advance_settings_dialog.h"
#include "output/rs_package.h"
#include "ui/base/dialog_base.h"
#include "ui/base/file_dialog.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"

namespace app {
namespace {

// Why a saved state cannot be restored from the attached disks.
constexpr unsigned kTextStateDiskNotAttached = 500700, kTextStateOtherDisk = 500701, kTextStateImageGone = 500702,
                   kTextStateNotCompared = 500703;

// There is no default, so a compiler can warn when a new presence has no text; kPresent gives an
// empty string.
QString AbsenceText(SavedSourcePresence presence) {
  switch (presence) {
    case SavedSourcePresence::kNotAttached: return ui::LoadString(kTextStateDiskNotAttached);
    case SavedSourcePresence::kOtherDisk: return ui::LoadString(kTextStateOtherDisk);
    case SavedSourcePresence::kImageGone: return ui::LoadString(kTextStateImageGone);
    case SavedSourcePresence::kNotCompared: return ui::LoadString(kTextStateNotCompared);
    case SavedSourcePresence::kPresent: break;
  }
  return {};
}

}  // namespace

void CDeviceSelectControllerBase::Show() {
  if (m_bFirstShow) {
    CommitWizardState(this);
    // Cleared before the listing, so a cancelled first listing does not commit the state a second
    // time; ResetRun sets it again.
    m_bFirstShow = false;
  }
  RecordStage();
  // Only a cancelled listing with the previous page still in front ends here. A cancel on the way
  // back from a later page goes on and shows this page with its old list.
  if (!RefreshDeviceList() && StaysWhereListingBegan(m_pPrevious)) return;
  CWizardPageControllerBase::Show();
}

void CDeviceSelectControllerBase::RunDeviceAction(DeviceAction action) {
  if (action == DeviceAction::kImportState)
    ImportRecoveryState();
  else
    CDevicePageControllerBase::RunDeviceAction(action);
}

void CDeviceSelectControllerBase::ResetRun() {
  CWizardPageControllerBase::ResetRun();
  CloseImages();
  m_bFirstShow = true;
}

void CDeviceSelectControllerBase::Home() {
  Reset();
  CloseImages();
  // Home is handed on to the previous controller, so that it can release its own things too.
  if (m_pPrevious != nullptr) m_pPrevious->Home();
}

void CDeviceSelectControllerBase::Back() {
  Reset();
  CloseImages();
  if (m_pPrevious != nullptr) m_pPrevious->Show();
}

// The pointers own nothing and hold only while `lists` keeps its disks.
std::vector<CDiskDevice*> DiskPointersOf(const DeviceLists& lists) {
  std::vector<CDiskDevice*> disks;
  for (const auto& disk : lists.disks) disks.push_back(disk.get());
  return disks;
}

bool CDeviceSelectControllerBase::CollectDevices(const std::function<void(const DeviceLists& found)>& more) {
  DeviceLists lists;
  // The saved state's disks are looked for on the listing's worker: a read of a disk may hang.
  auto savedSource = std::make_shared<SavedSourcePresence>(SavedSourcePresence::kPresent);
  // Runs on the worker and may end after a cancel has returned, so the answer is written through a
  // shared pointer that the lambda holds by value.
  auto listed = [this, more, savedSource](const DeviceLists& found) {
    *savedSource = CheckSavedSource(this, DiskPointersOf(found));
    // A disk that could not be opened or read may be the one the state was made on: it is
    // neither missing nor another disk, only not compared.
    if (!found.unreadable.empty() &&
        (*savedSource == SavedSourcePresence::kNotAttached || *savedSource == SavedSourcePresence::kOtherDisk))
      *savedSource = SavedSourcePresence::kNotCompared;
    if (more) more(found);
  };
  if (!CollectDeviceLists(m_pPage != nullptr ? MainWindow(m_pPage->window()) : nullptr, &lists, listed)) return false;
  m_savedSource = *savedSource;
  // Reset empties the page's list of the old devices, so it runs before the new ones are in place.
  Reset();
  // A fresh object, not a swap into the old one: a restore left hung may still be reading the old
  // lists.
  auto devices = std::make_shared<DeviceLists>();
  devices->disks.swap(lists.disks);
  devices->volumes.swap(lists.volumes);
  devices->unreadable.swap(lists.unreadable);
  m_pDevices = std::move(devices);
  return true;
}

void CDeviceSelectControllerBase::AddPreviousRecoveryItem() {
  if (m_pPage == nullptr) return;
  char title[kResultDescriptionSize] = {};
  if (!GetResultDescription(this, title, sizeof title)) return;
  ui::DeviceItemInfo row;
  row.iconKind = 5;
  row.caption = ui::LoadString(m_nPreviousRecoveryText);
  row.infoText = QString::fromUtf8(title);
  row.itemData = nullptr;
  if (m_savedSource != SavedSourcePresence::kPresent) {
    row.enabled = false;
    row.infoText += QStringLiteral("\n") + AbsenceText(m_savedSource);
  }
  m_pPage->DeviceView()->AddItem(row);
}

bool CDeviceSelectControllerBase::RestorePreviousRecovery(unsigned failedText) {
  SavedSourcePresence absence = SavedSourcePresence::kPresent;
  // A cancelled restore leaves this page as it was, without a word.
  if (RestoreWizardState(this, &absence) != RestoreOutcome::kFailed) return false;
  // The disks may have changed since the row was listed: the restore says why it found none.
  QString text = ui::LoadString(failedText);
  if (absence != SavedSourcePresence::kPresent) text += QStringLiteral("\n\n") + AbsenceText(absence);
  ui::ShowMessage(m_pPage, text, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
  return false;
}

void* CDeviceSelectControllerBase::SelectedItem() const {
  if (m_pPage == nullptr) return nullptr;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  return view->GetItemData(view->GetSelectedIndex());
}

int CDeviceSelectControllerBase::DeletePreviousRecovery() {
  if (m_pPage == nullptr) return -1;
  ui::CDeviceSelectView* view = m_pPage->DeviceView();
  const int row = view->GetSelectedIndex();
  if (row < 0) return -1;
  if (view->GetItemData(row) != nullptr) return 1;
  view->RemoveItem(row);
  DeleteLastWizardState(this);
  return 0;
}

void CDeviceSelectControllerBase::RemoveSelectedEntry() {
  // Both -1 and 1 lead to RemoveDiskImage, which is thus also called when no row is selected.
  if (DeletePreviousRecovery() != 0) RemoveDiskImage();
}

void CDeviceSelectControllerBase::ImportRecoveryState() {
  QWidget* owner = DialogOwner(m_pPage);
  // The table's filter is "description|pattern||"; the chooser takes the description, which
  // holds the pattern in parentheses.
  QString filter = ui::LoadString(ui::kStrStateFileFilter);
  // For example "State files (*.rsf)|*.rsf||" has its first bar at 19 and leaves "State files
  // (*.rsf)". Without a bar, left(-1) keeps the whole text.
  filter = filter.left(filter.indexOf(QLatin1Char('|')));
  const QString path = ui::AskForPath({owner, ui::FileDialogKind::kOpenFile, QString(), QString(), filter});
  if (path.isEmpty()) return;
  bool unpacked = false;
  try {
    CRecoveryStatePackage package(FALSE, [owner](const char* text) {
      ui::ShowMessage(owner, QString::fromUtf8(text), ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
    });
    unpacked = package.Unpack(path.toLocal8Bit().constData()) != FALSE;
  } catch (...) {
    // An exception counts as a failed import and leaves the state and the list alone.
    unpacked = false;
  }
  if (!unpacked) return;
  // Committed before the refresh, so that the row listed anew describes the imported state.
  CommitWizardState(this);
  RefreshDeviceList();
}

}  // namespace app
