/*
 * Brings the candidates of a disk scan onto the wizard page where the user ticks them, and passes
 * the ticked ones on to be rebuilt. One static controller runs the flow; the page registers itself
 * there when constructed and withdraws when destroyed. Results come in two ways, fresh through
 * SetSearchResults or from a saved state through LoadState and then ShowLoadedState, and both ways
 * end in ShowSource, which draws them.
 */
#include "app/lost/scan_page.h"

#include <QApplication>

#include <algorithm>

#include "app/common/full_scan.h"
#include "app/common/wizard_state.h"
#include "app/lost/disk_page.h"
#include "filetree/intelligent_search.h"

namespace app {
namespace {

constexpr unsigned kTextChooseOne = 145;
constexpr unsigned kTextAtMostFour = 146;

}  // namespace

bool StartLostDiskFullScan(IWizardPageController* previous, IStorageDevice* disk) {
  return RunFullScan(disk, CLostRecoveryScanPartitionDeviceSelectController::GetInstance(), previous,
                     kStrNothingOnDevice);
}

// ---------------------------------------------------------------------------------------------
// The controller

CLostRecoveryScanPartitionDeviceSelectController& CLostRecoveryScanPartitionDeviceSelectController::GetInstance() {
  static CLostRecoveryScanPartitionDeviceSelectController controller;
  return controller;
}

void CLostRecoveryScanPartitionDeviceSelectController::SetPage(CLostRecoveryScanPartitionDeviceSelectPage* page) {
  m_pPage = page;
}

CLostRecoveryScanPartitionDeviceSelectPage* CLostRecoveryScanPartitionDeviceSelectController::Page() const {
  return static_cast<CLostRecoveryScanPartitionDeviceSelectPage*>(m_pPage);
}

IStorageDevice* CLostRecoveryScanPartitionDeviceSelectController::Disk() const {
  // Asked anew on each call, so the answer follows the disk page's present choice; null while
  // nothing is chosen there.
  DiskDeviceEntry* entry = CLostRecoveryDiskDeviceSelectController::GetInstance().Selection();
  return entry != nullptr ? entry->device : nullptr;
}

void CLostRecoveryScanPartitionDeviceSelectController::ShowSource() {
  // Results taken while no page is registered stay held but undrawn.
  if (m_pPage == nullptr) return;
  ShowDiskLayout(CLostRecoveryDiskDeviceSelectController::GetInstance().Selection(), m_pPage);
  FillScanPartitionList(RecoveryMode::kPartition, m_pPage, m_partitions);
}

void CLostRecoveryScanPartitionDeviceSelectController::SetSearchResults(
    std::list<CSearchedPartitionInfo*>& partitions, std::list<IFileSystemSearchController*>& controllers,
    CRawFileInfoList* rawFiles) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // What an earlier scan left goes first.
  Reset();
  TakeSearchResults(partitions, controllers, rawFiles);
  ShowSource();
  // Has to follow TakeSearchResults: any earlier it would meet the controller as Reset emptied it.
  SaveWizardStateChain(this, nullptr);
  QApplication::restoreOverrideCursor();
}

std::unique_ptr<CLoadedState> CLostRecoveryScanPartitionDeviceSelectController::LoadState(
    IRSData* reader, IDIRBuildCallback*, std::unique_ptr<CLoadedState>, RestoreLoad& load) {
  IStorageDevice* disk = load.source;
  if (disk == nullptr) return nullptr;
  std::unique_ptr<LoadedSearchResults> loaded = LoadSearchResults(reader, disk);
  const uint64_t diskSectors = disk->GetSectorCount();
  // The list holds plain pointers, so the predicate frees each candidate it drops. On a disk of
  // 1000 sectors a start of 999 stays and a start of 1000 goes; only the start counts, not where
  // the candidate ends.
  std::erase_if(loaded->partitions, [diskSectors](CSearchedPartitionInfo* candidate) {
    if (candidate->i64PartitionStartSector < diskSectors) return false;
    delete candidate;
    return true;
  });
  return loaded;
}

bool CLostRecoveryScanPartitionDeviceSelectController::ShowLoadedState(CLoadedState& loaded) {
  // The cast relies on `loaded` being the object that this controller's LoadState returned.
  TakeLoadedResults(static_cast<LoadedSearchResults&>(loaded));
  ShowSource();
  return true;
}

bool CLostRecoveryScanPartitionDeviceSelectController::Next() {
  // Refuses without a message: with no candidates there is nothing to tick.
  if (m_pPage == nullptr || m_partitions.empty()) return false;
  return BuildTickedCandidates(m_pPage, m_controllers, Disk(), kTextChooseOne, kTextAtMostFour, this);
}

// ---------------------------------------------------------------------------------------------
// The page

CLostRecoveryScanPartitionDeviceSelectPage::CLostRecoveryScanPartitionDeviceSelectPage(QWidget* parent)
    : CScanPartitionDeviceSelectPage(parent, CLostRecoveryScanPartitionDeviceSelectController::GetInstance()) {
  CLostRecoveryScanPartitionDeviceSelectController::GetInstance().SetPage(this);
}

CLostRecoveryScanPartitionDeviceSelectPage::~CLostRecoveryScanPartitionDeviceSelectPage() {
  auto& controller = CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
  // The controller outlives the page, so its pointer must be cleared here. The test keeps an old
  // page from resetting a newer one that has registered since.
  if (controller.Page() == this) {
    controller.Reset();
    controller.SetPage(nullptr);
  }
}

IWizardPageController* CLostRecoveryScanPartitionDeviceSelectPage::GetController() {
  return &CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
}

}  // namespace app
