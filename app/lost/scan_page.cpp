#include "app/lost/scan_page.h"

#include <QApplication>

#include <algorithm>

#include "app/complete/complete_recovery.h"
#include "app/complete/wizard_state.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/lost/disk_page.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/owned_lists.h"
#include "filetree/search_controller.h"
#include "raw/raw_file_info.h"

namespace app {
namespace {

constexpr unsigned kTextChooseOne = 145;
constexpr unsigned kTextAtMostFour = 146;
constexpr int kListModePartitionRecovery = 4;

}  // namespace

bool StartLostDiskFullScan(IWizardPageController* previous, IStorageDevice* disk) {
  if (disk == nullptr) return false;
  std::list<IFileSystemSearchController*> controllers;
  CreateSearchControllers(controllers);
  auto* rawFiles = new CRawFileInfoList;
  SetSearchResultSink(controllers, rawFiles);
  std::list<CSearchedPartitionInfo*> results;
  RunIntelligentSearch(controllers, disk, results);
  if (!results.empty()) {
    auto& scan = CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
    scan.SetPrevious(previous);
    scan.SetSearchResults(results, controllers, rawFiles);
    scan.Show();
    return true;
  }
  CFileSystemNode* root = CreateRootNode();
  if (root != nullptr) {
    BuildRawFilesTree(rawFiles, disk, root);
    root->RecomputeStatistics();
  }
  DeleteOwnedObjectList(controllers);
  delete rawFiles;
  const bool found = root != nullptr && root->GetFirstChild() != nullptr;
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  ShowFileTreeOrNothingFound(root, previous, sheet != nullptr ? sheet->window() : nullptr);
  return found;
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
  DiskDeviceEntry* entry = CLostRecoveryDiskDeviceSelectController::GetInstance().Selection();
  return entry != nullptr ? entry->device : nullptr;
}

void CLostRecoveryScanPartitionDeviceSelectController::ShowSource() {
  if (m_pPage == nullptr) return;
  ShowDiskLayout(CLostRecoveryDiskDeviceSelectController::GetInstance().Selection(), m_pPage);
  FillScanPartitionList(kListModePartitionRecovery, m_pPage, m_partitions);
}

void CLostRecoveryScanPartitionDeviceSelectController::SetSearchResults(
    std::list<CSearchedPartitionInfo*>& partitions, std::list<IFileSystemSearchController*>& controllers,
    CRawFileInfoList* rawFiles) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // What an earlier scan left goes first.
  Reset();
  TakeSearchResults(partitions, controllers, rawFiles);
  ShowSource();
  SaveWizardStateChain(this, nullptr);
  QApplication::restoreOverrideCursor();
}

BOOL CLostRecoveryScanPartitionDeviceSelectController::LoadState(IRSData* reader, IDIRBuildCallback*) {
  Reset();
  IStorageDevice* disk = Disk();
  if (disk == nullptr) return FALSE;
  LoadSearchResults(reader, disk);
  const uint64_t diskSectors = disk->GetSectorCount();
  std::erase_if(m_partitions, [diskSectors](CSearchedPartitionInfo* candidate) {
    if (candidate->i64PartitionStartSector < diskSectors) return false;
    delete candidate;
    return true;
  });
  ShowSource();
  return TRUE;
}

bool CLostRecoveryScanPartitionDeviceSelectController::Next() {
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
  if (controller.Page() == this) {
    controller.Reset();
    controller.SetPage(nullptr);
  }
}

IWizardPageController* CLostRecoveryScanPartitionDeviceSelectPage::GetController() {
  return &CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
}

}  // namespace app
